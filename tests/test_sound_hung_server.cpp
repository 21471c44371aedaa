// A sound server that takes the connection and never answers: FluidSynth's
// driver then blocks in its open for half a minute. Neither the calling thread
// nor the end of the program may wait for that.

#include "test_sound_support.h"

#include <QTemporaryDir>
#include <QTest>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace sound_test;
using Clock = std::chrono::steady_clock;

class TestSoundHungServer : public QObject {
    Q_OBJECT

private slots:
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
