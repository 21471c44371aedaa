// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

// The sequencer with the real FluidSynth rendering real samples into buffers:
// what the three commands do to the sound, and every way a chord file or a
// soundfont can be missing or damaged.

#include "platform/sequencer.h"
#include "sound/chord_file.h"
#include "sound/chord_renderer.h"
#include "support/sound_support.h"
#include "training/catalogue.h"
#include "training/chord_player.h"

#include <QTemporaryDir>
#include <QTest>

#include <random>
#include <sys/stat.h>
#include <unistd.h>

using namespace sound_test;
using platform::SequencerResult;

namespace {

constexpr auto load_limit = std::chrono::seconds(30);
// A close fades, to the end of the synth's 64-frame block, before the
// cut; one period more is allowed for the render block in which the close
// arrives.
constexpr int fade_frames = int(sound::close_fade_seconds * rate);
constexpr int cut_frames = fade_frames + 64 + 512;

sound::RenderOptions rendered(std::vector<std::string> soundfonts = {})
{
    sound::RenderOptions options;
    options.soundfonts = std::move(soundfonts);
    return options;
}

void expect_silence(sound::RenderedSequencer& sequencer, double seconds)
{
    const auto out = render(sequencer, seconds);
    QCOMPARE(peak(out), 0.0f);
}

} // namespace

class TestSoundRender : public QObject {
    Q_OBJECT

    QTemporaryDir temp;

    std::string temp_path(const char* name) const
    {
        return (temp.path() + "/" + name).toStdString();
    }

private slots:
    void initTestCase() { QVERIFY(temp.isValid()); }

    void a_chord_becomes_sound_only_when_played()
    {
        sound::RenderedSequencer sequencer(rendered());
        QVERIFY(sequencer.wait_ready(load_limit));
        QCOMPARE(sequencer.send(open_command(chord_path("e"))), int(platform::sequencer_ok));
        expect_silence(sequencer, 0.2); // opened, not yet played
        QCOMPARE(sequencer.send("play akk"), int(platform::sequencer_ok));
        const auto out = render(sequencer, 1.0);
        QVERIFY2(peak(out) > 0.05f, qPrintable(QString::number(peak(out))));
        // Within a period and the soundfont's attack, as a click would hear it.
        const long onset = first_above(out, 0.0f);
        QVERIFY2(onset >= 0 && onset < 512 + rate * 15 / 1000, qPrintable(QString::number(onset)));
        // Loud but not clipped.
        QVERIFY(peak(out) < 1.0f);
    }

    // From silence the first sound of a chord is in the first block rendered:
    // the silence before it (the file's lead-in of a tick or two, which the
    // player needs after a stop) is passed over, not handed out.
    void from_silence_the_lead_in_is_passed_over()
    {
        sound::RenderedSequencer sequencer(rendered());
        QVERIFY(sequencer.wait_ready(load_limit));
        for (const char* chord : {"e", "am", "g"}) {
            sequencer.send("close akk");
            sequencer.send(open_command(chord_path(chord)));
            sequencer.send("play akk");
            const auto out = render(sequencer, 0.1);
            const long onset = first_above(out, 0.0f);
            QVERIFY2(onset >= 0 && onset < 64,
                     qPrintable(QStringLiteral("%1 sounds after %2 frames").arg(chord).arg(onset)));
            sequencer.send("close akk");
            render(sequencer, 0.1); // faded and cut: silence again
        }
    }

