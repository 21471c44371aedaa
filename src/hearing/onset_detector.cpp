// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#include "hearing/onset_detector.h"

#include <algorithm>
#include <cmath>

namespace hearing {

namespace {

int frame_length_for(int rate)
{
    // About 40 ms: long enough to resolve the low strings' fundamentals from
    // broadband noise, short enough to place the strum within a hop.
    int length = 512;
    while (length < rate * 0.04)
        length *= 2;
    return length;
}

// Below this a frame is silence, whatever its flux (about -75 dBFS).
constexpr float silence_level = 1.8e-4f;
constexpr int history_frames = 40;
// The rise in level over one frame that a strum brings even in loud noise
// (+1.5 dB; a strum at 5 dB above the noise raises it by 6 dB).
constexpr double rise = 1.4;
constexpr double jump = 4.0;
// A strum 5 dB above steady noise lifts the level 6 dB over the noise's own
// once its strings are all in, however slowly they came; the noise's level
// wanders far less than 4 dB from one 40 ms frame to the next.
constexpr double above_floor = 2.5;

// Reorders `values`.
float median(std::vector<float>& values)
{
    const auto middle = values.begin() + std::ptrdiff_t(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

} // namespace

OnsetDetector::OnsetDetector(int sample_rate)
    : spectrum_(frame_length_for(sample_rate), frame_length_for(sample_rate)),
      hop_(spectrum_.length() / 4)
{
    const double bin_hz = double(sample_rate) / spectrum_.fft_size();
    first_bin_ = std::max(1, int(60 / bin_hz));
    last_bin_ = std::min(spectrum_.fft_size() / 2, int(5000 / bin_hz));
    previous_.assign(std::size_t(last_bin_ - first_bin_ + 1), 0.0f);
}

void OnsetDetector::reset()
{
    std::fill(previous_.begin(), previous_.end(), 0.0f);
    history_.clear();
    energies_.clear();
    levels_.clear();
    frames_seen_ = 0;
    quiet_frames_ = 0;
}

bool OnsetDetector::frame(const float* samples)
{
    const auto magnitudes = spectrum_.analyse(samples);
    // Log magnitudes, so that the flux does not depend on the level; the
    // floor keeps digital silence from making flux out of rounding.
    double flux = 0;
    double energy = 0;
    for (int k = first_bin_; k <= last_bin_; ++k) {
        const float m = magnitudes[std::size_t(k)];
        energy += double(m) * m;
        const float level = std::log(m + 1e-6f);
        auto& before = previous_[std::size_t(k - first_bin_)];
        if (frames_seen_ > 0)
            flux += std::max(0.0f, level - before);
        before = level;
    }
    flux /= double(previous_.size());
    ++frames_seen_;
    const bool loud = std::sqrt(energy) > silence_level;

    bool onset = false;
    // The first frames only learn the room: a stream that starts with noise
    // is not a strum.
    if (history_.size() >= 4 && quiet_frames_ == 0 && loud) {
        auto& recent = scratch_; // kept, so that a frame allocates nothing
        recent.assign(history_.begin(), history_.end());
        const float middle = median(recent);
        for (auto& value : recent)
            value = std::abs(value - middle);
        const float spread = median(recent);
        // A strum also makes the sound louder than a frame ago: a ringing
        // chord's release or a sample's loop changes its spectrum, not its level.
        const double before = energies_.front();
        // In loud noise the flux of the noise hides the strum's; a jump in
        // level of 4 dB within a frame says it as well.
        // The floor: the median level of the recent frames, which one
        // strum's ringing does not raise for long.
        recent.assign(levels_.begin(), levels_.end());
        const double floor = median(recent);
        // A level rising well over the floor must also rise by 3 dB within
        // the frame: a compressor's gain creeping up in a pause does not.
        onset = energy > rise * before &&
                (flux > middle + 4 * spread + 0.03 || energy > jump * before ||
                 (energy > above_floor * floor && energy > 2 * before));
    }
    levels_.push_back(float(energy));
    if (levels_.size() > history_frames)
        levels_.pop_front();
    energies_.push_back(energy);
    if (energies_.size() > 4)
        energies_.pop_front();
    if (quiet_frames_ > 0)
        --quiet_frames_;
    if (onset)
        quiet_frames_ = 4; // one strum is one onset, not one per string
    history_.push_back(float(flux));
    if (history_.size() > history_frames)
        history_.pop_front();
    return onset;
}

} // namespace hearing
