// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

// What the statistics window shows, worked out from answer records: the
// per-chord table, the matrix, the most confused pairs and the progress.
#include "statistics/summary.h"

#include <QTest>

#include <vector>

using statistics::AnswerRecord;
using statistics::no_answer;

namespace {

constexpr std::int16_t a = 0, d = 1, e = 2, c = 3, g = 4, am = 5, em = 7;

AnswerRecord answer(std::int16_t played, std::int16_t answered, std::int64_t run = 1,
                    std::int32_t test = 1, bool ends_test = false, std::int64_t time_ms = 0,
                    std::int16_t level = 9)
{
    AnswerRecord record;
    record.time_ms = time_ms;
    record.run = run;
    record.test = test;
    record.level = level;
    record.played = played;
    record.answered = answered;
    record.right = played == answered;
    record.ends_test = ends_test;
    return record;
}

} // namespace

class TestHistorySummary : public QObject {
    Q_OBJECT

private slots:
    // The table and the matrix count the same answers: a row's answers are
    // its matrix row's sum, its right ones the diagonal; a chord played and
    // not answered counts as played only; foreign indices count nowhere.
    void table_and_matrix_count_the_same_answers()
    {
        const std::vector<AnswerRecord> records{
            answer(em, e), answer(em, e),         answer(em, em),       answer(em, no_answer),
            answer(a, a),  answer(a, am),         answer(g, no_answer), answer(10, a),
            answer(a, 10), answer(-2, no_answer), answer(a, -5),
        };
        const statistics::Summary summary = statistics::summarize(records);

        struct Row {
            std::int16_t chord;
            int played, answered, right;
        };
        for (const Row row :
             {Row{em, 4, 3, 1}, Row{a, 2, 2, 1}, Row{g, 1, 0, 0}, Row{d, 0, 0, 0}}) {
            const statistics::ChordRow& got = summary.chords[std::size_t(row.chord)];
            QCOMPARE(got.played, row.played);
            QCOMPARE(got.answered, row.answered);
            QCOMPARE(got.right, row.right);
        }
        QCOMPARE(summary.matrix[em][e], 2);
        QCOMPARE(summary.matrix[em][em], 1);
        QCOMPARE(summary.matrix[a][a], 1);
        QCOMPARE(summary.matrix[a][am], 1);
        int cells = 0;
        for (const auto& row : summary.matrix)
            for (const int count : row)
                cells += count;
        QCOMPARE(cells, 5);
    }

    // Wrong answers only, most often first; a tie goes to the larger share of
    // its row, then to catalogue order; at most three.
    void most_confused_are_ranked_by_count_then_share_then_catalogue()
    {
        std::vector<AnswerRecord> records;
        auto add = [&records](std::int16_t played, std::int16_t answered, int times) {
            for (int i = 0; i < times; ++i)
                records.push_back(answer(played, answered));
        };
        add(em, e, 3); // 3 of 3 answers to em
        add(c, am, 3); // 3 of 5 answers to c
        add(c, c, 2);
        add(d, g, 2); // ties with a -> e in count and share: a comes first in the catalogue
        add(a, e, 2);
        add(g, g, 9); // right answers are never "confused"
        const auto confused = statistics::summarize(records).most_confused;

        QCOMPARE(confused.size(), statistics::most_confused_limit);
        const std::int16_t expected[][3] = {{em, e, 3}, {c, am, 3}, {a, e, 2}};
        for (std::size_t i = 0; i < confused.size(); ++i) {
            QCOMPARE(confused[i].played, expected[i][0]);
            QCOMPARE(confused[i].answered, expected[i][1]);
            QCOMPARE(confused[i].count, int(expected[i][2]));
        }
        QCOMPARE(confused[1].of_answered, 5);
        QVERIFY(
            statistics::summarize(std::vector<AnswerRecord>{answer(a, a)}).most_confused.empty());
    }

    // One point per finished test (run and test number together), oldest
    // first, with the level and time of the answer that finished it; a test
    // still running is no point yet.
    void progress_has_one_point_per_finished_test()
    {
        const std::vector<AnswerRecord> records{
            // run 2's test 1 finishes after run 1's test 1 began but before it ended
            answer(a, a, 1, 1, false, 100, 4),         answer(d, a, 1, 1, false, 110, 4),
            answer(e, e, 2, 1, false, 120, 9),         answer(g, g, 2, 1, true, 130, 9),
            answer(c, c, 1, 1, true, 140, 7),          answer(a, a, 1, 2, false, 150, 4),
            answer(e, no_answer, 1, 2, false, 160, 4),
        };
        const auto progress = statistics::summarize(records).progress;

        QCOMPARE(progress.size(), std::size_t(2));
        QCOMPARE(progress[0].run, std::int64_t(2));
        QCOMPARE(progress[0].time_ms, std::int64_t(130));
        QCOMPARE(progress[0].played, 2);
        QCOMPARE(progress[0].right, 2);
        QCOMPARE(progress[0].percent_right, 100.0);
        QCOMPARE(progress[1].run, std::int64_t(1));
        QCOMPARE(progress[1].test, 1);
        QCOMPARE(progress[1].level, std::int16_t(7));
        QCOMPARE(progress[1].played, 3);
        QCOMPARE(progress[1].right, 2);
        QCOMPARE(progress[1].percent_right, 200.0 / 3);
    }
};

QTEST_APPLESS_MAIN(TestHistorySummary)
#include "test_history_summary.moc"
