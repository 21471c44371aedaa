// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#include "training/random_source.h"

#include <chrono>

namespace training {

SeededRandomSource::SeededRandomSource(std::uint32_t seed) : engine_(seed) {}

float SeededRandomSource::next()
{
    // 24 random bits on the float grid of [0, 1): every value is exactly
    // representable, so the result can never round up to 1.
    return static_cast<float>(engine_() >> 8) * 0x1p-24f;
}

std::unique_ptr<RandomSource> make_clock_seeded_source()
{
    const auto ticks = std::chrono::system_clock::now().time_since_epoch().count();
    return std::make_unique<SeededRandomSource>(static_cast<std::uint32_t>(ticks ^ (ticks >> 32)));
}

} // namespace training
