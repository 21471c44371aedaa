// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#include "hearing/pitch_profile.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace hearing {

namespace {

int padded_size(int length)
{
    int size = 1024;
    while (size < 2 * length)
        size *= 2;
    return size;
}

// The guitar's range: the low E string's fundamental (82 Hz) up to where its
// partials are still few enough to tell apart.
constexpr double lowest_hz = 75;
constexpr double highest_hz = 4000;

struct Peak {
    double pitch; // MIDI note number, fractional
    double weight;
};

// Candidate notes: the low E string to two octaves above the high one.
constexpr int lowest_note = 40;
constexpr int highest_note = 79;
constexpr int max_notes = 8;
constexpr int harmonics = 10;
constexpr double lowest_first = 0.5;
// How far above the background a peak must stand (10 dB).
constexpr float background_ratio = 3.0f;
// A note whose harmonics carry less than this share of the strongest
// note's is not counted.
constexpr double least_note_share = 0.12;

// A low note may sound with no fundamental of its own where noise buries
// it (brown and pink noise are loudest in the bass), or where the
// microphone cuts it off: then its octave, twelfth and double octave or
// fifth harmonic must all sound, and the octave must stand less than this
// far (in magnitude) above the background where the fundamental would be.
// Such a note takes its odd harmonics (its third, fifth and seventh would
// otherwise take a ninth, a major third or a seventh of the chord) only up
// to this share of its octave and double octave, the weaker of the two: a
// tone played on a string of its own is as strong as they are.
constexpr double masked_ratio = 20;
constexpr double masked_odd = 0.3;

// A block clipped flat spends far more of its time near its peak than a
// strum ever does (under 2 % of it; a strum clipped 12 dB over, 15-57 %).
constexpr float least_flat = 0.08f;

// The window's top, late in the block: the strings struck last in a slow
// strum (a down-strum's top strings, where the third often is) count as
// much as the first, and what fades fast (a low string's upper partials,
// a knock) counts less than what rings on.
constexpr double window_top = 0.7;

bool sounds(const std::vector<Peak>& peaks, double note)
{
    return std::any_of(peaks.begin(), peaks.end(),
                       [note](const Peak& peak) { return std::abs(peak.pitch - note) < 0.3; });
}

// A string sounds its octave too, or at least its twelfth and double
// octave; a peak without them (the guitar body's resonance, a partial of
// some other note) is no note of its own.
bool string_like(const std::vector<Peak>& peaks, double note)
{
    return sounds(peaks, note) &&
           (sounds(peaks, note + 12) || (sounds(peaks, note + 19.02) && sounds(peaks, note + 24)));
}

// Candidate notes whose fundamental may lie under the background.
bool masked_like(const std::vector<Peak>& peaks, double note)
{
    return !sounds(peaks, note) && sounds(peaks, note + 12) && sounds(peaks, note + 19.02) &&
           (sounds(peaks, note + 24) || sounds(peaks, note + 27.86));
}

// How much of what is left lies on the harmonics of `note`; with `take`,
// the note's share of it is taken away. A note's partials fall off
// smoothly, so it takes from each harmonic at most about the mean of the
// neighbouring ones: a peak that towers over them belongs to another note
// as well (a fifth's fundamental is its root's third harmonic) and keeps
// the rest.
double harmonic_sum(const std::vector<Peak>& peaks, const std::vector<double>& left, double note,
                    std::vector<double>* take)
{
    std::array<int, harmonics + 2> found{};
    std::array<double, harmonics + 2> amplitude{};
    std::array<double, harmonics + 2> original{};
    for (int h = 1; h <= harmonics; ++h) {
        const double pitch = note + 12 * std::log2(double(h));
        // Strings are a little sharp in their upper partials, and one string
        // may be out of tune with the rest.
        const double tolerance = 0.25 + 0.015 * h;
        found[std::size_t(h)] = -1;
        for (std::size_t i = 0; i < peaks.size(); ++i)
            if (std::abs(peaks[i].pitch - pitch) < tolerance &&
                (found[std::size_t(h)] < 0 || left[i] > left[std::size_t(found[std::size_t(h)])]))
                found[std::size_t(h)] = int(i);
        if (found[std::size_t(h)] >= 0) {
            amplitude[std::size_t(h)] = left[std::size_t(found[std::size_t(h)])];
            original[std::size_t(h)] = peaks[std::size_t(found[std::size_t(h)])].weight;
        }
    }
    double sum = 0;
    for (std::size_t h = 1; h <= harmonics; ++h) {
        // The neighbours as they were heard, before other notes took their
        // share. The third harmonic (a fifth above the octave: the ninth of
        // a chord's fifth, the seventh of its third) is bounded by the odd
        // ones around it, the fundamental and the fifth harmonic: the even
        // ones are octaves that other strings of the chord play too, and
        // would let a seventh played on the top string pass as an overtone.
        // A note heard without its fundamental rests on its even harmonics
        // alone, and its odd ones are what other strings most likely play:
        // its third harmonic may be a ninth, its fifth the chord's major
        // third and its seventh a seventh on a string of its own.
        const bool heard_itself = original[1] > 0;
        const double odd_bound = masked_odd * std::min(original[2], original[4]);
        const double neighbours = h == 1                        ? 2 * (original[2] + original[3])
                                  : !heard_itself && h % 2 == 1 ? odd_bound
                                  : h == 3 ? 1.5 * std::max(original[1], original[5])
                                           : 1.5 * std::max(original[h - 1], original[h + 1]);
        const double credited = std::min(amplitude[h], neighbours);
        sum += amplitude[h] / std::sqrt(double(h));
        if (take && found[h] >= 0)
            (*take)[std::size_t(found[h])] -= credited;
    }
    return sum;
}

} // namespace

