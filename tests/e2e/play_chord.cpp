// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

// Plays chords through FluidSynth's PulseAudio driver on command, so that the
// end-to-end harness can prove its recording and analysis on a known sound
// before it judges the program's.
//
// Usage: e2e_play_chord SOUNDFONT
// Reads one command a line from standard input:
//   "N N N"   cut whatever sounds, then strum the MIDI notes low to high
//             (an empty line only cuts)
//   "+N N N"  strum the notes over whatever still sounds
// and answers each with "ok" once the notes are started. Exits at end of input.

#include <chrono>
#include <cstdio>
#include <fluidsynth.h>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

namespace {

constexpr int guitar_channel = 0;
constexpr int steel_string_guitar = 25;
constexpr auto strum_step = std::chrono::milliseconds(15);
constexpr auto cut_pause = std::chrono::milliseconds(25);

void strum(fluid_synth_t* synth, std::istringstream& notes)
{
    int note = 0;
    bool first = true;
    while (notes >> note) {
        if (!first)
            std::this_thread::sleep_for(strum_step);
        fluid_synth_noteon(synth, guitar_channel, note, 100);
        first = false;
    }
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc != 2) {
        std::cerr << "usage: e2e_play_chord SOUNDFONT\n";
        return 2;
    }
    fluid_set_log_function(FLUID_WARN, nullptr, nullptr);
    fluid_set_log_function(FLUID_INFO, nullptr, nullptr);
    fluid_set_log_function(FLUID_DBG, nullptr, nullptr);

    fluid_settings_t* settings = new_fluid_settings();
    fluid_settings_setstr(settings, "audio.driver", "pulseaudio");
    fluid_settings_setint(settings, "audio.period-size", 512);
    fluid_settings_setint(settings, "synth.reverb.active", 0);
    fluid_settings_setint(settings, "synth.chorus.active", 0);
    fluid_settings_setnum(settings, "synth.gain", 0.6);
    fluid_synth_t* synth = new_fluid_synth(settings);
    if (fluid_synth_sfload(synth, argv[1], 1) == FLUID_FAILED) {
        std::cerr << "cannot load soundfont " << argv[1] << "\n";
        return 1;
    }
    fluid_synth_program_change(synth, guitar_channel, steel_string_guitar);
    fluid_audio_driver_t* driver = new_fluid_audio_driver(settings, synth);
    if (!driver) {
        std::cerr << "cannot open the pulseaudio driver\n";
        return 1;
    }
    std::cout << "ready" << std::endl;

    std::string line;
    while (std::getline(std::cin, line)) {
        bool keep = !line.empty() && line.front() == '+';
        std::istringstream notes(keep ? line.substr(1) : line);
        if (!keep) {
            fluid_synth_all_sounds_off(synth, guitar_channel);
            // Let the cut reach the output before the new strum, as the
            // program's sequencer does when it switches chords.
            std::this_thread::sleep_for(cut_pause);
        }
        strum(synth, notes);
        std::cout << "ok" << std::endl;
    }

    delete_fluid_audio_driver(driver);
    delete_fluid_synth(synth);
    delete_fluid_settings(settings);
    return 0;
}