    void close_cuts_a_sounding_chord_without_a_click()
    {
        sound::RenderedSequencer sequencer(rendered());
        QVERIFY(sequencer.wait_ready(load_limit));
        sequencer.send("close akk");
        sequencer.send(open_command(chord_path("g")));
        sequencer.send("play akk");
        const auto before = render(sequencer, 0.3);
        const float level = peak(before, before.size() - 2048);
        QVERIFY(level > 0.02f);
        QCOMPARE(sequencer.send("close akk"), int(platform::sequencer_ok));
        const auto after = render(sequencer, 1.0);
        // Exact silence once the fade is through, for good.
        QCOMPARE(peak(after, cut_frames), 0.0f);
        // The fade: it starts at the chord's level and has fallen to a tenth
        // of it just before the cut, so the cut itself cannot click.
        QVERIFY(peak(after, 0, 64) > level * 0.2f);
        long last = -1;
        for (std::size_t i = 0; i < after.size(); ++i)
            if (after[i] != 0.0f)
                last = long(i);
        QVERIFY(last > 0);
        QVERIFY2(peak(after, std::size_t(std::max(0L, last - 16)), std::size_t(last + 1)) <
                     level * 0.1f,
                 "the chord ends in a step");
    }

    // The next chord starts as soon as it would from silence, beside the old
    // one's fade; the old one is cut when the fade is through.
    void a_switch_starts_the_next_chord_at_once()
    {
        auto play = [](sound::RenderedSequencer& sequencer, const char* chord) {
            sequencer.send("close akk");
            sequencer.send(open_command(chord_path(chord)));
            sequencer.send("play akk");
        };
        sound::RenderedSequencer quiet(rendered());
        QVERIFY(quiet.wait_ready(load_limit));
        play(quiet, "c");
        const long from_silence = first_above(render(quiet, 0.2), 0.0f);
        QVERIFY(from_silence >= 0);

        sound::RenderedSequencer sequencer(rendered());
        QVERIFY(sequencer.wait_ready(load_limit));
        play(sequencer, "e");
        const auto ringing = render(sequencer, 0.5);
        QVERIFY(peak(ringing, ringing.size() - 512) > 0.02f);
        play(sequencer, "c");
        const auto after = render(sequencer, 0.2);
        long cut = -1; // the first of 32 exact zeros in a row: the old chord is gone
        for (long i = 0; i + 32 < long(after.size()) && cut < 0; ++i)
            if (peak(after, std::size_t(i), std::size_t(i + 32)) == 0.0f)
                cut = i;
        QVERIFY2(cut >= 0 && cut <= fade_frames + 64,
                 qPrintable(QStringLiteral("cut at %1").arg(cut)));
        // From silence the file's lead-in (and the soundfont's silent start)
        // is passed over; beside a fading chord it is played.
        const long onset = first_above(after, 0.0f, std::size_t(cut));
        QVERIFY2(onset >= 0 && onset - from_silence <= rate / 100 + 64,
                 qPrintable(QStringLiteral("the next chord after %1 frames, from silence %2")
                                .arg(onset)
                                .arg(from_silence)));
    }

