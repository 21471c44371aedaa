// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#pragma once

class QWidget;

// What the statistics module (sozvuchnik-statistics.so: the window, Qt Charts
// and SQLite) does for the program. The module is built from this tree with
// the same compiler and resolves the program's own code (AnswerLog,
// SecondaryWindow, the message box) from the executable, which exports it:
// one copy of that code in the process, and a C++ interface between them.
namespace statistics {

class AnswerLog;

class StatisticsModule {
public:
    virtual ~StatisticsModule() = default;

    // On the loader's thread, before attach: opens the history if it is
    // there, so that the disk and SQLite cost the window nothing. A failure is
    // kept and told by attach.
    virtual void open_history() = 0;
    // GUI thread, once: from now on (and for what it recorded so far) the log
    // hands its records to the history, when one is kept.
    virtual void attach(AnswerLog& log, QWidget* main_window) = 0;
    // GUI thread: the statistics window, over the main window.
    virtual void open_window(QWidget* main_window) = 0;
};

} // namespace statistics

extern "C" {
typedef statistics::StatisticsModule* (*soz_statistics_create_fn)(void);
}

#define SOZ_STATISTICS_CREATE "soz_statistics_create"
