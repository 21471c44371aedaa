// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

// No sound server, or one that takes the connection and never answers: the
// calling thread never waits, the end of the program does not wait for the
// server, and nothing is said on stderr.

#include "sound/synth_sequencer.h"
#include "test_sound_support.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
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
        const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
        QVERIFY(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0);
        QVERIFY(::listen(listener, 8) == 0); // connections queue up, none is ever answered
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
};

QTEST_GUILESS_MAIN(TestSoundHungServer)
#include "test_sound_hung_server.moc"
