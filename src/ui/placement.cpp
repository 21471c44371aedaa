// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#include "ui/placement.h"

#include <QRect>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace ui {

// Centres a rectangle on the window's frame, then shifts it into the screen's available area.
QPoint centred_over(const QWidget* window, QSize size)
{
    QRect placed(QPoint(), size);
    placed.moveCenter(window->frameGeometry().center());
    if (const QScreen* screen = window->screen()) {
        const QRect area = screen->availableGeometry();
        // QRect's right() is inclusive, hence the + 1: an area of 0 to 1919 and a width of 400
        // allow a left of at most 1520. For a wider window than the area, max keeps clamp's bounds
        // in order and the left edge wins.
        placed.moveLeft(std::clamp(placed.left(), area.left(),
                                   std::max(area.left(), area.right() + 1 - placed.width())));
        placed.moveTop(std::clamp(placed.top(), area.top(),
                                  std::max(area.top(), area.bottom() + 1 - placed.height())));
    }
    return placed.topLeft();
}

} // namespace ui
