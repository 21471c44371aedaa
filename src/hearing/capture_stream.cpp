// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#include "hearing/capture_stream.h"

#include "platform/pulse_loop.h"

#include <algorithm>
#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

namespace hearing {

namespace {

using Clock = std::chrono::steady_clock;

// How often libpulse's thread looks whether the server is still answering.
constexpr pa_usec_t watch_interval_us = 100 * PA_USEC_PER_MSEC;

using LoopLock = platform::PulseLoopLock;
using platform::forget;

} // namespace

// Everything that touches libpulse. Every member is used on libpulse's
// thread only (the owner holds the loop's lock to post work and to tear down
// after the thread has stopped), so none needs a lock of its own.
struct CaptureStream::Live {
    Live(CaptureStream& owner, CaptureOptions options)
        : owner(owner), options(std::move(options)), wanted(this->options.source)
    {
    }

    CaptureStream& owner;
    const CaptureOptions options;
    std::string wanted;           // the chosen source; empty: the default
    std::string chosen_meanwhile; // choose_source() hands it over here

    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    std::string streaming_from; // the name the stream was connected with
    // A source whose stream the server ended while still listing it (a
    // stream killed by the user, a source that fails): not tried again until
    // the list changes or it is chosen again, or we would loop at full speed.
    std::string refused_by;
    bool stream_ready = false; // the server has made it
    pa_time_event* watch = nullptr;
    bool connected = false; // the context has been ready

    // A listing in progress: the server's info and its sources come as two
    // replies; a change meanwhile asks again once both are in.
    bool listing = false;
    bool list_again = false;
    bool listed = false; // at least one listing is in
    int replies_due = 0;
    std::vector<CaptureSource> listed_sources;
    std::string listed_default;

    Clock::time_point waiting_since{}; // for the server's answer or the first frames
    Clock::time_point last_frames{};

    void enter(CaptureState state)
    {
        if (owner.state_.exchange(state) == state)
            return;
        if (state != CaptureState::listening)
            owner.meter_.reset();
        if (options.on_state)
            options.on_state(state);
    }

    void connect()
    {
        waiting_since = Clock::now();
        watch =
            pa_context_rttime_new(context, pa_rtclock_now() + watch_interval_us, on_watch, this);
        // No autospawn: a desktop without a server has none for a reason.
        if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            enter(CaptureState::no_server);
    }

    void list_sources()
    {
        if (listing) {
            list_again = true;
            return;
        }
        listed_sources.clear();
        listed_default.clear();
        pa_operation* server = pa_context_get_server_info(context, on_server_info, this);
        pa_operation* sources = pa_context_get_source_info_list(context, on_source_info, this);
        replies_due = int(server != nullptr) + int(sources != nullptr);
        listing = replies_due > 0; // none: the connection is going, and says so itself
        forget(server);
        forget(sources);
    }

    void listing_reply_done()
    {
        if (--replies_due > 0)
            return;
        listing = false;
        listed = true;
        if (owner.publish_sources(listed_sources, listed_default)) {
            refused_by.clear();
            if (options.on_sources)
                options.on_sources(); // outside the lists' mutex: it may read them
        }
        if (list_again) {
            list_again = false;
            list_sources();
            return;
        }
        decide();
    }

    // Records from the wanted source whenever the server has it.
    void decide()
    {
        if (!connected || !listed || pa_context_get_state(context) != PA_CONTEXT_READY)
            return;
        const std::string& target = wanted.empty() ? listed_default : wanted;
        const bool present = !target.empty() && target != refused_by &&
                             std::any_of(listed_sources.begin(), listed_sources.end(),
                                         [&](const CaptureSource& s) { return s.name == target; });
        if (stream) {
            if (!present || streaming_from == target)
                return;    // a stream whose source went tells so itself
            drop_stream(); // the default moved elsewhere
        }
        if (!present) {
            if (owner.state() != CaptureState::source_gone)
                enter(CaptureState::no_source);
            return;
        }
        connect_stream(target);
    }

    void connect_stream(const std::string& source)
    {
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, std::uint32_t(owner.rate()), 1};
        stream = pa_stream_new(context, "Созвучник", &spec, nullptr);
        if (!stream) {
            enter(CaptureState::no_source);
            return;
        }
        pa_stream_set_state_callback(stream, on_stream_state, this);
        pa_stream_set_read_callback(stream, on_read, this);
        pa_stream_set_overflow_callback(stream, on_overflow, this);
        pa_buffer_attr attributes{};
        attributes.maxlength = std::uint32_t(-1);
        attributes.tlength = std::uint32_t(-1);
        attributes.prebuf = std::uint32_t(-1);
        attributes.minreq = std::uint32_t(-1);
        attributes.fragsize =
            std::uint32_t(std::int64_t(owner.rate()) * options.fragment.count() / 1000) *
            std::uint32_t(sizeof(float));
        // The stream stays on the source it was given: when that goes, we
        // say so and choose again, rather than the server moving us to
        // whatever it likes (a monitor of the speakers, say).
        const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
        if (pa_stream_connect_record(stream, source.c_str(), &attributes, flags) < 0) {
            drop_stream();
            enter(CaptureState::no_source);
            return;
        }
        streaming_from = source;
        waiting_since = Clock::now();
        enter(CaptureState::connecting);
    }

