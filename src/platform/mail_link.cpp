// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#include "platform/mail_link.h"

#include <QDesktopServices>
#include <QString>
#include <QUrl>

namespace platform {

bool open_mail_link(std::string_view address)
{
    if (address.empty())
        return false;
    // The address goes in as the link's path, decoded, so that a '?' or '&' in
    // it is escaped instead of adding headers or a body to the mail.
    QUrl link;
    link.setScheme(QStringLiteral("mailto"));
    link.setPath(QString::fromUtf8(address.data(), static_cast<qsizetype>(address.size())),
                 QUrl::DecodedMode);
    return QDesktopServices::openUrl(link);
}

} // namespace platform
