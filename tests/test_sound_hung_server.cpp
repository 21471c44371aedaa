// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

// No sound server, or one that takes the connection and never answers: the
// calling thread never waits, the end of the program does not wait for the
// server (nor for a worker held inside a call to it), and nothing is said on
// stderr.

#include "sound/synth_sequencer.h"
#include "support/sound_support.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace sound_test;
using Clock = std::chrono::steady_clock;

namespace {

long milliseconds(Clock::duration d)
{
    return long(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// A sound server that takes connections and never answers one; -1 when the
// socket cannot be made.
int silent_server(const std::string& socket_path)
{
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 8) != 0) {
        ::close(listener);
        return -1;
    }
    return listener;
}

// Whether a client waits at the server for an answer.
bool someone_connects(int listener)
{
    pollfd one{listener, POLLIN, 0};
    return ::poll(&one, 1, 0) == 1;
}

} // namespace

class TestSoundHungServer : public QObject {
    Q_OBJECT

private slots:
    void without_server_or_card_the_output_is_silent_and_says_nothing()
    {
        // No server at the address, and an ALSA configuration with no device.
        QTemporaryDir temp;
        const QString alsa_config = temp.path() + "/asound.conf";
        QFile(alsa_config).open(QIODevice::WriteOnly);
        qputenv("ALSA_CONFIG_PATH", alsa_config.toUtf8());
        qputenv("PULSE_SERVER", ("unix:" + temp.path() + "/nobody").toUtf8());
        qunsetenv("SOZVUCHNIK_SOUND_LOG");

        // Everything written to stderr meanwhile goes to a file.
        const QString captured = temp.path() + "/stderr";
        std::fflush(stderr);
        const int saved = ::dup(2);
        const int file = ::open(captured.toUtf8().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(file, 2);
        {
            sound::SynthSequencer sequencer;
            sequencer.wait_ready(std::chrono::seconds(30));
            for (const char* chord : {"a", "d"}) {
                sequencer.send("close akk");
                sequencer.send(open_command(chord_path(chord)));
                sequencer.send("play akk");
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
            }
            QVERIFY(!sequencer.output_connected());
        }
        std::fflush(stderr);
        ::dup2(saved, 2);
        ::close(saved);
        ::close(file);
        QFile result(captured);
        QVERIFY(result.open(QIODevice::ReadOnly));
        const QByteArray said = result.readAll();
        QVERIFY2(said.isEmpty(), said.constData());
    }

    void a_server_that_never_answers_holds_up_nothing()
    {
        QTemporaryDir temp;
        const std::string socket_path = (temp.path() + "/native").toStdString();
        const int listener = silent_server(socket_path); // connections queue up, unanswered
        QVERIFY(listener >= 0);
        qputenv("PULSE_SERVER", ("unix:" + socket_path).c_str());
        qputenv("HOME", temp.path().toUtf8());
        qputenv("XDG_RUNTIME_DIR", temp.path().toUtf8());

        // The moments that matter: right after start-up, while the worker
        // waits for the server's answer, and after it has given up.
        for (int wait_ms : {0, 300, 2500}) {
            auto sequencer = std::make_unique<sound::SynthSequencer>();
            QVERIFY(sequencer->wait_ready(std::chrono::seconds(30)));
            const auto until = Clock::now() + std::chrono::milliseconds(wait_ms);
            for (const char* chord : {"a", "d", "e", "c"}) {
                const auto start = Clock::now();
                sequencer->send("close akk");
                QCOMPARE(sequencer->send(open_command(chord_path(chord))),
                         int(platform::sequencer_ok));
                QCOMPARE(sequencer->send("play akk"), int(platform::sequencer_ok));
                QVERIFY(Clock::now() - start < std::chrono::milliseconds(5));
            }
            std::this_thread::sleep_until(until);
            QVERIFY(!sequencer->output_running());
            const auto end = Clock::now();
            sequencer.reset(); // what the program's exit does
            const auto gone = Clock::now() - end;
            QVERIFY2(gone < std::chrono::milliseconds(1000),
                     qPrintable(QStringLiteral("after %1 ms the sequencer took %2 ms to go")
                                    .arg(wait_ms)
                                    .arg(milliseconds(gone))));
        }
        ::close(listener);
    }

    // The program's end waits at most 300 ms for the worker, then leaves it.
    // Here the worker is held inside a call that waits for a server that
    // never answers, for half a minute: FluidSynth's ALSA driver opening
    // ALSA's default device, which is that server through the pulse plugin
    // (as on Debian desktops). A plain join would wait it out.
    void the_end_leaves_a_worker_held_in_a_stalled_call()
    {
        QTemporaryDir temp;
        const std::string socket_path = (temp.path() + "/native").toStdString();
        const int listener = silent_server(socket_path);
        QVERIFY(listener >= 0);
        qputenv("PULSE_SERVER", ("unix:" + socket_path).c_str());
        qputenv("HOME", temp.path().toUtf8());
        qputenv("XDG_RUNTIME_DIR", temp.path().toUtf8());
        const QString alsa_config = temp.path() + "/asound.conf";
        QFile config(alsa_config);
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write("pcm.!default { type pulse }\nctl.!default { type pulse }\n");
        config.close();
        qputenv("ALSA_CONFIG_PATH", alsa_config.toUtf8());

        sound::EngineOptions options;
        options.output.outputs = {"alsa"};
        auto sequencer = std::make_unique<sound::SynthSequencer>(options);
        QVERIFY(sequencer->wait_ready(std::chrono::seconds(30)));
        sequencer->send(open_command(chord_path("a")));
        sequencer->send("play akk");
        QTRY_VERIFY_WITH_TIMEOUT(someone_connects(listener), 5000);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        QVERIFY(!sequencer->output_connected()); // still inside the open

        const auto start = Clock::now();
        sequencer.reset();
        const auto gone = Clock::now() - start;
        // The refused connection lets the worker left behind end on its own,
        // before the test program does.
        ::close(listener);
        qunsetenv("ALSA_CONFIG_PATH");
        std::this_thread::sleep_for(std::chrono::seconds(1));
        QVERIFY2(
            gone < std::chrono::milliseconds(1000),
            qPrintable(
                QStringLiteral("the end waited %1 ms for the worker").arg(milliseconds(gone))));
        QVERIFY2(gone >= std::chrono::milliseconds(250),
                 qPrintable(QStringLiteral("the end waited only %1 ms for the worker")
                                .arg(milliseconds(gone))));
    }
};

QTEST_GUILESS_MAIN(TestSoundHungServer)
#include "test_sound_hung_server.moc"
