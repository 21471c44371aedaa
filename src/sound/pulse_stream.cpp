// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#include "sound/pulse_stream.h"

#include "platform/pulse_loop.h"
#include "sound/library_log.h"

#include <cstring>
#include <pulse/pulseaudio.h>

namespace sound {

namespace {

using Clock = std::chrono::steady_clock;
// One frame is a left and a right float, 8 bytes. libpulse counts in bytes and the rest of the
// sound code in frames, so sizes and indexes are converted with this on the way in and out.
constexpr std::size_t frame_bytes = 2 * sizeof(float);

using LoopLock = platform::PulseLoopLock;
using platform::forget;

} // namespace

// One step of the polling loops in connect() and make_stream(). `outcome` is set only when it
// returns false. The caller must have let go of the main loop's lock first, or the callbacks that
// change the state could not run meanwhile.
bool PulseStream::wait(Clock::time_point deadline, const std::function<bool()>& stop,
                       Outcome& outcome)
{
    // Asked before the deadline, so a stop that comes with the time already up still reports
    // stopped.
    if (stop()) {
        outcome = Outcome::stopped;
        return false;
    }
    if (Clock::now() >= deadline) {
        LoopLock lock(loop_);
        sound_log("no answer: connection state %d, stream state %d",
                  int(pa_context_get_state(context_)),
                  stream_ ? int(pa_stream_get_state(stream_)) : -1);
        outcome = Outcome::no_answer;
        return false;
    }
    std::unique_lock lock(status_mutex_);
    // No predicate: the caller looks at the state again after any wakeup. The 20 ms bound how late
    // a stop(), which notifies nobody, or a signal sent just before this wait is noticed.
    status_changed_.wait_for(lock, std::chrono::milliseconds(20));
    return true;
}

// A failed return leaves what was made so far in the members; close() releases it, whichever step
// failed.
ServerLink::Outcome PulseStream::connect(Clock::time_point deadline,
                                         const std::function<bool()>& stop, double& server_rate)
{
    loop_ = pa_threaded_mainloop_new();
    if (!loop_)
        return Outcome::no_server;
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "Созвучник");
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, "org.sozvuchnik.Sozvuchnik");
    pa_proplist_sets(properties, PA_PROP_MEDIA_ROLE, "music");
    context_ =
        pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_), "Созвучник", properties);
    pa_proplist_free(properties);
    if (!context_)
        return Outcome::no_server;
    // Until the loop's thread is started below, nothing else touches the context, so these calls
    // need no lock.
    pa_context_set_state_callback(context_, on_context_state, this);
    // No autospawn: a desktop without a server has none for a reason.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return Outcome::no_server;
    if (pa_threaded_mainloop_start(loop_) < 0)
        return Outcome::no_server;
    bool rate_asked = false;
    Outcome outcome = Outcome::ready;
    while (true) {
        {
            LoopLock lock(loop_);
            const pa_context_state_t state = pa_context_get_state(context_);
            if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED)
                return Outcome::no_server;
            // The server can be asked only once the context is ready, and later passes of the loop
            // still find it ready: the flag keeps the question to one.
            if (state == PA_CONTEXT_READY && !rate_asked) {
                rate_asked = true;
                forget(pa_context_get_server_info(context_, on_server_info, this));
            }
            // Zero ends the wait too: the query failed, and the caller goes on without a rate.
            // Only the initial -1 means no answer yet.
            if (server_rate_ >= 0) {
                server_rate = server_rate_;
                return Outcome::ready;
            }
        }
        if (!wait(deadline, stop, outcome))
            return outcome;
    }
}

ServerLink::Outcome PulseStream::make_stream(double rate, const PulseBuffer& buffer,
                                             ServerEvents& events, Clock::time_point deadline,
                                             const std::function<bool()>& stop)
{
    {
        // Held until the stream is connecting, so no callback runs on a half-configured stream.
        // events_ is set first because on_write and on_underflow use it unchecked.
        LoopLock lock(loop_);
        events_ = &events;
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, std::uint32_t(rate), 2};
        stream_ = pa_stream_new(context_, "Созвучник", &spec, nullptr);
        if (!stream_)
            return Outcome::no_server;
        pa_stream_set_state_callback(stream_, on_stream_state, this);
        pa_stream_set_write_callback(stream_, on_write, this);
        pa_stream_set_underflow_callback(stream_, on_underflow, this);
        pa_buffer_attr attributes{};
        attributes.maxlength = std::uint32_t(-1);
        // In bytes: the default 1024 frames make 8192, and a request of 256 frames below makes
        // 2048. The fields set to -1 are left to the server.
        attributes.tlength = std::uint32_t(buffer.target_frames) * frame_bytes;
        attributes.prebuf = std::uint32_t(-1);
        attributes.minreq = std::uint32_t(buffer.request_frames) * frame_bytes;
        attributes.fragsize = std::uint32_t(-1);
        // Corked, the stream plays nothing until cork(false). With the latency flag the server
        // fits the sink's own latency to the target length, instead of adding it on top.
        const auto flags = pa_stream_flags_t(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
        if (pa_stream_connect_playback(stream_, nullptr, &attributes, flags, nullptr, nullptr) < 0)
            return Outcome::no_server;
    }
    Outcome outcome = Outcome::ready;
    while (true) {
        {
            LoopLock lock(loop_);
            const pa_stream_state_t state = pa_stream_get_state(stream_);
            if (state == PA_STREAM_READY)
                return Outcome::ready;
            if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED)
                return Outcome::no_answer;
            // A stream cannot become ready once its context is lost, so there is no use in waiting
            // for the deadline.
            if (pa_context_get_state(context_) != PA_CONTEXT_READY)
                return Outcome::no_server;
        }
        if (!wait(deadline, stop, outcome))
            return outcome;
    }
}

