// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#pragma once

// The records the history tests store, numbered, so that the child process
// that writes them and the test that reads them back agree on every field.
#include "statistics/answer_record.h"

namespace history_test {

inline statistics::AnswerRecord numbered_record(std::int64_t n, std::int64_t run = 1)
{
    statistics::AnswerRecord record;
    record.time_ms = 1'766'000'000'000 + n * 1000;
    record.run = run;
    record.test = static_cast<std::int32_t>(n / 10 + 1);
    record.level = static_cast<std::int16_t>(n % 3 == 0 ? 4 : 9);
    record.played = static_cast<std::int16_t>(n % 10);
    record.answered = n % 7 == 0 ? statistics::no_answer : static_cast<std::int16_t>(n * 3 % 10);
    record.right = record.answered == record.played;
    record.ends_test = n % 10 == 9;
    record.way = n % 2 ? statistics::AnswerWay::guitar : statistics::AnswerWay::list;
    return record;
}

} // namespace history_test
