// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#pragma once

#include "ui_form2.h"

#include <QPointer>
#include <QWidget>

// The results of a finished test. A top-level window of its own, not a child
// of the main window, so that disabling the main window leaves it usable;
// closing it in any way gives the main window back.
class Form2 : public QWidget, public Ui::Form2 {
    Q_OBJECT

public:
    Form2(const QString& played, const QString& guessed, QWidget* main_window);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QPointer<QWidget> main_window_;
};
