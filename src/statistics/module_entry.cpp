// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#include "statistics/answer_log.h"
#include "statistics/history_location.h"
#include "statistics/kept_history.h"
#include "statistics/statistics_module.h"
#include "statistics/statistics_window.h"

namespace {

// Joins the program to the statistics window and the kept history. The history is opened first,
// attach then gives it the log, and each request for the window makes a new one over that same log
// and history.
class Module final : public statistics::StatisticsModule {
public:
    void open_history() override { history_.open_existing(); }

    void attach(statistics::AnswerLog& log, QWidget* main_window) override
    {
        log_ = &log;
        history_.attach(log, main_window);
    }

    void open_window(QWidget* main_window) override
    {
        // Before attach there is no log to show.
        if (!log_)
            return;
        (new statistics::StatisticsWindow(main_window, *log_, history_,
                                          statistics::AnswerLog::system_time_ms()))
            ->open();
    }

private:
    statistics::KeptHistory history_{statistics::history_location()};
    statistics::AnswerLog* log_ = nullptr;
};

} // namespace

extern "C" __attribute__((visibility("default"))) statistics::StatisticsModule*
soz_statistics_create()
{
    // The caller owns the object; the loader keeps it in a unique_ptr.
    return new Module;
}
