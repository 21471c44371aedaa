// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#pragma once

// What the sound tests share: rendering the real synth into buffers and
// judging what came out.

#include "sound/rendered_sequencer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace sound_test {

constexpr int rate = 44100;

inline std::string chord_path(const std::string& name)
{
    return std::string(SOZ_CHORD_FOLDER "/") + name + ".mid";
}

inline std::string open_command(const std::string& path)
{
    return "open sequencer!" + path + " alias akk";
}

// The left channel of the next `seconds` of output, rendered in periods of
// 512 frames as the audio output would ask for them.
inline std::vector<float> render(sound::RenderedSequencer& sequencer, double seconds)
{
    const int frames = int(seconds * rate);
    std::vector<float> left(static_cast<std::size_t>(frames)), right(left.size());
    for (int done = 0; done < frames;) {
        const int count = std::min(512, frames - done);
        sequencer.render(left.data() + done, right.data() + done, count);
        done += count;
    }
    return left;
}

inline float peak(const std::vector<float>& samples, std::size_t from = 0,
                  std::size_t to = std::size_t(-1))
{
    float top = 0;
    for (std::size_t i = from; i < std::min(to, samples.size()); ++i)
        top = std::max(top, std::abs(samples[i]));
    return top;
}

// Index of the first sample above level, or -1.
inline long first_above(const std::vector<float>& samples, float level, std::size_t from = 0)
{
    for (std::size_t i = from; i < samples.size(); ++i)
        if (std::abs(samples[i]) > level)
            return long(i);
    return -1;
}

inline std::vector<unsigned char> file_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const std::string& path, const std::vector<unsigned char>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline std::vector<unsigned char> variable_length(std::uint32_t value)
{
    std::vector<unsigned char> out{static_cast<unsigned char>(value & 0x7f)};
    while (value >>= 7)
        out.insert(out.begin(), static_cast<unsigned char>(0x80 | (value & 0x7f)));
    return out;
}

// A one-track file at 120 bpm, 480 ticks a quarter: one guitar note (E3
// unless told) held `seconds`.
inline std::vector<unsigned char> one_note_file(double seconds, unsigned char note = 52)
{
    std::vector<unsigned char> track{0x00, 0xc0, 25, 0x02, 0x90, note, 100};
    for (unsigned char b : variable_length(std::uint32_t(seconds * 960)))
        track.push_back(b);
    for (unsigned char b : {0x80, int(note), 64, 0x00, 0xff, 0x2f, 0x00})
        track.push_back(b);
    std::vector<unsigned char> file{'M', 'T',  'h',  'd', 0,   0,   0,   6, 0, 0, 0,
                                    1,   0x01, 0xe0, 'M', 'T', 'r', 'k', 0, 0, 0, 0};
    file[21] = static_cast<unsigned char>(track.size());
    file[20] = static_cast<unsigned char>(track.size() >> 8);
    for (unsigned char b : track)
        file.push_back(b);
    return file;
}

} // namespace sound_test
