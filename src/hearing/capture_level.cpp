// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#include "hearing/capture_level.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace hearing {

namespace {

// Turns a stream of samples into peak and RMS readings over a sliding window. add() gathers the
// peak and sum of squares of the open block; finish_block() stores each full block in a ring,
// recomputes both figures over the whole window and publishes them, and read() unpacks them.
// Samples of an unfinished block do not show in a reading yet.
float to_dbfs(double amplitude)
{
    // Written as a negation so that NaN reads the floor too.
    if (!(amplitude > 0))
        return level_floor_dbfs;
    return std::max(level_floor_dbfs, float(20.0 * std::log10(amplitude)));
}

} // namespace

void LevelMeter::set_rate(int rate)
{
    // At least one frame, since filled_ is raised before it is compared and would not match 0;
    // 48000 Hz gives 240.
    block_frames_ = std::size_t(std::max(1, rate / 200)); // 5 ms
    reset();
}

void LevelMeter::reset()
{
    block_peak_.fill(0);
    block_squares_.fill(0);
    next_block_ = 0;
    filled_ = 0;
    peak_ = 0;
    squares_ = 0;
    publish(0, 0);
}

void LevelMeter::add(const float* samples, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        const float s = samples[i];
        peak_ = std::max(peak_, std::abs(s));
        squares_ += double(s) * double(s);
        if (++filled_ == block_frames_)
            finish_block();
    }
}

void LevelMeter::finish_block()
{
    block_peak_[std::size_t(next_block_)] = peak_;
    block_squares_[std::size_t(next_block_)] = squares_;
    next_block_ = (next_block_ + 1) % blocks;
    filled_ = 0;
    peak_ = 0;
    squares_ = 0;
    float peak = 0;
    double squares = 0;
    for (int b = 0; b < blocks; ++b) {
        peak = std::max(peak, block_peak_[std::size_t(b)]);
        squares += block_squares_[std::size_t(b)];
    }
    // Blocks not yet filled count as silence: after a reset, one full-scale block gives a mean
    // square of 1/10, so RMS reads -10 dB while the peak reads 0.
    publish(peak, squares / double(block_frames_ * blocks));
}

// Both figures in one word, so a reader never gets the peak of one moment
// with the RMS of another.
void LevelMeter::publish(float peak, double mean_square)
{
    const auto peak_bits = std::bit_cast<std::uint32_t>(to_dbfs(peak));
    const auto rms_bits = std::bit_cast<std::uint32_t>(to_dbfs(std::sqrt(mean_square)));
    published_.store(std::uint64_t(peak_bits) | (std::uint64_t(rms_bits) << 32),
                     std::memory_order_relaxed);
}

CaptureLevel LevelMeter::read() const
{
    const std::uint64_t word = published_.load(std::memory_order_relaxed);
    return {std::bit_cast<float>(std::uint32_t(word)),
            std::bit_cast<float>(std::uint32_t(word >> 32))};
}

} // namespace hearing
