// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#pragma once

// A PulseAudio server of the test's own with a null sink, and a recording of
// that sink's monitor: the real audio path with no sound card.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <sys/prctl.h>
#include <thread>
#include <vector>

namespace sound_test {

inline bool have_pulseaudio()
{
    return !QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).isEmpty() &&
           !QStandardPaths::findExecutable(QStringLiteral("parec")).isEmpty();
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
    explicit PulseServer(QString dir) : dir_(std::move(dir)) {}
    ~PulseServer() { stop(); }

    QString address() const { return QStringLiteral("unix:") + dir_ + QStringLiteral("/native"); }

    // The test process's own PulseAudio clients (FluidSynth's driver) find
    // this server and no other.
    void point_clients_here() const
    {
        qputenv("PULSE_SERVER", address().toUtf8());
        qputenv("HOME", dir_.toUtf8());
        qputenv("XDG_RUNTIME_DIR", dir_.toUtf8());
    }

    bool start()
    {
        QDir().mkpath(dir_);
        QFile::remove(dir_ + QStringLiteral("/native"));
        server_.setProcessEnvironment(environment());
        server_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        server_.setChildProcessModifier(end_with_parent);
        server_.start(QStringLiteral("pulseaudio"),
                      {"-n", "--daemonize=no", "--system=no", "--exit-idle-time=-1",
                       "--disable-shm=yes", "-L",
                       "module-native-protocol-unix socket=" + dir_ + "/native auth-anonymous=1",
                       "-L", "module-null-sink sink_name=null"});
        if (!server_.waitForStarted(5000))
            return false;
        for (int i = 0; i < 100; ++i) {
            QProcess info;
            info.setProcessEnvironment(environment());
            info.start(QStringLiteral("pactl"), {"info"});
            if (info.waitForFinished(2000) && info.exitCode() == 0)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // SIGKILL to the server's PID: it goes away without a word to its clients.
    void kill()
    {
        if (server_.state() != QProcess::NotRunning) {
            server_.kill();
            server_.waitForFinished(5000);
        }
    }

    void stop()
    {
        if (server_.state() != QProcess::NotRunning) {
            server_.terminate();
            if (!server_.waitForFinished(5000))
                kill();
        }
    }

    qint64 pid() const { return server_.processId(); }

    QProcessEnvironment environment() const
    {
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), dir_);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir_);
        env.insert(QStringLiteral("PULSE_SERVER"), address());
        return env;
    }

private:
    QString dir_;
    QProcess server_;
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
            data_ += parec_.readAllStandardOutput();
        }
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
    std::vector<int> left_;
};

inline int peak_of(const std::vector<int>& samples, std::size_t from = 0,
                   std::size_t to = std::size_t(-1))
{
    int top = 0;
    for (std::size_t i = from; i < std::min(to, samples.size()); ++i)
        top = std::max(top, samples[i] < 0 ? -samples[i] : samples[i]);
    return top;
}

} // namespace sound_test
