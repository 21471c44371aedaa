// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

// From the X click on «Слушать» to the chord's first audible sample, on the
// real program: its own Xvfb with openbox, its own sound server with a null
// sink (PulseAudio, or PipeWire with pipewire-pulse and WirePlumber), a
// recording of the sink's monitor, and a button release sent through XTest.
// The recording is put on the benchmark's clock by its chunks' arrivals (when
// a sample was delivered), and then on the sink's own clock (when it is
// heard) by known signals played here into the same sink and found in the
// recording as the chords are: markers at a moment the marker's stream
// reports, and markers written into a dry stream, which cannot sound before
// they were written and, where the sink takes a fixed quantum a cycle, sound
// within a quantum after.
// Usage: bench_click PROGRAM [pulseaudio|pipewire ...] [--clicks N] [--markers N]
//        [--second-client | --both]

#include "support/sound_server.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <pulse/pulseaudio.h>
#include <random>
#include <string>
#include <tuple>
#include <unistd.h>

using Clock = std::chrono::steady_clock;
using sound_test::PulseServer;
using sound_test::ServerKind;

namespace {

int click_count = 50;
int marker_count = 20;
bool second_client = false;     // --second-client: another program holds the sink at 1 ms
std::vector<std::string> table; // a row per server and condition
// |sample| above this is sound: the level the sound benchmark and the e2e
// tests use (8 of 16-bit full scale).
constexpr float audible = 8.0f / 32768.0f;
constexpr float marker_level = 0.5f;

double seconds(Clock::time_point t)
{
    return std::chrono::duration<double>(t.time_since_epoch()).count();
}

void sleep_ms(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

template <typename F> bool wait_until(F done, int ms)
{
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (Clock::now() > end)
            return false;
        sleep_ms(10);
    }
    return true;
}

double median(std::vector<double> v)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double maximum(const std::vector<double>& v)
{
    return v.empty() ? -1 : *std::max_element(v.begin(), v.end());
}

void stop(QProcess& p)
{
    if (p.state() == QProcess::NotRunning)
        return;
    p.terminate();
    if (!p.waitForFinished(5000)) {
        p.kill();
        p.waitForFinished(5000);
    }
}

// --- the X side ---

int ignore_x_errors(Display*, XErrorEvent*)
{
    return 0; // a window that went away while we looked at it
}

struct Rect {
    Window id = 0;
    int x = 0, y = 0, width = 0, height = 0;
};

std::optional<long> cardinal(Display* d, Window w, Atom name)
{
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, name, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                           &data) != Success ||
        !data)
        return std::nullopt;
    const long value = count ? *reinterpret_cast<long*>(data) : -1;
    XFree(data);
    return count ? std::optional<long>(value) : std::nullopt;
}

std::string utf8_name(Display* d, Window w)
{
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    std::string name;
    if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), 0, 256, False,
                           XInternAtom(d, "UTF8_STRING", False), &type, &format, &count, &after,
                           &data) == Success &&
        data) {
        name.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
    }
    return name;
}

// The program's main window: its top-level window titled «Созвучник», at
// least as tall as the window's client area (the menu bar comes on top).
std::optional<Rect> main_window(Display* d, Window at, long pid)
{
    Window root, parent, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(d, at, &root, &parent, &children, &count))
        return std::nullopt;
    std::optional<Rect> found;
    for (unsigned int i = 0; i < count && !found; ++i) {
        const Window w = children[i];
        XWindowAttributes a;
        if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable)
            continue;
        if (cardinal(d, w, XInternAtom(d, "_NET_WM_PID", False)) == pid &&
            utf8_name(d, w) == "Созвучник" && a.height >= 3270 / 15) {
            Window child;
            Rect r{w, 0, 0, a.width, a.height};
            XTranslateCoordinates(d, w, root, 0, 0, &r.x, &r.y, &child);
            found = r;
        } else {
            found = main_window(d, w, pid); // openbox's frame holds the client
        }
    }
    if (children)
        XFree(children);
    return found;
}

bool window_manager_running(Display* d)
{
    const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    const bool ok = XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, XA_WINDOW,
                                       &type, &format, &count, &after, &data) == Success &&
                    data && count;
    if (data)
        XFree(data);
    return ok;
}

// --- the sound side: one libpulse context for the recorder, the marker and
// the program's stream state ---

struct Arrival {
    double at;         // steady clock, s
    std::size_t count; // samples recorded up to and including this chunk
};

