// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#include "sound/command_queue.h"

#include <algorithm>

namespace sound {

// A close empties the list and is then appended itself, so open, play followed by close leaves
// just the close. A repeated play is dropped and the earlier one keeps its lower number.
void append_command(std::deque<Command>& list, Command command)
{
    if (command.kind == Command::close)
        list.clear();
    else if (command.kind == Command::play && !list.empty() && list.back().kind == Command::play)
        return;
    list.push_back(std::move(command));
}

void CommandQueue::push(Command command)
{
    {
        MutexLock lock(mutex_);
        // Counted before append_command may drop the command, so even a repeated play changes the
        // count that wait_for_play compares. Numbering and queueing under one lock keeps the
        // numbers rising from front to back, as take() needs.
        command.number = ++pushes_;
        append_command(queue_, std::move(command));
    }
    // Waiters with different conditions share wake_, so waking just one could pick a thread that
    // goes back to sleep.
    wake_.notify_all();
}

EngineState CommandQueue::state() const
{
    MutexLock lock(mutex_);
    return state_;
}

bool CommandQueue::wait_ready(std::chrono::milliseconds timeout)
{
    MutexLock lock(mutex_);
    wake_.wait_for(lock.get(), timeout,
                   [&]() SOZ_REQUIRES(mutex_) { return state_ != EngineState::starting; });
    // False both for a failed engine and for one still starting when the timeout ran out.
    return state_ == EngineState::ready;
}

void CommandQueue::set_state(EngineState state)
{
    {
        MutexLock lock(mutex_);
        state_ = state;
    }
    wake_.notify_all();
}

void CommandQueue::request_stop()
{
    {
        MutexLock lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
}

bool CommandQueue::stopping() const
{
    MutexLock lock(mutex_);
    return stop_;
}

static bool has_play(const std::deque<Command>& queue)
{
    return std::any_of(queue.begin(), queue.end(),
                       [](const Command& c) { return c.kind == Command::play; });
}

void CommandQueue::wait_for_play(std::uint64_t not_before, std::chrono::milliseconds timeout,
                                 bool any)
{
    MutexLock lock(mutex_);
    wake_.wait_for(lock.get(), timeout, [&]() SOZ_REQUIRES(mutex_) {
        // Compared for inequality, not order: LiveOutput sets its count to the highest value to
        // have a waiting play acted on again.
        return stop_ || ((any ? !queue_.empty() : has_play(queue_)) && pushes_ != not_before);
    });
}

bool CommandQueue::waiting() const
{
    MutexLock lock(mutex_);
    return !queue_.empty();
}

bool CommandQueue::wants_sound() const
{
    MutexLock lock(mutex_);
    return has_play(queue_);
}

std::uint64_t CommandQueue::pushes() const
{
    MutexLock lock(mutex_);
    return pushes_;
}

void CommandQueue::hold()
{
    MutexLock lock(mutex_);
    // push() numbers from 1, so a limit of 0 lets nothing through.
    may_take_through_ = 0;
}

void CommandQueue::let_take(std::uint64_t through)
{
    MutexLock lock(mutex_);
    may_take_through_ = through;
}

bool CommandQueue::hold_if_idle(Clock::duration after)
{
    MutexLock lock(mutex_);
    // A hold of another cause (a switch waiting for the server) says nothing
    // about whether the output may go quiet.
    if (!queue_.empty() || busy_ || Clock::now() - idle_since_ < after)
        return false;
    // Set under the same lock as the check, so no push or take can slip in between.
    may_take_through_ = 0;
    return true;
}

void CommandQueue::resume()
{
    MutexLock lock(mutex_);
    may_take_through_ = ~std::uint64_t(0);
}

void CommandQueue::discard()
{
    MutexLock lock(mutex_);
    queue_.clear();
}

bool CommandQueue::take(std::deque<Command>& into)
{
    MutexLock lock(mutex_);
    if (queue_.empty() || queue_.front().number > may_take_through_)
        return false;
    // With 2, 3 and 4 queued and a limit of 3, this moves 2 and 3 and leaves 4.
    while (!queue_.empty() && queue_.front().number <= may_take_through_) {
        append_command(into, std::move(queue_.front()));
        queue_.pop_front();
    }
    busy_ = true;
    return true;
}

void CommandQueue::report(bool idle)
{
    MutexLock lock(mutex_);
    if (!idle)
        busy_ = true;
    else if (busy_) {
        busy_ = false;
        // Stamped only on the change from busy to idle; further idle reports must not restart the
        // time hold_if_idle() measures.
        idle_since_ = Clock::now();
    }
}

} // namespace sound
