// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

// The live output against a scripted sound server: the server's requests, its
// read position, its timing answers, a stall and a death are the test's to
// give, on the test's own thread, and the worker's decisions are taken one
// step at a time. So the switch's position in the server's buffer, the
// replay under it, corking, dropping and remaking the stream and the ALSA
// fallback are judged exactly; the real servers are tested in
// test_sound_pulse. One case runs the worker and an audio thread of the
// server's as the program does, for ThreadSanitizer.

#include "sound/chord_renderer.h"
#include "sound/command_queue.h"
#include "sound/command_sender.h"
#include "sound/live_output.h"
#include "support/sound_server.h"
#include "support/sound_support.h"

#include <QTest>

#include <atomic>
#include <cmath>
#include <deque>
#include <mutex>
#include <thread>

using namespace sound_test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Outcome = sound::ServerLink::Outcome;

namespace {

constexpr float loud = 0.01f;

// A sound server with one stream at a time, whose every move the test makes.
// Alone on its sink it reads a block (the stream's request size) whenever
// the sink has played what it holds, and then asks for what is missing; a
// test can make it read in smaller steps instead, as it does when another
// program holds the sink at a lower latency.
class ScriptedServer {
public:
    // What the next connection is answered.
    Outcome answer = Outcome::ready;
    double rate = sound_test::rate;
    // What its answers say the sink holds: this much, or (alone on the sink)
    // what is left to play of the block it read last.
    std::chrono::microseconds sink{5000};
    bool sink_counts_down = false;
    // It reads a cycle of its graph at a time, as PipeWire does.
    bool reads_in_cycles = false;
    // Keeps time with the steady clock instead of the script's.
    bool real_time = false;

    struct Write {
        std::int64_t at;    // frame index in the stream
        int count;          // frames
        std::int64_t read;  // what the server had read when it came
        std::int64_t ahead; // what it had been written before it
    };

    // The current stream, if one is made.
    struct Stream {
        sound::ServerEvents* events = nullptr;
        sound::PulseBuffer buffer;
        bool corked = true;
        int flushes = 0;
        std::vector<float> data; // left channel, by frame index
        std::int64_t write_index = 0, read_index = 0;
        std::int64_t answered_read = 0; // the read index as of the last answer
        bool timing_valid = false;
        // After a flush the server plays nothing until it holds its target.
        bool started = false;
        std::deque<bool> questions; // switching or not
        Clock::time_point last_read{};
        int last_read_frames = 0;
        std::vector<Write> writes;
        std::int64_t late_frames = 0; // written over what was already read
    };

    Clock::time_point now() const
    {
        return real_time ? Clock::now() : Clock::time_point(Clock::duration(now_.load()));
    }
    void advance(Clock::duration d) { now_ += d.count(); }

    std::mutex mutex;
    Stream* stream = nullptr;
    int made = 0, gone = 0;
    int overwrites_made = 0; // on every stream
    // What the listener heard, frame by frame, and how often the server ran dry.
    std::vector<float> heard;
    int underflows = 0;

    std::unique_ptr<sound::ServerLink> link();

