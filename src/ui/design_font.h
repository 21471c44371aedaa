// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#pragma once

#include <QFont>
#include <QString>

// The fonts the windows were drawn with. Their Windows faces are seldom
// installed elsewhere, so each asks for the face by name first and then for
// the free faces that keep its metrics (the layout's twips leave no room for
// wider letters), all with Cyrillic letters.
namespace ui::design_font {

// Every window's own font: "MS Sans Serif" 8 pt.
QFont window();

// A control's font of the given face ("Times New Roman", "MS Serif") and size.
QFont face(const QString& family, qreal point_size, bool bold = false, bool italic = false);

} // namespace ui::design_font
