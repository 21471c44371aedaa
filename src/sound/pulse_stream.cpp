// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#include "sound/pulse_stream.h"

#include "sound/chord_renderer.h"
#include "sound/command_queue.h"
#include "sound/library_log.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <pulse/pulseaudio.h>

namespace sound {

namespace {

using Clock = std::chrono::steady_clock;

// From the worker's overwrite to the server applying it: the main loop thread
// wakes to send it and the server reads the socket. Measured over 20
// switches on both servers: with no allowance the worst step at the cut was
// 3-4 times the chord's own (a click); 0.5 ms was enough even with two busy
// cores; each 0.5 ms more costs about as much in the old chord's end.
constexpr auto overwrite_arrival = std::chrono::microseconds(1000);

// Every call into libpulse from the worker holds the main loop's lock.
class LoopLock {
public:
    explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop)
    {
        pa_threaded_mainloop_lock(loop_);
    }
    ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    pa_threaded_mainloop* loop_;
};

void forget(pa_operation* operation)
{
    if (operation)
        pa_operation_unref(operation);
}

} // namespace

PulseStream::PulseStream(CommandQueue& queue, ChordRenderer& renderer, const PulseBuffer& buffer)
    : queue_(queue), renderer_(renderer), buffer_(buffer)
{
}

PulseStream::Outcome PulseStream::open(CommandQueue& queue, ChordRenderer& renderer,
                                       const PulseBuffer& buffer, std::chrono::milliseconds limit,
                                       const std::function<bool()>& stop,
                                       std::unique_ptr<PulseStream>& made)
{
    std::unique_ptr<PulseStream> s(new PulseStream(queue, renderer, buffer));
    s->loop_ = pa_threaded_mainloop_new();
    if (!s->loop_)
        return Outcome::no_server;
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "Созвучник");
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, "org.sozvuchnik.Sozvuchnik");
    pa_proplist_sets(properties, PA_PROP_MEDIA_ROLE, "music");
    s->context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(s->loop_), "Созвучник",
                                               properties);
    pa_proplist_free(properties);
    if (!s->context_)
        return Outcome::no_server;
    pa_context_set_state_callback(s->context_, on_context_state, s.get());
    // No autospawn: a desktop without a server has none for a reason.
    if (pa_context_connect(s->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return Outcome::no_server;
    if (pa_threaded_mainloop_start(s->loop_) < 0)
        return Outcome::no_server;

    const auto deadline = Clock::now() + limit;
    enum { waiting, connected, refused } context_state = waiting;
    bool stream_made = false;
    bool rate_asked = false;
    while (true) {
        {
            LoopLock lock(s->loop_);
            const pa_context_state_t state = pa_context_get_state(s->context_);
            if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED)
                context_state = refused;
            else if (state == PA_CONTEXT_READY)
                context_state = connected;
            if (context_state == connected && !rate_asked) {
                rate_asked = true;
                forget(pa_context_get_server_info(s->context_, on_server_info, s.get()));
            }
            if (context_state == connected && s->server_rate_ >= 0 && !stream_made) {
                stream_made = true;
                // At the server's rate, or at a whole fraction of it that
                // the synth can render.
                if (s->server_rate_ > 0) {
                    // No output renders yet: the worker is the renderer's
                    // only user.
                    renderer.role.claim();
                    renderer.set_output_rate(s->server_rate_);
                }
                const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE,
                                          std::uint32_t(renderer.sample_rate()), 2};
                s->stream_ = pa_stream_new(s->context_, "Созвучник", &spec, nullptr);
                if (!s->stream_)
                    return Outcome::no_server;
                pa_stream_set_state_callback(s->stream_, on_stream_state, s.get());
                pa_stream_set_write_callback(s->stream_, on_write, s.get());
                pa_stream_set_underflow_callback(s->stream_, on_underflow, s.get());
                const std::uint32_t frame = 2 * sizeof(float);
                pa_buffer_attr attributes{};
                attributes.maxlength = std::uint32_t(-1);
                attributes.tlength = std::uint32_t(buffer.target_frames) * frame;
                attributes.prebuf = std::uint32_t(-1);
                attributes.minreq = std::uint32_t(buffer.request_frames) * frame;
                attributes.fragsize = std::uint32_t(-1);
                const auto flags =
                    pa_stream_flags_t(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
                if (pa_stream_connect_playback(s->stream_, nullptr, &attributes, flags, nullptr,
                                               nullptr) < 0)
                    return Outcome::no_server;
            }
            if (stream_made) {
                const pa_stream_state_t state = pa_stream_get_state(s->stream_);
                if (state == PA_STREAM_READY)
                    break;
                if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED)
                    return Outcome::no_answer;
            }
        }
        if (context_state == refused)
            return Outcome::no_server;
        if (stop())
            return Outcome::stopped;
        if (Clock::now() >= deadline) {
            LoopLock lock(s->loop_);
            sound_log("no answer: connection state %d, stream state %d",
                      int(pa_context_get_state(s->context_)),
                      s->stream_ ? int(pa_stream_get_state(s->stream_)) : -1);
            return Outcome::no_answer;
        }
        std::unique_lock lock(s->status_mutex_);
        s->status_changed_.wait_for(lock, std::chrono::milliseconds(20));
    }
    made = std::move(s);
    return Outcome::ready;
}