    // The server asks for `frames` frames.
    void request(int frames)
    {
        std::lock_guard lock(mutex);
        if (stream && !stream->corked)
            stream->events->on_request(frames);
    }
    // Asks for what the stream lacks of its target, as the server does once
    // it lacks a request's worth.
    void request_missing()
    {
        int missing = 0;
        {
            std::lock_guard lock(mutex);
            if (!stream)
                return;
            missing =
                int(stream->buffer.target_frames - (stream->write_index - stream->read_index));
            if (missing < stream->buffer.request_frames)
                return;
        }
        request(missing);
    }
    // The sink plays `frames` frames of what the stream holds, in their time.
    void read(int frames)
    {
        advance(std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(frames / rate)));
        std::lock_guard lock(mutex);
        if (!stream || stream->corked)
            return;
        if (!stream->started &&
            stream->write_index - stream->read_index < stream->buffer.target_frames)
            return;
        stream->started = true;
        stream->last_read = now();
        stream->last_read_frames = frames;
        bool dry = false;
        for (int i = 0; i < frames; ++i, ++stream->read_index) {
            if (stream->read_index >= stream->write_index) {
                dry = true;
                heard.push_back(0.0f);
            } else {
                heard.push_back(stream->data[std::size_t(stream->read_index)]);
            }
        }
        if (dry) {
            ++underflows;
            stream->events->on_underflow();
        }
    }
    // One block as the server alone on the sink reads it: played, then asked for.
    void serve_block()
    {
        read(block());
        request_missing();
    }
    int block()
    {
        std::lock_guard lock(mutex);
        return stream ? stream->buffer.request_frames : 256;
    }
    // Answers every question asked so far.
    void answer_questions()
    {
        std::lock_guard lock(mutex);
        while (stream && !stream->questions.empty()) {
            const bool switching = stream->questions.front();
            stream->questions.pop_front();
            stream->answered_read = stream->read_index;
            stream->timing_valid = true;
            stream->events->on_timing(switching, true);
        }
    }
    void fail_questions()
    {
        std::lock_guard lock(mutex);
        while (stream && !stream->questions.empty()) {
            const bool switching = stream->questions.front();
            stream->questions.pop_front();
            stream->events->on_timing(switching, false);
        }
    }
    bool switch_question_waits()
    {
        std::lock_guard lock(mutex);
        return stream && std::count(stream->questions.begin(), stream->questions.end(), true) > 0;
    }
    void die()
    {
        std::lock_guard lock(mutex);
        if (stream)
            stream->events->on_broken();
    }
    // The overwrites: writes that went back over what was written before.
    std::vector<Write> overwrites()
    {
        std::lock_guard lock(mutex);
        std::vector<Write> out;
        if (stream)
            for (const Write& w : stream->writes)
                if (w.at < w.ahead)
                    out.push_back(w);
        return out;
    }
    template <class F> auto with_stream(F f)
    {
        std::lock_guard lock(mutex);
        return f(*stream);
    }

private:
    std::atomic<Clock::rep> now_{Clock::duration(1h).count()};
};

class ScriptedLink final : public sound::ServerLink {
public:
    explicit ScriptedLink(ScriptedServer& server) : server_(server) {}
    ~ScriptedLink() override { close(); }
    void close() override
    {
        std::lock_guard lock(server_.mutex);
        if (server_.stream == &stream_) {
            server_.stream = nullptr;
            ++server_.gone;
        }
    }
    Outcome connect(Clock::time_point, const std::function<bool()>&, double& rate) override
    {
        rate = server_.rate;
        return server_.answer;
    }
    Outcome make_stream(double, const sound::PulseBuffer& buffer, sound::ServerEvents& events,
                        Clock::time_point, const std::function<bool()>&) override
    {
        std::lock_guard lock(server_.mutex);
        stream_.events = &events;
        stream_.buffer = buffer;
        server_.stream = &stream_;
        ++server_.made;
        return Outcome::ready;
    }
    void lock() override { server_.mutex.lock(); }
    void unlock() override { server_.mutex.unlock(); }
    void flush() override
    {
        ++stream_.flushes;
        stream_.started = false;
        stream_.write_index = stream_.read_index;
        stream_.timing_valid = false;
    }
    void cork(bool corked) override { stream_.corked = corked; }
    bool write(const float* frames, int count, std::int64_t offset) override
    {
        const std::int64_t at = stream_.write_index + offset;
        stream_.writes.push_back({at, count, stream_.read_index, stream_.write_index});
        if (offset < 0)
            ++server_.overwrites_made;
        if (stream_.data.size() < std::size_t(at + count))
            stream_.data.resize(std::size_t(at + count));
        for (int i = 0; i < count; ++i) {
            if (at + i < stream_.read_index)
                ++stream_.late_frames;
            stream_.data[std::size_t(at + i)] = frames[2 * i];
        }
        stream_.write_index = at + count;
        return true;
    }
    bool ask_timing(bool switching) override
    {
        stream_.questions.push_back(switching);
        return true;
    }
    std::optional<sound::ServerTiming> timing() const override
    {
        if (!stream_.timing_valid)
            return std::nullopt;
        auto sink = server_.sink;
        if (server_.sink_counts_down) {
            const auto played = server_.now() - stream_.last_read;
            const auto block = std::chrono::duration_cast<Clock::duration>(
                std::chrono::duration<double>(stream_.last_read_frames / server_.rate));
            sink = std::chrono::duration_cast<std::chrono::microseconds>(
                std::max(Clock::duration(0), block - played));
        }
        return sound::ServerTiming{stream_.write_index, stream_.answered_read, sink,
                                   server_.reads_in_cycles};
    }

private:
    ScriptedServer& server_;
    ScriptedServer::Stream stream_;
};

