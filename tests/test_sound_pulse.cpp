// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

// The sequencer through FluidSynth's real PulseAudio driver, against a server
// of the test's own: what a listener hears, and a server that dies mid-chord.

#include "test_sound_pulse_server.h"
#include "test_sound_support.h"

#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <functional>

using namespace sound_test;
using Clock = std::chrono::steady_clock;

namespace {

// Well above the null sink's exact zeros, well below a chord's peak.
constexpr int loud = 300;

void sleep_ms(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

sound::EngineOptions through_pulseaudio()
{
    sound::EngineOptions options;
    options.drivers = {"pulseaudio"};
    return options;
}

// Time the calling thread spends on one chord: the three commands.
std::chrono::microseconds play(sound::SynthSequencer& sequencer, const char* chord)
{
    const auto start = Clock::now();
    sequencer.send("close akk");
    sequencer.send(open_command(chord_path(chord)));
    sequencer.send("play akk");
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
}

bool wait_for(const std::function<bool()>& condition, int limit_ms)
{
    const auto end = Clock::now() + std::chrono::milliseconds(limit_ms);
    while (Clock::now() < end) {
        if (condition())
            return true;
        sleep_ms(20);
    }
    return condition();
}

// Runs of exact zeros at least `length` long that lie between two sounds.
int gaps_between_sounds(const std::vector<int>& samples, int length)
{
    int gaps = 0;
    bool heard = false;
    std::size_t run = 0;
    for (int s : samples) {
        if (s == 0) {
            ++run;
            continue;
        }
        if (heard && run >= std::size_t(length))
            ++gaps;
        run = 0;
        heard = heard || std::abs(s) > loud;
    }
    return gaps;
}

} // namespace

class TestSoundPulse : public QObject {
    Q_OBJECT

    QTemporaryDir temp;
    std::unique_ptr<PulseServer> server;

private slots:
    void initTestCase()
    {
        if (!have_pulseaudio())
            QSKIP("pulseaudio and parec are not installed");
        QVERIFY(temp.isValid());
        server = std::make_unique<PulseServer>(temp.path() + "/pulse");
        server->point_clients_here();
        QVERIFY2(server->start(), "the test's PulseAudio server did not come up");
    }

    void a_chord_is_heard_and_the_output_closes_after_it()
    {
        sound::SynthSequencer sequencer(through_pulseaudio());
        QVERIFY(sequencer.wait_ready(std::chrono::seconds(30)));
        QVERIFY(!sequencer.output_open()); // nothing open while nothing sounds
        Recording recording(*server);
        play(sequencer, "e");
        recording.listen(1500);
        QVERIFY(sequencer.output_open());
        const auto heard = recording.stop();
        QVERIFY2(peak_of(heard) > loud, qPrintable(QString::number(peak_of(heard))));
        // The chord lasts 2.5 s; once it has died away the output is closed.
        QVERIFY2(wait_for([&] { return !sequencer.output_open(); }, 6000),
                 "the output stays open after the chord");
    }

    void a_second_play_cuts_the_first()
    {
        sound::SynthSequencer sequencer(through_pulseaudio());
        QVERIFY(sequencer.wait_ready(std::chrono::seconds(30)));
        Recording recording(*server);
        play(sequencer, "e");
        recording.listen(400);
        play(sequencer, "c");
        recording.listen(800);
        const auto heard = recording.stop();
        // The first chord rings far longer than 400 ms; cut, it leaves exact
        // silence before the second strum starts (a lead-in of about 2 ms).
        QCOMPARE(gaps_between_sounds(heard, 40), 1);
        QVERIFY(peak_of(heard) > loud);
    }

    void no_dropouts_while_the_machine_is_busy()
    {
        sound::SynthSequencer sequencer(through_pulseaudio());
        QVERIFY(sequencer.wait_ready(std::chrono::seconds(30)));
        std::atomic<bool> busy{true};
        std::vector<std::thread> burners;
        for (int i = 0; i < 2; ++i) // a busy two-core machine
            burners.emplace_back([&] {
                volatile unsigned long x = 0;
                while (busy)
                    x = x + 1;
            });
        Recording recording(*server);
        play(sequencer, "gm");
        recording.listen(1500);
        busy = false;
        for (auto& t : burners)
            t.join();
        const auto heard = recording.stop();
        // Inside the chord, while it is well above the noise, a run of exact
        // zeros (0.36 ms or more) is a dropout: a plucked string has none.
        std::size_t start = 0;
        while (start < heard.size() && std::abs(heard[start]) <= loud)
            ++start;
        QVERIFY(start < heard.size());
        std::size_t end = start;
        for (std::size_t i = start; i < heard.size(); ++i)
            if (std::abs(heard[i]) > loud)
                end = i;
        int dropouts = 0;
        std::size_t run = 0;
        for (std::size_t i = start; i < end; ++i) {
            run = heard[i] == 0 ? run + 1 : 0;
            dropouts += run == 16;
        }
        QCOMPARE(dropouts, 0);
    }

    void a_server_killed_mid_chord_hangs_nothing_and_a_new_one_is_used()
    {
        sound::SynthSequencer sequencer(through_pulseaudio());
        QVERIFY(sequencer.wait_ready(std::chrono::seconds(30)));
        play(sequencer, "g");
        sleep_ms(300);
        QVERIFY(sequencer.output_open());
        server->kill();
        // The calling thread never notices: each chord is handed over at once.
        for (const char* chord : {"a", "d", "em"}) {
            const auto cost = play(sequencer, chord);
            QVERIFY2(cost < std::chrono::milliseconds(5),
                     qPrintable(QString::number(cost.count())));
            sleep_ms(200);
        }
        sleep_ms(2000);
        QVERIFY2(server->start(), "the second PulseAudio server did not come up");
        Recording recording(*server);
        play(sequencer, "am");
        recording.listen(2500);
        const auto heard = recording.stop();
        QVERIFY2(peak_of(heard) > loud, "the next chord is not heard on the new server");
    }

    void cleanupTestCase()
    {
        if (server)
            server->stop();
    }
};

QTEST_GUILESS_MAIN(TestSoundPulse)
#include "test_sound_pulse.moc"
