// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#pragma once

#include "statistics/answer_record.h"
#include "statistics/summary.h"
#include "ui/secondary_window.h"

#include <QStringList>

#include <cstdint>
#include <vector>

class QCheckBox;
class QChartView;
class QComboBox;
class QLabel;
class QPushButton;
class QTableWidget;

namespace statistics {

class AnswerLog;
class KeptHistory;

// What the learner gets wrong: each chord's record, which chord was taken
// for which, and progress from test to test, for this run or (when the
// history is kept) today, the last seven days or all time. Opened from
// «Тест» → «Статистика…» over the main window, which it greys while open.
class StatisticsWindow : public ui::SecondaryWindow {
    Q_OBJECT

public:
    enum class Period { run, today, week, all };

    StatisticsWindow(QWidget* main_window, AnswerLog& log, KeptHistory& history,
                     std::int64_t now_ms);

    QComboBox* period_choice() const { return period_; }
    QTableWidget* chord_table() const { return chords_; }
    QTableWidget* matrix() const { return matrix_; }
    QLabel* most_confused() const { return confused_; }
    QChartView* chart() const { return chart_; }
    QCheckBox* keep_choice() const { return keep_; }
    QPushButton* forget_button() const { return forget_; }
    QPushButton* csv_button() const { return csv_; }

    // The records the window shows now.
    const std::vector<AnswerRecord>& shown() const { return shown_; }
    // The chart's points as text, one a line (the latest tests charted, as
    // drawn): what a screen reader reads of them.
    QString chart_text() const;

    // The first moment of the period, ms since the epoch (local days).
    static std::int64_t period_start(Period period, std::int64_t now_ms);
    // The moment after it: the end of today for «Сегодня» and «Последние 7
    // дней», none for the others.
    static std::int64_t period_end(Period period, std::int64_t now_ms);

private:
    void fill_periods();
    void show_period();
    void fill_chords(const Summary& summary);
    void fill_matrix(const Summary& summary);
    void fill_confused(const Summary& summary);
    void fill_chart(const Summary& summary);
    void keep_toggled(bool on);
    void forget_all();
    void save_csv();
    bool ask(const QString& question);

    AnswerLog& log_;
    KeptHistory& history_;
    std::int64_t now_ms_;
    QStringList names_;
    std::vector<AnswerRecord> shown_;
    QStringList chart_points_;

    QComboBox* period_;
    QTableWidget* chords_;
    QLabel* confused_;
    QTableWidget* matrix_;
    QChartView* chart_;
    QCheckBox* keep_;
    QPushButton* forget_;
    QPushButton* csv_;
    QPushButton* close_;
};

} // namespace statistics