std::unique_ptr<sound::ServerLink> ScriptedServer::link()
{
    return std::make_unique<ScriptedLink>(*this);
}

// A device that renders only when the test plays a period.
struct ScriptedDevice {
    sound::DeviceEvents* events = nullptr;
    int opened = 0;
    struct Open final : sound::FallbackDevice {
        explicit Open(ScriptedDevice& d) : device(d) {}
        ~Open() override { device.events = nullptr; }
        ScriptedDevice& device;
    };
    std::vector<float> heard;
    void period(int frames)
    {
        std::vector<float> left(std::size_t(frames), 0.0f), right(left.size(), 0.0f);
        if (events)
            events->on_period(left.data(), right.data(), frames);
        heard.insert(heard.end(), left.begin(), left.end());
    }
};

// The worker's side with every part scripted.
struct Rig {
    ScriptedServer server;
    ScriptedDevice device;
    sound::CommandQueue queue;
    sound::ChordRenderer renderer{queue};
    sound::CommandSender sender{queue};
    sound::OutputStatus status;
    sound::OutputOptions options;
    std::unique_ptr<sound::LiveOutput> output;

    explicit Rig(Outcome answer = Outcome::ready, bool real_time = false)
    {
        server.answer = answer;
        server.real_time = real_time;
        queue.set_state(renderer.ready() ? sound::EngineState::ready : sound::EngineState::failed);
        options.idle_quiet = 0ms;
        options.stalled = 300ms;
        sound::OutputParts parts;
        parts.server = [this] { return server.link(); };
        parts.device = [this](double, int, sound::DeviceEvents& events) {
            device.events = &events;
            ++device.opened;
            return std::make_unique<ScriptedDevice::Open>(device);
        };
        if (!real_time)
            parts.clock = [this] { return server.now(); };
        output = std::make_unique<sound::LiveOutput>(queue, renderer, options, status, parts);
    }
    void chord(const char* name)
    {
        sender.send("close akk");
        sender.send(open_command(chord_path(name)));
        sender.send("play akk");
    }
    // A chord played from silence and heard for 20 blocks, every question
    // answered: the stream as a switch finds it.
    void sounding(const char* name)
    {
        output->start();
        chord(name);
        output->step();
        server.request_missing();
        for (int i = 0; i < 20; ++i)
            server.serve_block();
        server.answer_questions();
    }
    std::size_t heard_frames() const { return server.heard.size(); }
};

} // namespace

