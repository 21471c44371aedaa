// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

// The capture against a sound server of the test's own (PulseAudio, or
// PipeWire with SOZ_SOUND_SERVER=pipewire) whose microphone is a null sink's
// monitor: a tone played into the sink comes back whole and at its level,
// the server's sources and their changes are told, and a source that goes, a
// server that dies or freezes, and a server with no source at all each end in
// their own state without holding up the caller or the close.

#include "hearing/capture_stream.h"
#include "support/sound_server.h"

#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <condition_variable>
#include <functional>
#include <numbers>

using hearing::CaptureOptions;
using hearing::CaptureState;
using hearing::CaptureStream;
using namespace sound_test;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int rate = 48000;

long milliseconds_since(Clock::time_point start)
{
    return long(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

const char* state_name(CaptureState state)
{
    static const char* const names[] = {"closed",    "connecting", "listening",   "no_server",
                                        "no_answer", "no_source",  "source_gone", "server_gone"};
    return names[int(state)];
}

// What the capture told and gave, kept in room made beforehand: the frames
// arrive on libpulse's thread, which must not allocate.
class Listener {
public:
    Listener() : samples_(std::size_t(rate) * 20), arrivals_(20000) {}

    CaptureOptions options(std::string source = {})
    {
        CaptureOptions o;
        o.source = std::move(source);
        o.rate = rate;
        o.on_frames = [this](const float* frames, std::size_t count) {
            const std::size_t at = heard_.load();
            const std::size_t n = std::min(count, samples_.size() - at);
            std::copy(frames, frames + n, samples_.begin() + long(at));
            heard_.store(at + n);
            const std::size_t call = calls_.load();
            if (call < arrivals_.size())
                arrivals_[call] = Clock::now();
            calls_.store(call + 1);
        };
        o.on_state = [this](CaptureState state) {
            if (also_on_state)
                also_on_state(state);
            std::lock_guard lock(mutex_);
            states_.push_back(state);
            changed_.notify_all();
        };
        o.on_sources = [this] {
            std::lock_guard lock(mutex_);
            ++source_changes_;
            changed_.notify_all();
        };
        return o;
    }

    // Whether `state` was told at or after event number `from`, waiting up to ms.
    bool wait_for(CaptureState state, int ms, std::size_t from = 0)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] {
            return std::find(states_.begin() + long(std::min(from, states_.size())), states_.end(),
                             state) != states_.end();
        });
    }

    bool wait_for_sources(const std::function<bool()>& condition, int ms)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(ms), condition);
    }

    std::size_t events() const
    {
        std::lock_guard lock(mutex_);
        return states_.size();
    }

    QString told() const
    {
        std::lock_guard lock(mutex_);
        QStringList names;
        for (CaptureState s : states_)
            names << QString::fromLatin1(state_name(s));
        return names.join(QStringLiteral(", "));
    }

    int source_changes() const
    {
        std::lock_guard lock(mutex_);
        return source_changes_;
    }

    // What the test does on libpulse's thread when a state is told.
    std::function<void(CaptureState)> also_on_state;

    std::size_t heard() const { return heard_.load(); }
    // Only after the capture has closed, or of what was heard before `heard()`.
    const std::vector<float>& samples() const { return samples_; }

    // The longest wait between two deliveries.
    Clock::duration longest_gap() const
    {
        Clock::duration longest{};
        const std::size_t calls = std::min(calls_.load(), arrivals_.size());
        for (std::size_t i = 1; i < calls; ++i)
            longest = std::max(longest, arrivals_[i] - arrivals_[i - 1]);
        return longest;
    }

private:
    std::vector<float> samples_;
    std::atomic<std::size_t> heard_{0};
    std::vector<Clock::time_point> arrivals_;
    std::atomic<std::size_t> calls_{0};
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<CaptureState> states_;
    int source_changes_ = 0;
};

bool has_source(const CaptureStream& capture, const std::string& name)
{
    const auto list = capture.sources();
    return std::any_of(list.begin(), list.end(),
                       [&](const hearing::CaptureSource& s) { return s.name == name; });
}

// Our connections as the server counts its clients.
int our_clients(const PulseServer& server)
{
    int count = 0;
    for (const QString& line : server.pactl_lines({"list", "clients"}).value_or(QStringList{}))
        if (line.contains(QStringLiteral("application.name = \"Созвучник\"")))
            ++count;
    return count;
}

// The time close() took.
long close_ms(CaptureStream& capture)
{
    const auto start = Clock::now();
    capture.close();
    return milliseconds_since(start);
}

