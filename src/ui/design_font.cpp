// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#include "ui/design_font.h"

#include <QStringList>

namespace ui::design_font {

namespace {

bool is_serif(const QString& family)
{
    return family == QLatin1String("Times New Roman") || family == QLatin1String("MS Serif");
}

} // namespace

QFont window()
{
    return face(QStringLiteral("MS Sans Serif"), 8);
}

QFont face(const QString& family, qreal point_size, bool bold, bool italic)
{
    // Arial's and Times' metric twins come first; the Nimbus faces (metric
    // twins of Helvetica and Times) are what a bare Debian has.
    const bool serif = is_serif(family);
    QStringList families{family};
    if (serif)
        families << QStringLiteral("Times New Roman") << QStringLiteral("Liberation Serif")
                 << QStringLiteral("Nimbus Roman") << QStringLiteral("DejaVu Serif");
    else
        families << QStringLiteral("Arial") << QStringLiteral("Liberation Sans")
                 << QStringLiteral("Nimbus Sans") << QStringLiteral("DejaVu Sans");
    families.removeDuplicates();

    QFont font;
    font.setFamilies(families);
    font.setStyleHint(serif ? QFont::Serif : QFont::SansSerif);
    font.setPointSizeF(point_size);
    font.setBold(bold);
    font.setItalic(italic);
    return font;
}

} // namespace ui::design_font