PulseStream::~PulseStream()
{
    close();
}

// May be called again, as the destructor does: loop_ is null after the first time. It also copes
// with a connect() that stopped halfway.
void PulseStream::close()
{
    if (!loop_)
        return;
    {
        LoopLock lock(loop_);
        // Once cancelled, on_switch_timing will not run, so the reference it would have dropped is
        // dropped here.
        if (switch_timing_) {
            pa_operation_cancel(switch_timing_);
            pa_operation_unref(switch_timing_);
            switch_timing_ = nullptr;
        }
        if (stream_) {
            // The callbacks go before the disconnect, which itself moves the stream to terminated:
            // on_stream_state would report our own closing as a broken stream. The same holds for
            // the context below.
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
    // Stopping joins the thread, which needs the lock to finish; hence the block above has ended
    // by then, and the loop is freed only after it.
    pa_threaded_mainloop_free(loop_);
    loop_ = nullptr;
}

void PulseStream::lock()
{
    pa_threaded_mainloop_lock(loop_);
}

void PulseStream::unlock()
{
    pa_threaded_mainloop_unlock(loop_);
}

void PulseStream::flush()
{
    forget(pa_stream_flush(stream_, nullptr, nullptr));
}

void PulseStream::cork(bool corked)
{
    forget(pa_stream_cork(stream_, corked ? 1 : 0, nullptr, nullptr));
}

// An offset of -256 frames seeks back 2048 bytes; writing 256 frames there replaces them and
// leaves the write index where it was.
bool PulseStream::write(const float* frames, int count, std::int64_t offset)
{
    // libpulse copies the frames (in blocks of its pool's size), the offset
    // applying to the first.
    return count > 0 && pa_stream_write(stream_, frames, std::size_t(count) * frame_bytes, nullptr,
                                        offset * std::int64_t(frame_bytes), PA_SEEK_RELATIVE) == 0;
}

bool PulseStream::ask_timing(bool switching)
{
    if (!switching) {
        forget(pa_stream_update_timing_info(stream_, on_timing, this));
        return true;
    }
    if (switch_timing_)
        return true; // the answer on its way serves this question too
    // The caller holds the lock, so the answer cannot reach on_switch_timing before the operation
    // is stored.
    switch_timing_ = pa_stream_update_timing_info(stream_, on_switch_timing, this);
    return switch_timing_ != nullptr;
}

std::optional<ServerTiming> PulseStream::timing() const
{
    const pa_timing_info* timing = pa_stream_get_timing_info(stream_);
    // There is no timing before the first answer, and a flush makes the indexes unusable until the
    // next one.
    if (!timing || timing->write_index_corrupt || timing->read_index_corrupt)
        return std::nullopt;
    return ServerTiming{timing->write_index / std::int64_t(frame_bytes),
                        timing->read_index / std::int64_t(frame_bytes),
                        std::chrono::microseconds(timing->sink_usec), reads_in_cycles_};
}

// Passing through the mutex keeps the notification from falling between a waiter's locking it and
// its going to sleep.
void PulseStream::signal()
{
    {
        std::lock_guard lock(status_mutex_);
    }
    status_changed_.notify_all();
}

// Says it once, though stream and context may both fail. Before make_stream() there are no events
// to tell, and connect() returns the failure itself.
void PulseStream::broke()
{
    if (events_ && !broken_said_) {
        broken_said_ = true;
        events_->on_broken();
    }
}

void PulseStream::on_server_info(pa_context*, const pa_server_info* info, void* self)
{
    auto* s = static_cast<PulseStream*>(self);
    // Written with the flag below under the main loop's lock, so connect() never sees the rate
    // without it.
    s->server_rate_ = info ? double(info->sample_spec.rate) : 0.0;
    // pipewire-pulse names itself "PulseAudio (on PipeWire x.y.z)".
    s->reads_in_cycles_ = info && info->server_name && std::strstr(info->server_name, "PipeWire");
    s->signal();
}

void PulseStream::on_context_state(pa_context* context, void* self)
{
    auto* s = static_cast<PulseStream*>(self);
    const pa_context_state_t state = pa_context_get_state(context);
    if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED)
        s->broke();
    s->signal();
}

void PulseStream::on_stream_state(pa_stream* stream, void* self)
{
    auto* s = static_cast<PulseStream*>(self);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED)
        s->broke();
    s->signal();
}

void PulseStream::on_write(pa_stream*, std::size_t bytes, void* self)
{
    static_cast<PulseStream*>(self)->events_->on_request(int(bytes / frame_bytes));
}

void PulseStream::on_underflow(pa_stream*, void* self)
{
    static_cast<PulseStream*>(self)->events_->on_underflow();
}

void PulseStream::on_timing(pa_stream*, int success, void* self)
{
    static_cast<PulseStream*>(self)->events_->on_timing(false, success != 0);
}

void PulseStream::on_switch_timing(pa_stream*, int success, void* self)
{
    auto* s = static_cast<PulseStream*>(self);
    // Released and cleared before the event, so that a new switch question can be sent from then
    // on and close() does not cancel a finished one.
    pa_operation_unref(s->switch_timing_);
    s->switch_timing_ = nullptr;
    s->events_->on_timing(true, success != 0);
}

} // namespace sound
