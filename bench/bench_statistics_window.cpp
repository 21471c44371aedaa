// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

// The statistics window with a long history, as the program opens it: a
// history of ANSWERS answers (default 100,000, a year of practice) generated
// into a temporary data home, then «Статистика…» through the real module
// loader and module, timed from the menu command to the window's first paint
// and to the first paint after choosing «Всё время».
//   cold: the first opening in the process: the module, Qt Charts and SQLite
//         come in, the history opens, this run's figures are drawn;
//   warm: each later opening (the module is in, the history open);
//   all time: the period switched to every answer stored;
//   recording: an answer checked with the history kept, on the GUI thread.
// Prints medians and maxima over RUNS warm openings; run the program several
// times for the cold figure (bench/run_statistics.sh does).
// Usage: [BENCH_DATA_HOME=DIR] bench_statistics_window MODULE [RUNS] [ANSWERS]
// (on X or offscreen; a history already in DIR is used as it is)
#include "practice_history.h"
#include "statistics/answer_log.h"
#include "statistics/history_database.h"
#include "statistics/history_location.h"
#include "statistics/module_loader.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEvent>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

using statistics::AnswerRecord;

// Notes the first paint of any window shown from now on.
class FirstPaint final : public QObject {
public:
    QElapsedTimer clock;
    qint64 painted_ms = -1;

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (painted_ms < 0 && event->type() == QEvent::Paint && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->inherits("statistics::StatisticsWindow"))
            painted_ms = clock.elapsed();
        return false;
    }

    double wait_ms()
    {
        while (painted_ms < 0 && clock.elapsed() < 10'000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return double(painted_ms);
    }

    void restart()
    {
        painted_ms = -1;
        clock.start();
    }
};

QWidget* statistics_window()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->isVisible() && widget->inherits("statistics::StatisticsWindow"))
            return widget;
    return nullptr;
}

void close_window()
{
    if (QWidget* window = statistics_window())
        window->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

bool generate(int answers)
{
    auto opened = statistics::HistoryDatabase::create(*statistics::history_location());
    if (!std::holds_alternative<std::unique_ptr<statistics::HistoryDatabase>>(opened))
        return false;
    auto& database = std::get<std::unique_ptr<statistics::HistoryDatabase>>(opened);
    for (const auto& record : practice_year(answers, statistics::AnswerLog::system_time_ms(), 11))
        if (database->append(record))
            return false;
    return true;
}

void row(const char* what, std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    std::printf("%-40s median %8.3f ms   max %8.3f ms   (%zu runs)\n", what,
                times[times.size() / 2], times.back(), times.size());
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s MODULE [RUNS] [ANSWERS]\n", argv[0]);
        return 2;
    }
    const std::string module = argv[1];
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 11;
    const int answers = argc > 3 ? std::max(1, std::atoi(argv[3])) : 100'000;

    // BENCH_DATA_HOME keeps the generated history for the next runs.
    QTemporaryDir temporary;
    const QString home = qEnvironmentVariable("BENCH_DATA_HOME", temporary.path());
    qputenv("XDG_DATA_HOME", home.toUtf8());
    if (!statistics::history_exists()) {
        QElapsedTimer made;
        made.start();
        if (!generate(answers)) {
            std::fprintf(stderr, "cannot generate the history\n");
            return 1;
        }
        std::printf("history of %d answers generated in %.1f s\n", answers,
                    double(made.elapsed()) / 1000.0);
    }

    QWidget main;
    main.resize(300, 230);
    main.show();
    QCoreApplication::processEvents();
    statistics::AnswerLog log;
    statistics::ModuleLoader loader(log, &main, module);
    FirstPaint paint;
    app.installEventFilter(&paint);

    std::vector<double> cold, warm, all_time;
    paint.restart();
    loader.open_window();
    cold.push_back(paint.wait_ms());
    close_window();
    for (int i = 0; i < runs; ++i) {
        paint.restart();
        loader.open_window();
        warm.push_back(paint.wait_ms());
        auto* period = statistics_window()->findChild<QComboBox*>();
        // The period's change loads, counts and draws; the next turn of the
        // loop paints it.
        QElapsedTimer shown;
        shown.start();
        period->setCurrentIndex(period->findText(QStringLiteral("Всё время")));
        QCoreApplication::processEvents();
        all_time.push_back(double(shown.nsecsElapsed()) / 1e6);
        close_window();
    }
    // Recording on the GUI thread with the history kept: the log's record and
    // the hand-over to the writer, whose thread stores it.
    std::vector<double> recording;
    for (int i = 0; i < 2000; ++i) {
        QElapsedTimer one;
        one.start();
        log.chord_played(9, std::int16_t(i % 10));
        log.answer_checked(9, std::int16_t(i % 10), std::int16_t((i * 7) % 10), i % 20 == 19);
        recording.push_back(double(one.nsecsElapsed()) / 1e6);
    }
    row("cold: first opening (module comes in)", cold);
    row("warm: opening, this run", warm);
    row("switch to all time (100,000 answers)", all_time);
    row("recording an answer, GUI thread", recording);
    return 0;
}
