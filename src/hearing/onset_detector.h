// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#pragma once

// Where a strum starts: spectral flux of short overlapping frames, against a
// threshold that follows the flux of the recent past, so that steady room
// noise or hum does not count and a quiet strum in a quiet room does.

#include "hearing/fft_magnitudes.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace hearing {

class OnsetDetector {
public:
    explicit OnsetDetector(int sample_rate);

    int frame_length() const { return spectrum_.length(); }
    int hop() const { return hop_; }

    // One frame that ends `hop()` samples after the previous one. Returns true
    // when a strum starts within it.
    bool frame(const float* samples);
    // The band energy of the last frame.
    double energy() const { return energies_.empty() ? 0 : energies_.back(); }
    void reset();

private:
    MagnitudeSpectrum spectrum_;
    int hop_;
    int first_bin_;
    int last_bin_;
    std::vector<float> previous_;
    std::deque<float> history_;   // flux of the recent frames
    std::deque<double> energies_; // band energy of the last four frames
    std::deque<float> levels_;    // band energy of the recent frames
    std::vector<float> scratch_;
    int frames_seen_ = 0;
    int quiet_frames_ = 0; // frames left before another onset may count
};

} // namespace hearing