class Pulse {
public:
    explicit Pulse(const QString& server)
    {
        loop_ = pa_threaded_mainloop_new();
        pa_threaded_mainloop_start(loop_);
        Lock lock(loop_);
        context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "bench_click");
        pa_context_set_state_callback(context_, &Pulse::signal, this);
        const QByteArray address = server.toUtf8();
        pa_context_connect(context_, address.constData(), PA_CONTEXT_NOFLAGS, nullptr);
        while (pa_context_get_state(context_) != PA_CONTEXT_READY &&
               PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)))
            pa_threaded_mainloop_wait(loop_);
        ok_ = pa_context_get_state(context_) == PA_CONTEXT_READY;
        if (ok_) {
            wait(pa_context_get_source_info_by_name(context_, "null.monitor", &Pulse::source_info,
                                                    this));
            // When the server sees a stream change (the program's uncork
            // at a click): how long the program took, from outside.
            pa_context_set_subscribe_callback(context_, &Pulse::changed, this);
            wait(pa_context_subscribe(
                context_, PA_SUBSCRIPTION_MASK_SINK_INPUT,
                [](pa_context*, int, void* me) {
                    pa_threaded_mainloop_signal(static_cast<Pulse*>(me)->loop_, 0);
                },
                this));
        }
    }
    ~Pulse()
    {
        {
            Lock lock(loop_);
            for (pa_stream* s : {recorder_, marker_, prompt_})
                if (s) {
                    pa_stream_disconnect(s);
                    pa_stream_unref(s);
                }
            pa_context_disconnect(context_);
            pa_context_unref(context_);
        }
        pa_threaded_mainloop_stop(loop_);
        pa_threaded_mainloop_free(loop_);
    }

    bool ok() const { return ok_ && rate_ > 0; }
    double rate() const { return rate_; }

    // The sink's monitor in 10 ms fragments, as parec --latency-msec=10 (the
    // e2e tests' recorder) asks for it, at the sink's own rate: nothing
    // resamples the recording.
    bool record()
    {
        Lock lock(loop_);
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, std::uint32_t(rate_), 1};
        recorder_ = pa_stream_new(context_, "bench_click recorder", &spec, nullptr);
        pa_buffer_attr attr{};
        attr.maxlength = std::uint32_t(-1);
        attr.fragsize = std::uint32_t(pa_usec_to_bytes(10000, &spec));
        pa_stream_set_read_callback(recorder_, &Pulse::readable, this);
        pa_stream_set_overflow_callback(
            recorder_, [](pa_stream*, void* me) { ++static_cast<Pulse*>(me)->overflows_; }, this);
        pa_stream_set_state_callback(recorder_, &Pulse::stream_signal, this);
        pa_stream_connect_record(recorder_, "null.monitor", &attr, PA_STREAM_ADJUST_LATENCY);
        return wait_ready(recorder_);
    }

    // A mono float stream to the null sink, made and then connected with the
    // loop locked, its buffer 50 ms; without prebuffering when prebuf is 0.
    pa_stream* new_playback(const char* name)
    {
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, std::uint32_t(rate_), 1};
        pa_stream* stream = pa_stream_new(context_, name, &spec, nullptr);
        pa_stream_set_state_callback(stream, &Pulse::stream_signal, this);
        return stream;
    }

    void connect_playback(pa_stream* stream, std::uint32_t prebuf)
    {
        pa_buffer_attr attr{};
        attr.maxlength = std::uint32_t(-1);
        attr.tlength = std::uint32_t(pa_usec_to_bytes(50000, pa_stream_get_sample_spec(stream)));
        attr.prebuf = prebuf;
        attr.minreq = std::uint32_t(-1);
        pa_stream_connect_playback(stream, "null", &attr, PA_STREAM_ADJUST_LATENCY, nullptr,
                                   nullptr);
    }

    void close_playback(pa_stream*& stream)
    {
        Lock lock(loop_);
        if (stream) {
            pa_stream_disconnect(stream);
            pa_stream_unref(stream);
            stream = nullptr;
        }
    }

    // The marker's stream: zeros, with a marker now and then; its buffer is
    // larger than the recorder's, so the sink's latency stays the recorder's.
    bool open_marker()
    {
        Lock lock(loop_);
        written_ = 0; // a new stream's time starts at its first frame
        marker_at_ = -1;
        marker_ = new_playback("bench_click marker");
        pa_stream_set_write_callback(marker_, &Pulse::writable, this);
        connect_playback(marker_, std::uint32_t(-1));
        return wait_ready(marker_);
    }

    void close_marker() { close_playback(marker_); }

    // The prompt marker's stream: nothing in it but a marker now and then,
    // each written into the stream run dry, to be played as soon as the
    // server takes it (no prebuffering); its buffer too is larger than the
    // recorder's.
    bool open_prompt()
    {
        Lock lock(loop_);
        prompt_ = new_playback("bench_click prompt marker");
        connect_playback(prompt_, 0);
        return wait_ready(prompt_);
    }

    void close_prompt() { close_playback(prompt_); }

    // Writes one marker at the stream's read position (its write position
    // has fallen behind while it ran dry); returns the steady clock just
    // before the write: the marker cannot sound sooner.
    double prompt_marker()
    {
        const std::vector<float> m = marker(long(rate_ / 500));
        Lock lock(loop_);
        const double at = seconds(Clock::now());
        pa_stream_write(prompt_, m.data(), m.size() * sizeof(float), nullptr, 0,
                        PA_SEEK_RELATIVE_ON_READ);
        return at;
    }

    // A step to half scale, then a 1 kHz tone falling away over `length`
    // frames: its first sample is unmistakable.
    std::vector<float> marker(long length) const
    {
        std::vector<float> out(static_cast<std::size_t>(length));
        for (long i = 0; i < length; ++i)
            out[std::size_t(i)] =
                float(marker_level * std::cos(2 * M_PI * 1000.0 * double(i) / rate_) *
                      (1.0 - double(i) / double(length)));
        return out;
    }

    // Puts a marker `ahead` seconds past what the stream holds; returns when
    // it is heard by the stream's own account: its play position, fresh from
    // the server every millisecond; the soonest of those moments and their
    // median. pipewire-pulse answers with the position as of its last cycle,
    // up to a cycle stale, which puts the marker later by as much: its
    // soonest answer is its freshest. PulseAudio's answers hold at any
    // moment; a few of them come out up to 4 ms soon, so the median is its.
    std::pair<double, double> play_marker(double ahead)
    {
        long at;
        {
            Lock lock(loop_);
            at = written_ + long(ahead * rate_);
            marker_at_ = at;
        }
        std::vector<double> heard;
        const auto end = Clock::now() + std::chrono::duration<double>(ahead);
        while (Clock::now() < end) {
            Lock lock(loop_);
            time_now_ = -1;
            wait(pa_stream_update_timing_info(marker_, &Pulse::timing, this));
            if (time_now_ > 0)
                heard.push_back(time_now_ + (double(at) / rate_ - time_played_));
            lock.unlock_for(std::chrono::milliseconds(1));
        }
        if (heard.empty())
            return {-1, -1};
        return {*std::min_element(heard.begin(), heard.end()), median(heard)};
    }

    // The program's stream: none yet, corked (idle) or playing.
    enum class Stream { none, corked, playing };
    Stream program_stream(long pid)
    {
        Lock lock(loop_);
        pid_ = pid;
        state_ = Stream::none;
        wait(pa_context_get_sink_input_info_list(context_, &Pulse::sink_input, this));
        return state_;
    }

    // The null sink's configured latency and its latency now, in ms.
    std::pair<double, double> sink_latency()
    {
        Lock lock(loop_);
        wait(pa_context_get_sink_info_by_name(context_, "null", &Pulse::sink_info, this));
        return {configured_ms_, latency_ms_};
    }

    std::pair<std::vector<float>, std::vector<Arrival>> snapshot()
    {
        std::lock_guard<std::mutex> lock(data_);
        return {samples_, arrivals_};
    }
    std::vector<double> changes()
    {
        std::lock_guard<std::mutex> lock(data_);
        return changes_;
    }
    int overflows() const { return overflows_; }
    int holes() const { return holes_; }

