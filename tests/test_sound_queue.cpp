// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

// The two pure units between the threads: the command text parser, and the
// command queue with the worker's decision to let the output go quiet.

#include "sound/chord_renderer.h"
#include "sound/command_queue.h"
#include "sound/command_text.h"
#include "support/sound_support.h"

#include <QTest>

#include <thread>

using namespace sound_test;
using sound::CommandText;
using namespace std::chrono_literals;

class TestSoundQueue : public QObject {
    Q_OBJECT

private slots:
    void commands_are_parsed_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("alias");
        QTest::addColumn<QString>("path");
        const int close = CommandText::close, open = CommandText::open, play = CommandText::play,
                  bad = CommandText::bad;
        QTest::newRow("close") << "close akk" << close << "akk"
                               << "";
        QTest::newRow("play, any case, blanks") << "  PLAY  Akk\t" << play << "Akk"
                                                << "";
        QTest::newRow("open") << "open sequencer!/m/a.mid alias akk" << open << "akk"
                              << "/m/a.mid";
        QTest::newRow("open, path with blanks and the word alias")
            << "Open SEQUENCER!/my chords alias x/a.mid ALIAS akk" << open << "akk"
            << "/my chords alias x/a.mid";
        QTest::newRow("open, empty path") << "open sequencer! alias akk" << open << "akk"
                                          << "";
        QTest::newRow("empty") << "" << bad << ""
                               << "";
        QTest::newRow("verb alone") << "close" << bad << ""
                                    << "";
        QTest::newRow("unknown verb") << "stop akk" << bad << ""
                                      << "";
        QTest::newRow("play with more words") << "play akk from 0" << bad << ""
                                              << "";
        QTest::newRow("other device") << "open waveaudio!/a.mid alias akk" << bad << ""
                                      << "";
        QTest::newRow("open without alias") << "open sequencer!/a.mid" << bad << ""
                                            << "";
        QTest::newRow("alias of two words") << "open sequencer!/a.mid alias a b" << bad << ""
                                            << "";
        QTest::newRow("alias empty") << "open sequencer!/a.mid alias " << bad << ""
                                     << "";
    }

    void commands_are_parsed()
    {
        QFETCH(QString, text);
        QFETCH(int, kind);
        QFETCH(QString, alias);
        QFETCH(QString, path);
        const std::string bytes = text.toStdString();
        const CommandText parsed = sound::parse_command(bytes);
        QCOMPARE(int(parsed.kind), kind);
        if (kind != CommandText::bad) {
            QCOMPARE(QString::fromStdString(std::string(parsed.alias)), alias);
            QCOMPARE(QString::fromStdString(std::string(parsed.path)), path);
        }
    }

    void the_queue_keeps_only_what_matters()
    {
        std::deque<sound::Command> list;
        auto kinds = [&] {
            QString out;
            for (const auto& c : list)
                out += "cop"[c.kind];
            return out;
        };
        sound::append_command(list, {sound::Command::open, nullptr});
        sound::append_command(list, {sound::Command::play, nullptr});
        sound::append_command(list, {sound::Command::play, nullptr});
        QCOMPARE(kinds(), QStringLiteral("op")); // a second play in a row changes nothing
        sound::append_command(list, {sound::Command::close, nullptr});
        QCOMPARE(kinds(), QStringLiteral("c")); // a close makes the rest moot
        sound::append_command(list, {sound::Command::open, nullptr});
        sound::append_command(list, {sound::Command::play, nullptr});
        QCOMPARE(kinds(), QStringLiteral("cop"));
    }

    // The worker asks whether the output may go quiet just as the render has
    // taken a new chord's commands, before that render has got as far as
    // reporting what it plays. The taken chord must keep the output going.
    void a_chord_taken_by_the_render_keeps_the_output_going()
    {
        sound::CommandQueue queue;
        std::deque<sound::Command> taken;
        queue.report(true); // a chord died away long ago
        QVERIFY(!queue.take(taken));
        QVERIFY(queue.hold_if_idle(0ms)); // nothing queued, nothing sounding: may go quiet
        queue.resume();

        queue.push({sound::Command::open, nullptr});
        queue.push({sound::Command::play, nullptr});
        QVERIFY(!queue.hold_if_idle(0ms)); // queued
        QVERIFY(queue.take(taken));
        QCOMPARE(taken.size(), std::size_t(2));
        // Between the take and the render's report: neither queued nor
        // reported as playing, yet it is the chord about to sound.
        QVERIFY2(!queue.hold_if_idle(0ms), "the output went quiet under a chord just taken");
        queue.report(false);
        QVERIFY(!queue.hold_if_idle(0ms));
        queue.report(true);
        QVERIFY(!queue.hold_if_idle(1h)); // idle, but only just
        QVERIFY(queue.hold_if_idle(0ms));
    }

    // The same through the real renderer: a chord whose commands it takes
    // sounds, and the queue does not count the render idle while it does.
    void the_render_counts_itself_busy_while_a_chord_sounds()
    {
        sound::CommandQueue queue;
        sound::ChordRenderer renderer(queue);
        QVERIFY(renderer.ready());
        std::vector<float> left(512), right(512);
        renderer.render(left.data(), right.data(), 512);
        QVERIFY(queue.hold_if_idle(0ms));
        queue.resume();
        const auto file = file_bytes(chord_path("e"));
        auto bytes = std::make_shared<const std::vector<std::uint8_t>>(file.begin(), file.end());
        queue.push({sound::Command::open, bytes});
        queue.push({sound::Command::play, nullptr});
        float top = 0;
        for (int period = 0; period < 40; ++period) {
            renderer.render(left.data(), right.data(), 512);
            top = std::max(top, peak({left.begin(), left.end()}));
            QVERIFY2(!queue.hold_if_idle(0ms), qPrintable(QString::number(period)));
        }
        QVERIFY(top > 0.02f);
    }

    // The live output holds the queue for good and lets go of one chord at a
    // time: the render takes what was let go of, together; the next chord
    // waits for the render the worker names (the overwrite of a switch), even
    // when the ordinary render comes first.
    void a_held_queue_gives_the_render_only_what_was_let_go()
    {
        auto kinds = [](const std::deque<sound::Command>& list) {
            QString out;
            for (const auto& c : list)
                out += "cop"[c.kind];
            return out;
        };
        sound::CommandQueue queue;
        std::deque<sound::Command> taken;
        queue.hold();
        queue.push({sound::Command::open, nullptr});
        queue.push({sound::Command::play, nullptr});
        QVERIFY(!queue.take(taken));
        queue.let_take(queue.pushes());
        QVERIFY(queue.take(taken));
        QCOMPARE(kinds(taken), QStringLiteral("op"));
        taken.clear();
        queue.push({sound::Command::close, nullptr}); // the next chord
        queue.push({sound::Command::open, nullptr});
        queue.push({sound::Command::play, nullptr});
        QVERIFY2(!queue.take(taken), "the ordinary render took a switch's commands");
        queue.let_take(queue.pushes());
        QVERIFY(queue.take(taken));
        QCOMPARE(kinds(taken), QStringLiteral("cop"));
    }

    // A switch holds the queue with the next chord's commands in it until the
    // server has said where it is. If that answer is slow, the worker's next
    // look must not take the hold for idleness and cork the stream under the
    // chord.
    void a_switch_in_progress_is_not_idle()
    {
        sound::CommandQueue queue;
        std::deque<sound::Command> taken;
        queue.report(true);
        queue.push({sound::Command::close, nullptr});
        queue.push({sound::Command::open, nullptr});
        queue.push({sound::Command::play, nullptr});
        queue.hold();
        QVERIFY2(!queue.hold_if_idle(0ms), "the output went quiet during a switch");
        queue.resume();
        QVERIFY(queue.take(taken));
    }

    void held_the_render_takes_nothing_and_the_worker_is_woken()
    {
        sound::CommandQueue queue;
        std::deque<sound::Command> taken;
        queue.hold();
        queue.push({sound::Command::play, nullptr});
        QVERIFY(!queue.take(taken));
        QVERIFY(queue.wants_sound());
        const auto before = std::chrono::steady_clock::now();
        queue.wait_for_play(0, 10s);
        QVERIFY(std::chrono::steady_clock::now() - before < 1s);
        // Once a play has been acted on, the worker sleeps until the next one.
        std::thread later([&] {
            std::this_thread::sleep_for(100ms);
            queue.push({sound::Command::play, nullptr});
        });
        queue.wait_for_play(queue.pushes(), 10s);
        QCOMPARE(queue.pushes(), std::uint64_t(2));
        later.join();
        queue.resume();
        QVERIFY(queue.take(taken));
        QCOMPARE(taken.size(), std::size_t(1)); // two plays in a row are one
    }
};

QTEST_GUILESS_MAIN(TestSoundQueue)
#include "test_sound_queue.moc"
