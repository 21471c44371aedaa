// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

// The chord detector on strums rendered here by the real FluidSynth (one
// MIDI channel per string, so that one string can be put out of tune), and
// the WAV reader the benchmark uses, on every kind of file it must refuse.

#include "hearing/chord_detector.h"
#include "hearing/wav_reader.h"

#include <QTest>

#include <array>
#include <cmath>
#include <fluidsynth.h>
#include <memory>
#include <optional>
#include <random>

using hearing::ChordDetector;
using hearing::Heard;
using hearing::Verdict;

namespace {

constexpr int muted = -1;
constexpr std::array<int, 6> open_strings{40, 45, 50, 55, 59, 64};

struct Strum {
    std::array<int, 6> frets;
    int program = 25;    // GM steel-string guitar
    double cents = 0;    // the whole guitar out of tune
    int odd_string = -1; // this string a further 20 cents sharp
    bool up = false;     // high strings first
    double lead = 0.4;   // seconds of silence before it
    int rate = 44100;
    double gap = 0.015; // seconds between one string and the next
};

const char* soundfont()
{
    for (const char* path :
         {"/usr/share/sounds/sf2/default-GM.sf2", "/usr/share/sounds/sf2/FluidR3_GM.sf2",
          "/usr/share/sounds/sf2/TimGM6mb.sf2"})
        if (QFile::exists(path))
            return path;
    return nullptr;
}

// Renders one strum as mono samples: the strings `gap` apart, held 1.2 s.
std::vector<float> render(const Strum& strum)
{
    std::unique_ptr<fluid_settings_t, decltype(&delete_fluid_settings)> settings(
        new_fluid_settings(), delete_fluid_settings);
    fluid_settings_setnum(settings.get(), "synth.sample-rate", strum.rate);
    fluid_settings_setint(settings.get(), "synth.reverb.active", 0);
    fluid_settings_setint(settings.get(), "synth.chorus.active", 0);
    fluid_settings_setnum(settings.get(), "synth.gain", 0.5);
    std::unique_ptr<fluid_synth_t, decltype(&delete_fluid_synth)> synth(
        new_fluid_synth(settings.get()), delete_fluid_synth);
    if (!synth || fluid_synth_sfload(synth.get(), soundfont(), 1) == FLUID_FAILED)
        return {};
    std::vector<float> out;
    auto run = [&](double seconds) {
        const int frames = int(seconds * strum.rate);
        std::vector<float> left(static_cast<std::size_t>(frames)), right(left.size());
        fluid_synth_write_float(synth.get(), frames, left.data(), 0, 1, right.data(), 0, 1);
        for (int i = 0; i < frames; ++i)
            out.push_back(0.5f * (left[std::size_t(i)] + right[std::size_t(i)]));
    };
    for (int s = 0; s < 6; ++s) {
        fluid_synth_program_change(synth.get(), s, strum.program);
        fluid_synth_pitch_wheel_sens(synth.get(), s, 2);
        const double cents = strum.cents + (s == strum.odd_string ? 20 : 0);
        fluid_synth_pitch_bend(synth.get(), s, 8192 + int(std::lround(cents / 200 * 8192)));
    }
    run(strum.lead);
    for (int i = 0; i < 6; ++i) {
        const int s = strum.up ? 5 - i : i;
        if (strum.frets[std::size_t(s)] == muted)
            continue;
        fluid_synth_noteon(synth.get(), s,
                           open_strings[std::size_t(s)] + strum.frets[std::size_t(s)], 100);
        run(strum.gap);
    }
    run(1.2);
    for (int s = 0; s < 6; ++s)
        fluid_synth_all_notes_off(synth.get(), s);
    run(0.3);
    return out;
}

// Feeds the samples in pieces of `piece` frames and returns the first verdict.
std::optional<Verdict> hear(const std::vector<float>& samples, int rate, std::size_t piece = 441,
                            hearing::DetectorOptions options = {})
{
    ChordDetector detector(rate, std::move(options));
    for (std::size_t at = 0; at < samples.size(); at += piece) {
        detector.push(
            std::span<const float>(samples.data() + at, std::min(piece, samples.size() - at)));
        if (auto verdict = detector.next_verdict())
            return verdict;
    }
    return std::nullopt;
}

QString describe(const std::optional<Verdict>& verdict)
{
    if (!verdict)
        return "no verdict";
    return QString("%1 (confidence %2, onset %3 s)")
        .arg(QString::fromUtf8(hearing::answer_name(*verdict).data(),
                               int(hearing::answer_name(*verdict).size())))
        .arg(verdict->confidence)
        .arg(verdict->onset);
}

std::vector<std::uint8_t> bytes(std::initializer_list<int> values)
{
    std::vector<std::uint8_t> out;
    for (int v : values)
        out.push_back(std::uint8_t(v));
    return out;
}

void put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
}

} // namespace

