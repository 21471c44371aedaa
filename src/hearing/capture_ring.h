// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#pragma once

#include <atomic>
#include <cstddef>
#include <vector>

namespace hearing {

// Frames from libpulse's thread to the consumer's (the detector's), for an
// on_frames that must not wait: a bounded queue with one writer and one
// reader, lock-free, that allocates only when made. When the reader falls
// behind, what does not fit is dropped and counted, never waited for.
class CaptureRing {
public:
    // Room for at least `capacity` frames (rounded up to a power of two).
    explicit CaptureRing(std::size_t capacity);

    // Writer: appends what fits; returns how many frames that was.
    std::size_t write(const float* frames, std::size_t count);
    // Reader: takes up to `max` frames, oldest first; returns how many.
    std::size_t read(float* out, std::size_t max);
    // Reader: frames waiting.
    std::size_t available() const;
    std::size_t capacity() const { return buffer_.size(); }
    // Any thread: frames dropped so far, for lack of room.
    long long dropped() const { return dropped_.load(std::memory_order_relaxed); }

private:
    std::vector<float> buffer_;
    std::size_t mask_;
    // Counts of frames ever written and read; their difference is what waits.
    alignas(64) std::atomic<std::size_t> written_{0};
    alignas(64) std::atomic<std::size_t> read_{0};
    std::atomic<long long> dropped_{0};
};

} // namespace hearing
