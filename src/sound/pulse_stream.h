// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#pragma once

#include "sound/server_link.h"

#include <condition_variable>
#include <mutex>

typedef struct pa_threaded_mainloop pa_threaded_mainloop;
typedef struct pa_context pa_context;
typedef struct pa_stream pa_stream;
typedef struct pa_server_info pa_server_info;
typedef struct pa_operation pa_operation;

namespace sound {

// Our own PulseAudio playback stream (PipeWire desktops serve it through
// pipewire-pulse): the real ServerLink, over libpulse's threaded main loop.
// Its thread calls the events, holding the main loop's lock, which lock()
// takes. Nothing here waits for the server: operations are sent, not
// awaited, and connect() and make_stream() give up at their deadline.
class PulseStream final : public ServerLink {
public:
    PulseStream() = default;
    ~PulseStream() override;
    PulseStream(const PulseStream&) = delete;
    PulseStream& operator=(const PulseStream&) = delete;

    Outcome connect(std::chrono::steady_clock::time_point deadline,
                    const std::function<bool()>& stop, double& server_rate) override;
    Outcome make_stream(double rate, const PulseBuffer& buffer, ServerEvents& events,
                        std::chrono::steady_clock::time_point deadline,
                        const std::function<bool()>& stop) override;
    void close() override;
    void lock() override;
    void unlock() override;
    void flush() override;
    void cork(bool corked) override;
    bool write(const float* frames, int count, std::int64_t offset) override;
    bool ask_timing(bool switching) override;
    std::optional<ServerTiming> timing() const override;

private:
    static void on_context_state(pa_context* context, void* self);
    static void on_server_info(pa_context* context, const pa_server_info* info, void* self);
    static void on_stream_state(pa_stream* stream, void* self);
    static void on_write(pa_stream* stream, std::size_t bytes, void* self);
    static void on_underflow(pa_stream* stream, void* self);
    static void on_timing(pa_stream* stream, int success, void* self);
    static void on_switch_timing(pa_stream* stream, int success, void* self);
    void signal();
    void broke();
    // Waits for a state change until `deadline` or a stop; false then.
    bool wait(std::chrono::steady_clock::time_point deadline, const std::function<bool()>& stop,
              Outcome& outcome);

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    ServerEvents* events_ = nullptr;
    bool broken_said_ = false; // under the main loop's lock

    std::mutex status_mutex_;
    std::condition_variable status_changed_;
    double server_rate_ = -1;      // under the main loop's lock; -1 until the server says
    bool reads_in_cycles_ = false; // PipeWire's pulse server: set with the rate
    // The switch's question on its way, cancelled when the stream goes.
    pa_operation* switch_timing_ = nullptr;
};

} // namespace sound
