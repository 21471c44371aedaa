// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#include "statistics/history_writer.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace statistics {

// The queue is the only thing the two threads share; the database belongs to
// the writer's thread from construction to destruction.
struct HistoryWriter::State {
    std::unique_ptr<HistoryDatabase> database;
    std::function<void(const HistoryFailure&)> on_failure;

    std::mutex mutex;
    std::condition_variable posted;
    std::condition_variable idle;
    std::deque<AnswerRecord> queue;
    bool writing = false;  // a record taken off the queue is being stored
    bool stopping = false; // the destructor waits for the queue to empty
    bool failed = false;   // a write failed: posts are dropped from now on

    std::thread thread;

    void run()
    {
        std::unique_lock lock(mutex);
        for (;;) {
            posted.wait(lock, [this] { return !queue.empty() || stopping; });
            if (queue.empty())
                return;
            const AnswerRecord record = queue.front();
            queue.pop_front();
            writing = true;
            lock.unlock();
            // The message says what failed; what follows for the run is the
            // caller's to say.
            const std::optional<HistoryFailure> failure = database->append(record);
            if (failure)
                on_failure(*failure);
            lock.lock();
            writing = false;
            if (failure) {
                failed = true;
                queue.clear();
            }
            if (queue.empty())
                idle.notify_all();
        }
    }
};

HistoryWriter::HistoryWriter(std::unique_ptr<HistoryDatabase> database,
                             std::function<void(const HistoryFailure&)> on_failure)
    : state_(std::make_unique<State>())
{
    state_->database = std::move(database);
    state_->on_failure = std::move(on_failure);
    state_->failed = !state_->database; // nothing to store into: posts are dropped
    state_->thread = std::thread([state = state_.get()] { state->run(); });
}

HistoryWriter::~HistoryWriter()
{
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->posted.notify_one();
    state_->thread.join();
}

void HistoryWriter::post(const AnswerRecord& record)
{
    {
        std::lock_guard lock(state_->mutex);
        if (state_->failed)
            return;
        state_->queue.push_back(record);
    }
    state_->posted.notify_one();
}

void HistoryWriter::drain()
{
    std::unique_lock lock(state_->mutex);
    state_->idle.wait(lock, [this] { return state_->queue.empty() && !state_->writing; });
}

} // namespace statistics
