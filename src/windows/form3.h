// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#pragma once

#include "ui_form3.h"

#include <QPointer>
#include <QWidget>

class QMouseEvent;

// The About window: names the program and offers the author's address as a
// mail link. A top-level window of its own, not a child of the main window, so
// that disabling the main window leaves it usable; closing it in any way gives
// the main window back.
class Form3 : public QWidget, public Ui::Form3 {
    Q_OBJECT

public:
    explicit Form3(QWidget* main_window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void set_link_underlined(bool underlined);
    void open_contact_link();

    QPointer<QWidget> main_window_;
    bool link_pressed_ = false;
};

// The pointing hand shown over the mail link; its hot spot is the fingertip.
QCursor link_cursor();
