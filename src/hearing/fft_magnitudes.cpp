// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#include "hearing/fft_magnitudes.h"

#include <cmath>
#include <fftw3.h>
#include <mutex>
#include <new>
#include <numbers>

namespace hearing {

namespace {

// FFTW's planner is not thread-safe; executing a plan is.
std::mutex& planner_mutex()
{
    // One mutex serves every instance, since the planner's state is shared by the whole process.
    static std::mutex mutex;
    return mutex;
}

} // namespace

// Needs fft_size to be at least length, because analyse() writes length samples into a buffer of
// fft_size floats.
MagnitudeSpectrum::MagnitudeSpectrum(int length, int fft_size, double top)
    : length_(length), fft_size_(fft_size), window_(std::size_t(length)),
      magnitudes_(std::size_t(fft_size / 2 + 1))
{
    double sum = 0;
    for (int i = 0; i < length; ++i) {
        // Sampling at mid-sample keeps x strictly between 0 and 1. Length 4 with top 0.5 gives
        // 0.146, 0.854, 0.854, 0.146; their sum is 2, so the scale is 1.
        const double x = (i + 0.5) / length;
        window_[std::size_t(i)] =
            float(x < top ? 0.5 - 0.5 * std::cos(std::numbers::pi * x / top)
                          : 0.5 + 0.5 * std::cos(std::numbers::pi * (x - top) / (1 - top)));
        sum += window_[std::size_t(i)];
    }
    // A sine of amplitude 1 gives a peak of sum/2 before this scale.
    const float scale = float(2 / sum);
    for (auto& w : window_)
        w *= scale;

    std::lock_guard lock(planner_mutex());
    input_ = fftwf_alloc_real(std::size_t(fft_size));
    auto* output = fftwf_alloc_complex(std::size_t(fft_size / 2 + 1));
    output_ = output;
    if (!input_ || !output)
        throw std::bad_alloc();
    for (int i = 0; i < fft_size; ++i)
        input_[i] = 0;
    // The plan is bound to these two buffers, so they must stay in place as long as it is
    // executed.
    plan_ = fftwf_plan_dft_r2c_1d(fft_size, input_, output, FFTW_ESTIMATE);
    if (!plan_)
        throw std::bad_alloc();
}

MagnitudeSpectrum::~MagnitudeSpectrum()
{
    // Destroying a plan touches the planner's state too, hence the lock.
    std::lock_guard lock(planner_mutex());
    fftwf_destroy_plan(static_cast<fftwf_plan>(plan_));
    fftwf_free(input_);
    fftwf_free(output_);
}

// The span points into magnitudes_, so the next call overwrites it; copy what must last.
std::span<const float> MagnitudeSpectrum::analyse(const float* samples)
{
    for (int i = 0; i < length_; ++i)
        input_[i] = samples[i] * window_[std::size_t(i)];
    for (int i = length_; i < fft_size_; ++i)
        input_[i] = 0;
    fftwf_execute(static_cast<fftwf_plan>(plan_));
    const auto* out = static_cast<const fftwf_complex*>(output_);
    for (std::size_t k = 0; k < magnitudes_.size(); ++k)
        magnitudes_[k] = std::hypot(out[k][0], out[k][1]);
    return magnitudes_;
}

} // namespace hearing