class TestSoundOutput : public QObject {
    Q_OBJECT

private slots:
    void a_chord_from_silence_is_rendered_by_the_first_request_and_corked_after()
    {
        Rig rig;
        QVERIFY(rig.renderer.ready());
        rig.output->start();
        QCOMPARE(rig.server.made, 1);
        QVERIFY(rig.server.with_stream([](auto& s) { return s.corked; }));

        rig.chord("e");
        rig.output->step();
        // Flushed and uncorked, and nothing rendered before the server asks.
        QVERIFY(rig.server.with_stream([](auto& s) { return !s.corked && s.flushes == 1; }));
        QCOMPARE(rig.server.with_stream([](auto& s) { return s.write_index; }), std::int64_t(0));
        QVERIFY(rig.status.running);

        rig.server.request_missing();
        for (int i = 0; i < 4; ++i)
            rig.server.serve_block();
        // Heard within 10 ms of the first read.
        const long onset = first_above(rig.server.heard, loud);
        QVERIFY2(onset >= 0 && onset < rate / 100, qPrintable(QString::number(onset)));

        // Served until it has died away; then the worker corks.
        for (int i = 0; i < 10 * rate / 256 && rig.status.running; ++i) {
            rig.server.serve_block();
            rig.output->step();
        }
        QVERIFY(!rig.status.running);
        QVERIFY(rig.server.with_stream([](auto& s) { return s.corked; }));
        QCOMPARE(rig.server.underflows, 0);
    }

    // Where the overwrite of a switch lands: never on what the server will
    // have read when it arrives (a jump back in the waveform, a click), and
    // no later than the server reads in one step (the new chord waits, and
    // the old one sounds a block longer).
    void a_switch_overwrites_from_where_the_server_will_be_data()
    {
        QTest::addColumn<int>("step_frames"); // how the server reads: 0, a block at a time
        QTest::addColumn<int>("sink_us");     // what its answers say the sink holds; -1:
                                              // what is left of the block it read last
        QTest::addColumn<bool>("cycles");     // it reads in cycles (PipeWire)
        QTest::addColumn<bool>("requested");  // it has asked for its last block before the switch
        QTest::addColumn<int>("late_us");     // that request came so long after its read
        QTest::addColumn<int>("asked_after_us"); // the switch, after the last read
        QTest::addColumn<int>("answered_in_us"); // the answer's round trip
        // A block is 5.8 ms; the next read is due 5.0 ms after the answer, or
        // 0.2 ms, far either way from what an overwrite takes to arrive.
        QTest::newRow("PulseAudio alone, the next read far")
            << 0 << -1 << false << true << 0 << 500 << 300;
        QTest::newRow("PulseAudio alone, the next read within the arrival")
            << 0 << -1 << false << true << 0 << 5300 << 300;
        QTest::newRow("PulseAudio alone, a block read before its request came")
            << 0 << -1 << false << false << 0 << 200 << 300;
        QTest::newRow("another client at 1 ms") << 44 << 1000 << false << true << 0 << 300 << 300;
        QTest::newRow("another client at 1 ms, a slow answer")
            << 44 << 1000 << false << true << 0 << 300 << 3000;
        QTest::newRow("PipeWire, the next cycle far") << 0 << 0 << true << true << 0 << 500 << 300;
        QTest::newRow("PipeWire, the next cycle within the arrival")
            << 0 << 0 << true << true << 0 << 5300 << 300;
        QTest::newRow("PipeWire, a cycle read before its request came")
            << 0 << 0 << true << false << 0 << 200 << 300;
        QTest::newRow("PipeWire, its last request 1.5 ms late")
            << 0 << 0 << true << true << 1500 << 4700 << 300;
    }

