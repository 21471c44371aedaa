// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#pragma once

#include <cstdint>
#include <memory>
#include <random>

namespace training {

// Uniform values in [0, 1) for the draw. Tests put in their own source.
class RandomSource {
public:
    virtual ~RandomSource() = default;
    virtual float next() = 0;
};

// A Mersenne Twister seeded once, at construction.
class SeededRandomSource final : public RandomSource {
public:
    explicit SeededRandomSource(std::uint32_t seed);
    float next() override;

private:
    std::mt19937 engine_;
};

// The run's source, seeded from the system clock.
std::unique_ptr<RandomSource> make_clock_seeded_source();

} // namespace training