private:
    class Lock {
    public:
        explicit Lock(pa_threaded_mainloop* loop) : loop_(loop)
        {
            pa_threaded_mainloop_lock(loop_);
        }
        ~Lock() { pa_threaded_mainloop_unlock(loop_); }
        void unlock_for(std::chrono::milliseconds ms)
        {
            pa_threaded_mainloop_unlock(loop_);
            std::this_thread::sleep_for(ms);
            pa_threaded_mainloop_lock(loop_);
        }

    private:
        pa_threaded_mainloop* loop_;
    };

    void wait(pa_operation* op)
    {
        if (!op)
            return;
        while (pa_operation_get_state(op) == PA_OPERATION_RUNNING)
            pa_threaded_mainloop_wait(loop_);
        pa_operation_unref(op);
    }

    bool wait_ready(pa_stream* s)
    {
        while (pa_stream_get_state(s) == PA_STREAM_CREATING)
            pa_threaded_mainloop_wait(loop_);
        return pa_stream_get_state(s) == PA_STREAM_READY;
    }

    static void signal(pa_context*, void* me)
    {
        pa_threaded_mainloop_signal(static_cast<Pulse*>(me)->loop_, 0);
    }
    static void stream_signal(pa_stream*, void* me)
    {
        pa_threaded_mainloop_signal(static_cast<Pulse*>(me)->loop_, 0);
    }

    static void source_info(pa_context*, const pa_source_info* i, int eol, void* p)
    {
        auto* me = static_cast<Pulse*>(p);
        if (!eol && i)
            me->rate_ = i->sample_spec.rate;
        pa_threaded_mainloop_signal(me->loop_, 0);
    }

    static void sink_info(pa_context*, const pa_sink_info* i, int eol, void* p)
    {
        auto* me = static_cast<Pulse*>(p);
        if (!eol && i) {
            me->configured_ms_ = double(i->configured_latency) / 1000.0;
            me->latency_ms_ = double(i->latency) / 1000.0;
        }
        pa_threaded_mainloop_signal(me->loop_, 0);
    }

    static void sink_input(pa_context*, const pa_sink_input_info* i, int eol, void* p)
    {
        auto* me = static_cast<Pulse*>(p);
        if (!eol && i) {
            const char* pid = pa_proplist_gets(i->proplist, PA_PROP_APPLICATION_PROCESS_ID);
            if (pid && std::atol(pid) == me->pid_)
                me->state_ = i->corked ? Stream::corked : Stream::playing;
        }
        pa_threaded_mainloop_signal(me->loop_, 0);
    }

    static void timing(pa_stream* s, int success, void* p)
    {
        auto* me = static_cast<Pulse*>(p);
        pa_usec_t played = 0;
        // Without interpolation: the play position as of this reply.
        if (success && pa_stream_get_time(s, &played) == 0) {
            me->time_now_ = seconds(Clock::now());
            me->time_played_ = double(played) / 1e6;
        }
        pa_threaded_mainloop_signal(me->loop_, 0);
    }

    static void changed(pa_context*, pa_subscription_event_type_t type, std::uint32_t, void* p)
    {
        auto* me = static_cast<Pulse*>(p);
        if ((type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) != PA_SUBSCRIPTION_EVENT_CHANGE)
            return;
        const double now = seconds(Clock::now());
        std::lock_guard<std::mutex> lock(me->data_);
        me->changes_.push_back(now);
    }

    static void readable(pa_stream* s, std::size_t, void* p)
    {
        auto* me = static_cast<Pulse*>(p);
        const void* data;
        std::size_t bytes;
        while (pa_stream_readable_size(s) > 0 && pa_stream_peek(s, &data, &bytes) == 0 && bytes) {
            const double now = seconds(Clock::now());
            std::lock_guard<std::mutex> lock(me->data_);
            const std::size_t n = bytes / sizeof(float);
            if (data) {
                const auto* f = static_cast<const float*>(data);
                me->samples_.insert(me->samples_.end(), f, f + n);
            } else {
                ++me->holes_;
                me->samples_.resize(me->samples_.size() + n, 0.0f);
            }
            me->arrivals_.push_back({now, me->samples_.size()});
            pa_stream_drop(s);
        }
    }

    static void writable(pa_stream* s, std::size_t bytes, void* p)
    {
        auto* me = static_cast<Pulse*>(p);
        const std::size_t n = bytes / sizeof(float);
        std::vector<float> out(n, 0.0f);
        const std::vector<float> m = me->marker(long(me->rate_ / 500));
        for (std::size_t k = 0; k < n; ++k) {
            const long i = me->written_ + long(k) - me->marker_at_;
            if (me->marker_at_ >= 0 && i >= 0 && i < long(m.size()))
                out[k] = m[std::size_t(i)];
        }
        pa_stream_write(s, out.data(), n * sizeof(float), nullptr, 0, PA_SEEK_RELATIVE);
        me->written_ += long(n);
    }

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* recorder_ = nullptr;
    pa_stream* marker_ = nullptr;
    pa_stream* prompt_ = nullptr;
    bool ok_ = false;
    double rate_ = 0;
    long written_ = 0, marker_at_ = -1;
    double time_now_ = -1, time_played_ = 0;
    long pid_ = 0;
    Stream state_ = Stream::none;
    double configured_ms_ = -1, latency_ms_ = -1;
    std::mutex data_;
    std::vector<float> samples_;
    std::vector<Arrival> arrivals_;
    std::vector<double> changes_; // steady clock, s, of each sink input's change event
    int overflows_ = 0, holes_ = 0;
};

