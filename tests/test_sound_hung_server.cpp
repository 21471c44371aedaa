// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

// A sound server that takes the connection and never answers: FluidSynth's
// driver then blocks in its open for half a minute. Neither the calling thread
// nor the end of the program may wait for that.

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
            sound::EngineOptions options;
            options.drivers = {"pulseaudio", "alsa"};
            sound::SynthSequencer sequencer(options);
            sequencer.wait_ready(std::chrono::seconds(30));
            for (const char* chord : {"a", "d"}) {
                sequencer.send("close akk");
                sequencer.send(open_command(chord_path(chord)));
                sequencer.send("play akk");
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
            }
            QVERIFY(!sequencer.output_open());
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

        const auto made = Clock::now();
        {
            sound::EngineOptions options;
            options.drivers = {"pulseaudio"};
            auto sequencer = std::make_unique<sound::SynthSequencer>(options);
            QVERIFY(sequencer->wait_ready(std::chrono::seconds(30)));
            for (const char* chord : {"a", "d", "e", "c"}) {
                const auto start = Clock::now();
                sequencer->send("close akk");
                QCOMPARE(sequencer->send(open_command(chord_path(chord))),
                         int(platform::sequencer_ok));
                QCOMPARE(sequencer->send("play akk"), int(platform::sequencer_ok));
                QVERIFY(Clock::now() - start < std::chrono::milliseconds(5));
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
            QVERIFY(!sequencer->output_open());
            const auto end = Clock::now();
            sequencer.reset(); // what the program's exit does
            const auto gone = Clock::now() - end;
            QVERIFY2(
                gone < std::chrono::seconds(5),
                qPrintable(
                    QStringLiteral("the sequencer took %1 ms to go")
                        .arg(std::chrono::duration_cast<std::chrono::milliseconds>(gone).count())));
        }
        QVERIFY(Clock::now() - made < std::chrono::seconds(15));
        // The worker left behind still waits on the server; the process ends
        // around it.
        ::close(listener);
    }
};

QTEST_GUILESS_MAIN(TestSoundHungServer)
#include "test_sound_hung_server.moc"
