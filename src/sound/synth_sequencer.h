// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#pragma once

#include "platform/sequencer.h"

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace sound {

// Where the sound goes: to an audio output the engine opens itself, or into
// buffers that the caller asks for (tests, benchmarks, the fuzzer).
enum class Output { live, rendered };

struct EngineOptions {
    Output output = Output::live;
    // Tried in order; the "file" driver is never used, it would write a WAV
    // into the current folder for ever.
    std::vector<std::string> drivers{"pulseaudio", "alsa"};
    std::vector<std::string> soundfonts; // empty: default_soundfonts()
    // 1024 frames at 44.1 kHz is 23 ms. Through PulseAudio with two threads
    // burning the CPU, 256 frames dropped out in every chord here, 512 now
    // and then, 1024 never; a chord then starts some 30 ms after the click.
    int period_frames = 1024;
    double sample_rate = 44100.0;
    double gain = 0.6;
    // How long the output stays open after the last chord has died away.
    std::chrono::milliseconds idle_close{500};
};

// $SOZVUCHNIK_SOUNDFONT alone when it is set; else Debian's General MIDI
// soundfont, FluidR3_GM, TimGM6mb.
std::vector<std::string> default_soundfonts();

// The sequencer behind the program's three command strings, playing through
// FluidSynth. The synth, the soundfont and the audio output come up on a
// worker thread; send() only checks the command, reads the chord file and
// hands the work over, so it never waits on the audio output or the sound
// server. The output is open only while a chord sounds.
class SynthSequencer final : public platform::Sequencer {
public:
    explicit SynthSequencer(EngineOptions options = {});
    ~SynthSequencer() override;
    SynthSequencer(const SynthSequencer&) = delete;
    SynthSequencer& operator=(const SynthSequencer&) = delete;

    int send(std::string_view command) override;

    // Waits until the soundfont is loaded or has failed to load; true when
    // the synth can sound.
    bool wait_ready(std::chrono::milliseconds timeout);
    // Output::rendered only: the next frames of both channels, exactly as the
    // audio output would get them.
    void render(float* left, float* right, int frames);
    // Output::live: whether an audio output is open at this moment.
    bool output_open() const;

    struct Core;

private:
    std::shared_ptr<Core> core_;
    std::thread worker_;
    std::future<void> worker_done_;
    std::mutex send_mutex_;
    bool alias_open_ = false;
};

} // namespace sound