    // At a switch over a rewind (the live output's overwrite) the old chord
    // fades out alone, and the next chord follows the fade as it would start
    // from silence: its lead-in is passed over there too. What the next chord
    // adds is told apart by rendering the same switch with a close alone.
    void a_switch_over_a_rewind_starts_the_next_chord_once_the_fade_is_done()
    {
        auto bytes_of = [](const char* chord) {
            const auto file = file_bytes(chord_path(chord));
            return std::make_shared<const std::vector<std::uint8_t>>(file.begin(), file.end());
        };
        auto render_into = [](sound::ChordRenderer& renderer, int frames) {
            std::vector<float> left(std::size_t(frames), 0.0f), right(left.size(), 0.0f);
            for (int done = 0; done < frames; done += 256)
                renderer.render(left.data() + done, right.data() + done,
                                std::min(256, frames - done));
            return left;
        };
        sound::CommandQueue quiet_queue;
        sound::ChordRenderer quiet(quiet_queue);
        QVERIFY(quiet.ready());
        quiet_queue.push({sound::Command::open, bytes_of("c")});
        quiet_queue.push({sound::Command::play, nullptr});
        const long from_silence = first_above(render_into(quiet, rate / 5), 0.0f);
        QVERIFY(from_silence >= 0);

        sound::CommandQueue queues[2];
        std::vector<float> after[2];
        for (int i = 0; i < 2; ++i) {
            sound::ChordRenderer renderer(queues[i]);
            queues[i].push({sound::Command::open, bytes_of("e")});
            queues[i].push({sound::Command::play, nullptr});
            render_into(renderer, rate / 2);
            QCOMPARE(renderer.rewind(768), 768);
            queues[i].push({sound::Command::close, nullptr});
            if (i == 0) {
                queues[i].push({sound::Command::open, bytes_of("c")});
                queues[i].push({sound::Command::play, nullptr});
            }
            after[i] = render_into(renderer, rate / 5);
        }
        // The close alone: a fade from the chord's level to nothing, without
        // a step, then silence.
        QVERIFY(std::abs(after[1][0]) > 0.0f);
        QCOMPARE(peak(after[1], std::size_t(fade_frames)), 0.0f);
        long onset = -1;
        for (std::size_t k = 0; k < after[0].size() && onset < 0; ++k)
            if (after[0][k] != after[1][k])
                onset = long(k);
        QVERIFY2(onset >= fade_frames && onset <= fade_frames + from_silence + 64,
                 qPrintable(QStringLiteral("the next chord after %1 frames, the fade %2, "
                                           "from silence %3")
                                .arg(onset)
                                .arg(fade_frames)
                                .arg(from_silence)));
    }

    // A rewind gives again exactly the frames last handed out, and then the
    // synth goes on where it had got to: position by position, the stream is
    // the one a renderer never rewound makes. A step renders (> 0) or rewinds
    // (< 0) that many frames.
    void a_rewind_gives_again_what_was_handed_out_data()
    {
        QTest::addColumn<QList<int>>("steps");
        QTest::newRow("one rewind") << QList<int>{2048, -700, 4096};
        QTest::newRow("two rewinds in a row") << QList<int>{2048, -300, -200, 4096};
        QTest::newRow("a rewind while a replay is given")
            << QList<int>{2048, -600, 100, -300, 50, -900, 4096};
        QTest::newRow("more than was handed out") << QList<int>{300, -1000, 2048};
    }

    void a_rewind_gives_again_what_was_handed_out()
    {
        QFETCH(QList<int>, steps);
        const auto file = file_bytes(chord_path("g"));
        const auto bytes =
            std::make_shared<const std::vector<std::uint8_t>>(file.begin(), file.end());
        sound::CommandQueue plain_queue, rewound_queue;
        sound::ChordRenderer plain(plain_queue), rewound(rewound_queue);
        QVERIFY(plain.ready() && rewound.ready());
        for (auto* queue : {&plain_queue, &rewound_queue}) {
            queue->push({sound::Command::open, bytes});
            queue->push({sound::Command::play, nullptr});
        }
        const int length = rate / 2;
        std::vector<float> left(static_cast<std::size_t>(length)), right(left.size());
        for (int done = 0; done < length; done += 256)
            plain.render(left.data() + done, right.data() + done, std::min(256, length - done));

        int position = 0;
        for (const int step : steps) {
            if (step < 0) {
                const int given = rewound.rewind(-step);
                QCOMPARE(given, std::min(-step, position));
                position -= given;
                continue;
            }
            std::vector<float> l(static_cast<std::size_t>(step)), r(l.size());
            rewound.render(l.data(), r.data(), step);
            for (int i = 0; i < step; ++i) {
                const auto at = std::size_t(position + i);
                QVERIFY2(l[std::size_t(i)] == left[at] && r[std::size_t(i)] == right[at],
                         qPrintable(QStringLiteral("frame %1: %2 instead of %3")
                                        .arg(at)
                                        .arg(l[std::size_t(i)])
                                        .arg(left[at])));
            }
            position += step;
        }
        QVERIFY(peak(left, 0, std::size_t(position)) > 0.02f);
    }

