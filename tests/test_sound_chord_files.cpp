// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

// The ten chord files as the generator writes them: what each one plays.

#include "sound/chord_file.h"

#include <QTest>

#include <algorithm>
#include <map>
#include <set>

namespace {

// One row of the table. The name is both the file's base name and the test row's label; the pitch
// classes are a set, so octave doublings and playing order make no difference.
struct ExpectedChord {
    const char* name;
    int root; // pitch class, C = 0
    std::set<int> pitch_classes;
};

const ExpectedChord expected_chords[] = {
    {"a", 9, {9, 1, 4}},  {"d", 2, {2, 6, 9}},   {"e", 4, {4, 8, 11}}, {"c", 0, {0, 4, 7}},
    {"g", 7, {7, 11, 2}}, {"am", 9, {9, 0, 4}},  {"dm", 2, {2, 5, 9}}, {"em", 4, {4, 7, 11}},
    {"cm", 0, {0, 3, 7}}, {"gm", 7, {7, 10, 2}},
};

// The low four bits of the status are the channel, masked off here: 0x93 with data2 64 is a note
// on, with data2 0 a release, which is_note_off takes instead.
bool is_note_on(const sound::ChordEvent& e)
{
    return (e.status & 0xf0) == 0x90 && e.data2 > 0;
}

bool is_note_off(const sound::ChordEvent& e)
{
    return (e.status & 0xf0) == 0x80 || ((e.status & 0xf0) == 0x90 && e.data2 == 0);
}

} // namespace

class TestSoundChordFiles : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this before the test of the same name without _data; the rows carry only an
    // index into expected_chords.
    void each_file_plays_its_chord_data()
    {
        QTest::addColumn<int>("row");
        for (int i = 0; i < int(std::size(expected_chords)); ++i)
            QTest::newRow(expected_chords[i].name) << i;
    }

    void each_file_plays_its_chord()
    {
        QFETCH(int, row);
        const ExpectedChord& want = expected_chords[row];
        const auto chord =
            sound::read_chord_file(std::string(SOZ_CHORD_FOLDER "/") + want.name + ".mid");
        QVERIFY2(chord, "the file is missing or not a well-formed MIDI file");

        // The guitar is chosen before the first note, on the channel the notes use.
        const auto first_note =
            std::find_if(chord->events.begin(), chord->events.end(), is_note_on);
        QVERIFY(first_note != chord->events.end());
        const int channel = first_note->status & 0x0f;
        // The search ends at the first note, so getting first_note back means that no program
        // change on its channel comes earlier.
        const auto program = std::find_if(chord->events.begin(), first_note, [&](const auto& e) {
            return e.status == (0xc0 | channel);
        });
        QVERIFY2(program != first_note, "no program change before the first note");
        QCOMPARE(int(program->data1), 25);
        QVERIFY2(first_note->seconds > 0, "a note at the very start can be lost after a stop");

        std::set<int> classes;
        std::map<int, int> sounding; // key -> open note-ons
        // One above the highest MIDI key, 127, so the first note always replaces it.
        int lowest = 128;
        for (const auto& e : chord->events) {
            if ((e.status & 0xf0) == 0xc0)
                QCOMPARE(int(e.data1), 25);
            if (is_note_on(e)) {
                QCOMPARE(e.status & 0x0f, channel);
                // Key 64 gives 64 % 12 = 4, an E in whatever octave.
                classes.insert(e.data1 % 12);
                lowest = std::min(lowest, int(e.data1));
                ++sounding[e.data1];
            } else if (is_note_off(e)) {
                // A key not met before is created with count 0, so a stray release fails here.
                QVERIFY2(sounding[e.data1] > 0, "note off without a note on");
                --sounding[e.data1];
            }
        }
        QCOMPARE(classes, want.pitch_classes);
        // The chord must be in root position: a lowest key of 40 gives 4, the root of "e".
        QCOMPARE(lowest % 12, want.root);
        // Counts, not flags: a key struck twice needs two releases to get back to 0.
        for (const auto& [key, open] : sounding)
            QVERIFY2(open == 0, qPrintable(QStringLiteral("key %1 is never released").arg(key)));
        QVERIFY2(chord->seconds >= 2.0 && chord->seconds <= 3.0,
                 qPrintable(QStringLiteral("%1 s long").arg(chord->seconds)));
    }
};

QTEST_GUILESS_MAIN(TestSoundChordFiles)
#include "test_sound_chord_files.moc"