QString write_tone(const QString& path, double amplitude, double frequency, double seconds)
{
    std::vector<float> tone(std::size_t(seconds * rate));
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = float(amplitude * std::sin(2 * std::numbers::pi * frequency * double(i) / rate));
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(reinterpret_cast<const char*>(tone.data()), qint64(tone.size() * sizeof(float)));
    return path;
}

} // namespace

class TestCaptureStream : public QObject {
    Q_OBJECT

    QTemporaryDir temp_;
    std::unique_ptr<PulseServer> server_;

    // A fresh server for each test whose default source is the null sink's
    // monitor: the virtual microphone.
    bool start_server()
    {
        server_ = std::make_unique<PulseServer>(temp_.path() + "/server");
        if (!server_->start())
            return false;
        server_->point_clients_here();
        return server_->pactl({"set-default-source", "null.monitor"});
    }

    bool has_source_at_server(const QString& name) const
    {
        for (const QString& line :
             server_->pactl_lines({"list", "short", "sources"}).value_or(QStringList{}))
            if (line.section('\t', 1, 1) == name)
                return true;
        return false;
    }

    bool load_sink(const QString& name, const QStringList& more = {})
    {
        if (!server_->pactl(QStringList{"load-module", "module-null-sink", "sink_name=" + name} +
                            more))
            return false;
        for (int i = 0; i < 100; ++i) {
            if (has_source_at_server(name + ".monitor"))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // Unloads the null sink of that name (by the module's argument), and
    // waits until its monitor has left the server's list.
    bool unload_sink(const QString& name)
    {
        bool unloaded = false;
        for (const QString& line :
             server_->pactl_lines({"list", "short", "modules"}).value_or(QStringList{})) {
            const QStringList fields = line.split('\t');
            if (fields.size() >= 3 && fields[1] == QStringLiteral("module-null-sink") &&
                fields[2].contains("sink_name=" + name))
                unloaded = server_->pactl({"unload-module", fields[0]});
        }
        for (int i = 0; unloaded && i < 100; ++i) {
            if (!has_source_at_server(name + ".monitor"))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

private slots:
    void initTestCase()
    {
        if (!have_pulseaudio())
            QSKIP("no sound server to test with");
        qInfo("sound server: %s", server_name(server_kind_from_environment()));
    }

    void cleanup() { server_.reset(); }

    void a_tone_into_the_virtual_microphone_comes_back_whole_and_at_its_level()
    {
        // A mono sink: its monitor gives back exactly what was played, where
        // the servers' stereo-to-mono mixes differ (PipeWire's is 3 dB hotter).
        // PulseAudio's sink would rewind to start a new stream at once, and
        // its monitor never hears what was rewound: the tone's first 10 ms.
        QVERIFY(start_server());
        QVERIFY(load_sink("mic", server_->kind() == ServerKind::pulseaudio
                                     ? QStringList{"channels=1", "norewinds=1"}
                                     : QStringList{"channels=1"}));
        QVERIFY(server_->pactl({"set-default-source", "mic.monitor"}));
        Listener listener;
        CaptureStream capture;
        QVERIFY(capture.open(listener.options()));
        QVERIFY2(listener.wait_for(CaptureState::listening, 5000), qPrintable(listener.told()));
        QCOMPARE(capture.current_source(), std::string("mic.monitor"));
        const auto listening = Clock::now();
        const std::size_t heard_then = listener.heard();

        // -6 dBFS peak, -9 dBFS RMS, played with room enough never to run dry.
        QProcess player;
        player.setProcessEnvironment(server_->environment());
        player.setChildProcessModifier(end_with_parent);
        player.start(QStringLiteral("pacat"),
                     {"--playback", "-d", "mic", "--raw", "--format=float32le", "--rate=48000",
                      "--channels=1", "--latency-msec=300",
                      write_tone(temp_.path() + "/tone.raw", 0.5, 440, 1.5)});
        QVERIFY(player.waitForStarted(5000));
        // The lowest and highest readings over the tone's steady part: from
        // 100 ms after it is first heard (however long pacat took to start),
        // for half a second.
        const auto heard_by = Clock::now() + std::chrono::seconds(5);
        while (capture.level().peak_dbfs < -20 && Clock::now() < heard_by)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        float lowest_peak = 0, highest_peak = -200, lowest_rms = 0, highest_rms = -200;
        for (int i = 0; i < 25; ++i) {
            const auto level = capture.level();
            lowest_peak = std::min(lowest_peak, level.peak_dbfs);
            highest_peak = std::max(highest_peak, level.peak_dbfs);
            lowest_rms = std::min(lowest_rms, level.rms_dbfs);
            highest_rms = std::max(highest_rms, level.rms_dbfs);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        QVERIFY(player.waitForFinished(10000));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const auto after = capture.level();
        const double seconds = double(milliseconds_since(listening)) / 1000.0;
        const std::size_t count = listener.heard();
        capture.close();

        const QString levels = QStringLiteral("peak %1..%2, RMS %3..%4 dBFS")
                                   .arg(lowest_peak)
                                   .arg(highest_peak)
                                   .arg(lowest_rms)
                                   .arg(highest_rms);
        QVERIFY2(lowest_peak > -7.5f && highest_peak < -4.5f, qPrintable(levels));
        QVERIFY2(lowest_rms > -10.5f && highest_rms < -7.5f, qPrintable(levels));
        QVERIFY2(after.peak_dbfs < -90, qPrintable(QString::number(after.peak_dbfs)));

        // All of the time came through, at the asked rate.
        const std::vector<float>& heard = listener.samples();
        const double frames_per_second = double(count - heard_then) / seconds;
        QVERIFY2(std::abs(frames_per_second / rate - 1) < 0.02,
                 qPrintable(QStringLiteral("%1 frames/s").arg(frames_per_second)));
        QCOMPARE(capture.counts().holes, 0L);
        QCOMPARE(capture.counts().overflows, 0L);
        QVERIFY2(listener.longest_gap() < std::chrono::milliseconds(100),
                 qPrintable(QString::number(
                     std::chrono::duration<double, std::milli>(listener.longest_gap()).count())));

        // The tone: 1.5 s long, 440 Hz, 0.5 high, and no stretch missing (in
        // a 440 Hz sine this high, |s| < 0.05 lasts 4 samples at most).
        std::size_t first = count, last = 0;
        for (std::size_t i = 0; i < count; ++i)
            if (std::abs(heard[i]) > 0.05f) {
                first = std::min(first, i);
                last = i;
            }
        QVERIFY(first < last);
        std::size_t quiet = 0, longest_quiet = 0, quiet_at = 0;
        for (std::size_t i = first; i <= last; ++i) {
            quiet = std::abs(heard[i]) < 0.05f ? quiet + 1 : 0;
            if (quiet > longest_quiet) {
                longest_quiet = quiet;
                quiet_at = i - first;
            }
        }
        QVERIFY2(longest_quiet <= 4, qPrintable(QStringLiteral("%1 quiet samples %2 s into it")
                                                    .arg(longest_quiet)
                                                    .arg(double(quiet_at) / rate)));
        QVERIFY2(std::abs(double(last - first) / rate - 1.5) < 0.003,
                 qPrintable(QString::number(double(last - first) / rate)));
        const std::size_t from = first + rate / 10, to = last - rate / 10;
        int crossings = 0;
        float top = 0;
        for (std::size_t i = from; i < to; ++i) {
            if (heard[i - 1] < 0 && heard[i] >= 0)
                ++crossings;
            top = std::max(top, std::abs(heard[i]));
        }
        const double frequency = crossings / (double(to - from) / rate);
        QVERIFY2(std::abs(frequency - 440) < 1.5, qPrintable(QString::number(frequency)));
        QVERIFY2(std::abs(20 * std::log10(top / 0.5)) < 0.5, qPrintable(QString::number(top)));
    }

    void lists_the_sources_and_tells_their_changes_and_connects_only_while_open()
    {
        QVERIFY(start_server());
        Listener listener;
        CaptureStream capture;
        QCOMPARE(our_clients(*server_), 0);
        QVERIFY(capture.sources().empty());
        QCOMPARE(capture.state(), CaptureState::closed);

        QVERIFY(capture.open(listener.options()));
        QVERIFY2(listener.wait_for(CaptureState::listening, 3000), qPrintable(listener.told()));
        QCOMPARE(our_clients(*server_), 1);
        QCOMPARE(capture.default_source(), std::string("null.monitor"));
        const auto list = capture.sources();
        const auto monitor = std::find_if(list.begin(), list.end(),
                                          [](const auto& s) { return s.name == "null.monitor"; });
        QVERIFY(monitor != list.end());
        QVERIFY(monitor->monitor);
        QVERIFY(!monitor->description.empty());

        const int changes = listener.source_changes();
        QVERIFY(load_sink("second"));
        QVERIFY(
            listener.wait_for_sources([&] { return has_source(capture, "second.monitor"); }, 3000));
        QVERIFY(listener.source_changes() > changes);
        // A new default source is followed.
        std::size_t before = listener.events();
        QVERIFY(server_->pactl({"set-default-source", "second.monitor"}));
        QVERIFY2(listener.wait_for(CaptureState::listening, 3000, before),
                 qPrintable(listener.told()));
        QCOMPARE(capture.current_source(), std::string("second.monitor"));
        QCOMPARE(capture.default_source(), std::string("second.monitor"));
        before = listener.events();
        QVERIFY(server_->pactl({"set-default-source", "null.monitor"}));
        QVERIFY(unload_sink("second"));
        QVERIFY(listener.wait_for_sources([&] { return !has_source(capture, "second.monitor"); },
                                          3000));
        QVERIFY2(listener.wait_for(CaptureState::listening, 5000, before),
                 qPrintable(listener.told()));
        QCOMPARE(capture.current_source(), std::string("null.monitor"));

        capture.close();
        QCOMPARE(capture.state(), CaptureState::closed);
        QVERIFY(capture.sources().empty());
        for (int i = 0; i < 50 && our_clients(*server_) > 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        QCOMPARE(our_clients(*server_), 0);
    }

    // Closed in every phase of its start: before the connection is asked for
    // (libpulse once aborted on the work posted for it), while it is made,
    // while the sources are listed, while the stream is made. Nothing is left
    // connected, and no close waits.
    void closing_at_any_moment_of_the_start_leaves_nothing()
    {
        QVERIFY(start_server());
        long slowest = 0;
        // Most at once: libpulse's thread must not have run the posted work.
        for (int i = 0; i < 340; ++i) {
            Listener listener;
            CaptureStream capture;
            QVERIFY(capture.open(listener.options()));
            const int step = std::max(0, i - 300);
            std::this_thread::sleep_for(std::chrono::microseconds(step * step * 25)); // to 38 ms
            slowest = std::max(slowest, close_ms(capture));
            QCOMPARE(capture.state(), CaptureState::closed);
        }
        QVERIFY2(slowest < 50, qPrintable(QString::number(slowest)));
        for (int i = 0; i < 50 && our_clients(*server_) > 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        QCOMPARE(our_clients(*server_), 0);
    }

    void a_source_that_disappears_is_told_data()
    {
        QTest::addColumn<bool>("chosen");
        QTest::addColumn<bool>("at_once");
        QTest::addColumn<std::string>("then");
        // A chosen source is waited for, until another is chosen (later, or
        // at once from the callback that tells); the default source is
        // followed to the server's next default.
        QTest::newRow("chosen") << true << false << std::string();
        QTest::newRow("chosen, another at once") << true << true << std::string("null.monitor");
        QTest::newRow("default") << false << false << std::string("null.monitor");
    }

    void a_source_that_disappears_is_told()
    {
        QFETCH(bool, chosen);
        QFETCH(bool, at_once);
        QFETCH(std::string, then);
        QVERIFY(start_server());
        QVERIFY(load_sink("guitar"));
        if (!chosen)
            QVERIFY(server_->pactl({"set-default-source", "guitar.monitor"}));
        Listener listener;
        CaptureStream capture;
        if (at_once)
            listener.also_on_state = [&](CaptureState state) {
                if (state == CaptureState::source_gone)
                    capture.choose_source("null.monitor");
            };
        QVERIFY(capture.open(listener.options(chosen ? "guitar.monitor" : "")));
        QVERIFY2(listener.wait_for(CaptureState::listening, 3000), qPrintable(listener.told()));
        QCOMPARE(capture.current_source(), std::string("guitar.monitor"));

        const std::size_t before = listener.events();
        QVERIFY(unload_sink("guitar"));
        QVERIFY2(listener.wait_for(CaptureState::source_gone, 3000, before),
                 qPrintable(listener.told()));
        if (then.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            QCOMPARE(capture.state(), CaptureState::source_gone);
            QCOMPARE(capture.current_source(), std::string());
            QVERIFY(capture.level().peak_dbfs <= hearing::level_floor_dbfs);
            // The rest keeps working: another source can be chosen.
            capture.choose_source("null.monitor");
        }
        QVERIFY2(listener.wait_for(CaptureState::listening, 3000, before),
                 qPrintable(listener.told()));
        QCOMPARE(capture.current_source(), std::string("null.monitor"));
        const std::size_t heard = listener.heard();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        QVERIFY(listener.heard() > heard);
    }

    void no_source_at_all_is_told_and_one_that_comes_is_taken()
    {
        QVERIFY(start_server());
        // pipewire-pulse makes a sink of its own whenever there is none.
        if (server_->kind() == ServerKind::pipewire)
            QVERIFY(server_->pactl({"unload-module", "module-always-sink"}));
        QVERIFY(unload_sink("null"));
        Listener listener;
        CaptureStream capture;
        QVERIFY(capture.open(listener.options()));
        QVERIFY2(listener.wait_for(CaptureState::no_source, 3000), qPrintable(listener.told()));
        QStringList names;
        for (const auto& s : capture.sources())
            names << QString::fromStdString(s.name + " / " + s.description);
        QVERIFY2(capture.sources().empty(), qPrintable(names.join(", ")));
        QVERIFY(load_sink("null"));
        server_->pactl({"set-default-source", "null.monitor"});
        QVERIFY2(listener.wait_for(CaptureState::listening, 3000), qPrintable(listener.told()));
    }

    void a_killed_server_is_told_at_once()
    {
        QVERIFY(start_server());
        Listener listener;
        CaptureStream capture;
        QVERIFY(capture.open(listener.options()));
        QVERIFY2(listener.wait_for(CaptureState::listening, 3000), qPrintable(listener.told()));
        const auto killed = Clock::now();
        server_->kill();
        QVERIFY2(listener.wait_for(CaptureState::server_gone, 1000), qPrintable(listener.told()));
        QVERIFY(milliseconds_since(killed) < 1000);
        QCOMPARE(capture.current_source(), std::string());
        QVERIFY(capture.level().peak_dbfs <= hearing::level_floor_dbfs);
        const long took = close_ms(capture);
        QVERIFY2(took < 100, qPrintable(QString::number(took)));
    }

    void without_a_server_no_server_is_told()
    {
        QTemporaryDir nobody;
        qputenv("PULSE_SERVER", ("unix:" + nobody.path() + "/native").toUtf8());
        Listener listener;
        CaptureStream capture;
        const auto start = Clock::now();
        QVERIFY(capture.open(listener.options()));
        QVERIFY2(listener.wait_for(CaptureState::no_server, 1000), qPrintable(listener.told()));
        QVERIFY(milliseconds_since(start) < 1000);
    }

    // SIGSTOP: the server takes the connection and never answers, or stops
    // sending in the middle. Neither open() nor close() waits for it, the
    // state says so within the answer limit, and a server that comes back is
    // listened to again.
    void a_frozen_server_holds_up_nothing()
    {
        QVERIFY(start_server());
        long opening = 0, answered = 0, first_close = 0;
        {
            Listener listener;
            CaptureStream capture;
            server_->freeze();
            const auto start = Clock::now();
            QVERIFY(capture.open(listener.options()));
            opening = milliseconds_since(start);
            QVERIFY2(opening < 50, qPrintable(QString::number(opening)));
            QVERIFY2(listener.wait_for(CaptureState::no_answer, 3000), qPrintable(listener.told()));
            answered = milliseconds_since(start);
            QVERIFY2(answered >= 1400 && answered < 2500, qPrintable(QString::number(answered)));
            first_close = close_ms(capture);
            QVERIFY2(first_close < 100, qPrintable(QString::number(first_close)));
            server_->thaw();
        }
        Listener listener;
        CaptureStream capture;
        QVERIFY(capture.open(listener.options()));
        QVERIFY2(listener.wait_for(CaptureState::listening, 3000), qPrintable(listener.told()));
        std::size_t before = listener.events();
        server_->freeze();
        const auto frozen = Clock::now();
        QVERIFY2(listener.wait_for(CaptureState::no_answer, 3000, before),
                 qPrintable(listener.told()));
        const long noticed = milliseconds_since(frozen);
        QVERIFY2(noticed >= 1400 && noticed < 2500, qPrintable(QString::number(noticed)));
        before = listener.events();
        server_->thaw();
        QVERIFY2(listener.wait_for(CaptureState::listening, 3000, before),
                 qPrintable(listener.told()));
        server_->freeze();
        const long took = close_ms(capture);
        server_->thaw();
        qInfo("frozen at open: open %ld ms, no answer told after %ld ms, close %ld ms; frozen "
              "while listening: told after %ld ms, close %ld ms",
              opening, answered, first_close, noticed, took);
        QVERIFY2(took < 100, qPrintable(QString::number(took)));
    }
};

QTEST_GUILESS_MAIN(TestCaptureStream)
#include "test_capture_stream.moc"
