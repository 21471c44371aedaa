// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#pragma once

#include "ui/secondary_window.h"
#include "ui_form4.h"

#include <QButtonGroup>

namespace settings {

// The settings window: the number of chords per test and the starting
// difficulty, written to the configuration key for the next start. Opened
// over the main window, which cannot be closed while it is open, and unlike
// the other secondary windows shown in the taskbar. It keeps the
// configuration key open while it exists; closing it in any way releases the
// key.
class Form4 : public ui::SecondaryWindow, public Ui::Form4 {
    Q_OBJECT

public:
    explicit Form4(QWidget* main_window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void load();
    void apply();

    QButtonGroup difficulty_; // Option1..Option3 under the ids 1..3
};

} // namespace settings
