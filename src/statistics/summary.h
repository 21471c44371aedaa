// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#pragma once

#include "statistics/answer_record.h"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

// What the statistics window shows, worked out from answer records alike
// whether they come from this run's memory or from the history database.
// Pure arithmetic: no Qt, no SQL.
namespace statistics {

inline constexpr int chord_count = 10;

struct ChordRow {
    int played = 0;   // records of this chord
    int answered = 0; // of them with an answer
    int right = 0;    // of them answered right
};

// Which chord was taken for which, counted.
struct Confusion {
    std::int16_t played = 0;
    std::int16_t answered = 0;
    int count = 0;       // times `played` was answered as `answered`
    int of_answered = 0; // answers to `played` in all
};

// One finished test, a point of the progress chart.
struct TestPoint {
    std::int64_t time_ms = 0; // when its last answer was given
    std::int64_t run = 0;
    std::int32_t test = 0;
    std::int16_t level = 0; // the level of its last answer
    int played = 0;
    int right = 0;
    double percent_right = 0; // 100 * right / played
};

struct Summary {
    std::array<ChordRow, chord_count> chords{};
    // matrix[played][answered]: answers counted; the diagonal is the right ones.
    std::array<std::array<int, chord_count>, chord_count> matrix{};
    // Wrong answers only, most frequent first (ties: by share of the row, then
    // catalogue order); at most `most_confused_limit` of them.
    std::vector<Confusion> most_confused;
    // Finished tests only, oldest first.
    std::vector<TestPoint> progress;
};

inline constexpr std::size_t most_confused_limit = 3;

// Records with a chord index outside 0..9 are not counted. An answer counts
// as right when answered == played (the matrix's diagonal), so the table, the
// matrix and the chart always agree.
Summary summarize(std::span<const AnswerRecord> records);

} // namespace statistics
