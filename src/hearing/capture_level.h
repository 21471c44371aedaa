// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace hearing {

// What the level meter shows, in dB relative to full scale. RMS is taken
// against a full-scale square wave, so a full-scale sine reads -3 dB.
struct CaptureLevel {
    float peak_dbfs;
    float rms_dbfs;
};

// Silence (exact zeros, or nothing heard yet) reads this, not minus infinity.
inline constexpr float level_floor_dbfs = -120.0f;

// The live level of the last 50 ms, in ten blocks of 5 ms: a finished block
// replaces the oldest one and publishes the new figures.
//
// Threads: one writer (add, reset, set_rate), which for the capture is
// libpulse's thread or a thread holding its lock; read() from any thread,
// lock-free, and the two figures always come from the same moment.
class LevelMeter {
public:
    LevelMeter() { reset(); }
    // Before the first add: the blocks' length follows the rate.
    void set_rate(int rate);
    void add(const float* samples, std::size_t count);
    // Back to silence: the window empties.
    void reset();
    CaptureLevel read() const;

private:
    static constexpr int blocks = 10;
    void finish_block();
    void publish(float peak, double mean_square);

    std::size_t block_frames_ = 240;
    std::array<float, blocks> block_peak_{};
    std::array<double, blocks> block_squares_{};
    int next_block_ = 0;
    std::size_t filled_ = 0;
    float peak_ = 0;
    double squares_ = 0;
    std::atomic<std::uint64_t> published_{0};
};

} // namespace hearing
