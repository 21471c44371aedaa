// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#pragma once

#include "sound/chord_renderer.h"
#include "sound/command_queue.h"
#include "sound/server_link.h"
#include "sound/stream_output.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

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
// once if a chord waits (else at the next chord), and falls back to ALSA or
// silence. It runs on the worker until the queue is stopped, and closes the
// output before returning, so the renderer (which the output's audio thread
// calls) outlives every render. Its parts (the server, the device, the clock)
// are real unless a test gives its own.
class LiveOutput final : private DeviceEvents {
public:
    using Clock = std::chrono::steady_clock;
    LiveOutput(CommandQueue& queue, ChordRenderer& renderer, OutputOptions options,
               OutputStatus& status, OutputParts parts = {});
    ~LiveOutput();
    LiveOutput(const LiveOutput&) = delete;
    LiveOutput& operator=(const LiveOutput&) = delete;
    // start(), then waits on the queue and takes a step whenever it wakes,
    // until the queue is stopped; closes the output.
    void run();
    // What run() is made of, for a test that drives the worker itself on
    // its own thread: holds the queue and opens the stream; one round of
    // decisions on what the queue and the output say now (it waits only for
    // the rest of a chord whose first command alone has come).
    void start();
    void step();

private:
    bool running() const;
    Clock::time_point now() const { return parts_.clock ? parts_.clock() : Clock::now(); }
    bool open();
    void open_pulse_at_start();
    bool open_alsa();
    void close_alsa();
    void drop_pulse();
    void on_period(float* left, float* right, int frames) override;

    CommandQueue& queue_;
    ChordRenderer& renderer_;
    const OutputOptions options_;
    OutputStatus& status_;
    const OutputParts parts_;
    std::unique_ptr<StreamOutput> pulse_;
    bool pulse_refused_ = false; // no server at all: ALSA may be tried
    std::unique_ptr<FallbackDevice> alsa_;
    Clock::time_point alsa_opened_{};
    std::atomic<Clock::rep> alsa_last_render_{0};
    std::uint64_t handled_ = ~std::uint64_t(0); // push count last acted on
    std::uint64_t retried_ = 0;                 // the last chord asked of a new stream
};

} // namespace sound
