// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#pragma once

#include "statistics/answer_record.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

// This run's answers, as the main window gives them: the statistics window
// counts them, and once the history is kept each one is handed on to be
// stored. GUI thread only; no disk, no SQL.
namespace statistics {

class AnswerLog {
public:
    // Milliseconds since the Unix epoch; tests give a clock of their own.
    using Clock = std::function<std::int64_t()>;
    static std::int64_t system_time_ms();

    // The run and its first test start now.
    explicit AnswerLog(Clock clock = system_time_ms);

    // «Новый»: a chord played and not answered is recorded without an answer.
    void test_started();
    // Listen: a chord played before it and never answered is recorded
    // without an answer; this one waits for its answer.
    void chord_played(std::int16_t level, std::int16_t chord);
    // Check: the chord the window compared with (the one last played, or the
    // first chord before any Listen), the chord answered or no_answer.
    void answer_checked(std::int16_t level, std::int16_t chord, std::int16_t answered,
                        bool ends_test);
    // The guitar window: a chord it played and what the user strummed back
    // (no_answer for none of the ten), recorded at once, marked as played on
    // the guitar. The list's own Listen and Check are not touched.
    void guitar_answered(std::int16_t level, std::int16_t chord, std::int16_t answered);
    // The program's end: a chord played and never answered is recorded.
    void finish();

    // «Забыть всё»: this run's records are gone; the tests go on counting.
    void forget();

    const std::vector<AnswerRecord>& records() const { return records_; }
    std::int64_t run() const { return run_; }

    // Each record from now on goes to the sink as it is made, and, when
    // with_past is set, the run's records so far first, so that none is lost
    // to a history that came in late. An empty sink stops the handing on.
    using Sink = std::function<void(const AnswerRecord&)>;
    void set_sink(Sink sink, bool with_past);

private:
    struct Play {
        std::int64_t time_ms;
        std::int16_t level;
        std::int16_t chord;
        bool answered;
    };

    void close_play();
    void add(const AnswerRecord& record);

    Clock clock_;
    std::int64_t run_;
    std::int32_t test_ = 1;
    std::optional<Play> play_; // the last Listen of this test
    std::vector<AnswerRecord> records_;
    Sink sink_;
};

} // namespace statistics
