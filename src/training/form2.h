// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#pragma once

#include "ui/secondary_window.h"
#include "ui_form2.h"

namespace training {

// The results of a finished test, opened over the main window. Closing the
// main window closes it first and ends the program.
class Form2 : public ui::SecondaryWindow, public Ui::Form2 {
    Q_OBJECT

public:
    Form2(const QString& played, const QString& guessed, QWidget* main_window);
};

} // namespace training
