// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#include "training/catalogue.h"

#include <cmath>

namespace training {

ChordTable build_chords()
{
    return {"a", "d", "e", "c", "g", "am", "dm", "em", "cm", "gm"};
}

std::int16_t level_for_difficulty(std::int16_t dif)
{
    switch (dif) {
    case 1: return 4;
    case 2: return 7;
    case 3: return 9;
    default: return 0;
    }
}

std::vector<std::string> chords_for_level(const ChordTable& chords, std::int16_t level)
{
    std::vector<std::string> items;
    for (int i = 0; i <= level && i < chord_count; ++i)
        items.push_back(chords[static_cast<std::size_t>(i)]);
    return items;
}

float draw(std::int16_t level, float r)
{
    return static_cast<float>(level) * r;
}

std::int16_t round_half_even(float value)
{
    // nearbyint follows the current rounding mode, which is round-to-nearest-even
    // unless someone changed it; the draw never leaves the 16-bit range.
    return static_cast<std::int16_t>(std::nearbyint(value));
}

} // namespace training
