// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#pragma once

#include "ui/secondary_window.h"
#include "ui_form3.h"

class QMouseEvent;

namespace about {

// The About window: names the program and offers the author's address as a
// mail link. Opened over the main window, which cannot be closed while it is
// open.
class Form3 : public ui::SecondaryWindow, public Ui::Form3 {
    Q_OBJECT

public:
    explicit Form3(QWidget* main_window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void set_link_underlined(bool underlined);
    void open_contact_link();

    bool link_pressed_ = false;
};

// The pointing hand shown over the mail link; its hot spot is the fingertip.
QCursor link_cursor();

} // namespace about
