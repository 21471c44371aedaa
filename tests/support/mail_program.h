// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#pragma once

// Takes the place of the user's mail program: a handler for "mailto:" links
// (QDesktopServices::setUrlHandler) that records every link it is given.

#include <QObject>
#include <QStringList>
#include <QUrl>

namespace test_support {

class MailProgram : public QObject {
    Q_OBJECT

public:
    QStringList opened;

public slots:
    void open(const QUrl& url) { opened << url.toString(); }
};

} // namespace test_support