    void repeat_plays_from_the_start()
    {
        sound::RenderedSequencer sequencer(rendered());
        QVERIFY(sequencer.wait_ready(load_limit));
        auto play = [&] {
            sequencer.send("close akk");
            sequencer.send(open_command(chord_path("am")));
            sequencer.send("play akk");
        };
        play();
        const auto first = render(sequencer, 1.5);
        play();
        const auto second = render(sequencer, 1.5);
        // The second play starts after the cut: find each strum's onset.
        long cut_end = -1;
        for (long i = 0; i + 32 < long(second.size()); ++i) {
            if (peak(second, std::size_t(i), std::size_t(i + 32)) == 0.0f) {
                cut_end = i;
                break;
            }
        }
        QVERIFY2(cut_end >= 0 && cut_end < cut_frames, "no cut before the repeat");
        const long onset1 = first_above(first, 0.0f);
        const long onset2 = first_above(second, 0.0f, std::size_t(cut_end));
        QVERIFY(onset1 >= 0 && onset2 >= 0);
        // The same strum: level in 20 ms windows over the first second agrees.
        const int window = rate / 50;
        for (int w = 0; w < 45; ++w) {
            const float a = peak(first, std::size_t(onset1 + w * window),
                                 std::size_t(onset1 + (w + 1) * window));
            const float b = peak(second, std::size_t(onset2 + w * window),
                                 std::size_t(onset2 + (w + 1) * window));
            QVERIFY2(std::abs(a - b) <= 0.25f * std::max(a, b) + 1e-4f,
                     qPrintable(QStringLiteral("window %1: %2 vs %3").arg(w).arg(a).arg(b)));
        }
    }

    void the_commands_answer_as_the_program_expects()
    {
        sound::RenderedSequencer sequencer(rendered());
        // The path may hold blanks; the alias follows its last " alias ".
        QDir().mkpath(temp.path() + "/my chords alias x");
        const std::string blank_path = temp_path("my chords alias x/a.mid");
        write_file(blank_path, file_bytes(chord_path("a")));

        struct Step {
            std::string command;
            int result;
        };
        const std::vector<Step> steps{
            {"close akk", platform::sequencer_unknown_alias}, // nothing open yet
            {"play akk", platform::sequencer_unknown_alias},
            {"", platform::sequencer_bad_command},
            {"stop akk", platform::sequencer_bad_command},
            {"play akk from 0", platform::sequencer_bad_command},
            {"open waveaudio!" + chord_path("a") + " alias akk", platform::sequencer_bad_command},
            {"open sequencer!" + chord_path("a"), platform::sequencer_bad_command},
            {"open sequencer!" + chord_path("a") + " alias other", platform::sequencer_bad_command},
            {"open sequencer! alias akk", platform::sequencer_cannot_open},
            {open_command(blank_path), platform::sequencer_ok},
            {open_command(chord_path("d")), platform::sequencer_alias_in_use},
            {"close other", platform::sequencer_unknown_alias},
            {"play akk", platform::sequencer_ok},
            {"play akk", platform::sequencer_ok},
            {"close akk", platform::sequencer_ok},
            {"close akk", platform::sequencer_unknown_alias},
            {"OPEN Sequencer!" + chord_path("d") + " ALIAS AKK", platform::sequencer_ok},
            {"  Play  akk ", platform::sequencer_ok},
            {"Close AKK", platform::sequencer_ok},
        };
        for (const auto& step : steps)
            QVERIFY2(sequencer.send(step.command) == step.result, step.command.c_str());
    }