// The recording's sample `index` on the steady clock, as late as it can have
// been delivered: each chunk arrives after its last sample, and the chunk that
// came soonest (of those within half a second of `near`) bounds the delay
// best. When a quantum was lost on the way (the count then runs a quantum
// short from there on) the soonest before `near` and after it differ by as
// much; then the later is taken, so that a figure is never put sooner than
// it can have been, and the event is counted.
int clock_ambiguous = 0;
double delivered_at(const std::vector<Arrival>& arrivals, double rate, double near, double index)
{
    double before = 1e300, after = 1e300;
    for (const Arrival& a : arrivals) {
        const double offset = a.at - double(a.count) / rate;
        if (a.at <= near && a.at > near - 0.5)
            before = std::min(before, offset);
        else if (a.at > near && a.at < near + 0.5)
            after = std::min(after, offset);
    }
    if (before < 1e299 && after < 1e299 && std::abs(after - before) > 0.002) {
        ++clock_ambiguous;
        return std::max(before, after) + index / rate;
    }
    return std::min(before, after) + index / rate;
}

long first_above(const std::vector<float>& x, long from, float level)
{
    for (long i = std::max(0L, from); i < long(x.size()); ++i)
        if (std::abs(x[std::size_t(i)]) > level)
            return i;
    return -1;
}

struct Calibration {
    std::vector<double> ms; // delivered - heard, per marker, by the estimate used
    double sink_configured_ms = -1, sink_actual_ms = -1;
    std::vector<double> prompt_ms; // delivered - written, per prompt marker
    std::vector<long> prompt_at;   // where each lies in the recording
    int prompt_written = 0;
};

