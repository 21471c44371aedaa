// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#pragma once

// A sound server of the test's own with a null sink, and a recording of that
// sink's monitor: the real audio path with no sound card. The server is
// PulseAudio, or PipeWire with pipewire-pulse (Debian 12's desktop default)
// when SOZ_SOUND_SERVER=pipewire; clients reach either through the PulseAudio
// protocol.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <optional>
#include <sys/prctl.h>
#include <thread>
#include <utility>
#include <vector>

namespace sound_test {

enum class ServerKind { pulseaudio, pipewire };

inline ServerKind server_kind_from_environment()
{
    return qgetenv("SOZ_SOUND_SERVER") == "pipewire" ? ServerKind::pipewire
                                                     : ServerKind::pulseaudio;
}

inline const char* server_name(ServerKind kind)
{
    return kind == ServerKind::pipewire ? "PipeWire" : "PulseAudio";
}

inline bool have_server(ServerKind kind)
{
    auto have = [](const char* name) {
        return !QStandardPaths::findExecutable(QString::fromLatin1(name)).isEmpty();
    };
    if (!have("parec") || !have("pactl"))
        return false;
    return kind == ServerKind::pipewire ? have("pipewire") && have("pipewire-pulse") &&
                                              have("wireplumber") && have("dbus-daemon")
                                        : have("pulseaudio");
}

inline bool have_pulseaudio()
{
    return have_server(server_kind_from_environment());
}

// A server or recorder must not outlive a test that crashes: it would keep
// CTest waiting on the output it inherited.
inline void end_with_parent()
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
}

class PulseServer {
public:
    // dir holds the server's socket and serves as its HOME and runtime folder.
    explicit PulseServer(QString dir, ServerKind kind = server_kind_from_environment())
        : dir_(std::move(dir)), kind_(kind)
    {
    }
    ~PulseServer() { stop(); }

    ServerKind kind() const { return kind_; }

    // Runs the server at this sample rate instead of its default (before
    // start()): PulseAudio's default-sample-rate, PipeWire's clock rate.
    void set_rate(int rate) { rate_ = rate; }

    QString address() const
    {
        return QStringLiteral("unix:") + dir_ +
               (kind_ == ServerKind::pipewire ? QStringLiteral("/pulse/native")
                                              : QStringLiteral("/native"));
    }

    // The test process's own PulseAudio clients find this server and no other.
    void point_clients_here() const
    {
        qputenv("PULSE_SERVER", address().toUtf8());
        qputenv("HOME", dir_.toUtf8());
        qputenv("XDG_RUNTIME_DIR", dir_.toUtf8());
    }

    bool start()
    {
        QDir().mkpath(dir_);
        QFile::setPermissions(dir_, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                        QFileDevice::ExeOwner);
        QFile::remove(dir_ + QStringLiteral("/native"));
        if (rate_ > 0)
            write_rate_configuration();
        if (kind_ == ServerKind::pipewire) {
            // WirePlumber, which links our stream to the sink, needs a
            // session bus. After kill() only the PulseAudio front is gone.
            if (bus_.state() == QProcess::NotRunning) {
                QFile::remove(dir_ + QStringLiteral("/bus"));
                start_one(bus_, "dbus-daemon",
                          {"--session", "--nofork", "--address=unix:path=" + dir_ + "/bus"});
                for (int i = 0; i < 100 && !QFile::exists(dir_ + QStringLiteral("/bus")); ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (pipewire_.state() == QProcess::NotRunning)
                start_one(pipewire_, "pipewire", {});
            if (session_.state() == QProcess::NotRunning)
                start_one(session_, "wireplumber", {});
            start_one(server_, "pipewire-pulse", {});
        } else {
            start_one(server_, "pulseaudio",
                      {"-n", "--daemonize=no", "--system=no", "--exit-idle-time=-1",
                       "--disable-shm=yes", "-L",
                       "module-native-protocol-unix socket=" + dir_ + "/native auth-anonymous=1",
                       "-L", "module-null-sink sink_name=null",
                       // As on every desktop: else a corked stream keeps the
                       // sink rendering silence.
                       "-L", "module-suspend-on-idle timeout=1"});
        }
        if (!server_.waitForStarted(5000))
            return false;
        for (int i = 0; i < 100; ++i) {
            if (pactl({"info"}))
                return kind_ == ServerKind::pulseaudio || add_null_sink();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // SIGKILL to the PulseAudio server (or pipewire-pulse): it goes away
    // without a word to its clients.
    void kill()
    {
        if (server_.state() != QProcess::NotRunning) {
            server_.kill();
            server_.waitForFinished(5000);
        }
    }

    // SIGSTOP and SIGCONT: a server that stops answering, and comes back.
    void freeze() { ::kill(pid_t(server_.processId()), SIGSTOP); }
    void thaw() { ::kill(pid_t(server_.processId()), SIGCONT); }

    void stop()
    {
        for (QProcess* p : {&server_, &session_, &pipewire_, &bus_}) {
            if (p->state() != QProcess::NotRunning) {
                ::kill(pid_t(p->processId()), SIGCONT);
                p->terminate();
                if (!p->waitForFinished(5000)) {
                    p->kill();
                    p->waitForFinished(5000);
                }
            }
        }
    }

    // The processes that serve the sound: the one server, or PipeWire's
    // daemon, its PulseAudio front and its session manager.
    std::vector<qint64> pids() const
    {
        std::vector<qint64> all;
        for (const QProcess* p : {&server_, &pipewire_, &session_})
            if (p->state() != QProcess::NotRunning)
                all.push_back(p->processId());
        return all;
    }
    qint64 pid() const { return server_.processId(); }

    QProcessEnvironment environment() const
    {
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), dir_);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir_);
        env.insert(QStringLiteral("PULSE_SERVER"), address());
        if (rate_ > 0) {
            env.insert(QStringLiteral("PULSE_CONFIG"), dir_ + QStringLiteral("/daemon.conf"));
            env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir_ + QStringLiteral("/config"));
        }
        if (kind_ == ServerKind::pipewire)
            env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                       QStringLiteral("unix:path=") + dir_ + QStringLiteral("/bus"));
        else
            env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        return env;
    }

    bool pactl(const QStringList& arguments) const { return pactl_lines(arguments).has_value(); }

    // What `pactl` prints, line by line; nothing when it failed.
    std::optional<QStringList> pactl_lines(const QStringList& arguments) const
    {
        QProcess run;
        run.setProcessEnvironment(environment());
        run.start(QStringLiteral("pactl"), arguments);
        if (!run.waitForFinished(3000) || run.exitStatus() != QProcess::NormalExit ||
            run.exitCode() != 0)
            return std::nullopt;
        return QString::fromUtf8(run.readAllStandardOutput()).split('\n');
    }