Q_DECLARE_METATYPE(Strum)
Q_DECLARE_METATYPE(std::vector<std::uint8_t>)

class TestChordDetector : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY2(soundfont(), "no General MIDI soundfont installed"); }

    // Each of these is one of the ten, and must be named as such.
    void names_the_chord_played_data()
    {
        QTest::addColumn<Strum>("strum");
        QTest::addColumn<QString>("chord");
        // Major against minor on the same root: only the third differs.
        QTest::newRow("e open") << Strum{{0, 2, 2, 1, 0, 0}} << "e";
        QTest::newRow("em open") << Strum{{0, 2, 2, 0, 0, 0}} << "em";
        QTest::newRow("a open") << Strum{{muted, 0, 2, 2, 2, 0}} << "a";
        QTest::newRow("am open") << Strum{{muted, 0, 2, 2, 1, 0}} << "am";
        // A barre up the neck, and C minor barred at the 3rd fret.
        QTest::newRow("a barre at 5") << Strum{{5, 7, 7, 6, 5, 5}} << "a";
        QTest::newRow("cm barre at 3") << Strum{{muted, 3, 5, 5, 4, 3}} << "cm";
        // A partial strum of the top four strings, up.
        QTest::newRow("d top strings, up")
            << Strum{{muted, muted, 0, 2, 3, 2}, 25, 0, -1, true} << "d";
        // Out of tune: the whole guitar 30 cents flat, one string 20 cents off.
        QTest::newRow("g 30 cents flat") << Strum{{3, 2, 0, 0, 0, 3}, 25, -30} << "g";
        QTest::newRow("c one string sharp") << Strum{{muted, 3, 2, 0, 1, 0}, 25, 0, 3} << "c";
        // Nylon strings, and a rate far from the usual.
        QTest::newRow("dm nylon") << Strum{{muted, muted, 0, 2, 3, 1}, 24} << "dm";
        QTest::newRow("em at 16 kHz")
            << Strum{{0, 2, 2, 0, 0, 0}, 25, 0, -1, false, 0.4, 16000} << "em";
        QTest::newRow("e at 96 kHz")
            << Strum{{0, 2, 2, 1, 0, 0}, 25, 0, -1, false, 0.4, 96000} << "e";
    }
    void names_the_chord_played()
    {
        QFETCH(Strum, strum);
        QFETCH(QString, chord);
        const auto samples = render(strum);
        QVERIFY(!samples.empty());
        const auto verdict = hear(samples, strum.rate);
        QVERIFY2(verdict && verdict->heard == Heard::chord &&
                     QString::fromUtf8(hearing::chord_name(verdict->chord).data()) == chord,
                 qPrintable(describe(verdict)));
        // Placed at the strum, and answered from at most 0.3 s after it.
        QVERIFY2(std::abs(verdict->onset - strum.lead) < 0.03, qPrintable(describe(verdict)));
        QVERIFY(verdict->listened <= 0.3 + 1e-9);
        QVERIFY(verdict->confidence > 0 && verdict->confidence <= 1);
    }

    // Chords that are none of the ten must never be named as one of them.
    void does_not_name_what_is_not_one_of_the_ten_data()
    {
        QTest::addColumn<Strum>("strum");
        QTest::newRow("a7") << Strum{{muted, 0, 2, 0, 2, 0}};
        QTest::newRow("e7") << Strum{{0, 2, 0, 1, 0, 0}};
        QTest::newRow("dsus4") << Strum{{muted, muted, 0, 2, 3, 3}};
        QTest::newRow("e5 power chord") << Strum{{0, 2, 2, muted, muted, muted}};
        QTest::newRow("f barre") << Strum{{1, 3, 3, 2, 1, 1}};
        QTest::newRow("single note") << Strum{{muted, 3, muted, muted, muted, muted}};
        // Strummed slowly, a fifth of a second in the seventh or the ninth is
        // not yet heard for what it is, and the triad seems to sound.
        auto slow = [](std::array<int, 6> frets, int program, bool up) {
            Strum strum{frets, program, 0, -1, up};
            strum.gap = 0.028;
            return strum;
        };
        QTest::newRow("em7, slow down") << slow({0, 2, 2, 0, 3, 0}, 25, false);
        QTest::newRow("cadd9 nylon, slow up") << slow({muted, 3, 2, 0, 3, 0}, 24, true);
    }
    void does_not_name_what_is_not_one_of_the_ten()
    {
        QFETCH(Strum, strum);
        const auto verdict = hear(render(strum), strum.rate);
        QVERIFY2(!verdict || verdict->heard != Heard::chord, qPrintable(describe(verdict)));
    }

    // Driven 12 dB past full scale, as by a microphone set too loud: what
    // the clipping adds (the sum of the root and the third lands near the
    // seventh) must not turn the chord into another.
    void names_a_clipped_chord_data()
    {
        QTest::addColumn<Strum>("strum");
        QTest::addColumn<QString>("chord");
        const auto up = [](std::array<int, 6> frets, int program) {
            return Strum{frets, program, 0, -1, true};
        };
        QTest::newRow("a at 5, top four, nylon") << up({muted, muted, 7, 6, 5, 5}, 24) << "a";
        QTest::newRow("a open, jazz") << up({muted, 0, 2, 2, 2, 0}, 26) << "a";
        QTest::newRow("gm top three, nylon") << up({muted, muted, muted, 3, 3, 3}, 24) << "gm";
        QTest::newRow("e open, jazz") << up({0, 2, 2, 1, 0, 0}, 26) << "e";
    }
    void names_a_clipped_chord()
    {
        QFETCH(Strum, strum);
        QFETCH(QString, chord);
        auto samples = render(strum);
        float peak = 0;
        for (float s : samples)
            peak = std::max(peak, std::abs(s));
        QVERIFY(peak > 0);
        for (auto& s : samples)
            s = std::clamp(4 * s / peak, -1.0f, 1.0f);
        for (double after : {0.3, 0.4}) {
            const auto verdict = hear(samples, strum.rate, 441, {{after}});
            QVERIFY2(verdict && QString::fromUtf8(hearing::answer_name(*verdict).data()) == chord,
                     qPrintable(QString("at %1 s: %2").arg(after).arg(describe(verdict))));
        }
    }

    // A slow down-strum (28 ms from string to string) brings the top
    // strings last, and with them, in these shapes, the third: a fifth of a
    // second after the onset they count as much as the first.
    void names_a_slow_strum_from_a_fifth_of_a_second_data()
    {
        QTest::addColumn<Strum>("strum");
        QTest::addColumn<QString>("chord");
        const auto slow = [](std::array<int, 6> frets, int program = 25) {
            Strum strum{frets, program};
            strum.gap = 0.028;
            return strum;
        };
        QTest::newRow("a open") << slow({muted, 0, 2, 2, 2, 0}) << "a";
        QTest::newRow("c open") << slow({muted, 3, 2, 0, 1, 0}) << "c";
        QTest::newRow("c open, nylon") << slow({muted, 3, 2, 0, 1, 0}, 24) << "c";
        QTest::newRow("e open") << slow({0, 2, 2, 1, 0, 0}) << "e";
        QTest::newRow("e open, nylon") << slow({0, 2, 2, 1, 0, 0}, 24) << "e";
        QTest::newRow("g open") << slow({3, 2, 0, 0, 0, 3}) << "g";
    }
    void names_a_slow_strum_from_a_fifth_of_a_second()
    {
        QFETCH(Strum, strum);
        QFETCH(QString, chord);
        const auto verdict = hear(render(strum), strum.rate, 441, {{0.2}});
        QVERIFY2(verdict && QString::fromUtf8(hearing::answer_name(*verdict).data()) == chord,
                 qPrintable(describe(verdict)));
    }

    // Brown noise 5 dB below the strum buries the low strings' fundamentals:
    // their octaves and twelfths still sound, and the twelfth of the fifth
    // (a ninth of the chord) must not turn the chord into an add9.
    void names_a_chord_in_loud_low_noise_data()
    {
        QTest::addColumn<Strum>("strum");
        QTest::addColumn<QString>("chord");
        QTest::addColumn<int>("seed");
        QTest::newRow("cm barre at 3, jazz") << Strum{{muted, 3, 5, 5, 4, 3}, 26} << "cm" << 1;
        QTest::newRow("dm open, jazz") << Strum{{muted, muted, 0, 2, 3, 1}, 26} << "dm" << 2;
        QTest::newRow("e open, jazz") << Strum{{0, 2, 2, 1, 0, 0}, 26} << "e" << 1;
        QTest::newRow("g open") << Strum{{3, 2, 0, 0, 0, 3}, 25} << "g" << 2;
        QTest::newRow("gm barre at 3, electric") << Strum{{3, 5, 5, 3, 3, 3}, 27} << "gm" << 2;
        // No string below the chord's own low strings sounds through the
        // noise: the fifth harmonic of a low note guessed under it is the
        // third, which a string of the chord plays.
        QTest::newRow("a at 7, top four") << Strum{{muted, muted, 7, 9, 10, 9}, 25} << "a" << 1;
        QTest::newRow("e barre at 7") << Strum{{muted, 7, 9, 9, 9, 7}, 25} << "e" << 2;
    }
    void names_a_chord_in_loud_low_noise()
    {
        QFETCH(Strum, strum);
        QFETCH(QString, chord);
        QFETCH(int, seed);
        auto samples = render(strum);
        QVERIFY(!samples.empty());
        std::mt19937 random{std::uint32_t(seed)};
        std::normal_distribution<float> gauss(0, 1);
        std::vector<float> noise(samples.size());
        float brown = 0;
        for (auto& n : noise) {
            brown = 0.995f * brown + gauss(random);
            n = brown;
        }
        const auto rms = [&](const std::vector<float>& v, std::size_t from, std::size_t count) {
            double sum = 0;
            for (std::size_t i = from; i < from + count; ++i)
                sum += double(v[i]) * v[i];
            return std::sqrt(sum / double(count));
        };
        const auto lead = std::size_t(strum.lead * strum.rate);
        const auto half = std::size_t(strum.rate / 2);
        const double gain =
            rms(samples, lead, half) / rms(noise, 0, noise.size()) * std::pow(10.0, -5.0 / 20);
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] += float(gain * noise[i]);
        const auto verdict = hear(samples, strum.rate);
        QVERIFY2(verdict && QString::fromUtf8(hearing::answer_name(*verdict).data()) == chord,
                 qPrintable(describe(verdict)));
    }

    void noise_and_silence_are_not_chords()
    {
        std::mt19937 random(7);
        std::normal_distribution<float> gauss(0, 0.1f);
        std::vector<float> samples(44100 * 2, 0.0f);
        // Silence, then a burst of noise.
        for (std::size_t i = 22050; i < 44100; ++i)
            samples[i] = gauss(random);
        const auto noise = hear(samples, 44100);
        QVERIFY2(!noise || noise->heard != Heard::chord, qPrintable(describe(noise)));
        const auto silence = hear(std::vector<float>(44100 * 2, 0.0f), 44100);
        QVERIFY2(!silence, qPrintable(describe(silence)));
    }

    // A microphone's compressor lifts the room's noise just before the
    // strum: the strum is judged from its own onset, not the noise's.
    void a_strum_just_after_the_noise_rose_is_judged_from_its_own_onset_data()
    {
        QTest::addColumn<double>("level");
        for (double level : {0.01, 0.02, 0.04})
            QTest::newRow(qPrintable(QString("noise at %1").arg(level))) << level;
    }
    void a_strum_just_after_the_noise_rose_is_judged_from_its_own_onset()
    {
        QFETCH(double, level);
        auto samples = render(Strum{{muted, 3, 5, 5, 4, 3}, 25, 0, -1, false, 0.6});
        std::mt19937 random(5);
        std::normal_distribution<float> gauss(0, float(level));
        for (std::size_t i = std::size_t(0.55 * 44100); i < samples.size(); ++i)
            samples[i] += gauss(random);
        const auto verdict = hear(samples, 44100);
        QVERIFY2(verdict && hearing::answer_name(*verdict) == "cm" &&
                     std::abs(verdict->onset - 0.6) < 0.03,
                 qPrintable(describe(verdict)));
    }

    // Noise that was there from the start is the room, not a strum; a strum
    // into it is still heard.
    void a_strum_into_steady_noise_is_heard()
    {
        auto samples = render(Strum{{muted, 0, 2, 2, 1, 0}, 25, 0, -1, false, 0.6});
        std::mt19937 random(3);
        std::normal_distribution<float> gauss(0, 0.003f);
        for (auto& s : samples)
            s += gauss(random);
        const auto verdict = hear(samples, 44100);
        QVERIFY2(verdict && verdict->heard == Heard::chord &&
                     hearing::answer_name(*verdict) == "am" &&
                     std::abs(verdict->onset - 0.6) < 0.03,
                 qPrintable(describe(verdict)));
    }

    // Any piece size gives the same verdict, and a reset forgets the strum.
    void pieces_of_any_size_and_reset()
    {
        const auto samples = render(Strum{{0, 2, 2, 1, 0, 0}});
        const auto whole = hear(samples, 44100, samples.size());
        const auto tiny = hear(samples, 44100, 7);
        QVERIFY(whole && tiny);
        QCOMPARE(hearing::answer_name(*tiny), hearing::answer_name(*whole));
        QCOMPARE(tiny->onset, whole->onset);

        ChordDetector detector(44100);
        const std::size_t half = std::size_t(0.55 * 44100); // the strum heard, not yet judged
        detector.push(std::span<const float>(samples.data(), half));
        detector.reset();
        detector.push(std::span<const float>(samples.data() + half, samples.size() - half));
        QVERIFY(!detector.next_verdict());
    }

    // One stream, strum after strum, as the window's microphone brings them.
    void one_verdict_per_strum_in_a_stream()
    {
        auto samples = render(Strum{{0, 2, 2, 1, 0, 0}});
        const double second = double(samples.size()) / 44100 + 0.4;
        const auto more = render(Strum{{muted, 0, 2, 2, 1, 0}});
        samples.insert(samples.end(), more.begin(), more.end());
        ChordDetector detector(44100);
        std::vector<Verdict> verdicts;
        for (std::size_t at = 0; at < samples.size(); at += 441) {
            detector.push(std::span<const float>(samples.data() + at,
                                                 std::min<std::size_t>(441, samples.size() - at)));
            while (auto verdict = detector.next_verdict())
                verdicts.push_back(*verdict);
        }
        QCOMPARE(verdicts.size(), std::size_t(2));
        QCOMPARE(hearing::answer_name(verdicts[0]), std::string_view("e"));
        QCOMPARE(hearing::answer_name(verdicts[1]), std::string_view("am"));
        QVERIFY2(std::abs(verdicts[1].onset - second) < 0.03, qPrintable(describe(verdicts[1])));
    }

    void refuses_rates_out_of_range()
    {
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, ChordDetector(8000));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, ChordDetector(192000));
    }

    void reads_16_bit_wav_and_downmixes()
    {
        const std::vector<float> stereo{0.5f, -0.5f, 0.25f, 0.75f};
        const auto read = hearing::parse_wav(hearing::wav_bytes(stereo, 48000, 2));
        const auto* audio = std::get_if<hearing::WavAudio>(&read);
        QVERIFY(audio);
        QCOMPARE(audio->sample_rate, 48000);
        QCOMPARE(audio->channels, 2);
        QCOMPARE(audio->mono.size(), std::size_t(2));
        QVERIFY(std::abs(audio->mono[0]) < 1e-4f);
        QVERIFY(std::abs(audio->mono[1] - 0.5f) < 1e-4f);
    }

    void refuses_bad_wav_files_data()
    {
        QTest::addColumn<std::vector<std::uint8_t>>("file");
        QTest::addColumn<QString>("reason");
        const auto good = hearing::wav_bytes(std::vector<float>(100, 0.1f), 44100, 1);
        auto with = [&](std::size_t at, std::initializer_list<int> values) {
            auto file = good;
            std::size_t i = at;
            for (int v : values)
                file[i++] = std::uint8_t(v);
            return file;
        };
        QTest::newRow("empty") << std::vector<std::uint8_t>{} << "not a RIFF WAVE file";
        QTest::newRow("not RIFF") << with(0, {'R', 'I', 'F', 'X'}) << "not a RIFF WAVE file";
        QTest::newRow("not WAVE") << with(8, {'A', 'V', 'I', ' '}) << "not a RIFF WAVE file";
        QTest::newRow("float samples") << with(20, {3, 0}) << "not PCM";
        QTest::newRow("8-bit samples") << with(34, {8, 0}) << "not 16-bit samples";
        QTest::newRow("no channels") << with(22, {0, 0}) << "no channels";
        QTest::newRow("six channels") << with(22, {6, 0}) << "more than two channels";
        QTest::newRow("8 kHz") << with(24, {0x40, 0x1f, 0, 0})
                               << "sample rate outside 16000..96000 Hz";
        QTest::newRow("192 kHz") << with(24, {0x00, 0xee, 0x02, 0})
                                 << "sample rate outside 16000..96000 Hz";
        QTest::newRow("bad block size") << with(32, {4, 0}) << "inconsistent block size";
        auto truncated = good;
        truncated.resize(truncated.size() - 10);
        QTest::newRow("truncated data") << truncated << "truncated data chunk";
        QTest::newRow("truncated header")
            << std::vector<std::uint8_t>(good.begin(), good.begin() + 40)
            << "truncated chunk header";
        auto huge = good;
        put32(huge, 40, 0xfffffff0u);
        QTest::newRow("data size beyond the file") << huge << "truncated data chunk";
        auto no_data = std::vector<std::uint8_t>(good.begin(), good.begin() + 36);
        put32(no_data, 4, 28);
        QTest::newRow("no data chunk") << no_data << "no data chunk";
        auto empty_data = std::vector<std::uint8_t>(good.begin(), good.begin() + 44);
        put32(empty_data, 40, 0);
        QTest::newRow("no samples") << empty_data << "no samples";
        auto data_first = bytes(
            {'R', 'I', 'F', 'F', 12, 0, 0, 0, 'W', 'A', 'V', 'E', 'd', 'a', 't', 'a', 0, 0, 0, 0});
        QTest::newRow("data before format") << data_first << "data before the format chunk";
        QTest::newRow("oversized") << std::vector<std::uint8_t>(hearing::largest_wav_bytes + 1, 0)
                                   << "too large for a strum recording";
    }
    void refuses_bad_wav_files()
    {
        QFETCH(std::vector<std::uint8_t>, file);
        QFETCH(QString, reason);
        const auto read = hearing::parse_wav(file);
        const auto* error = std::get_if<hearing::WavError>(&read);
        QVERIFY(error);
        QCOMPARE(QString::fromStdString(error->reason), reason);
    }

    void every_truncation_of_a_good_file_is_refused_cleanly()
    {
        const auto good = hearing::wav_bytes(std::vector<float>(64, 0.2f), 22050, 2);
        for (std::size_t size = 0; size < good.size(); ++size) {
            const auto read = hearing::parse_wav(std::span<const std::uint8_t>(good.data(), size));
            QVERIFY2(std::holds_alternative<hearing::WavError>(read),
                     qPrintable(QString::number(size)));
        }
        QVERIFY(std::holds_alternative<hearing::WavAudio>(hearing::parse_wav(good)));
    }

    void a_missing_file_is_an_error()
    {
        const auto read = hearing::read_wav("/nonexistent/strum.wav");
        QVERIFY(std::holds_alternative<hearing::WavError>(read));
    }
};

QTEST_GUILESS_MAIN(TestChordDetector)
#include "test_chord_detector.moc"
