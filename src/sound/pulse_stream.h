// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#pragma once

#include "sound/chord_renderer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

typedef struct pa_threaded_mainloop pa_threaded_mainloop;
typedef struct pa_context pa_context;
typedef struct pa_stream pa_stream;
typedef struct pa_server_info pa_server_info;
typedef struct pa_operation pa_operation;

namespace sound {

class CommandQueue;

// How much sound the server holds for us, in frames: the target length of the
// stream's buffer, and the least it asks for at a time.
struct PulseBuffer {
    int target_frames = 1024;
    int request_frames = 256;
};

// Our own PulseAudio playback stream (PipeWire desktops serve it through
// pipewire-pulse), made once and kept corked while nothing sounds: a corked
// stream is not rendered and the server does not pull it.
//
// Threads: the worker makes, plays, quiets and destroys it; libpulse's main
// loop thread calls the renderer from the stream's write callback, holding
// the main loop's lock, which the worker also takes around every call into
// libpulse. Nothing here waits for the server: operations are sent, not
// awaited, and open() gives up after a limit.
class PulseStream {
public:
    enum class Outcome { ready, no_server, no_answer, stopped };

    // Connects and makes the stream, corked. Waits at most `limit`, and
    // returns early once `stop()` is true.
    static Outcome open(CommandQueue& queue, ChordRenderer& renderer, const PulseBuffer& buffer,
                        std::chrono::milliseconds limit, const std::function<bool()>& stop,
                        std::unique_ptr<PulseStream>& made);
    ~PulseStream();

    // Drops what the server still holds (the silence left from the last
    // chord), and uncorks: the first request renders the new chord.
    void play();
    // Corks: once the server has taken it, it asks for nothing more and we
    // render nothing.
    void quiet();
    // A chord asked for while another sounds (its commands pushed up to push
    // count `through`): asks the server where it is. Its answer, on the main
    // loop thread, lets the render take the chord's commands and overwrites
    // what the server holds of the old chord and has not played yet with the
    // same sound again, fading out from there under the next chord, so that
    // the new chord does not wait behind it and the server never runs dry
    // meanwhile.
    void switch_chord(std::uint64_t through);
    bool corked() const { return corked_; }
    // The server went away or broke the stream; a new stream is needed.
    bool broken() const { return broken_; }
    // Time of the last request from the server.
    std::chrono::steady_clock::time_point last_request() const;
    std::chrono::steady_clock::time_point uncorked_at() const { return uncorked_at_; }
    long underflows() const { return underflows_; }

private:
    PulseStream(CommandQueue& queue, ChordRenderer& renderer, const PulseBuffer& buffer);
    static void on_context_state(pa_context* context, void* self);
    static void on_server_info(pa_context* context, const pa_server_info* info, void* self);
    static void on_stream_state(pa_stream* stream, void* self);
    static void on_write(pa_stream* stream, std::size_t bytes, void* self);
    static void on_underflow(pa_stream* stream, void* self);
    static void on_timing(pa_stream* stream, int success, void* self);
    static void on_switch_timing(pa_stream* stream, int success, void* self);
    void note_sink_latency(std::uint64_t usec);
    void write(std::size_t bytes, std::int64_t offset = 0) SOZ_REQUIRES(renderer_.role);
    void overwrite(bool timed) SOZ_REQUIRES(renderer_.role);
    void signal();
    void release();

    CommandQueue& queue_;
    ChordRenderer& renderer_;
    const PulseBuffer buffer_;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    bool corked_ = true; // worker only
    std::chrono::steady_clock::time_point uncorked_at_{};

    std::mutex status_mutex_;
    std::condition_variable status_changed_;
    std::atomic<bool> broken_{false};
    std::atomic<long> underflows_{0};
    std::atomic<std::chrono::steady_clock::rep> last_request_{0};

    double server_rate_ = -1; // under the main loop's lock; -1 until the server says
    // Main loop thread (or the worker holding the main loop's lock).
    std::vector<float> left_, right_;
    std::int64_t last_request_frames_ = 0;
    // The sink's latency in the server's last answers: the most of it is
    // the step in which the server reads us. Until it has said, a block.
    std::uint64_t sink_usec_[8]{~std::uint64_t(0) >> 1};
    std::size_t sink_usec_next_ = 0;
    // The switch waiting for the server's answer: its last command, when it
    // was asked, and the question on its way.
    std::uint64_t switch_through_ = 0;
    std::chrono::steady_clock::time_point switch_asked_{};
    pa_operation* switch_timing_ = nullptr;
};

} // namespace sound
