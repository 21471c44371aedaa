// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#pragma once

// What notes a block of audio holds, as twelve pitch classes: the spectrum's
// peaks, placed to a fraction of a semitone, the instrument's tuning offset
// estimated from them, and each peak counted in its pitch class after that
// offset.

#include "hearing/fft_magnitudes.h"

#include <array>

namespace hearing {

struct PitchProfile {
    std::array<float, 12> classes{}; // C = 0; unit length when anything was heard
    float tuning = 0;                // semitones from A = 440 Hz, within ±0.5
    float tonal = 0;                 // share of the band's energy in spectral peaks
    int peaks = 0;
    float flat = 0; // share of the samples within 10 % of the peak: clipping
};

class PitchProfiler {
public:
    PitchProfiler(int sample_rate, int length);

    int length() const { return spectrum_.length(); }
    PitchProfile analyse(const float* samples);

private:
    int rate_;
    MagnitudeSpectrum spectrum_;
    std::vector<float> smooth_;
};

} // namespace hearing