    void drop_stream()
    {
        if (!stream)
            return;
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_set_read_callback(stream, nullptr, nullptr);
        pa_stream_set_overflow_callback(stream, nullptr, nullptr);
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
        stream = nullptr;
        stream_ready = false;
        streaming_from.clear();
        owner.set_current_source({});
        owner.meter_.reset();
    }

    void apply_choice()
    {
        wanted = chosen_meanwhile;
        refused_by.clear();
        if (stream && streaming_from != wanted) {
            drop_stream();
            if (connected)
                enter(CaptureState::connecting);
        }
        decide();
    }

    // Only once libpulse's thread has stopped, or holding its lock.
    void release()
    {
        drop_stream();
        if (watch) {
            pa_threaded_mainloop_get_api(loop)->time_free(watch);
            watch = nullptr;
        }
        if (context) {
            pa_context_set_state_callback(context, nullptr, nullptr);
            pa_context_set_subscribe_callback(context, nullptr, nullptr);
            pa_context_disconnect(context);
            pa_context_unref(context);
            context = nullptr;
        }
    }

    // Posted work can run after close() has released the connection, while
    // the loop's thread finishes its last round: then it has nothing to do.
    static void on_connect(pa_mainloop_api*, void* self)
    {
        auto* live = static_cast<Live*>(self);
        if (live->context)
            live->connect();
    }
    static void on_choice(pa_mainloop_api*, void* self)
    {
        auto* live = static_cast<Live*>(self);
        if (live->context)
            live->apply_choice();
    }

    static void on_context_state(pa_context* context, void* self)
    {
        auto* live = static_cast<Live*>(self);
        switch (pa_context_get_state(context)) {
        case PA_CONTEXT_READY:
            live->connected = true;
            pa_context_set_subscribe_callback(context, on_server_event, live);
            forget(pa_context_subscribe(
                context,
                pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER),
                nullptr, nullptr));
            live->list_sources();
            break;
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            live->drop_stream();
            live->enter(live->connected ? CaptureState::server_gone : CaptureState::no_server);
            break;
        default: break;
        }
    }

    static void on_server_event(pa_context*, pa_subscription_event_type_t, std::uint32_t,
                                void* self)
    {
        static_cast<Live*>(self)->list_sources();
    }

    static void on_server_info(pa_context*, const pa_server_info* info, void* self)
    {
        auto* live = static_cast<Live*>(self);
        if (info && info->default_source_name)
            live->listed_default = info->default_source_name;
        live->listing_reply_done();
    }

    static void on_source_info(pa_context*, const pa_source_info* info, int end, void* self)
    {
        auto* live = static_cast<Live*>(self);
        if (end != 0 || !info) {
            live->listing_reply_done();
            return;
        }
        live->listed_sources.push_back({info->name ? info->name : "",
                                        info->description ? info->description : "",
                                        info->monitor_of_sink != PA_INVALID_INDEX});
    }

    static void on_stream_state(pa_stream* stream, void* self)
    {
        auto* live = static_cast<Live*>(self);
        switch (pa_stream_get_state(stream)) {
        case PA_STREAM_READY: {
            live->stream_ready = true;
            live->waiting_since = Clock::now();
            const char* device = pa_stream_get_device_name(stream);
            live->owner.set_current_source(device ? device : live->streaming_from);
            break;
        }
        case PA_STREAM_FAILED:
        case PA_STREAM_TERMINATED:
            // A dying connection ends its streams too; that is told as the
            // server's, not the source's.
            if (pa_context_get_state(live->context) != PA_CONTEXT_READY)
                break;
            live->refused_by = live->streaming_from;
            live->drop_stream();
            live->enter(CaptureState::source_gone);
            live->list_sources(); // the default may be elsewhere now
            break;
        default: break;
        }
    }

    static void on_read(pa_stream* stream, std::size_t, void* self)
    {
        auto* live = static_cast<Live*>(self);
        CaptureStream& owner = live->owner;
        bool heard = false;
        while (pa_stream_readable_size(stream) > 0) {
            const void* data = nullptr;
            std::size_t bytes = 0;
            if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0)
                break;
            if (!data) {
                ++owner.holes_;
            } else {
                const auto* frames = static_cast<const float*>(data);
                const std::size_t count = bytes / sizeof(float);
                owner.meter_.add(frames, count);
                if (live->options.on_frames)
                    live->options.on_frames(frames, count);
                owner.frames_ += (long long)count;
                ++owner.deliveries_;
                heard = true;
            }
            pa_stream_drop(stream);
        }
        if (!heard)
            return;
        live->last_frames = Clock::now();
        if (owner.state() != CaptureState::listening)
            live->enter(CaptureState::listening);
    }

    static void on_overflow(pa_stream*, void* self)
    {
        ++static_cast<Live*>(self)->owner.overflows_;
    }

    // A server that has not answered the connection, or a stream that has
    // sent nothing, for the answer limit.
    static void on_watch(pa_mainloop_api*, pa_time_event* event, const struct timeval*, void* self)
    {
        auto* live = static_cast<Live*>(self);
        const auto now = Clock::now();
        const CaptureState state = live->owner.state();
        const auto limit =
            live->stream_ready ? live->options.first_frames_limit : live->options.answer_limit;
        if (state == CaptureState::connecting && now - live->waiting_since > limit)
            live->enter(CaptureState::no_answer);
        else if (state == CaptureState::listening &&
                 now - live->last_frames > live->options.answer_limit)
            live->enter(CaptureState::no_answer);
        if (state != CaptureState::no_server && state != CaptureState::server_gone)
            pa_context_rttime_restart(live->context, event, pa_rtclock_now() + watch_interval_us);
    }
};