    void a_switch_overwrites_from_where_the_server_will_be()
    {
        QFETCH(int, step_frames);
        QFETCH(int, sink_us);
        QFETCH(bool, cycles);
        QFETCH(bool, requested);
        QFETCH(int, late_us);
        QFETCH(int, asked_after_us);
        QFETCH(int, answered_in_us);
        Rig rig;
        rig.server.sink = std::chrono::microseconds(std::max(0, sink_us));
        rig.server.sink_counts_down = sink_us < 0;
        rig.server.reads_in_cycles = cycles;
        rig.output->start();
        rig.chord("e");
        rig.output->step();
        rig.server.request_missing();
        // Half a second of the first chord, read as the server reads it.
        const int block = rig.server.block();
        auto read_on = [&](int frames) {
            if (step_frames == 0) {
                rig.server.serve_block();
                return;
            }
            for (int done = 0; done < frames; done += step_frames) {
                rig.server.read(step_frames);
                rig.server.request_missing();
            }
        };
        for (int i = 0; i < rate / 2 / block; ++i) {
            read_on(block);
            rig.server.answer_questions();
        }
        if (!requested) { // its request is still on its way at the switch
            rig.server.read(block);
        } else if (late_us > 0) { // on a busy machine
            rig.server.read(block);
            rig.server.advance(std::chrono::microseconds(late_us));
            rig.server.request_missing();
            rig.server.answer_questions();
        }
        const std::size_t before_switch = rig.heard_frames();

        rig.server.advance(std::chrono::microseconds(asked_after_us - late_us));
        rig.chord("c");
        rig.output->step();
        QVERIFY(rig.server.switch_question_waits());
        rig.server.advance(std::chrono::microseconds(answered_in_us));
        const std::int64_t read_at_answer =
            rig.server.with_stream([](auto& s) { return s.read_index; });
        const std::vector<float> old = rig.server.with_stream([](auto& s) { return s.data; });
        rig.server.answer_questions();
        const auto overwrites = rig.server.overwrites();
        QCOMPARE(int(overwrites.size()), 1);
        const auto& cut = overwrites.front();
        QCOMPARE(cut.read, read_at_answer);

        // What the server reads before the overwrite arrives (within 1 ms of
        // the answer): alone or in cycles, the next block if it falls due by
        // then; else the steps played meanwhile.
        constexpr double arrival_us = 1000;
        const double us_per_frame = 1e6 / rate;
        std::int64_t read_by_arrival = read_at_answer;
        if (step_frames == 0) {
            const double next_read_us = block * us_per_frame - asked_after_us - answered_in_us;
            if (next_read_us <= arrival_us)
                read_by_arrival += block;
        } else {
            read_by_arrival +=
                std::int64_t(std::ceil(arrival_us / us_per_frame / step_frames)) * step_frames;
        }
        // The answer's read index may be as old as the question: what is
        // played during its round trip is allowed on top of a step or two.
        const std::int64_t slack =
            step_frames == 0
                ? 0
                : std::int64_t(std::ceil(answered_in_us / us_per_frame)) + 2 * step_frames;
        QVERIFY2(cut.at >= read_by_arrival && cut.at <= read_by_arrival + slack,
                 qPrintable(QStringLiteral("overwrite at %1, the server reads to %2 by then")
                                .arg(cut.at)
                                .arg(read_by_arrival)));
        QCOMPARE(cut.at + cut.count, cut.ahead); // up to what was written

        // Heard: the old chord goes on as it was into its fade (the replay
        // gives the frames it overwrites again), and the new one is heard
        // within 10 ms of the cut.
        for (int i = 0; i < 40; ++i)
            read_on(block);
        const auto& heard = rig.server.heard;
        const auto at = std::size_t(cut.at);
        const float level = peak(old, at - 64, at);
        for (std::size_t i = 0; i < 2; ++i)
            QVERIFY2(std::abs(heard[at + i] - old[at + i]) <= 0.05f * level,
                     qPrintable(QStringLiteral("frame %1 of the cut: %2, before %3")
                                    .arg(i)
                                    .arg(heard[at + i])
                                    .arg(old[at + i])));
        QVERIFY(first_above(heard, loud, before_switch) >= 0);
        QCOMPARE(rig.server.underflows, 0);
        QCOMPARE(rig.server.with_stream([](auto& s) { return s.late_frames; }), std::int64_t(0));
    }

