// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#pragma once

// The seam under the live output: what the stream's logic (StreamOutput) and
// the worker (LiveOutput) need of a sound server and of the fallback device,
// and nothing more. libpulse implements it (PulseStream) and so does the
// tests' scripted server, which plays the server's part on the test's own
// thread: its requests, its read position, its timing answers, a stall, a
// death.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace sound {

// How much sound the server holds for us, in frames: the target length of the
// stream's buffer, and the least it asks for at a time.
struct PulseBuffer {
    int target_frames = 1024;
    int request_frames = 256;
};

// Where the server is with our stream, in frames, as of its last answer.
struct ServerTiming {
    std::int64_t write_index = 0;      // what we have written (kept up to date by our writes)
    std::int64_t read_index = 0;       // what the server had read when it answered
    std::chrono::microseconds sink{0}; // what the sink held then: the step it reads us in
    // The server reads every stream a cycle of its graph at a time, whatever
    // it says the sink holds (PipeWire: it says 0), and asks for as much right
    // after each cycle.
    bool reads_in_cycles = false;
};

// What the server tells the stream: called on the audio thread, with the
// link's lock held.
class ServerEvents {
public:
    // The server asks for this many frames.
    virtual void on_request(int frames) = 0;
    // The answer to ask_timing(switching); not `answered` when it failed.
    virtual void on_timing(bool switching, bool answered) = 0;
    virtual void on_underflow() = 0;
    // The server went away or broke the stream.
    virtual void on_broken() = 0;

protected:
    ~ServerEvents() = default;
};

// One playback stream to a sound server. The worker calls it; everything but
// connect(), make_stream() and close() under lock(), which the events hold
// too. Closing (or destroying) it disconnects: no event comes after close()
// returns, and it waits for neither the server nor the network.
class ServerLink {
public:
    enum class Outcome { ready, no_server, no_answer, stopped };
    virtual ~ServerLink() = default;

    // Connects and learns the server's rate (0: it did not say). Waits until
    // `deadline` at most, and returns early once `stop()` is true.
    virtual Outcome connect(std::chrono::steady_clock::time_point deadline,
                            const std::function<bool()>& stop, double& server_rate) = 0;
    // Makes the stream at `rate`, stereo float, corked; its events go to
    // `events` from then on.
    virtual Outcome make_stream(double rate, const PulseBuffer& buffer, ServerEvents& events,
                                std::chrono::steady_clock::time_point deadline,
                                const std::function<bool()>& stop) = 0;

    // Takes the lock itself; the link stays usable as an object until destroyed.
    virtual void close() = 0;

    virtual void lock() = 0;
    virtual void unlock() = 0;

    // Drops what the server holds and has not read.
    virtual void flush() = 0;
    virtual void cork(bool corked) = 0;
    // Writes `frames` interleaved stereo frames `offset` frames from the
    // write index (negative: over what was written before); the write index
    // then stands after them. False when the server took nothing.
    virtual bool write(const float* frames, int count, std::int64_t offset) = 0;
    // Asks the server where it is; the answer comes as on_timing(switching,
    // ...). False when the question could not be sent.
    virtual bool ask_timing(bool switching) = 0;
    // The last answer, when it is usable (not invalidated by a flush since).
    virtual std::optional<ServerTiming> timing() const = 0;
};

// The fallback device renders from a thread of its own, a period at a time.
class DeviceEvents {
public:
    virtual void on_period(float* left, float* right, int frames) = 0;

protected:
    ~DeviceEvents() = default;
};

// An open fallback device (FluidSynth's ALSA driver); destroying it closes it
// and stops its thread.
class FallbackDevice {
public:
    virtual ~FallbackDevice() = default;
};

// Where the live output gets its parts. Empty members: the real ones
// (libpulse, FluidSynth's ALSA driver, the steady clock).
struct OutputParts {
    std::function<std::unique_ptr<ServerLink>()> server;
    // Null when the device cannot be opened.
    std::function<std::unique_ptr<FallbackDevice>(double rate, int period_frames,
                                                  DeviceEvents& events)>
        device;
    std::function<std::chrono::steady_clock::time_point()> clock;
};

} // namespace sound
