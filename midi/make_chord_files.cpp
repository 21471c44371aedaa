// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

// Writes the ten chord files of the trainer from the fingering table below:
// one standard MIDI file per chord, strummed low to high on an acoustic guitar.
// Usage: make_chord_files OUTPUT_FOLDER

#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Standard tuning, low to high: E2 A2 D3 G3 B3 E4.
constexpr std::array<int, 6> open_strings{40, 45, 50, 55, 59, 64};
constexpr int muted = -1;

struct Fingering {
    const char* name;
    std::array<int, 6> frets; // per string, low E first; muted strings are not struck
};

// First-position shapes; C minor and G minor are barred at the 3rd fret.
constexpr std::array<Fingering, 10> fingerings{{
    {"a", {muted, 0, 2, 2, 2, 0}},      // x02220
    {"d", {muted, muted, 0, 2, 3, 2}},  // xx0232
    {"e", {0, 2, 2, 1, 0, 0}},          // 022100
    {"c", {muted, 3, 2, 0, 1, 0}},      // x32010
    {"g", {3, 2, 0, 0, 0, 3}},          // 320003
    {"am", {muted, 0, 2, 2, 1, 0}},     // x02210
    {"dm", {muted, muted, 0, 2, 3, 1}}, // xx0231
    {"em", {0, 2, 2, 0, 0, 0}},         // 022000
    {"cm", {muted, 3, 5, 5, 4, 3}},     // x35543
    {"gm", {3, 5, 5, 3, 3, 3}},         // 355333
}};

constexpr int ticks_per_quarter = 480;
constexpr int microseconds_per_quarter = 500000; // 120 bpm: one tick is about 1.04 ms
constexpr int lead_in_ticks = 2;                 // a note at tick 0 can be lost after a stop
constexpr int strum_step_ticks = 14;             // about 15 ms from one string to the next
constexpr int chord_length_ticks = 2400;         // 2.5 s from the start to the end of the track
constexpr int guitar_program = 25;               // General MIDI acoustic guitar (steel), 0-based
constexpr int channel = 0;
constexpr int first_velocity = 96;
constexpr int velocity_step = 3; // a downstroke loses a little force towards the treble

void put_variable_length(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    std::uint8_t bytes[4];
    int count = 0;
    do {
        bytes[count++] = value & 0x7f;
        value >>= 7;
    } while (value != 0);
    while (count > 1)
        out.push_back(bytes[--count] | 0x80);
    out.push_back(bytes[0]);
}

void put_be(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back((value >> (8 * i)) & 0xff);
}

std::vector<std::uint8_t> chord_track(const Fingering& chord)
{
    std::vector<std::uint8_t> track;
    int now = 0;
    auto event = [&](int tick, std::initializer_list<std::uint8_t> bytes) {
        put_variable_length(track, static_cast<std::uint32_t>(tick - now));
        now = tick;
        track.insert(track.end(), bytes);
    };
    event(0, {0xff, 0x51, 0x03, (microseconds_per_quarter >> 16) & 0xff,
              (microseconds_per_quarter >> 8) & 0xff, microseconds_per_quarter & 0xff});
    event(0, {0xc0 | channel, guitar_program});

    std::vector<int> keys;
    for (std::size_t s = 0; s < open_strings.size(); ++s)
        if (chord.frets[s] != muted)
            keys.push_back(open_strings[s] + chord.frets[s]);

    int tick = lead_in_ticks;
    int velocity = first_velocity;
    for (int key : keys) {
        event(tick, {0x90 | channel, static_cast<std::uint8_t>(key),
                     static_cast<std::uint8_t>(velocity)});
        tick += strum_step_ticks;
        velocity -= velocity_step;
    }
    for (int key : keys)
        event(chord_length_ticks, {0x80 | channel, static_cast<std::uint8_t>(key), 0x40});
    event(chord_length_ticks, {0xff, 0x2f, 0x00});
    return track;
}

std::vector<std::uint8_t> chord_file(const Fingering& chord)
{
    std::vector<std::uint8_t> file{'M', 'T', 'h', 'd'};
    put_be(file, 6, 4);
    put_be(file, 0, 2); // format 0: one track
    put_be(file, 1, 2);
    put_be(file, ticks_per_quarter, 2);
    const auto track = chord_track(chord);
    file.insert(file.end(), {'M', 'T', 'r', 'k'});
    put_be(file, static_cast<std::uint32_t>(track.size()), 4);
    file.insert(file.end(), track.begin(), track.end());
    return file;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    for (const auto& chord : fingerings) {
        const std::string path = std::string(argv[1]) + "/" + chord.name + ".mid";
        const auto bytes = chord_file(chord);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
