// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#include "training/chord_player.h"

#include <QTest>

#include <vector>

namespace {

// Records every command and answers with scripted result codes.
class RecordingSequencer final : public platform::Sequencer {
public:
    // Commands in the order they were sent, failed ones included, since each is stored before the
    // result is returned.
    std::vector<std::string> commands;
    int result = platform::sequencer_ok;
    int send(std::string_view command) override
    {
        // The text is copied into an owned string because a string_view may point into a buffer
        // that is gone after the call.
        commands.emplace_back(command);
        return result;
    }
};

} // namespace

// The player gets its sequencer by reference, so these tests swap in the recorder and compare
// whole command lists. The last test uses the real module sequencer with a path that cannot be
// loaded.
class TestChordPlayer : public QObject {
    Q_OBJECT

private slots:
    void sends_close_open_play_for_each_chord()
    {
        RecordingSequencer sequencer;
        training::ChordPlayer player(sequencer, "/opt/my progs/midi");
        const auto chords = training::build_chords();
        for (std::int16_t i = 0; i < training::chord_count; ++i) {
            // Without this the list would keep growing and only the first chord could match.
            sequencer.commands.clear();
            player.play(chords, i);
            // The folder contains a space on purpose: it must reach the open command unquoted and
            // unescaped, between "sequencer!" and the chord's name.
            const std::vector<std::string> expected{"close akk",
                                                    "open sequencer!/opt/my progs/midi/" +
                                                        chords[std::size_t(i)] + ".mid alias akk",
                                                    "play akk"};
            QCOMPARE(sequencer.commands, expected);
        }
    }

    void failures_are_ignored()
    {
        RecordingSequencer sequencer;
        sequencer.result = platform::sequencer_cannot_open;
        training::ChordPlayer player(sequencer, "/nowhere");
        player.play(training::build_chords(), 3);
        player.play(training::build_chords(), 3);
        // Two plays of three commands each make six, so a failed close or open does not cut the
        // sequence short. Index 3 is the first command of the second play.
        QCOMPARE(sequencer.commands.size(), std::size_t(6));
        QCOMPARE(sequencer.commands[3], std::string("close akk"));
    }

    void index_outside_table_plays_nothing()
    {
        RecordingSequencer sequencer;
        training::ChordPlayer player(sequencer, "/x");
        // A negative index and one too large must both be turned away before even the close is
        // sent.
        player.play(training::build_chords(), -1);
        player.play(training::build_chords(), 10);
        QVERIFY(sequencer.commands.empty());
    }

    void unloaded_module_sequencer_is_silent()
    {
        platform::ModuleSequencer sequencer;
        QVERIFY(!sequencer.load("/nonexistent/sozvuchnik-sound.so"));
        QCOMPARE(sequencer.send("play akk"), int(platform::sequencer_no_device));

        platform::ModuleSequencer background;
        background.load_in_background("/nonexistent/sozvuchnik-sound.so");
        // Asking again for the same path must report the failure even though a background load was
        // started first.
        QVERIFY(!background.load("/nonexistent/sozvuchnik-sound.so"));
        QCOMPARE(background.send("play akk"), int(platform::sequencer_no_device));
    }
};

QTEST_APPLESS_MAIN(TestChordPlayer)
#include "test_chord_player.moc"
