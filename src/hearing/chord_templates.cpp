// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#include "hearing/chord_templates.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <optional>

namespace hearing {

namespace {

// Builds a table of unit-length pitch-class profiles and finds which of them a measured profile
// resembles. The table is made once, on the first call of chord_templates(): the ten chords come
// first, so a chord's number is also its index there, and the rivals follow. match() relies on
// that order, because it settles the best of the ten before it weighs a rival against it.
// holds_chord() and extra_strength() take indices into the same table and compare note sets as
// 12-bit masks.
constexpr std::array<std::string_view, chord_count> names{"a",  "d",  "e",  "c",  "g",
                                                          "am", "dm", "em", "cm", "gm"};
// The pitch classes of the five roots (C = 0): a, d, e, c, g.
constexpr std::array<int, 5> roots{9, 2, 4, 0, 7};
constexpr std::array<std::string_view, 12> class_names{"c",  "c#", "d",  "d#", "e",  "f",
                                                       "f#", "g",  "g#", "a",  "a#", "b"};

struct Kind {
    std::string_view suffix;
    std::vector<int> intervals;
};

const std::vector<Kind>& kinds()
{
    // The order matters: major and minor must stay first, because make_templates() picks them by
    // chord / 5 and leaves out kinds below 2 on the five roots.
    static const std::vector<Kind> all{
        {"", {0, 4, 7}},         {"m", {0, 3, 7}},
        {"dim", {0, 3, 6}},      {"aug", {0, 4, 8}},
        {"7", {0, 4, 7, 10}},    {"maj7", {0, 4, 7, 11}},
        {"m7", {0, 3, 7, 10}},   {"sus2", {0, 2, 7}},
        {"sus4", {0, 5, 7}},     {"add9", {0, 2, 4, 7}},
        {"madd9", {0, 2, 3, 7}}, {"6", {0, 4, 7, 9}},
        {"m6", {0, 3, 7, 9}},    {"7sus4", {0, 5, 7, 10}},
        {"m7b5", {0, 3, 6, 10}}, {"mmaj7", {0, 3, 7, 11}},
        {"5", {0, 7}},           {"-note", {0}},
    };
    return all;
}

// Where a note's harmonics fall, in semitones above it, and how much each
// counts in a profile of square-rooted magnitudes. The seventh harmonic is
// 31 cents flat of the minor seventh but is counted there all the same.
constexpr std::array<int, 1> harmonic_steps{0};

// Adds up the tones' weights by pitch class, then scales the result to length 1 so that a chord
// gains no score just by having more tones. With the single step 0 each tone weighs 1, so a triad
// ends with 1/sqrt(3), about 0.577, in three classes. The % 12 folds octaves: g major's fifth is 7
// + 7 = 14, class 2.
std::array<float, 12> profile_of(int root, const std::vector<int>& intervals)
{
    std::array<float, 12> profile{};
    for (int interval : intervals)
        for (std::size_t h = 0; h < harmonic_steps.size(); ++h)
            profile[std::size_t((root + interval + harmonic_steps[h]) % 12)] +=
                float(std::pow(0.7, double(h)));
    double length = 0;
    for (float value : profile)
        length += double(value) * value;
    for (auto& value : profile)
        value = float(value / std::sqrt(length));
    return profile;
}

unsigned notes_of(const std::array<float, 12>& profile)
{
    unsigned notes = 0;
    for (std::size_t c = 0; c < 12; ++c)
        if (profile[c] > 0)
            notes |= 1u << c;
    return notes;
}

std::vector<ChordTemplate> make_templates()
{
    std::vector<ChordTemplate> all;
    // Chord 7 is em: 7 % 5 = 2 gives root 4, and 7 / 5 = 1 gives the minor intervals. The names
    // must keep this order of five majors, then five minors.
    for (int chord = 0; chord < chord_count; ++chord)
        all.push_back(
            {std::string(names[std::size_t(chord)]), chord,
             profile_of(roots[std::size_t(chord % 5)], kinds()[std::size_t(chord / 5)].intervals)});
    for (std::size_t kind = 0; kind < kinds().size(); ++kind)
        for (int root = 0; root < 12; ++root) {
            // These triads are in the table already; a second copy with chord -1 would tie with
            // its own chord as a rival.
            const bool catalogued =
                kind < 2 && std::find(roots.begin(), roots.end(), root) != roots.end();
            if (catalogued)
                continue;
            all.push_back(
                {std::string(class_names[std::size_t(root)]) + std::string(kinds()[kind].suffix),
                 -1, profile_of(root, kinds()[kind].intervals)});
        }
    for (auto& one : all)
        one.notes = notes_of(one.profile);
    return all;
}

} // namespace

std::string_view chord_name(int index)
{
    return index >= 0 && index < chord_count ? names[std::size_t(index)] : std::string_view();
}

int chord_root(int index)
{
    return index >= 0 && index < chord_count ? roots[std::size_t(index % 5)] : -1;
}

const std::vector<ChordTemplate>& chord_templates()
{
    static const std::vector<ChordTemplate> all = make_templates();
    return all;
}

namespace {

// The mean of a triad's three tones in the profile.
double triad_mean(const PitchProfile& profile, unsigned triad)
{
    double mean = 0;
    for (std::size_t c = 0; c < 12; ++c)
        if (triad & (1u << c))
            mean += profile.classes[c] / 3.0;
    return mean;
}

} // namespace

// The mask of c is 0x091 and that of c7 is 0x491, so c7 holds c. The root plays no part: am7 (a c
// e g) holds c too.
bool holds_chord(int other, int chord)
{
    const auto& all = chord_templates();
    if (other < 0 || std::size_t(other) >= all.size() || chord < 0 || chord >= chord_count)
        return false;
    const unsigned triad = all[std::size_t(chord)].notes;
    const unsigned notes = all[std::size_t(other)].notes;
    return (notes & triad) == triad && notes != triad;
}

// The other template need not hold the whole chord: for csus4 against c the one extra tone is f.
// If f stands at 0.1 and the mean of c, e and g is 0.4, the result is 0.25. A mean of 0 gives 0
// instead of a division by zero.
float extra_strength(const PitchProfile& profile, int other, int chord)
{
    const auto& all = chord_templates();
    if (other < 0 || std::size_t(other) >= all.size() || chord < 0 || chord >= chord_count)
        return 0;
    const unsigned triad = all[std::size_t(chord)].notes;
    const unsigned extra = all[std::size_t(other)].notes & ~triad;
    if (extra == 0)
        return 0;
    float weakest = 0;
    bool any = false;
    for (std::size_t c = 0; c < 12; ++c)
        if (extra & (1u << c)) {
            weakest = any ? std::min(weakest, profile.classes[c]) : profile.classes[c];
            any = true;
        }
    const double mean = triad_mean(profile, triad);
    return mean > 0 ? float(weakest / mean) : 0.0f;
}

Match match(const PitchProfile& profile, float least_extra)
{
    Match result;
    const auto& all = chord_templates();
    std::optional<double> chord_mean; // of the best chord's tones, once the ten are done
    for (std::size_t t = 0; t < all.size(); ++t) {
        // By the first rival the ten have all been scored, so result.chord is final and its mean
        // can be computed once and kept.
        if (all[t].chord < 0 && least_extra > 0 && result.chord >= 0) {
            const unsigned triad = all[std::size_t(result.chord)].notes;
            if (!chord_mean)
                chord_mean = triad_mean(profile, triad);
            const unsigned extra = all[t].notes & ~triad;
            // Only a rival made of the whole triad and exactly one more tone is tested. With a
            // mean of 0.4 and least_extra 0.25, that tone needs at least 0.1, or the rival is
            // skipped unscored.
            if ((all[t].notes & triad) == triad && std::has_single_bit(extra)) {
                const int tone = std::countr_zero(extra);
                if (profile.classes[std::size_t(tone)] < least_extra * *chord_mean)
                    continue;
            }
        }
        double dot = 0;
        for (std::size_t c = 0; c < 12; ++c)
            dot += double(profile.classes[c]) * all[t].profile[c];
        const float score = float(dot);
        if (all[t].chord < 0) {
            // Strictly greater, so the earlier template wins a tie: caug, eaug and g#aug have the
            // same notes, and caug is reported.
            if (result.other < 0 || score > result.other_score) {
                result.other = int(t);
                result.other_score = score;
            }
        } else if (result.chord < 0 || score > result.chord_score) {
            // The old best becomes the runner-up, so this must come before chord_score is
            // overwritten.
            result.second_chord_score = result.chord < 0 ? 0 : result.chord_score;
            result.chord = all[t].chord;
            result.chord_score = score;
        } else {
            result.second_chord_score = std::max(result.second_chord_score, score);
        }
    }
    return result;
}

} // namespace hearing
