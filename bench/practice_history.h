// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#pragma once

// A year of practice ending at a given time, as the history benchmarks store
// it: tests of 10 to 30 chords, three a run, the runs evenly apart; about one
// answer in eight wrong, one in twenty unanswered.
#include "statistics/answer_record.h"

#include <array>
#include <cstdint>
#include <random>
#include <vector>

inline std::vector<statistics::AnswerRecord> practice_year(int answers, std::int64_t end_ms,
                                                           unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<statistics::AnswerRecord> records;
    records.reserve(std::size_t(answers));
    const std::int64_t year = 365LL * 86'400'000;
    const std::int64_t step = year / answers;
    std::int64_t time = end_ms - year;
    while (records.size() < std::size_t(answers)) {
        const std::int64_t run = time;
        for (std::int32_t test = 1; test <= 3 && records.size() < std::size_t(answers); ++test) {
            const int length = 10 + int(random() % 21);
            const auto level = std::int16_t(std::array{4, 7, 9}[random() % 3]);
            for (int i = 0; i < length && records.size() < std::size_t(answers); ++i) {
                statistics::AnswerRecord r;
                r.time_ms = time;
                time += step;
                r.run = run;
                r.test = test;
                r.level = level;
                r.played = std::int16_t(random() % (level + 1));
                const unsigned roll = random() % 40;
                r.answered = roll < 2   ? statistics::no_answer
                             : roll < 7 ? std::int16_t(random() % (level + 1))
                                        : r.played;
                r.right = r.answered == r.played;
                r.ends_test = i == length - 1;
                records.push_back(r);
            }
        }
    }
    return records;
}
