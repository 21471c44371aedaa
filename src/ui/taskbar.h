// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#pragma once

class QWidget;

namespace ui {

// Asks the window manager to leave a top-level window out of the taskbar.
// Holds for every showing of the window. Does nothing where the windowing
// system has no such request (offscreen, Wayland).
void keep_out_of_taskbar(QWidget* window);

// Shows a window that has no title in the taskbar as a button without text.
// Qt names a window with an empty title after the application; this asks the
// window manager for no name at all, at every showing of the window.
void show_in_taskbar_unnamed(QWidget* window);

} // namespace ui
