// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#pragma once

#include "hearing/capture_level.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace hearing {

// A source as the sound server lists it.
struct CaptureSource {
    std::string name;        // the server's own name: what choose_source() takes
    std::string description; // the name for people
    bool monitor = false;    // what a sink plays, not a microphone

    bool operator==(const CaptureSource&) const = default;
};

// Where the capture stands; the window turns each into its message.
enum class CaptureState {
    closed,      // not opened: no connection to the server at all
    connecting,  // to the server, or the stream to its source: no frames yet
    listening,   // frames arrive
    no_server,   // no sound server to connect to, or it refused or dropped the connection
                 // before it was made; stays until reopened
    no_answer,   // the server has not answered, or the source has sent nothing, for too
                 // long (see CaptureOptions); still waiting, and listening again if it does
    no_source,   // the server has no source to record, or not the one chosen; waiting for it
    source_gone, // the source being recorded disappeared (unplugged, its module unloaded);
                 // waiting for it, or for the default source if that was the choice
    server_gone, // the server went away after the connection was made; stays until reopened
};

struct CaptureOptions {
    // The server's name of the source; empty: the server's default source,
    // followed when the default changes.
    std::string source;
    // Mono 32-bit float at this rate; the server converts.
    int rate = 48000;
    // How much the server gathers before it sends: the capture's latency.
    // Measured with capture_cost (medians of 5 × 10 s): 20 ms costs the
    // program 0.7 % of a core on PipeWire and 0.9 % on PulseAudio, 10 ms
    // 1.0 % and 0.9 %; either latency is nothing beside a verdict's 0.5 s.
    std::chrono::milliseconds fragment{20};
    // A server that has not answered for this long, or a source that has
    // stopped sending, is reported as no_answer (the sound output gives up
    // after as long).
    std::chrono::milliseconds answer_limit{1500};
    // A new stream's first frames may take longer: a source can hold them
    // back for its longest latency (PulseAudio's null sink: 2 s after idling).
    std::chrono::milliseconds first_frames_limit{4000};

    // Called on libpulse's thread, holding its lock; see CaptureStream.
    std::function<void(const float* frames, std::size_t count)> on_frames;
    std::function<void(CaptureState)> on_state;
    std::function<void()> on_sources; // sources() or default_source() changed
};

// What has come through, for tests and the benchmark.
struct CaptureCounts {
    long long frames = 0;
    long long deliveries = 0; // calls of on_frames
    long holes = 0;           // stretches the server lost (sent as holes)
    long overflows = 0;       // times the server dropped frames we did not take in time
};

// A record stream from a PulseAudio or PipeWire (pipewire-pulse) server, and
// the server's list of sources. Nothing connects before open(); close()
// returns within a bound whatever the server does.
//
// Threads. open(), close() and choose_source() belong to one thread, the
// owner's (the window's), and never wait for the server: open() starts
// libpulse's threaded main loop and asks for the connection; everything else
// happens on that loop's thread. state(), level(), sources(),
// default_source(), current_source() and counts() may be called from any
// thread at any time.
//
// The three callbacks run on libpulse's thread, holding its lock, and never
// after close() has returned. They must return quickly and may not block or
// wait for another thread that might be calling close(): on_frames gets
// `count` mono frames that stay valid only during the call (no allocation on
// our side; copy them into the consumer's own room, e.g. a CaptureRing that
// the detector's thread drains). A callback may read state(), level() and
// the lists, and may call choose_source(), but never open() or close(), nor
// destroy the stream.
class CaptureStream {
public:
    CaptureStream();
    ~CaptureStream();
    CaptureStream(const CaptureStream&) = delete;
    CaptureStream& operator=(const CaptureStream&) = delete;

    // Starts connecting: state() is `connecting` on return, then moves on as
    // on_state tells. False (and nothing done) when already open.
    bool open(CaptureOptions options);
    // Stops the stream and the connection. Waits for libpulse's thread only
    // while it finishes a callback, never for the server. Idempotent.
    void close();
    // Records from this source from now on (empty: the server's default).
    void choose_source(std::string name);

    CaptureState state() const { return state_.load(); }
    CaptureLevel level() const { return meter_.read(); }
    std::vector<CaptureSource> sources() const;
    std::string default_source() const;
    // The source the stream records, once the server has made the stream;
    // empty while there is none.
    std::string current_source() const;
    int rate() const { return rate_.load(); }
    CaptureCounts counts() const;

private:
    struct Live;
    friend struct Live;

    // True when they changed.
    bool publish_sources(std::vector<CaptureSource> sources, std::string default_source);
    void set_current_source(std::string name);

    std::unique_ptr<Live> live_; // owner's thread
    std::atomic<int> rate_{48000};
    std::atomic<CaptureState> state_{CaptureState::closed};
    LevelMeter meter_; // written under libpulse's lock

    mutable std::mutex lists_mutex_;
    std::vector<CaptureSource> sources_;
    std::string default_source_;
    std::string current_source_;

    std::atomic<long long> frames_{0}, deliveries_{0};
    std::atomic<long> holes_{0}, overflows_{0};
};

} // namespace hearing