private:
    void start_one(QProcess& process, const char* program, const QStringList& arguments)
    {
        process.setProcessEnvironment(environment());
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        process.setChildProcessModifier(end_with_parent);
        process.start(QString::fromLatin1(program), arguments);
        process.waitForStarted(5000);
        if (&process == &pipewire_) // the others connect to it
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }

    void write_rate_configuration() const
    {
        const QByteArray rate = QByteArray::number(rate_);
        QFile daemon(dir_ + QStringLiteral("/daemon.conf"));
        if (daemon.open(QIODevice::WriteOnly | QIODevice::Truncate))
            daemon.write("default-sample-rate = " + rate + "\nalternate-sample-rate = " + rate +
                         "\n");
        const QString drop_ins = dir_ + QStringLiteral("/config/pipewire/pipewire.conf.d");
        QDir().mkpath(drop_ins);
        QFile clock(drop_ins + QStringLiteral("/rate.conf"));
        if (clock.open(QIODevice::WriteOnly | QIODevice::Truncate))
            clock.write("context.properties = { default.clock.rate = " + rate +
                        " default.clock.allowed-rates = [ " + rate + " ] }\n");
    }

    // pipewire-pulse makes the null sink (a PipeWire null-audio-sink node) on
    // request, as PulseAudio does from its command line.
    bool add_null_sink()
    {
        if (!pactl({"load-module", "module-null-sink", "sink_name=null"}))
            return false;
        for (int i = 0; i < 100; ++i) {
            const auto sources = pactl_lines({"list", "short", "sources"});
            if (sources && sources->join('\n').contains(QStringLiteral("null.monitor")))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    QString dir_;
    ServerKind kind_;
    int rate_ = 0; // the server's default
    QProcess server_, pipewire_, session_, bus_;
};

// 16-bit stereo at 44.1 kHz from the null sink's monitor; the sink gives exact
// zeros while nothing plays. The stream is read as it comes, while the test
// listens, so that parec never waits on a full pipe.
class Recording {
public:
    explicit Recording(const PulseServer& server)
    {
        parec_.setProcessEnvironment(server.environment());
        parec_.setChildProcessModifier(end_with_parent);
        parec_.start(QStringLiteral("parec"),
                     {"-d", "null.monitor", "--raw", "--format=s16le", "--rate=44100",
                      "--channels=2", "--latency-msec=10"});
        parec_.waitForStarted(5000);
        // The stream is going once its first zeros arrive.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (data_.isEmpty() && std::chrono::steady_clock::now() < end)
            listen(20);
    }

    ~Recording() { stop(); }

    // Keeps recording for ms milliseconds.
    void listen(int ms)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            parec_.waitForReadyRead(int(std::max<long>(1, left.count())));
            const QByteArray more = parec_.readAllStandardOutput();
            if (!more.isEmpty()) {
                data_ += more;
                arrivals_.push_back({std::chrono::steady_clock::now(), heard()});
            }
        }
    }

    // The sample of the left channel that sounded at `moment`, as late as it
    // can have been: each chunk arrives after its last sample sounded, and the
    // chunk that came soonest bounds the delay best.
    long index_at(std::chrono::steady_clock::time_point moment) const
    {
        double offset = 1e300; // seconds of the steady clock at sample 0
        for (const auto& [at, count] : arrivals_)
            offset = std::min(offset, std::chrono::duration<double>(at.time_since_epoch()).count() -
                                          double(count) / 44100.0);
        const double now = std::chrono::duration<double>(moment.time_since_epoch()).count();
        return long((now - offset) * 44100.0);
    }

    // Samples of the left channel heard so far.
    std::size_t heard() const { return std::size_t(data_.size() / 4); }

    // Ends the recording; the left channel of what was heard.
    std::vector<int> stop()
    {
        if (parec_.state() != QProcess::NotRunning) {
            data_ += parec_.readAllStandardOutput();
            parec_.kill();
            parec_.waitForFinished(5000);
            const auto* s = reinterpret_cast<const std::int16_t*>(data_.constData());
            for (qsizetype i = 0; i + 1 < data_.size() / 2; i += 2)
                left_.push_back(s[i]);
        }
        return left_;
    }

