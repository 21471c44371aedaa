// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#pragma once

class QButtonGroup;
class QWidget;

// What the program adds to Qt's accessibility layer, so that a screen reader
// can take a whole test.
//
// Options (the level buttons drawn as push buttons, the radio buttons of the
// settings window) are reported as radio buttons, read with the caption of
// their group. A widget whose dynamic property "accessibleRole" says "dialog"
// (a secondary window) or "link" (a label that opens something when clicked)
// is reported in that role; a link is activated by a click on it.
namespace accessibility {

// Call once, after the QApplication exists and before the windows are made.
void install();

// The caption (a frame around the options or a label beside them) that a
// screen reader reads with each option of the group.
void set_group_caption(QButtonGroup* group, QWidget* caption);

} // namespace accessibility
