// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#pragma once

// What the program adds to Qt's accessibility layer, so that a screen reader
// can take a whole test.
//
// Options (the level buttons drawn as push buttons, the radio buttons of the
// settings window) are reported as radio buttons. An option's dynamic property
// "accessibleCaption" names the widget in its window (a frame drawn around
// the options, a label beside them) that captions its group; the caption is
// then reported as a group holding the options, so that a screen reader says
// it once as the focus enters the group rather than before every option.
//
// A widget whose dynamic property "accessibleRole" says "dialog" (a secondary
// window) or "link" (a label that opens something when clicked) is reported
// in that role; a link is activated by a click on it.
//
// These are declared in the windows' forms, where they are read once, when a
// screen reader first asks for the widget.
namespace ui::accessibility {

// Call once, after the QApplication exists and before the windows are made.
void install();

} // namespace ui::accessibility
