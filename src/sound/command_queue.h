// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#pragma once

#include "sound/thread_annotations.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace sound {

struct Command {
    enum Kind { close, open, play } kind;
    std::shared_ptr<const std::vector<std::uint8_t>> bytes; // open: the chord file
    std::uint64_t number = 0;                               // the queue's push count once pushed
};

// Appends a command so that the list stays as short as what it means: a close
// makes everything before it moot (the render cuts whatever sounds), and a
// second play in a row changes nothing.
void append_command(std::deque<Command>& list, Command command);

enum class EngineState { starting, ready, failed };

// The one thing the sender, the worker and the render share: commands on their
// way to the render, and what the render tells the worker about itself. Every
// member function holds the queue's own mutex for a moment and never calls
// out while holding it.
class CommandQueue {
public:
    using Clock = std::chrono::steady_clock;

    // --- the sender (the program's GUI thread) ---
    void push(Command command);
    EngineState state() const;
    bool wait_ready(std::chrono::milliseconds timeout);

    // --- the worker ---
    void set_state(EngineState state);
    void request_stop();
    bool stopping() const;
    // Waits until a chord asks to be played (one pushed after `not_before`,
    // the push count last acted on), or with `any` any command, a stop, or
    // `timeout`.
    void wait_for_play(std::uint64_t not_before, std::chrono::milliseconds timeout,
                       bool any = false);
    // Whether a chord waits to be played.
    bool wants_sound() const;
    // Whether any command waits.
    bool waiting() const;
    std::uint64_t pushes() const;
    // While held, the render takes only what the worker lets it take: a
    // command pushed meanwhile stays queued and wakes the worker. The live
    // output holds the queue for good, so that the worker decides which
    // render takes each chord: nothing is rendered into audio that is then
    // dropped, and a chord's commands are taken together.
    void hold();
    // Lets the render take the commands pushed up to push count `through`;
    // later ones stay held.
    void let_take(std::uint64_t through);
    // Holds once nothing is queued and the render has been idle for `after`;
    // true when it did, and only then may the output go quiet.
    bool hold_if_idle(Clock::duration after);
    // The render takes everything again, as it does before the first hold.
    void resume();
    // Drops every queued command: with no soundfont nothing will ever sound.
    void discard();

    // --- the render ---
    // Moves every queued command to the end of `into` and counts the render
    // busy in the same step, so that the worker never finds a taken command
    // neither queued nor being played. False when nothing was taken.
    bool take(std::deque<Command>& into);
    // After each render: whether anything still sounds or is about to. Idle
    // means the chord has died away and nothing sounds until the next command.
    void report(bool idle);

private:
    mutable Mutex mutex_;
    std::condition_variable wake_;
    std::deque<Command> queue_ SOZ_GUARDED_BY(mutex_);
    std::uint64_t pushes_ SOZ_GUARDED_BY(mutex_) = 0;
    EngineState state_ SOZ_GUARDED_BY(mutex_) = EngineState::starting;
    bool stop_ SOZ_GUARDED_BY(mutex_) = false;
    bool busy_ SOZ_GUARDED_BY(mutex_) = false;
    Clock::time_point idle_since_ SOZ_GUARDED_BY(mutex_){};
    // The render may take the commands pushed up to this count: all of them
    // until the first hold.
    std::uint64_t may_take_through_ SOZ_GUARDED_BY(mutex_) = ~std::uint64_t(0);
};

} // namespace sound