    void bad_chord_files_give_cannot_open_and_silence_data()
    {
        QTest::addColumn<QString>("path");
        const auto good = file_bytes(chord_path("c"));
        QVERIFY(good.size() > 40);

        QTest::newRow("missing") << temp.path() + "/nothing.mid";
        write_file(temp_path("empty.mid"), {});
        QTest::newRow("empty") << temp.path() + "/empty.mid";
        write_file(temp_path("truncated.mid"),
                   {good.begin(), good.begin() + long(good.size() / 2)});
        QTest::newRow("truncated") << temp.path() + "/truncated.mid";
        write_file(temp_path("header-only.mid"), {good.begin(), good.begin() + 14});
        QTest::newRow("header only") << temp.path() + "/header-only.mid";
        std::mt19937 random(7);
        std::vector<unsigned char> noise(600);
        for (auto& b : noise)
            b = static_cast<unsigned char>(random());
        write_file(temp_path("noise.mid"), noise);
        QTest::newRow("random bytes") << temp.path() + "/noise.mid";
        auto headed_noise = noise;
        std::copy(good.begin(), good.begin() + 22, headed_noise.begin());
        write_file(temp_path("headed-noise.mid"), headed_noise);
        QTest::newRow("random track") << temp.path() + "/headed-noise.mid";
        write_file(temp_path("minute.mid"), one_note_file(60));
        QTest::newRow("a minute long") << temp.path() + "/minute.mid";
        auto huge = good;
        huge.resize(sound::max_chord_file_bytes + 1000);
        write_file(temp_path("huge.mid"), huge);
        QTest::newRow("too big") << temp.path() + "/huge.mid";
        QDir().mkpath(temp.path() + "/folder.mid");
        QTest::newRow("directory") << temp.path() + "/folder.mid";
        ::mkfifo(temp_path("pipe.mid").c_str(), 0600);
        QTest::newRow("pipe") << temp.path() + "/pipe.mid";
    }

    void bad_chord_files_give_cannot_open_and_silence()
    {
        QFETCH(QString, path);
        sound::RenderedSequencer sequencer(rendered());
        QVERIFY(sequencer.wait_ready(load_limit));
        QCOMPARE(sequencer.send("close akk"), int(platform::sequencer_unknown_alias));
        QCOMPARE(sequencer.send(open_command(path.toStdString())),
                 int(platform::sequencer_cannot_open));
        QCOMPARE(sequencer.send("play akk"), int(platform::sequencer_unknown_alias));
        expect_silence(sequencer, 0.5);
        // The alias is still free: the next good chord sounds.
        QCOMPARE(sequencer.send(open_command(chord_path("c"))), int(platform::sequencer_ok));
        QCOMPARE(sequencer.send("play akk"), int(platform::sequencer_ok));
        QVERIFY(peak(render(sequencer, 0.5)) > 0.02f);
    }

    void a_file_the_user_cannot_read_is_refused()
    {
        if (::geteuid() == 0)
            QSKIP("running as root, which reads any file whatever its mode");
        const std::string path = temp_path("locked.mid");
        write_file(path, file_bytes(chord_path("c")));
        ::chmod(path.c_str(), 0);
        sound::RenderedSequencer sequencer(rendered());
        QCOMPARE(sequencer.send(open_command(path)), int(platform::sequencer_cannot_open));
        expect_silence(sequencer, 0.2);
    }

    void a_long_but_bounded_file_is_accepted()
    {
        const std::string path = temp_path("ten-seconds.mid");
        write_file(path, one_note_file(10));
        sound::RenderedSequencer sequencer(rendered());
        QVERIFY(sequencer.wait_ready(load_limit));
        QCOMPARE(sequencer.send(open_command(path)), int(platform::sequencer_ok));
        QCOMPARE(sequencer.send("play akk"), int(platform::sequencer_ok));
        QVERIFY(peak(render(sequencer, 0.5)) > 0.01f);
    }

    void without_the_midi_folder_the_player_runs_silent()
    {
        sound::RenderedSequencer sequencer(rendered());
        QVERIFY(sequencer.wait_ready(load_limit));
        training::ChordPlayer player(sequencer, temp.path().toStdString() + "/no-such/midi");
        const auto chords = training::build_chords();
        for (std::int16_t i = 0; i < training::chord_count; ++i) {
            player.play(chords, i);
            expect_silence(sequencer, 0.05);
        }
    }

