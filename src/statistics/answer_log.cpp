// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#include "statistics/answer_log.h"

#include <chrono>
#include <utility>

namespace statistics {

// Turns chords played and answers checked into AnswerRecords, kept in memory and passed to a sink
// if one is set. A chord played waits in play_ until a check marks it answered; the next chord, a
// new test or the end records it as unanswered. Guitar answers bypass play_. Records of both kinds
// go through add().
std::int64_t AnswerLog::system_time_ms()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// run_ is read from clock_, so clock_ must stay declared before it.
AnswerLog::AnswerLog(Clock clock) : clock_(std::move(clock)), run_(clock_()) {}

void AnswerLog::test_started()
{
    // Closed before test_ goes up: a chord left open in test 1 is recorded under 1, not 2.
    close_play();
    play_.reset();
    ++test_;
}

void AnswerLog::chord_played(std::int16_t level, std::int16_t chord)
{
    close_play();
    play_ = Play{clock_(), level, chord, false};
}

void AnswerLog::answer_checked(std::int16_t level, std::int16_t chord, std::int16_t answered,
                               bool ends_test)
{
    AnswerRecord record;
    // The main window checks every answer against the chord last played; a
    // Check before any Listen of the test is against the chord it names.
    if (play_ && play_->chord == chord) {
        record.time_ms = play_->time_ms;
        record.level = play_->level;
        // play_ stays set, so checking the same chord again adds another record with the same
        // time_ms.
        play_->answered = true;
    } else {
        record.time_ms = clock_();
        record.level = level;
    }
    record.run = run_;
    record.test = test_;
    record.played = chord;
    record.answered = answered;
    record.right = answered == chord;
    record.ends_test = ends_test;
    add(record);
}

void AnswerLog::guitar_answered(std::int16_t level, std::int16_t chord, std::int16_t answered)
{
    AnswerRecord record;
    record.time_ms = clock_();
    record.run = run_;
    record.test = test_;
    record.level = level;
    record.played = chord;
    record.answered = answered;
    record.right = answered == chord;
    record.way = AnswerWay::guitar;
    add(record);
}

void AnswerLog::finish()
{
    close_play();
    play_.reset();
}

void AnswerLog::forget()
{
    // play_ is kept, so a chord still waiting can be recorded afterwards.
    records_.clear();
}

void AnswerLog::set_sink(Sink sink, bool with_past)
{
    sink_ = std::move(sink);
    if (sink_ && with_past) {
        // The sink must not add records to this log: push_back could invalidate the loop's
        // iterators.
        for (const AnswerRecord& record : records_)
            sink_(record);
    }
}

void AnswerLog::close_play()
{
    if (!play_ || play_->answered)
        return;
    AnswerRecord record;
    record.time_ms = play_->time_ms;
    record.run = run_;
    record.test = test_;
    record.level = play_->level;
    record.played = play_->chord;
    add(record);
    // Keeps a second close_play() from recording the same chord twice.
    play_->answered = true;
}

void AnswerLog::add(const AnswerRecord& record)
{
    records_.push_back(record);
    if (sink_)
        sink_(record);
}

} // namespace statistics