    // The switch's cut, as the real-server tests and bench_sound find it in a
    // recording: where the old chord's fade runs out, whether silence or the
    // next chord follows, and a jump in the waveform before it is a click.
    void the_cut_is_found_where_the_fade_runs_out_data()
    {
        QTest::addColumn<int>("gap");     // silent samples after the fade
        QTest::addColumn<int>("jump_at"); // a jump so many samples before the fade, or -1
        QTest::addColumn<bool>("click");
        QTest::newRow("the next chord at once") << 0 << -1 << false;
        QTest::newRow("silence between") << 100 << -1 << false;
        QTest::newRow("a jump before the fade") << 0 << 60 << true;
    }
    void the_cut_is_found_where_the_fade_runs_out()
    {
        QFETCH(int, gap);
        QFETCH(int, jump_at);
        QFETCH(bool, click);
        constexpr int rate = 44100, fade = rate / 200, switch_at = rate / 2;
        // Six strings a fifth or so apart, each with its first four partials.
        auto chord = [](double t, double f) {
            double x = 0;
            for (const double string : {1.0, 1.5, 2.0, 2.52, 3.0, 4.0})
                for (int k = 1; k <= 4; ++k)
                    x += 700.0 / k * std::sin(2 * M_PI * f * string * k * t + string * k);
            return x;
        };
        std::vector<int> heard;
        for (int i = 0; i < rate; ++i) {
            const double t = double(i) / rate;
            // The old chord, jumping 3.1 ms on at `jump_at`.
            const double old_t = jump_at >= 0 && i >= switch_at - jump_at ? t + 0.0031 : t;
            const double old_gain = std::clamp(double(switch_at + fade - i) / fade, 0.0, 1.0);
            const int next_from = switch_at + fade + gap;
            // The next chord rises from nothing over 2 ms, as a pluck does.
            const double next_gain = std::clamp(double(i - next_from) / (rate / 500), 0.0, 1.0);
            heard.push_back(int(old_gain * chord(old_t, 82.4) +
                                next_gain * chord(t - double(next_from) / rate, 110.0)));
        }
        const sound_test::Cut cut = sound_test::find_cut(heard, switch_at - rate / 100);
        QVERIFY(cut.quiet_from >= 0);
        // Within the fade's last half or just after it.
        QVERIFY2(cut.quiet_from > switch_at + fade / 2 && cut.quiet_from < switch_at + fade + 32,
                 qPrintable(QString::number(cut.quiet_from - (switch_at + fade))));
        QVERIFY(cut.step_ratio > 0);
        QCOMPARE(cut.step_ratio > 1.0, click);
    }

    // Several chords before the server answers make one overwrite with the
    // last; an answer that fails leaves the chord to the next request.
    void switches_the_server_answers_late_or_not_at_all()
    {
        Rig rig;
        rig.sounding("e");
        rig.chord("c");
        rig.output->step();
        rig.chord("g");
        rig.output->step();
        rig.server.answer_questions();
        QCOMPARE(int(rig.server.overwrites().size()), 1);
        QVERIFY(!rig.queue.waiting()); // both chords taken

        rig.chord("am");
        rig.output->step();
        const auto written = rig.server.with_stream([](auto& s) { return s.writes.size(); });
        rig.server.fail_questions();
        QCOMPARE(rig.server.with_stream([](auto& s) { return s.writes.size(); }), written);
        QVERIFY(rig.queue.waiting()); // not taken by the failed answer's render...
        rig.server.serve_block();
        QVERIFY(!rig.queue.waiting()); // ...but by the next request
        QCOMPARE(int(rig.server.overwrites().size()), 1);
    }

    // A server that dies or stops asking: the stream is dropped, and a chord
    // asked for meanwhile is played on a new stream, not left waiting for
    // the next one.
    void a_dead_or_stalled_stream_is_remade_for_the_chord_that_waits_data()
    {
        QTest::addColumn<bool>("dies");
        QTest::newRow("death") << true;
        QTest::newRow("stall") << false;
    }