    void the_chord_player_sounds_through_the_sequencer()
    {
        sound::RenderedSequencer sequencer(rendered());
        QVERIFY(sequencer.wait_ready(load_limit));
        training::ChordPlayer player(sequencer, SOZ_CHORD_FOLDER);
        const auto chords = training::build_chords();
        for (std::int16_t i = 0; i < training::chord_count; ++i) {
            player.play(chords, i);
            QVERIFY2(peak(render(sequencer, 0.3)) > 0.02f, chords[std::size_t(i)].c_str());
        }
    }

    void without_a_usable_soundfont_all_is_silent_data()
    {
        QTest::addColumn<QString>("soundfont");
        QTest::newRow("missing") << temp.path() + "/none.sf2";
        std::mt19937 random(11);
        std::vector<unsigned char> noise(100000);
        for (auto& b : noise)
            b = static_cast<unsigned char>(random());
        write_file(temp_path("noise.sf2"), noise);
        QTest::newRow("random bytes") << temp.path() + "/noise.sf2";
        std::vector<unsigned char> riff{'R', 'I', 'F', 'F', 0x00, 0x00, 0x10, 0x00,
                                        's', 'f', 'b', 'k', 'L',  'I',  'S',  'T'};
        riff.insert(riff.end(), noise.begin(), noise.end());
        write_file(temp_path("riff-noise.sf2"), riff);
        QTest::newRow("soundfont header, random body") << temp.path() + "/riff-noise.sf2";
        // The first megabyte of the real soundfont: its sample data ends early.
        std::ifstream whole("/usr/share/sounds/sf2/default-GM.sf2", std::ios::binary);
        std::vector<unsigned char> start(1 << 20);
        whole.read(reinterpret_cast<char*>(start.data()), std::streamsize(start.size()));
        start.resize(std::size_t(whole.gcount()));
        write_file(temp_path("truncated.sf2"), start);
        QTest::newRow("truncated") << temp.path() + "/truncated.sf2";
    }

    void without_a_usable_soundfont_all_is_silent()
    {
        QFETCH(QString, soundfont);
        sound::RenderedSequencer sequencer(rendered({soundfont.toStdString()}));
        QVERIFY(!sequencer.wait_ready(load_limit));
        QCOMPARE(sequencer.send(open_command(chord_path("a"))), int(platform::sequencer_ok));
        QCOMPARE(sequencer.send("play akk"), int(platform::sequencer_no_device));
        expect_silence(sequencer, 0.3);
        QCOMPARE(sequencer.send("close akk"), int(platform::sequencer_ok));
    }

    void the_module_loads_and_answers_data()
    {
        QTest::addColumn<bool>("in_background");
        QTest::newRow("at once") << false;
        QTest::newRow("on its own thread") << true;
    }

    void the_module_loads_and_answers()
    {
        // The program's own way in: the module through its C entry points,
        // with a live output that may or may not find a sound server.
        QFETCH(bool, in_background);
        platform::ModuleSequencer sequencer;
        QCOMPARE(sequencer.send("close akk"), int(platform::sequencer_no_device));
        if (in_background) {
            sequencer.load_in_background(SOZ_SOUND_MODULE);
            QTRY_VERIFY_WITH_TIMEOUT(sequencer.loaded(), 10000);
        } else {
            QVERIFY(sequencer.load(SOZ_SOUND_MODULE));
        }
        QCOMPARE(sequencer.send("close akk"), int(platform::sequencer_unknown_alias));
        QCOMPARE(sequencer.send(open_command(temp_path("nothing.mid"))),
                 int(platform::sequencer_cannot_open));
        QCOMPARE(sequencer.send(open_command(chord_path("dm"))), int(platform::sequencer_ok));
        QCOMPARE(sequencer.send("close akk"), int(platform::sequencer_ok));
    }
};

QTEST_GUILESS_MAIN(TestSoundRender)
#include "test_sound_render.moc"
