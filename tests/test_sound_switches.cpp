// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

// Ten thousand chord switches at random intervals while an audio thread
// renders: every switch of the player must stay clear of the render. With
// SOZ_SWITCH_OUTPUT=thread (and when no PulseAudio is installed) the audio
// thread is one of the test's own calling the same render as a driver would,
// which ThreadSanitizer can see through completely.

#include "sound/synth_sequencer.h"
#include "support/sound_server.h"
#include "support/sound_support.h"

#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <random>

using namespace sound_test;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int switches = 10000;

bool own_render_thread()
{
    return qgetenv("SOZ_SWITCH_OUTPUT") == "thread" || !have_pulseaudio();
}

} // namespace

// Sends ten thousand switches at random intervals; true when every command
// was taken.
int switch_many(platform::Sequencer& sequencer)
{
    const char* names[] = {"a", "d", "e", "c", "g", "am", "dm", "em", "cm", "gm"};
    std::mt19937 random(12345);
    std::vector<long> cycle_ns;
    cycle_ns.reserve(switches);
    int failures = 0;
    for (int i = 0; i < switches; ++i) {
        const auto start = Clock::now();
        sequencer.send("close akk");
        failures += sequencer.send(open_command(chord_path(names[random() % 10]))) != 0;
        failures += sequencer.send("play akk") != 0;
        if (random() % 8 == 0) // now and then the same chord again, from the start
            failures += sequencer.send("play akk") != 0;
        cycle_ns.push_back(long((Clock::now() - start).count()));
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 1000));
    }
    std::nth_element(cycle_ns.begin(), cycle_ns.begin() + switches / 2, cycle_ns.end());
    qInfo("median switch on the calling thread: %.1f us", cycle_ns[switches / 2] / 1000.0);
    return failures;
}

void play_e(platform::Sequencer& sequencer)
{
    sequencer.send("close akk");
    sequencer.send(open_command(chord_path("e")));
    sequencer.send("play akk");
}

class TestSoundSwitches : public QObject {
    Q_OBJECT

private slots:
    void ten_thousand_switches_against_a_running_audio_thread()
    {
        if (own_render_thread()) {
            sound::RenderedSequencer sequencer;
            QVERIFY(sequencer.wait_ready(std::chrono::seconds(60)));
            std::atomic<bool> rendering{true};
            std::atomic<long> periods{0};
            std::thread audio([&] {
                std::mt19937 random(3);
                std::vector<float> left(512), right(512);
                while (rendering) {
                    sequencer.render(left.data(), right.data(), 512);
                    ++periods;
                    std::this_thread::sleep_for(std::chrono::microseconds(random() % 1500));
                }
            });
            QCOMPARE(switch_many(sequencer), 0);
            rendering = false;
            audio.join();
            QVERIFY(periods > 100);
            // The engine came through in one piece: a last chord still sounds.
            play_e(sequencer);
            QVERIFY(peak(render(sequencer, 0.5)) > 0.02f);
            return;
        }
        QTemporaryDir temp;
        PulseServer server(temp.path() + "/pulse");
        server.point_clients_here();
        QVERIFY(server.start());
        sound::EngineOptions options;
        options.output.outputs = {"pulseaudio"};
        sound::SynthSequencer sequencer(options);
        QVERIFY(sequencer.wait_ready(std::chrono::seconds(60)));
        QCOMPARE(switch_many(sequencer), 0);
        Recording recording(server);
        play_e(sequencer);
        recording.listen(1000);
        QVERIFY(peak_of(recording.stop()) > 300);
    }
};

QTEST_GUILESS_MAIN(TestSoundSwitches)
#include "test_sound_switches.moc"
