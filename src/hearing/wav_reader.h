// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#pragma once

// A reader for the one kind of sound file the benchmark and the tests take:
// 16-bit PCM WAV, mono or stereo, 16..96 kHz. Anything else, and any file
// that lies about its own layout, is refused with a reason; it never reads
// past what it was given.

#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace hearing {

struct WavAudio {
    int sample_rate = 0;
    int channels = 0;
    std::vector<float> mono; // the channels' mean, full scale ±1
};

struct WavError {
    std::string reason;
};

// The largest file it reads: ten minutes of stereo at 96 kHz.
inline constexpr std::size_t largest_wav_bytes = std::size_t(96000) * 2 * 2 * 600 + 4096;

std::variant<WavAudio, WavError> parse_wav(std::span<const std::uint8_t> bytes);
std::variant<WavAudio, WavError> read_wav(const std::string& path);

// The bytes of a 16-bit PCM WAV file holding `samples` (interleaved, ±1).
std::vector<std::uint8_t> wav_bytes(std::span<const float> samples, int sample_rate, int channels);

} // namespace hearing