    void a_dead_or_stalled_stream_is_remade_for_the_chord_that_waits()
    {
        QFETCH(bool, dies);
        Rig rig;
        rig.sounding("e");

        // The next chord's question is never answered.
        rig.chord("c");
        rig.output->step();
        QVERIFY(rig.server.switch_question_waits());
        if (dies)
            rig.server.die();
        else
            rig.server.advance(rig.options.stalled + 1ms);
        rig.output->step(); // dropped
        rig.output->step(); // made again, for the chord that waits
        QCOMPARE(rig.server.gone, 1);
        QCOMPARE(rig.server.made, 2);
        QVERIFY2(rig.server.with_stream([](auto& s) { return !s.corked; }),
                 "the chord that waits is not played on the new stream");
        const std::size_t from = rig.heard_frames();
        rig.server.request_missing();
        for (int i = 0; i < 8; ++i)
            rig.server.serve_block();
        QVERIFY(first_above(rig.server.heard, loud, from) >= 0);
        QVERIFY(!rig.queue.waiting());
    }

    // ALSA only when there is no server at all: a server that does not
    // answer may be what ALSA's default device goes through.
    void the_fallback_device_only_without_a_server_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("fallback");
        QTest::newRow("no server") << int(Outcome::no_server) << true;
        QTest::newRow("no answer") << int(Outcome::no_answer) << false;
    }

    void the_fallback_device_only_without_a_server()
    {
        QFETCH(int, answer);
        QFETCH(bool, fallback);
        Rig rig{Outcome(answer)};
        rig.output->start();
        QCOMPARE(rig.server.made, 0);
        rig.chord("e");
        rig.output->step();
        QCOMPARE(rig.device.opened, fallback ? 1 : 0);
        if (!fallback) {
            QVERIFY(!rig.status.connected);
            return;
        }
        for (int i = 0; i < 8; ++i)
            rig.device.period(1024);
        QVERIFY(first_above(rig.device.heard, loud) >= 0);
        // Closed once the chord has died away, opened again by the next.
        for (int i = 0; i < 10 * rate / 1024 && rig.device.events; ++i) {
            rig.device.period(1024);
            rig.server.advance(23ms);
            rig.output->step();
        }
        QVERIFY(!rig.device.events);
        rig.chord("c");
        rig.output->step();
        QCOMPARE(rig.device.opened, 2);
        // A device that stops asking is closed.
        rig.device.period(1024);
        rig.server.advance(rig.options.stalled + 1ms);
        rig.output->step();
        QVERIFY(!rig.device.events);
        QVERIFY(!rig.status.connected);
    }

    // The worker on a thread of its own and the server's audio thread
    // reading in real time, as in the program, for ThreadSanitizer: every
    // switch is one overwrite, and nothing runs dry.
    void switches_with_the_worker_and_the_audio_thread_running()
    {
        Rig rig(Outcome::ready, true);
        std::atomic<bool> serving{true};
        std::thread worker([&] { rig.output->run(); });
        std::thread audio([&] {
            const int block = 256;
            auto next = Clock::now();
            while (serving) {
                next += std::chrono::microseconds(int(1e6 * block / rate));
                std::this_thread::sleep_until(next);
                rig.server.answer_questions();
                rig.server.read(block);
                rig.server.request_missing();
            }
        });
        const int switches = 12;
        const char* const chords[] = {"e", "c", "g", "am", "d", "em"};
        rig.chord("e");
        std::this_thread::sleep_for(200ms);
        for (int i = 0; i < switches; ++i) {
            rig.chord(chords[(i + 1) % 6]);
            std::this_thread::sleep_for(std::chrono::milliseconds(60 + 7 * i));
        }
        rig.queue.request_stop();
        worker.join();
        serving = false;
        audio.join();
        QCOMPARE(rig.server.gone, 1);
        QCOMPARE(rig.server.overwrites_made, switches);
        QCOMPARE(rig.server.underflows, 0);
        QCOMPARE(rig.status.underflows.load(), 0L);
        QVERIFY(!rig.queue.waiting());
    }
};

QTEST_GUILESS_MAIN(TestSoundOutput)
#include "test_sound_output.moc"
