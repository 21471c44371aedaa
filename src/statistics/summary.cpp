// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#include "statistics/summary.h"

#include <algorithm>
#include <map>
#include <utility>

namespace statistics {

namespace {

// Turns answer records into per-chord totals, a played-by-answered matrix, the leading mistakes
// and one chart point per finished test. The first pass over the records fills the totals and the
// matrix, from which the mistakes are then picked; a second pass groups the records by test for
// the chart. Both passes drop the same records, and nothing is kept between calls.
bool is_chord(std::int16_t index)
{
    return index >= 0 && index < chord_count;
}

// A chord played but left unanswered still counts; an answer outside the table drops the whole
// record, even from the played totals.
bool counts(const AnswerRecord& record)
{
    return is_chord(record.played) && (record.answered == no_answer || is_chord(record.answered));
}

// The right answers are the matrix's diagonal: one rule for the table, the
// matrix and the chart.
bool is_right(const AnswerRecord& record)
{
    return record.answered == record.played;
}

std::vector<Confusion> most_confused(const Summary& summary)
{
    std::vector<Confusion> wrong;
    for (std::int16_t played = 0; played < chord_count; ++played) {
        const int of_answered = summary.chords[std::size_t(played)].answered;
        for (std::int16_t answered = 0; answered < chord_count; ++answered) {
            const int count = summary.matrix[std::size_t(played)][std::size_t(answered)];
            if (answered != played && count > 0)
                wrong.push_back({played, answered, count, of_answered});
        }
    }
    // Cells are visited in catalogue order, so a stable sort keeps it for ties.
    std::stable_sort(wrong.begin(), wrong.end(), [](const Confusion& a, const Confusion& b) {
        // At equal counts the larger share goes first: 2 of 4 precedes 2 of 5, as 2 * 5 > 2 * 4.
        if (a.count != b.count)
            return a.count > b.count;
        // count / of_answered, compared without division
        return std::int64_t(a.count) * b.of_answered > std::int64_t(b.count) * a.of_answered;
    });
    if (wrong.size() > most_confused_limit)
        wrong.resize(most_confused_limit);
    return wrong;
}

std::vector<TestPoint> progress(std::span<const AnswerRecord> records)
{
    struct Test {
        TestPoint point;
        bool finished = false;
    };
    // Keyed by run and test together, so equal test numbers from different runs stay apart.
    std::map<std::pair<std::int64_t, std::int32_t>, Test> tests;
    for (const AnswerRecord& record : records) {
        if (!counts(record))
            continue;
        Test& test = tests[{record.run, record.test}];
        test.point.run = record.run;
        test.point.test = record.test;
        ++test.point.played;
        if (is_right(record))
            ++test.point.right;
        // The first ending record fixes the time and level; later records of the same test still
        // add to its totals.
        if (record.ends_test && !test.finished) {
            test.finished = true;
            test.point.time_ms = record.time_ms;
            test.point.level = record.level;
        }
    }
    std::vector<TestPoint> points;
    for (auto& [key, test] : tests) {
        if (!test.finished)
            continue;
        // played is at least 1 here, since an entry is created only for a record that counts.
        test.point.percent_right = 100.0 * test.point.right / test.point.played;
        points.push_back(test.point);
    }
    std::stable_sort(points.begin(), points.end(),
                     [](const TestPoint& a, const TestPoint& b) { return a.time_ms < b.time_ms; });
    return points;
}

} // namespace

Summary summarize(std::span<const AnswerRecord> records)
{
    Summary summary;
    for (const AnswerRecord& record : records) {
        if (!counts(record))
            continue;
        ChordRow& row = summary.chords[std::size_t(record.played)];
        ++row.played;
        if (record.answered == no_answer)
            continue;
        ++row.answered;
        if (is_right(record))
            ++row.right;
        ++summary.matrix[std::size_t(record.played)][std::size_t(record.answered)];
    }
    // Needs the rows and matrix complete, as it reads both.
    summary.most_confused = most_confused(summary);
    summary.progress = progress(records);
    return summary;
}

} // namespace statistics
