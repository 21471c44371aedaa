// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#pragma once

#include <cstdint>

// One chord played and what the user answered to it: the unit that the
// statistics count, keep in memory for the run and, when the user asks for
// it, store in the history database.
namespace statistics {

inline constexpr std::int16_t no_answer = -1;

// How the answer was given: picked from the list, or played on the guitar.
enum class AnswerWay : std::uint8_t {
    list = 0,
    guitar = 1,
};

struct AnswerRecord {
    std::int64_t time_ms = 0; // when the chord was played, ms since the Unix epoch (UTC)
    std::int64_t run = 0;     // the run it belongs to: the run's start, ms since the epoch
    std::int32_t test = 0;    // 1 for the run's first test, one more for each new test
    std::int16_t level = 0;   // the highest chord index offered when it was played: 4, 7 or 9
    std::int16_t played = 0;  // the chord played, 0..9 in catalogue order
    std::int16_t answered = no_answer; // the chord answered, 0..9, or no_answer
    bool right = false;                // answered == played
    bool ends_test = false;            // this answer finished its test (the results were shown)
    AnswerWay way = AnswerWay::list;

    friend bool operator==(const AnswerRecord&, const AnswerRecord&) = default;
};

} // namespace statistics
