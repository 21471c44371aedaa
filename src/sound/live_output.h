// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#pragma once

#include "sound/chord_renderer.h"
#include "sound/command_queue.h"
#include "sound/pulse_stream.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

typedef struct _fluid_audio_driver_t fluid_audio_driver_t;

namespace sound {

struct OutputOptions {
    // Tried in order: "pulseaudio" (our own stream), "alsa" (FluidSynth's
    // driver, only when no sound server is there at all). FluidSynth's "file"
    // driver is never used: it would write a WAV into the current folder.
    std::vector<std::string> outputs{"pulseaudio", "alsa"};
    PulseBuffer pulse;
    // FluidSynth's ALSA driver: 1024 frames at 44.1 kHz, 23 ms, the smallest
    // period that never dropped out here with the cores busy.
    int alsa_period_frames = 1024;
    // After the chord has died away the stream is corked (or the ALSA device
    // closed) this much later.
    std::chrono::milliseconds idle_quiet{200};
    // A server that has not answered the connection by then is taken for
    // frozen; the next chord tries again.
    std::chrono::milliseconds answer_limit{1500};
    // An output that has not asked for sound this long while it should is
    // taken for dead (the server went away or froze) and is dropped.
    std::chrono::milliseconds stalled{1500};
};

// What the live output is doing, for tests and the benchmark.
struct OutputStatus {
    std::atomic<bool> connected{false}; // a stream or device is there, corked or not
    std::atomic<bool> running{false};   // and renders
    std::atomic<long> underflows{0};    // of streams that are gone, and the current one
};

// The worker's side of the sound: opens the output once the soundfont is
// there, uncorks it when a chord is queued, corks it when the render has been
// idle a while, drops an output whose server is gone and makes a new one at
// the next chord, and falls back to ALSA or silence. It runs on the worker
// until the queue is stopped, and closes the output before returning, so the
// renderer (which the output's audio thread calls) outlives every render.
class LiveOutput {
public:
    LiveOutput(CommandQueue& queue, ChordRenderer& renderer, OutputOptions options,
               OutputStatus& status);
    ~LiveOutput();
    void run();

private:
    bool open();
    void open_pulse_at_start();
    bool open_alsa();
    void close_alsa();
    void drop_pulse();
    static int alsa_callback(void* data, int frames, int, float*[], int outputs, float* out[]);

    CommandQueue& queue_;
    ChordRenderer& renderer_;
    const OutputOptions options_;
    OutputStatus& status_;
    std::unique_ptr<PulseStream> pulse_;
    bool pulse_refused_ = false; // no server at all: ALSA may be tried
    fluid_settings_t* alsa_settings_ = nullptr;
    fluid_audio_driver_t* alsa_ = nullptr;
    std::chrono::steady_clock::time_point alsa_opened_{};
    std::atomic<std::chrono::steady_clock::rep> alsa_last_render_{0};
};

} // namespace sound
