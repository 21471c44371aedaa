// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// The ten chords the program trains, the difficulty levels and the draw.
// Pure arithmetic: the main window owns the state and calls these.
namespace training {

inline constexpr int chord_count = 10;

// The chord table, in its fixed order; the names are list items, answers
// and chord file names at once.
using ChordTable = std::array<std::string, chord_count>;
ChordTable build_chords();

// The level (highest chord index offered) for a starting difficulty:
// 1 -> 4, 2 -> 7, 3 -> 9, anything else -> 0.
std::int16_t level_for_difficulty(std::int16_t dif);

// What the chord list holds for a level: chords[0] .. chords[level], inclusive.
std::vector<std::string> chords_for_level(const ChordTable& chords, std::int16_t level);

// A new draw: level * r in single precision, r uniform in [0, 1).
float draw(std::int16_t level, float r);

// Nearest whole number, halves to the even one (0.5 -> 0, 2.5 -> 2, 3.5 -> 4).
std::int16_t round_half_even(float value);

} // namespace training
