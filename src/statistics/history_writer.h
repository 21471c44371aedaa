// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#pragma once

#include "statistics/answer_record.h"
#include "statistics/history_database.h"

#include <functional>
#include <memory>

// Stores answer records in the history on a thread of its own, so that the
// window that records an answer never waits on the disk.
namespace statistics {

class HistoryWriter {
public:
    // on_failure is called at most once, on the writer's thread, with the
    // message of the first write that failed; from then on this writer drops
    // what it is given (recording stops for the run; what is stored stays).
    // The message says what failed, not what follows: that is the caller's.
    // A null database drops everything from the start, without a call.
    HistoryWriter(std::unique_ptr<HistoryDatabase> database,
                  std::function<void(const HistoryFailure&)> on_failure);
    // Stores what was posted before it returns.
    ~HistoryWriter();

    // Never blocks on the disk.
    void post(const AnswerRecord& record);
    // Waits until everything posted so far is stored or has failed.
    void drain();

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace statistics
