// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#pragma once

// The two small pieces of libpulse's threaded loop that the sound output and
// the capture both need. Header only: it links nothing, and only the parts
// that link libpulse include it.
#include <pulse/pulseaudio.h>

namespace platform {

// Holds the loop's lock for a scope: libpulse's objects may be touched only so.
class PulseLoopLock {
public:
    explicit PulseLoopLock(pa_threaded_mainloop* loop) : loop_(loop)
    {
        pa_threaded_mainloop_lock(loop_);
    }
    ~PulseLoopLock() { pa_threaded_mainloop_unlock(loop_); }
    PulseLoopLock(const PulseLoopLock&) = delete;
    PulseLoopLock& operator=(const PulseLoopLock&) = delete;

private:
    pa_threaded_mainloop* loop_;
};

// An operation whose end nobody waits for: its reference is dropped at once.
inline void forget(pa_operation* operation)
{
    if (operation)
        pa_operation_unref(operation);
}

} // namespace platform
