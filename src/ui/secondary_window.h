// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#pragma once

class QAbstractButton;
class QWidget;

// What the results, settings and About windows share: each is a top-level
// window of its own (so that disabling the main window leaves it usable),
// released when it closes, kept above and centred over the main window, out
// of the taskbar unless asked otherwise, and never the window whose closing
// ends the program. Call at the end of the window's constructor, once its
// size is fixed.
void prepare_secondary_window(QWidget* window, QWidget* main_window, bool in_taskbar = false);

// A secondary window is closing: the main window is usable again and has
// the keyboard focus.
void give_back_main_window(QWidget* main_window);

// Makes button the window's cancel button: the Esc key clicks it, wherever
// the focus is in its window.
void make_cancel_button(QAbstractButton* button);