CaptureStream::CaptureStream() = default;

CaptureStream::~CaptureStream()
{
    close();
}

bool CaptureStream::open(CaptureOptions options)
{
    if (live_)
        return false;
    rate_ = std::clamp(options.rate, 8000, 192000);
    meter_.set_rate(rate_.load());
    frames_ = deliveries_ = 0;
    holes_ = overflows_ = 0;
    publish_sources({}, {});
    set_current_source({});
    state_ = CaptureState::connecting;

    live_ = std::make_unique<Live>(*this, std::move(options));
    Live& live = *live_;
    live.loop = pa_threaded_mainloop_new();
    if (!live.loop) {
        state_ = CaptureState::no_server;
        return true;
    }
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "Созвучник");
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, "org.sozvuchnik.Sozvuchnik");
    live.context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(live.loop),
                                                "Созвучник", properties);
    pa_proplist_free(properties);
    if (!live.context || pa_threaded_mainloop_start(live.loop) < 0) {
        state_ = CaptureState::no_server;
        return true;
    }
    LoopLock lock(live.loop);
    pa_context_set_state_callback(live.context, Live::on_context_state, &live);
    // Connected from libpulse's thread, so that every callback runs there.
    pa_mainloop_api_once(pa_threaded_mainloop_get_api(live.loop), Live::on_connect, &live);
    return true;
}

void CaptureStream::close()
{
    if (!live_)
        return;
    Live& live = *live_;
    if (live.loop) {
        if (pa_threaded_mainloop_in_thread(live.loop))
            return; // from a callback: it would wait for itself
        {
            LoopLock lock(live.loop);
            live.release();
        }
        // The loop's thread is only ever in poll() or a callback: stopping it
        // waits for neither the server nor the network.
        pa_threaded_mainloop_stop(live.loop);
        pa_threaded_mainloop_free(live.loop);
    }
    live_.reset();
    meter_.reset();
    publish_sources({}, {});
    set_current_source({});
    state_ = CaptureState::closed;
}

void CaptureStream::choose_source(std::string name)
{
    if (!live_ || !live_->loop)
        return;
    auto hand_over = [&] {
        live_->chosen_meanwhile = std::move(name);
        pa_mainloop_api_once(pa_threaded_mainloop_get_api(live_->loop), Live::on_choice,
                             live_.get());
    };
    // A callback already holds the lock, and libpulse's lock must not be
    // taken twice.
    if (pa_threaded_mainloop_in_thread(live_->loop)) {
        hand_over();
        return;
    }
    LoopLock lock(live_->loop);
    hand_over();
}

bool CaptureStream::publish_sources(std::vector<CaptureSource> sources, std::string default_source)
{
    std::lock_guard lock(lists_mutex_);
    const bool changed = sources != sources_ || default_source != default_source_;
    sources_ = std::move(sources);
    default_source_ = std::move(default_source);
    return changed;
}

void CaptureStream::set_current_source(std::string name)
{
    std::lock_guard lock(lists_mutex_);
    current_source_ = std::move(name);
}

std::vector<CaptureSource> CaptureStream::sources() const
{
    std::lock_guard lock(lists_mutex_);
    return sources_;
}

std::string CaptureStream::default_source() const
{
    std::lock_guard lock(lists_mutex_);
    return default_source_;
}

std::string CaptureStream::current_source() const
{
    std::lock_guard lock(lists_mutex_);
    return current_source_;
}

CaptureCounts CaptureStream::counts() const
{
    return {frames_.load(), deliveries_.load(), holes_.load(), overflows_.load()};
}

} // namespace hearing
