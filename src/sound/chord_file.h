// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sound {

// A chord file is a few hundred bytes and a few seconds long; anything far
// beyond that is not a chord file and is refused before it reaches the synth.
constexpr std::size_t max_chord_file_bytes = 64 * 1024;
constexpr double max_chord_seconds = 20.0;

// One channel message of a chord file, at its time from the start.
struct ChordEvent {
    double seconds = 0;
    std::uint8_t status = 0; // 0x80..0xef: kind in the high nibble, channel in the low
    std::uint8_t data1 = 0;
    std::uint8_t data2 = 0;
};

struct ChordFile {
    std::vector<std::uint8_t> bytes; // the file as read, for the player
    std::vector<ChordEvent> events;  // channel messages of all tracks, in time order
    double seconds = 0;              // time of the last end of track
};

// Checks a standard MIDI file (format 0 or 1, ticks per quarter) completely:
// every chunk, event and length must be well formed and the whole file at
// most max_chord_seconds long. Nothing on failure.
std::optional<ChordFile> check_chord_file(std::vector<std::uint8_t> bytes);

// Reads and checks the chord file at path: a regular, readable file of at most
// max_chord_file_bytes. Never blocks on a pipe or device.
std::optional<ChordFile> read_chord_file(const std::string& path);

} // namespace sound
