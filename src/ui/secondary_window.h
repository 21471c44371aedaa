// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#pragma once

#include <QPointer>
#include <QWidget>

namespace ui {

// The results, settings and About windows: a top-level window of its own (so
// that disabling the main window leaves it usable), released when it closes,
// centred over the main window, out of the taskbar unless asked otherwise,
// and never the window whose closing ends the program.
//
// Opened with open(), it holds the main window disabled until it closes, and
// every way of closing it gives the main window back, enabled, active and
// with the focus where it was. Meanwhile a click on (or any activation of) the
// main window brings this window forward instead, as the user cannot work in
// the greyed window, and the user's close of the main window either closes
// this window first or is refused (see MainClose).
class SecondaryWindow : public QWidget {
    Q_OBJECT

public:
    // What the user's close of the main window does while this window is open.
    enum class MainClose {
        closes_this_first, // the program ends, this window with it
        refused,           // the main window stays, this window comes forward
    };

    // Shows the window and disables the main window until this one closes.
    void open();

protected:
    SecondaryWindow(QWidget* main_window, Qt::WindowFlags flags, MainClose main_close);

    // Call at the end of the derived constructor, once the size is fixed.
    void prepare(bool in_taskbar = false);

    // Gives the main window back. A derived window that releases more calls
    // this after its own steps.
    void closeEvent(QCloseEvent* event) override;

private:
    class Hold;

    QPointer<QWidget> main_window_;
    MainClose main_close_;
    QPointer<Hold> hold_;
};

// Remembers which control of a main window last had the keyboard focus
// outside its menu bar. The menu bar holds the focus while it is entered
// from the keyboard, and a secondary window opened from it gives the focus
// back to that control. Made once, as a child of the main window.
class ControlFocus final : public QObject {
    Q_OBJECT

public:
    explicit ControlFocus(QWidget* main_window);

    // The control that had the focus before the menu bar took it.
    QWidget* control() const { return control_.data(); }

private:
    QPointer<QWidget> control_;
};

} // namespace ui