PulseStream::~PulseStream()
{
    release();
}

void PulseStream::release()
{
    if (!loop_)
        return;
    {
        LoopLock lock(loop_);
        if (switch_timing_) {
            pa_operation_cancel(switch_timing_);
            pa_operation_unref(switch_timing_);
            switch_timing_ = nullptr;
        }
        if (stream_) {
            pa_stream_set_state_callback(stream_, nullptr, nullptr);
            pa_stream_set_write_callback(stream_, nullptr, nullptr);
            pa_stream_set_underflow_callback(stream_, nullptr, nullptr);
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
            stream_ = nullptr;
        }
        if (context_) {
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
            pa_context_unref(context_);
            context_ = nullptr;
        }
    }
    // The main loop thread is only ever in poll() or our callbacks: stopping
    // it waits for neither the server nor the network.
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
    loop_ = nullptr;
}

void PulseStream::play()
{
    LoopLock lock(loop_);
    // What the server drops is the silence after the last chord.
    forget(pa_stream_flush(stream_, nullptr, nullptr));
    if (corked_) {
        forget(pa_stream_cork(stream_, 0, nullptr, nullptr));
        uncorked_at_ = Clock::now();
    }
    corked_ = false;
}

void PulseStream::quiet()
{
    LoopLock lock(loop_);
    forget(pa_stream_cork(stream_, 1, nullptr, nullptr));
    corked_ = true;
}

Clock::time_point PulseStream::last_request() const
{
    return Clock::time_point(Clock::duration(last_request_.load()));
}

void PulseStream::signal()
{
    {
        std::lock_guard lock(status_mutex_);
    }
    status_changed_.notify_all();
}

void PulseStream::on_server_info(pa_context*, const pa_server_info* info, void* self)
{
    auto* s = static_cast<PulseStream*>(self);
    // 0: keep the renderer's rate.
    s->server_rate_ = info ? double(info->sample_spec.rate) : 0.0;
    s->signal();
}

void PulseStream::on_context_state(pa_context* context, void* self)
{
    auto* s = static_cast<PulseStream*>(self);
    const pa_context_state_t state = pa_context_get_state(context);
    if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED)
        s->broken_ = true;
    s->signal();
}

void PulseStream::on_stream_state(pa_stream* stream, void* self)
{
    auto* s = static_cast<PulseStream*>(self);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED)
        s->broken_ = true;
    s->signal();
}

void PulseStream::on_write(pa_stream*, std::size_t bytes, void* self)
{
    auto* s = static_cast<PulseStream*>(self);
    s->last_request_ = Clock::now().time_since_epoch().count();
    s->last_request_frames_ = std::int64_t(bytes / (2 * sizeof(float)));
    s->renderer_.role.claim(); // libpulse's thread renders
    s->write(bytes);
    // What the sink holds, now and then, tells how the server reads us.
    forget(pa_stream_update_timing_info(s->stream_, on_timing, s));
}