PitchProfiler::PitchProfiler(int sample_rate, int length)
    : rate_(sample_rate), spectrum_(length, padded_size(length), window_top)
{
}

PitchProfile PitchProfiler::analyse(const float* samples)
{
    // Clipping, by how much of the block lies near its peak.
    PitchProfile profile;
    {
        float loudest = 0;
        for (int i = 0; i < spectrum_.length(); ++i)
            loudest = std::max(loudest, std::abs(samples[i]));
        int near = 0;
        for (int i = 0; i < spectrum_.length(); ++i)
            near += std::abs(samples[i]) >= 0.9f * loudest ? 1 : 0;
        profile.flat = loudest > 0 ? float(near) / float(spectrum_.length()) : 0.0f;
    }
    const bool clipped = profile.flat >= least_flat;
    const auto m = spectrum_.analyse(samples);
    const int size = spectrum_.fft_size();
    const double bin_hz = double(rate_) / size;
    const int first = std::max(2, int(lowest_hz / bin_hz));
    const int last = std::min(int(m.size()) - 3, int(highest_hz / bin_hz));

    // The background a peak must stand out of: the median magnitude over
    // about a quarter of an octave around it, which the neighbouring notes'
    // own peaks do not raise. Taken every few bins; that is smooth enough.
    smooth_.assign(m.size(), 0.0f);
    {
        constexpr int step = 4;
        std::vector<float> window;
        float last_value = 0;
        for (int k = first; k <= last; ++k) {
            if ((k - first) % step == 0) {
                const int half = std::max(10 * size / spectrum_.length(), int(k * 0.06));
                const int lo = std::max(0, k - half);
                const int hi = std::min(int(m.size()) - 1, k + half);
                window.assign(m.begin() + lo, m.begin() + hi + 1);
                const auto middle = window.begin() + std::ptrdiff_t(window.size() / 2);
                std::nth_element(window.begin(), middle, window.end());
                last_value = *middle;
            }
            smooth_[std::size_t(k)] = last_value;
        }
    }

    float top = 0;
    double band_energy = 0;
    for (int k = first; k <= last; ++k) {
        top = std::max(top, m[std::size_t(k)]);
        band_energy += double(m[std::size_t(k)]) * m[std::size_t(k)];
    }

    if (top <= 0)
        return profile;

    std::vector<Peak> peaks;
    double peak_energy = 0;
    const int reach = std::max(2, size / spectrum_.length()); // about one original bin
    for (int k = first; k <= last; ++k) {
        const float value = m[std::size_t(k)];
        if (value < top * 0.003f || value < background_ratio * smooth_[std::size_t(k)])
            continue;
        bool highest = true;
        for (int j = k - reach; j <= k + reach && highest; ++j)
            highest = j == k || m[std::size_t(j)] < value || (m[std::size_t(j)] == value && j > k);
        if (!highest)
            continue;
        // The peak's true frequency from the parabola through the log
        // magnitudes of its bin and its neighbours.
        const double a = std::log(m[std::size_t(k - 1)] + 1e-12);
        const double b = std::log(double(value));
        const double c = std::log(m[std::size_t(k + 1)] + 1e-12);
        const double denominator = a - 2 * b + c;
        const double offset =
            denominator < 0 ? std::clamp(0.5 * (a - c) / denominator, -0.5, 0.5) : 0;
        const double hz = (k + offset) * bin_hz;
        peaks.push_back({69 + 12 * std::log2(hz / 440), std::sqrt(double(value))});
        for (int j = std::max(first, k - reach); j <= std::min(last, k + reach); ++j)
            peak_energy += double(m[std::size_t(j)]) * m[std::size_t(j)];
    }
    profile.peaks = int(peaks.size());
    profile.tonal = band_energy > 0 ? float(std::min(1.0, peak_energy / band_energy)) : 0.0f;
    if (peaks.empty())
        return profile;

    // The tuning: the weighted circular mean of every peak's distance from
    // the nearest equal-tempered note.
    double sine = 0, cosine = 0;
    for (const auto& peak : peaks) {
        const double angle = 2 * std::numbers::pi * (peak.pitch - std::round(peak.pitch));
        sine += peak.weight * std::sin(angle);
        cosine += peak.weight * std::cos(angle);
    }
    profile.tuning = float(std::atan2(sine, cosine) / (2 * std::numbers::pi));

    // The notes, one at a time: the candidate whose harmonics carry the
    // most of what is left, then those harmonics taken away, so that a note's
    // own overtones (the root's fifth harmonic is a major third) are not
    // heard as notes of their own.
    std::vector<double> left(peaks.size());
    for (std::size_t i = 0; i < peaks.size(); ++i)
        left[i] = peaks[i].weight;
    // A note with no fundamental of its own counts only where the background
    // could hide one as strong as its octave, and not in a clipped block,
    // whose background is the clipping's own tones.
    const auto masked = [&](double note) {
        if (clipped || !masked_like(peaks, note))
            return false;
        const int k = int(std::lround(440 * std::pow(2.0, (note - 69) / 12) / bin_hz));
        if (k < first || k > last)
            return false;
        double octave = 0;
        for (const auto& peak : peaks)
            if (std::abs(peak.pitch - note - 12) < 0.3)
                octave = std::max(octave, peak.weight);
        return octave * octave < masked_ratio * smooth_[std::size_t(k)];
    };
    double strongest = 0;
    for (int round = 0; round < max_notes; ++round) {
        // Of the strong candidates the lowest goes first: a low note explains
        // the partials above it (a fifth's third harmonic is a ninth), never
        // the other way round.
        std::array<double, highest_note + 1> salience{};
        double top_salience = 0;
        for (int note = lowest_note; note <= highest_note; ++note) {
            salience[std::size_t(note)] = harmonic_sum(peaks, left, note + profile.tuning, nullptr);
            top_salience = std::max(top_salience, salience[std::size_t(note)]);
        }
        // Shares are of the strongest candidate at the start, whichever
        // note goes first.
        if (round == 0)
            strongest = top_salience;
        // Only a candidate that would count at all may go first: a weak
        // low one must not end the search while a strong note (a seventh
        // on the top string) is still unheard.
        const double least =
            std::max({lowest_first * top_salience, strongest * least_note_share, 1e-12});
        double best = 0;
        int best_note = -1;
        for (int note = lowest_note; note <= highest_note && best_note < 0; ++note)
            if (salience[std::size_t(note)] >= least &&
                (string_like(peaks, note + profile.tuning) || masked(note + profile.tuning))) {
                best = salience[std::size_t(note)];
                best_note = note;
            }
        if (best_note < 0)
            break;
        harmonic_sum(peaks, left, best_note + profile.tuning, &left);
        // The same note an octave or two down, if it sounds at all, is
        // likely the string itself (a low string's fundamental is weak),
        // and its odd harmonics are not the upper note's: take those too.
        for (int below = best_note - 12; below >= lowest_note; below -= 12)
            if (sounds(peaks, below + profile.tuning))
                harmonic_sum(peaks, left, below + profile.tuning, &left);
        // A note counts fully once it carries a good share of the strongest
        // note's weight: the root, with its many strong partials, should not
        // outweigh the third, and a harmonic left over should count little.
        const double share = best / strongest;
        auto& present = profile.classes[std::size_t(best_note % 12)];
        // Clipping adds tones of its own (the sum of the root and the third
        // lands near the seventh), weaker than the strings; once the block
        // is long enough to hear the third for sure, they must be stronger
        // to count.
        const double least_share =
            0.15 + (clipped ? std::clamp(double(spectrum_.length()) / rate_ - 0.2, 0.0, 0.1) : 0.0);
        present = std::max(present, float(std::clamp((share - least_share) / 0.25, 0.0, 1.0)));
    }
    double length = 0;
    for (float value : profile.classes)
        length += double(value) * value;
    length = std::sqrt(length);
    if (length > 0)
        for (auto& value : profile.classes)
            value = float(value / length);
    return profile;
}

} // namespace hearing
