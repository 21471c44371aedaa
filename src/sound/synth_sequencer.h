// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#pragma once

// The program's sequencer, cut along its threads. Each unit belongs to one
// thread; the command queue is the only state they share.
//
//   GUI thread     SynthSequencer::send -> CommandSender: checks the command,
//                  reads the chord file, pushes onto the CommandQueue. Never
//                  waits on anything but the queue's mutex.
//   worker         made by the constructor: loads the soundfont into the
//                  ChordRenderer, then runs the LiveOutput: it decides and
//                  asks (makes the StreamOutput over libpulse's link,
//                  uncorks it, asks the server where it is at a switch,
//                  corks, drops and remakes it, or opens ALSA) and renders
//                  nothing; at the end it closes the output before it
//                  deletes the renderer. Its parts (the server link, the
//                  fallback device, the clock) can be a test's own
//                  (server_link.h).
//   audio thread   libpulse's main loop thread (or FluidSynth's ALSA driver
//                  thread): the only one that renders. It calls
//                  ChordRenderer::render from the stream's write callback,
//                  and at a switch from the server's answer, where it
//                  overwrites the old chord's unplayed audio.
//
// One owner for each step of a chord: the worker holds the queue for good and
// lets go of one chord's commands (close, open, play, taken together) to the
// one render that is to take them: the first request of a stream it has just
// uncorked, the overwrite of a switch, or the ALSA driver's next period.
//
// The audio thread's rules. It never waits: it takes libpulse's main loop
// lock only as libpulse hands it over to call us, the queue's mutex for a
// moment (take, report, let_take: a few commands moved, a flag set), and the
// stream's status mutex only to signal the worker; nobody holds either for
// longer, and it never takes the sender's mutex. It reads no file (the sender
// read the chord file) and waits for no answer from the server (the timing
// requests it sends are answered in later callbacks). It allocates and frees
// only when it takes a chord's commands (the queue's nodes, a fluid_player
// and its copy of the file, the last chord's bytes freed) and when a request
// is longer than any before (the render buffers grow once); the rewind's room
// is reserved with its history. What only it may touch is marked: the
// renderer's state requires its RenderRole, claimed where an output's
// callback starts to render, and the queue's state is guarded by its mutex
// (clang -Wthread-safety, thread_annotations.h).
//
// Lock order: libpulse's main loop lock (held by the audio callback and by the
// worker around every call into libpulse), then the stream's status mutex or
// the queue's mutex; the sender's own mutex, then the queue's. The queue's
// mutex is innermost: nothing is called while it is held.

#include "platform/sequencer.h"
#include "sound/chord_renderer.h"
#include "sound/command_queue.h"
#include "sound/command_sender.h"
#include "sound/live_output.h"

#include <chrono>
#include <future>
#include <memory>
#include <string_view>
#include <thread>

namespace sound {

struct EngineOptions {
    RenderOptions render;
    OutputOptions output;
};

// The sequencer behind the program's three command strings, playing through
// FluidSynth to a sound server. The output is made once the soundfont is
// there and is corked while nothing sounds.
class SynthSequencer final : public platform::Sequencer {
public:
    explicit SynthSequencer(EngineOptions options = {});
    // Stops the worker and waits for it a moment; a worker held up by a
    // frozen server is left to end on its own.
    ~SynthSequencer() override;
    SynthSequencer(const SynthSequencer&) = delete;
    SynthSequencer& operator=(const SynthSequencer&) = delete;

    int send(std::string_view command) override;

    // Waits until the soundfont is loaded or has failed to load; true when
    // the synth can sound.
    bool wait_ready(std::chrono::milliseconds timeout);
    // An output is there (a stream, corked or not).
    bool output_connected() const;
    // The output renders: a chord sounds or has just died away.
    bool output_running() const;
    // Dropouts the server reported so far.
    long underflows() const;

    struct Core;

private:
    std::shared_ptr<Core> core_;
    CommandSender sender_;
    std::thread worker_;
    std::future<void> worker_done_;
};

} // namespace sound