private:
    QProcess parec_;
    QByteArray data_;
    std::vector<std::pair<std::chrono::steady_clock::time_point, std::size_t>> arrivals_;
    std::vector<int> left_;
};

// Another program holding the sink at a low latency, as a recorder, a music
// program or a call does: the server then reads every stream in steps of
// about that much, not in our own blocks. A monitor reader whose data goes
// nowhere.
class LowLatencyClient {
public:
    LowLatencyClient(const PulseServer& server, int latency_ms)
    {
        parec_.setProcessEnvironment(server.environment());
        parec_.setChildProcessModifier(end_with_parent);
        parec_.setStandardOutputFile(QProcess::nullDevice());
        parec_.start(QStringLiteral("parec"), {"-d", "null.monitor", "--raw",
                                               "--latency-msec=" + QString::number(latency_ms)});
        parec_.waitForStarted(5000);
        // Until the server has set the sink's latency for it.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    ~LowLatencyClient()
    {
        parec_.kill();
        parec_.waitForFinished(5000);
    }
    bool running() const { return parec_.state() == QProcess::Running; }

private:
    QProcess parec_;
};

// |sample| at or below this is silence (PipeWire's resampler leaves a hair of
// noise around a cut).
constexpr int silent_level = 8;

// The cut at a switch: where the old chord's fade has run out, and the largest
// step from one sample to the next over the 8 ms before it against the
// largest over the 100 ms of the chord before those. Above 1 is a click: the
// fade itself never steps more than the chord does. The next chord may follow
// the fade at once, with no silence between: the cut is the first place,
// searched from `from` over `span` samples, where 16 samples in a row are all
// within twice the quietest such run there (or silent), and that run must be
// far below the chord before it (else none is found).
struct Cut {
    long quiet_from = -1;
    double step_ratio = -1;
};

inline Cut find_cut(const std::vector<int>& heard, long from, long rate = 44100,
                    long span = 44100 / 16)
{
    Cut cut;
    constexpr long run = 16;
    const long begin = std::max(1L, from);
    const long end = std::min(long(heard.size()) - run, begin + span);
    auto run_peak = [&](long i) {
        int top = 0;
        for (long k = i; k < i + run; ++k)
            top = std::max(top, std::abs(heard[std::size_t(k)]));
        return top;
    };
    int quietest = -1;
    for (long i = begin; i < end; ++i) {
        const int top = run_peak(i);
        quietest = quietest < 0 ? top : std::min(quietest, top);
    }
    if (quietest < 0)
        return cut;
    const int level = std::max(silent_level, 2 * quietest);
    for (long i = begin; i < end && cut.quiet_from < 0; ++i)
        if (run_peak(i) <= level)
            cut.quiet_from = i;
    const long fade_from = cut.quiet_from - rate * 8 / 1000;
    if (fade_from - rate / 10 < 1)
        return Cut{};
    auto largest_step = [&](long a, long b) {
        int top = 0;
        for (long i = a; i < b; ++i)
            top = std::max(top, std::abs(heard[std::size_t(i)] - heard[std::size_t(i - 1)]));
        return top;
    };
    int chord_peak = 0;
    for (long i = fade_from - rate / 10; i < fade_from; ++i)
        chord_peak = std::max(chord_peak, std::abs(heard[std::size_t(i)]));
    // A dip no deeper than a waveform's own is no cut.
    if (level * 8 > chord_peak)
        return Cut{};
    const int before = largest_step(fade_from - rate / 10, fade_from);
    if (before > 0)
        cut.step_ratio = double(largest_step(fade_from, cut.quiet_from + 1)) / before;
    return cut;
}

inline int peak_of(const std::vector<int>& samples, std::size_t from = 0,
                   std::size_t to = std::size_t(-1))
{
    int top = 0;
    for (std::size_t i = from; i < std::min(to, samples.size()); ++i)
        top = std::max(top, samples[i] < 0 ? -samples[i] : samples[i]);
    return top;
}

} // namespace sound_test
