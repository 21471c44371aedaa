// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#pragma once

// Magnitude spectra of windowed blocks through FFTW: one plan per size, made
// once, so that the per-block cost is the transform alone.

#include <span>
#include <vector>

namespace hearing {

class MagnitudeSpectrum {
public:
    // Blocks of `length` samples, Hann-windowed and zero-padded to `fft_size`.
    // The window's top at `top` of the block (0.5: the plain Hann window).
    MagnitudeSpectrum(int length, int fft_size, double top = 0.5);
    ~MagnitudeSpectrum();
    MagnitudeSpectrum(const MagnitudeSpectrum&) = delete;
    MagnitudeSpectrum& operator=(const MagnitudeSpectrum&) = delete;

    int length() const { return length_; }
    int fft_size() const { return fft_size_; }

    // The magnitudes of bins 0..fft_size/2 of the next `length` samples,
    // scaled so that a full-scale sine peaks near 1 whatever the length.
    std::span<const float> analyse(const float* samples);

private:
    int length_;
    int fft_size_;
    std::vector<float> window_;
    float* input_ = nullptr; // fftwf_malloc'd, fft_size_ floats
    void* output_ = nullptr; // fftwf_complex[fft_size_ / 2 + 1]
    void* plan_ = nullptr;   // fftwf_plan
    std::vector<float> magnitudes_;
};

} // namespace hearing