// `count` markers of each kind, each found in the recording: how much sooner
// than heard by the marker stream's account the recorder's clock puts them,
// and how much later than written it puts a prompt marker, and where.
Calibration calibrate(Pulse& pulse, int count, std::mt19937& random, bool freshest)
{
    Calibration c;
    if (!pulse.open_marker()) {
        std::printf("  the marker's stream did not open\n");
        return c;
    }
    sleep_ms(2000); // until the new stream's account has settled (a second is not always enough)
    std::vector<double> heard;
    for (int i = 0; i < count; ++i) {
        const auto [soonest, middle] = pulse.play_marker(0.06);
        heard.push_back(freshest ? soonest : middle);
        if (i == count / 2)
            std::tie(c.sink_configured_ms, c.sink_actual_ms) = pulse.sink_latency();
        sleep_ms(150 + int(random() % 150)); // the next at another phase of the sink's cycle
    }
    sleep_ms(200);
    pulse.close_marker();
    std::vector<double> written;
    if (pulse.open_prompt()) {
        sleep_ms(500);
        for (int i = 0; i < count; ++i) {
            written.push_back(pulse.prompt_marker());
            sleep_ms(100 + int(random() % 150));
        }
        sleep_ms(200);
        pulse.close_prompt();
    }
    const auto [x, arrivals] = pulse.snapshot();
    const double rate = pulse.rate();
    c.prompt_written = int(written.size());
    // The marker written at `at`, searched from `before` s before where the
    // recording stood then to `after` s after it: its sample and how long
    // after `at` it was delivered, or a sample of -1.
    const auto find = [&](double at, double before, double after) -> std::pair<long, double> {
        const double start = delivered_at(arrivals, rate, at, 0);
        const long near = long((at - start) * rate);
        const long found = first_above(x, near - long(rate * before), marker_level / 2);
        if (found < 0 || found > near + long(rate * after))
            return {-1, 0};
        return {found, (delivered_at(arrivals, rate, at, double(found)) - at) * 1000.0};
    };
    for (double at : written) {
        const auto [found, ms] = find(at, 0.02, 0.08);
        if (found < 0)
            continue;
        c.prompt_ms.push_back(ms);
        c.prompt_at.push_back(found);
        if (std::getenv("BENCH_CLICK_DEBUG"))
            std::printf("prompt marker %.2f ms, at %ld (%ld mod 256)\n", ms, found, found % 256);
    }
    for (double at : heard) {
        if (at < 0)
            continue;
        const auto [found, ms] = find(at, 0.05, 0.05);
        if (found < 0)
            continue;
        c.ms.push_back(ms);
        if (std::getenv("BENCH_CLICK_DEBUG"))
            std::printf("marker %.2f ms\n", ms);
    }
    return c;
}