void PulseStream::write(std::size_t bytes, std::int64_t offset)
{
    constexpr std::size_t frame = 2 * sizeof(float);
    while (bytes >= frame) {
        void* data = nullptr;
        std::size_t size = bytes;
        if (pa_stream_begin_write(stream_, &data, &size) < 0 || !data)
            return;
        const int frames = int(std::min(size, bytes) / frame);
        if (frames == 0) {
            pa_stream_cancel_write(stream_);
            return;
        }
        if (left_.size() < std::size_t(frames)) {
            left_.resize(std::size_t(frames));
            right_.resize(std::size_t(frames));
        }
        renderer_.render(left_.data(), right_.data(), frames);
        auto* out = static_cast<float*>(data);
        for (int i = 0; i < frames; ++i) {
            out[2 * i] = left_[std::size_t(i)];
            out[2 * i + 1] = right_[std::size_t(i)];
        }
        const std::size_t written = std::size_t(frames) * frame;
        if (pa_stream_write(stream_, data, written, nullptr, offset, PA_SEEK_RELATIVE) < 0)
            return;
        offset = 0; // the rest follows on
        bytes -= written;
    }
}

void PulseStream::switch_chord(std::uint64_t through)
{
    LoopLock lock(loop_);
    switch_through_ = through;
    if (switch_timing_)
        return; // the answer on its way serves this chord too
    switch_asked_ = Clock::now();
    switch_timing_ = pa_stream_update_timing_info(stream_, on_switch_timing, this);
    if (!switch_timing_)
        queue_.let_take(through); // no overwrite: the next request takes the chord
}

void PulseStream::on_timing(pa_stream* stream, int success, void* self)
{
    const pa_timing_info* timing = success ? pa_stream_get_timing_info(stream) : nullptr;
    if (timing)
        static_cast<PulseStream*>(self)->note_sink_latency(timing->sink_usec);
}

void PulseStream::note_sink_latency(std::uint64_t usec)
{
    sink_usec_[sink_usec_next_++ % std::size(sink_usec_)] = usec;
}

void PulseStream::on_switch_timing(pa_stream*, int success, void* self)
{
    auto* s = static_cast<PulseStream*>(self);
    pa_operation_unref(s->switch_timing_);
    s->switch_timing_ = nullptr;
    s->renderer_.role.claim(); // libpulse's thread renders
    s->overwrite(success != 0);
}

// On the main loop thread, with the server's answer: the chord's commands are
// taken by the render of the overwrite, which starts at what the server will
// not yet have read when it arrives. The answer says what it held unread
// then; it reads on meanwhile, in one of two ways. Alone on the sink it reads
// a request's block at a time, once the sink has played what it holds, and
// asks for as much right after. When another program holds the sink at a
// lower latency the sink holds far less than a block, and the server reads a
// step of that latency at a time, as it plays: by the time the overwrite
// arrives it has read as much as has been played since it answered and one
// step more. (PipeWire says its sink holds 0.7 ms, always: it is taken at its
// word.)
void PulseStream::overwrite(bool timed)
{
    constexpr std::size_t frame = 2 * sizeof(float);
    queue_.let_take(switch_through_);
    const pa_timing_info* timing = timed ? pa_stream_get_timing_info(stream_) : nullptr;
    if (!timing || timing->write_index_corrupt || timing->read_index_corrupt)
        return; // the next request takes the chord
    note_sink_latency(timing->sink_usec);
    const auto now = Clock::now();
    const double rate = renderer_.sample_rate();
    auto frames_in = [&](Clock::duration d) {
        return std::int64_t(std::ceil(std::chrono::duration<double>(d).count() * rate));
    };
    const std::int64_t unread = (timing->write_index - timing->read_index) / std::int64_t(frame);
    const std::int64_t block = last_request_frames_;
    const auto block_length = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(double(block) / rate));
    const auto arrival = now + overwrite_arrival;
    const auto step = frames_in(
        std::chrono::microseconds(*std::max_element(std::begin(sink_usec_), std::end(sink_usec_))));
    std::int64_t read_meanwhile = 0;
    if (step < block / 2) {
        read_meanwhile = frames_in(arrival - switch_asked_) + step;
    } else {
        // The sink reads its next block once what it holds has run out: by
        // the answer (given at the earliest when it was asked) or by our own
        // clock, whichever comes first.
        const auto sink_runs_out = switch_asked_ + std::chrono::microseconds(timing->sink_usec);
        if (arrival > std::min(sink_runs_out, last_request() + block_length))
            read_meanwhile = block;
    }
    const int given =
        renderer_.rewind(int(std::clamp<std::int64_t>(unread - read_meanwhile, 0, 1 << 20)));
    if (given > 0)
        write(std::size_t(given) * frame, -std::int64_t(given) * std::int64_t(frame));
}

void PulseStream::on_underflow(pa_stream*, void* self)
{
    ++static_cast<PulseStream*>(self)->underflows_;
}

} // namespace sound
