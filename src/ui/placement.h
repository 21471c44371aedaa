// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#pragma once

#include <QPoint>
#include <QSize>

class QWidget;

namespace ui {

// Where a window of the given size goes so that it is centred over the other
// window and still wholly on that window's screen (a main window at the
// screen's edge would push a wider window off it).
QPoint centred_over(const QWidget* window, QSize size);

} // namespace ui
