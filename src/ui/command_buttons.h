// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#pragma once

class QAbstractButton;
class QWidget;

namespace ui {

// Makes button the window's cancel button: the Esc key clicks it, wherever
// the focus is in its window.
void make_cancel_button(QAbstractButton* button);

// Enter and the keypad's Enter click whichever of the window's command
// buttons has the focus, as the space bar does, without making any of them a
// default button. Qt leaves Enter to a dialog's default button; these windows
// are no dialogs. Option buttons drawn as push buttons are left as they are.
void let_enter_click_focused_button(QWidget* window);

} // namespace ui