void run(const QString& program, ServerKind kind)
{
    clock_ambiguous = 0;
    const char* name = sound_test::server_name(kind);
    QTemporaryDir temp;
    PulseServer server(temp.path() + "/server", kind);
    if (!sound_test::have_server(kind) || !server.start()) {
        std::printf("%s: not installed or did not start\n", name);
        return;
    }
    std::unique_ptr<sound_test::LowLatencyClient> other;
    if (second_client)
        other = std::make_unique<sound_test::LowLatencyClient>(server, 1);
    QProcessEnvironment env = server.environment();
    for (const char* var : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "SESSION_MANAGER"})
        env.remove(QString::fromLatin1(var));

    QProcess xvfb;
    xvfb.setChildProcessModifier(sound_test::end_with_parent);
    xvfb.setStandardErrorFile(QProcess::nullDevice());
    xvfb.start(QStringLiteral("Xvfb"), {"-displayfd", "1", "-screen", "0", "1024x768x24", "-dpi",
                                        "96", "-nolisten", "tcp", "-noreset"});
    QByteArray number;
    for (int i = 0; i < 100 && !number.contains('\n'); ++i) {
        xvfb.waitForReadyRead(100);
        number += xvfb.readAllStandardOutput();
    }
    const QByteArray display = ":" + number.trimmed();
    env.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(display));
    Display* d = XOpenDisplay(display.constData());
    if (!d) {
        std::printf("%s: Xvfb did not start\n", name);
        return;
    }
    XSetErrorHandler(ignore_x_errors);
    int event, error, major, minor;
    if (!XTestQueryExtension(d, &event, &error, &major, &minor)) {
        std::printf("%s: the X server has no XTest\n", name);
        return;
    }

    QProcess openbox;
    openbox.setProcessEnvironment(env);
    openbox.setChildProcessModifier(sound_test::end_with_parent);
    openbox.setStandardOutputFile(QProcess::nullDevice());
    openbox.setStandardErrorFile(QProcess::nullDevice());
    openbox.start(QStringLiteral("openbox"), {"--sm-disable"});
    wait_until([&] { return window_manager_running(d); }, 10000);

    Pulse pulse(server.address());
    if (!pulse.ok() || !pulse.record()) {
        std::printf("%s: the recorder did not start\n", name);
        return;
    }
    wait_until([&] { return pulse.snapshot().first.size() > std::size_t(pulse.rate() / 5); }, 5000);

    // The program, as after a first run: stored settings, an empty history.
    const QString config = temp.path() + "/config";
    QDir().mkpath(config + "/Software/sozvuchnik/config");
    for (const auto& [file, value] : {std::pair{"sounds", "10"}, std::pair{"dif", "1"}}) {
        QFile f(config + "/Software/sozvuchnik/config/" + file);
        if (f.open(QIODevice::WriteOnly))
            f.write(value);
    }
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
    QProcess app;
    app.setProcessEnvironment(env);
    app.setChildProcessModifier(sound_test::end_with_parent);
    app.setStandardOutputFile(temp.path() + "/program.log");
    app.setStandardErrorFile(temp.path() + "/program.log");
    app.start(program, {});
    app.waitForStarted(5000);
    const long pid = long(app.processId());
    std::optional<Rect> window;
    wait_until([&] { return bool(window = main_window(d, DefaultRootWindow(d), pid)); }, 15000);
    if (!window ||
        !wait_until([&] { return pulse.program_stream(pid) == Pulse::Stream::corked; }, 20000)) {
        std::printf("%s: the program's window or its sound stream did not come\n", name);
        stop(app);
        return;
    }
    QProcess activate;
    activate.setProcessEnvironment(env);
    activate.start(QStringLiteral("xdotool"),
                   {"windowactivate", "--sync", QString::number(window->id)});
    activate.waitForFinished(5000);
    // «Слушать»: 1920, 1680, 1215 x 495 twips in the client area, under the
    // menu bar (the window's height less the client area's).
    const int menu = window->height - 3270 / 15;
    const int x = window->x + (1920 + 1215 / 2) / 15;
    const int y = window->y + menu + (1680 + 495 / 2) / 15;
    XTestFakeMotionEvent(d, -1, x, y, 0);
    XSync(d, False);
    sleep_ms(300);

    std::mt19937 random(20261225);
    const bool pipewire = kind == ServerKind::pipewire;
    const double measuring = seconds(Clock::now()); // the program has started and is idle
    const Calibration before = calibrate(pulse, marker_count, random, pipewire);

    std::vector<double> clicks, round_trips, configured;
    int missed_idle = 0;
    for (int i = 0; i < click_count; ++i) {
        // Idle, as a user finds it: the chord has died away and the program
        // has corked its stream; then a moment at a random phase.
        if (!wait_until([&] { return pulse.program_stream(pid) == Pulse::Stream::corked; }, 30000))
            ++missed_idle;
        sleep_ms(200 + int(random() % 300));
        XTestFakeButtonEvent(d, 1, True, 0);
        XSync(d, False);
        sleep_ms(60); // a click is held this long; the button acts on release
        const auto sent = Clock::now();
        XTestFakeButtonEvent(d, 1, False, 0);
        XSync(d, False);
        const auto answered = Clock::now();
        clicks.push_back(seconds(sent));
        round_trips.push_back(std::chrono::duration<double, std::milli>(answered - sent).count());
        sleep_ms(150);
        configured.push_back(pulse.sink_latency().first);
        sleep_ms(500);
    }
    wait_until([&] { return pulse.program_stream(pid) == Pulse::Stream::corked; }, 30000);
    const Calibration after = calibrate(pulse, marker_count, random, pipewire);

    const auto [x_rec, arrivals] = pulse.snapshot();
    const double rate = pulse.rate();
    std::vector<double> account = before.ms, prompt = before.prompt_ms;
    account.insert(account.end(), after.ms.begin(), after.ms.end());
    prompt.insert(prompt.end(), after.prompt_ms.begin(), after.prompt_ms.end());
    std::vector<long> landed = before.prompt_at;
    landed.insert(landed.end(), after.prompt_at.begin(), after.prompt_at.end());

    // How much later than delivered a sample is heard ("lead"), three ways.
    // The server's account: its play position against the marker found in
    // the recording.
    const double account_lead = -median(account);
    // Causality: a prompt marker cannot sound before it was written.
    double causal_lead = -1e9;
    for (double d : prompt)
        causal_lead = std::max(causal_lead, -d);
    // The sink's cycle: when every prompt marker lands on one grid of the
    // recording, the sink takes a quantum of that many frames a cycle and a
    // marker written into a dry stream is the first sample of the next
    // cycle, which starts within a quantum of the write: at most a quantum
    // after it was written is an upper bound.
    long quantum = 0;
    for (std::size_t i = 1; i < landed.size(); ++i)
        quantum = std::gcd(quantum, std::abs(landed[i] - landed[0]));
    const bool on_grid = landed.size() >= 10 && quantum >= 16;
    const double quantum_ms = on_grid ? 1000.0 * double(quantum) / rate : 0;
    double grid_lead = 1e9;
    for (double d : prompt)
        grid_lead = std::min(grid_lead, quantum_ms - d);
    const double sink_during = median(configured);
    // The lead the figure is judged by, the largest that the evidence
    // allows: on a grid, its upper bound; else (PulseAudio's null sink
    // renders ahead of its clock and takes a write at once, off any grid)
    // the later of the account and the sink's configured latency, which the
    // causal bound must not exceed.
    const double lead = on_grid ? grid_lead : std::max({account_lead, sink_during, causal_lead});
    const double lowest = on_grid ? causal_lead : std::min(account_lead, sink_during);
    // The recording's clock while measuring: the soonest arrival of each
    // second, less its samples. A step between seconds is a lost or doubled
    // stretch (or a second in which nothing came soon).
    std::vector<double> per_second;
    for (const Arrival& a : arrivals) {
        if (a.at < measuring)
            continue;
        const std::size_t k = std::size_t(a.at - measuring);
        if (per_second.size() <= k)
            per_second.resize(k + 1, 1e300);
        per_second[k] = std::min(per_second[k], a.at - double(a.count) / rate);
    }
    double clock_step = 0;
    for (std::size_t k = 1; k < per_second.size(); ++k)
        if (per_second[k] < 1e299 && per_second[k - 1] < 1e299) {
            const double step = 1000.0 * (per_second[k] - per_second[k - 1]);
            clock_step = std::max(clock_step, std::abs(step));
            if (std::getenv("BENCH_CLICK_DEBUG") && std::abs(step) > 0.5)
                std::printf("clock step %+.2f ms at %zu s\n", step, k);
        }

    const std::vector<double> change_times = pulse.changes();
    std::vector<double> delivered, judged, lead_in, taken, uncorked;
    std::vector<std::pair<double, std::size_t>> slowest;
    int silent_clicks = 0, early = 0;
    const long phase = on_grid ? landed[0] % quantum : 0;
    for (std::size_t c = 0; c < clicks.size(); ++c) {
        const double at = clicks[c];
        const double start = delivered_at(arrivals, rate, at, 0);
        const long click_index = long((at - start) * rate);
        const long onset = first_above(x_rec, click_index - long(rate * 0.005), audible);
        if (onset < 0 || onset > click_index + long(rate * 0.5)) {
            ++silent_clicks;
            continue;
        }
        const double d_ms = (delivered_at(arrivals, rate, at, double(onset)) - at) * 1000.0;
        if (d_ms + lowest < 0)
            ++early;
        delivered.push_back(d_ms);
        judged.push_back(d_ms + lead);
        const auto change = std::upper_bound(change_times.begin(), change_times.end(), at);
        if (change != change_times.end() && *change - at < 0.1)
            uncorked.push_back((*change - at) * 1000.0);
        slowest.emplace_back(judged.back(), c);
        if (on_grid) {
            // The program's stream starts dry, so its first frame is the
            // first of a quantum: what comes before the first audible
            // sample within it is the program's own lead-in, and the cycle
            // that took it began that much before the chord is heard.
            const double into =
                1000.0 * double(((onset - phase) % quantum + quantum) % quantum) / rate;
            lead_in.push_back(into);
            taken.push_back(judged.back() - into);
        }
        if (std::getenv("BENCH_CLICK_DEBUG")) {
            float before_peak = 0;
            for (long i = std::max(0L, onset - long(rate * 0.05)); i < onset; ++i)
                before_peak = std::max(before_peak, std::abs(x_rec[std::size_t(i)]));
            std::printf("click %zu: delivered %.2f ms, X round trip %.2f ms, onset %.5f, peak in "
                        "the 50 ms before %.5f\n",
                        c, d_ms, round_trips[c], double(x_rec[std::size_t(onset)]),
                        double(before_peak));
        }
    }
    std::sort(slowest.rbegin(), slowest.rend());
    stop(app);
    stop(openbox);
    XCloseDisplay(d);
    stop(xvfb);

    auto range = [](const std::vector<double>& v) {
        if (v.empty())
            return std::string("none");
        char text[96];
        std::snprintf(text, sizeof text, "median %.2f, min %.2f, max %.2f ms (%zu)", median(v),
                      *std::min_element(v.begin(), v.end()), maximum(v), v.size());
        return std::string(text);
    };
    auto residuals = [](const std::vector<double>& v) {
        std::vector<double> r;
        const double m = median(v);
        for (double x : v)
            r.push_back(std::abs(x - m));
        std::sort(r.begin(), r.end());
        char text[96];
        std::snprintf(text, sizeof text, "median %.2f, 90th %.2f, max %.2f ms", median(r),
                      r.empty() ? -1 : r[r.size() * 9 / 10], maximum(r));
        return std::string(text);
    };
    const char* with = second_client ? ", a second client holding the sink at 1 ms" : "";
    std::printf("\n%s%s, sink at %.0f Hz; recorder: 10 ms fragments, %d overflows, %d holes; "
                "its clock's largest step from one second to the next %.2f ms (%d look-ups "
                "straddled a step)\n",
                name, with, rate, pulse.overflows(), pulse.holes(), clock_step, clock_ambiguous);
    std::printf("  the server's account (%s answer), delivered - heard per marker, before the "
                "clicks: %s\n"
                "                                                         after: %s\n"
                "    residuals from their median: %s\n",
                pipewire ? "freshest" : "median", range(before.ms).c_str(), range(after.ms).c_str(),
                residuals(account).c_str());
    std::printf("  prompt markers, delivered - written: %s; found %zu of %d written\n",
                range(prompt).c_str(), prompt.size(), before.prompt_written + after.prompt_written);
    if (on_grid)
        std::printf("    all %zu land on a grid of %ld frames (%.2f ms): the sink's quantum\n",
                    landed.size(), quantum, quantum_ms);
    else
        std::printf("    on no grid (the largest common step is %ld frames)\n", quantum);
    std::printf("  sink's latency: %.1f ms configured with a marker playing, %.1f ms with a "
                "chord (median)\n",
                before.sink_configured_ms, sink_during);
    std::printf("  lead (heard - delivered): the account's %+.2f ms; the sink's configured "
                "%+.2f ms;\n    no sooner than written: >= %+.2f ms",
                account_lead, sink_during, causal_lead);
    if (on_grid)
        std::printf("; within a quantum of written: <= %+.2f ms;\n    the account plus one "
                    "quantum: %+.2f ms",
                    grid_lead, account_lead + quantum_ms);
    // The check: the estimate the lead is taken from (the grid's bound, or
    // the server's account) against the causal bound, which it must not
    // fall below by more than the recording's clock is sure of (its largest
    // step from one second to the next, and 0.05 ms at least): both bounds
    // rest on that clock.
    const double checked = on_grid ? grid_lead : account_lead;
    const double tolerance = std::max(0.05, clock_step);
    std::printf("\n  lead used: %+.2f ms (%s);\n  the check, %s at least the causal bound "
                "within the clock's %.2f ms: %s by %+.2f ms\n",
                lead,
                on_grid ? "the grid's upper bound" : "the latest of account, configured and causal",
                on_grid ? "the grid's bound" : "the account", tolerance,
                checked >= causal_lead - tolerance ? "holds" : "FAILS", checked - causal_lead);
    std::vector<double> server_part;
    for (double d : prompt)
        server_part.push_back(d + lead);
    std::printf("  the server's part: a prompt marker heard after it was written: %s\n",
                range(server_part).c_str());
    std::printf("  X button release round trip: %s\n", range(round_trips).c_str());
    std::printf("  from the X click to the chord's first audible sample, %d clicks from a corked "
                "stream:\n",
                click_count);
    std::printf("    as delivered to the recorder: %s\n", range(delivered).c_str());
    std::printf("    heard (delivered %+.2f ms):    %s\n", lead, range(judged).c_str());
    if (on_grid) {
        std::printf("    the program's lead-in, its first frame to its first audible sample:   "
                    "%s\n",
                    range(lead_in).c_str());
        std::printf("    the cycle that took it began (the program wrote within a quantum "
                    "before): %s\n",
                    range(taken).c_str());
    }
    std::printf("    the server told of the program's stream changing (its uncork): %s\n",
                range(uncorked).c_str());
    std::printf("    slowest:");
    for (std::size_t i = 0; i < std::min<std::size_t>(3, slowest.size()); ++i)
        std::printf(" %.2f ms (X round trip %.2f ms)", slowest[i].first,
                    round_trips[slowest[i].second]);
    std::printf("\n");
    std::printf("  clicks with no chord within 0.5 s: %d; idle not reached: %d; heard before "
                "the click by the lowest lead (%+.2f ms): %d\n",
                silent_clicks, missed_idle, lowest, early);
    // Where the clock's check fails, the heard moment lies between the two
    // bounds: the slowest click is judged by the later of them.
    const bool clock_holds = !on_grid || grid_lead >= causal_lead - tolerance;
    const double slowest_heard =
        judged.empty() ? 0.0
                       : maximum(delivered) + (clock_holds ? lead : std::max(lead, causal_lead));
    const bool within = !judged.empty() && maximum(judged) <= 12.0 && slowest_heard <= 12.0 &&
                        silent_clicks == 0 && early == 0;
    const char* verdict = !within ? "MISSED" : clock_holds ? "met" : "met, clock unchecked";
    std::printf("  target: every click heard within 12 ms: %s", verdict);
    if (!clock_holds)
        std::printf(" (the slowest by the later bound: %.2f ms)", slowest_heard);
    std::printf("\n");
    char row[200];
    std::snprintf(row, sizeof row,
                  "%-10s  %-13s  %6.2f  %6.2f  %9.2f  %9.2f  %+6.2f  %+7.2f  %3zu  %s", name,
                  second_client ? "second client" : "alone", median(judged), maximum(judged),
                  median(delivered), maximum(delivered), lead, causal_lead, judged.size(), verdict);
    std::printf("RESULT %s\n", row);
    table.emplace_back(row);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_click PROGRAM [pulseaudio|pipewire ...] [--clicks N] "
                             "[--markers N] [--second-client | --both]\n");
        return 2;
    }
    std::vector<ServerKind> kinds;
    bool both = false; // --both: each server alone, then with the second client
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "pulseaudio")
            kinds.push_back(ServerKind::pulseaudio);
        else if (a == "pipewire")
            kinds.push_back(ServerKind::pipewire);
        else if (a == "--clicks" && i + 1 < argc)
            click_count = std::atoi(argv[++i]);
        else if (a == "--markers" && i + 1 < argc)
            marker_count = std::atoi(argv[++i]);
        else if (a == "--second-client")
            second_client = true;
        else if (a == "--both")
            both = true;
    }
    if (kinds.empty())
        kinds = {ServerKind::pulseaudio, ServerKind::pipewire};
    const QString program = QString::fromLocal8Bit(argv[1]);
    for (ServerKind kind : kinds) {
        if (both)
            second_client = false;
        run(program, kind);
        if (both) {
            second_client = true;
            run(program, kind);
        }
    }
    std::printf("\nfrom the X click to the chord heard, ms (lead: heard - delivered; causal: its "
                "bound)\n%-10s  %-13s  %6s  %6s  %9s  %9s  %6s  %7s  %3s  %s\n",
                "server", "condition", "median", "max", "deliv.med", "deliv.max", "lead", "causal",
                "n", "12 ms");
    for (const std::string& row : table)
        std::printf("%s\n", row.c_str());
    return 0;
}
