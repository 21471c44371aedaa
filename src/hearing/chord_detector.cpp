// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#include "hearing/chord_detector.h"

#include "hearing/onset_detector.h"
#include "hearing/pitch_profile.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace hearing {

namespace {

// The margins, in cosine, by which an answer must win. Set on the
// development corpus (bench/README.md); the held-out corpus judges them.
constexpr float chord_margin = 0.02f;
constexpr float early_chord_margin = 0.06f;
constexpr float none_margin = 0.02f;
constexpr float least_chord_score = 0.80f;
// Below this share of its energy in peaks a sound is noise, not notes.
constexpr float least_tonal = 0.15f;
// Below this share a block is noisy (5 dB SNR, reverb: 0.51-0.90 on the
// development corpus; dry 0.85-0.93): its weak extra tones are more often
// the noise's peaks or the chord's own overtones than a seventh or a ninth,
// and count as such only at least_extra of the chord's tones.
constexpr float clean_tonal = 0.82f;
constexpr float least_extra = 0.7f;
// A block this much of whose samples lie near its peak is clipped, and the
// clipping adds tones of its own (the root and the third sum to about the
// seventh): a tone more does not put its chord in doubt.
constexpr float clipped_flat = 0.08f;
// In a noisy block, how strong against the chord's tones a tone more must be
// to put a chord heard a try before in doubt.
constexpr float noisy_doubt = 1.0f;
// The root's fifth harmonic lands on the major third. In noise a minor
// chord whose minor third is lost then looks major, with a third weaker
// than its root and fifth: a major chord heard so is not named.
constexpr float least_major_third = 0.7f;

bool weak_major_third(const PitchProfile& profile, int chord)
{
    if (chord < 0 || chord >= 5) // the five major chords come first
        return false;
    const auto root = std::size_t(chord_root(chord));
    const float third = profile.classes[(root + 4) % 12];
    const float others = 0.5f * (profile.classes[root] + profile.classes[(root + 7) % 12]);
    return third < least_major_third * others;
}

} // namespace

std::string_view answer_name(const Verdict& verdict)
{
    switch (verdict.heard) {
    case Heard::chord: return chord_name(verdict.chord);
    case Heard::none: return "none";
    case Heard::unsure: return "unsure";
    }
    return "unsure";
}

ChordDetector::ChordDetector(int sample_rate, DetectorOptions options)
    : rate_(sample_rate), options_(std::move(options))
{
    if (sample_rate < lowest_rate || sample_rate > highest_rate)
        throw std::invalid_argument("sample rate out of range");
    if (options_.attempts.empty())
        options_.attempts = DetectorOptions().attempts;
    std::sort(options_.attempts.begin(), options_.attempts.end());
    for (auto& after : options_.attempts)
        after = std::clamp(after, 0.05, 2.0);
    onsets_ = std::make_unique<OnsetDetector>(sample_rate);
    for (double after : options_.attempts)
        profilers_.push_back(
            std::make_unique<PitchProfiler>(sample_rate, int(after * sample_rate)));
    reset();
}

ChordDetector::~ChordDetector() = default;

void ChordDetector::reset()
{
    onsets_->reset();
    recent_.clear();
    recent_start_ = 0;
    next_frame_end_ = onsets_->frame_length();
    strum_.reset();
    later_.reset();
    attempt_ = 0;
    held_.reset();
    doubted_ = -1;
    moved_ = false;
    verdicts_.clear();
}

std::optional<Verdict> ChordDetector::next_verdict()
{
    if (verdicts_.empty())
        return std::nullopt;
    Verdict verdict = verdicts_.front();
    verdicts_.pop_front();
    return verdict;
}

void ChordDetector::push(std::span<const float> frames)
{
    const std::size_t keep = std::size_t(rate_ * (options_.attempts.back() + 0.2)) +
                             std::size_t(onsets_->frame_length());
    while (!frames.empty()) {
        // Take at most one hop at a time, so that every frame and every due
        // analysis sees its samples before they are dropped.
        const std::size_t take = std::min(frames.size(), std::size_t(onsets_->hop()));
        recent_.insert(recent_.end(), frames.begin(), frames.begin() + std::ptrdiff_t(take));
        frames = frames.subspan(take);
        const std::int64_t end = recent_start_ + std::int64_t(recent_.size());
        while (next_frame_end_ <= end) {
            const float* frame =
                recent_.data() + (next_frame_end_ - onsets_->frame_length() - recent_start_);
            // A much louder onset before the first try, and well after the
            // strings of one strum would have come in, is the real strum:
            // the one before was noise rising, or a string touched alone.
            const std::int64_t frame_start = next_frame_end_ - onsets_->frame_length();
            if (onsets_->frame(frame)) {
                const std::int64_t at = place_strum();
                if (!strum_ || (attempt_ == 0 && onsets_->energy() > 2 * strum_energy_ &&
                                frame_start - *strum_ > std::int64_t(0.15 * rate_))) {
                    strum_ = at;
                    strum_energy_ = onsets_->energy();
                    attempt_ = 0;
                    held_.reset();
                    doubted_ = -1;
                    later_.reset();
                    moved_ = false;
                } else if (!later_) {
                    later_ = at; // in case the strum being judged turns out to be noise
                }
            }
            next_frame_end_ += onsets_->hop();
        }
        analyse_due();
        if (recent_.size() > 2 * keep) {
            const std::size_t drop = recent_.size() - keep;
            recent_.erase(recent_.begin(), recent_.begin() + std::ptrdiff_t(drop));
            recent_start_ += std::int64_t(drop);
        }
    }
}

std::int64_t ChordDetector::place_strum() const
{
    // The first loud stretch of the frame: the flux only says which frame the
    // strum is in.
    const int block = std::max(32, rate_ / 500);
    const std::int64_t start = next_frame_end_ - onsets_->frame_length();
    std::vector<double> energies;
    for (std::int64_t at = start; at + block <= next_frame_end_; at += block) {
        double energy = 0;
        for (int i = 0; i < block; ++i) {
            const float s = recent_[std::size_t(at - recent_start_ + i)];
            energy += double(s) * s;
        }
        energies.push_back(energy);
    }
    const double loudest = *std::max_element(energies.begin(), energies.end());
    std::size_t first = 0;
    while (energies[first] < loudest * 0.5)
        ++first;
    return start + std::int64_t(first) * block;
}

void ChordDetector::analyse_due()
{
    const std::int64_t end = recent_start_ + std::int64_t(recent_.size());
    while (strum_ && attempt_ < profilers_.size() &&
           *strum_ + profilers_[attempt_]->length() <= end) {
        const bool last = attempt_ + 1 == profilers_.size();
        const auto judged = strum_;
        auto verdict = judge(options_.attempts[attempt_], last);
        if (strum_ != judged)
            continue; // it was noise; the next onset, if any, is judged now
        ++attempt_;
        if (verdict) {
            verdicts_.push_back(*verdict);
            strum_.reset();
            later_.reset();
            moved_ = false;
            held_.reset();
            doubted_ = -1;
        }
    }
}

std::optional<Verdict> ChordDetector::judge(double after, bool last)
{
    auto& profiler = *profilers_[attempt_];
    Verdict verdict;
    verdict.onset = double(*strum_) / rate_;
    verdict.listened = after;
    verdict.profile = profiler.analyse(recent_.data() + (*strum_ - recent_start_));
    const auto& profile = verdict.profile;

    const bool noisy = profile.tonal < clean_tonal;
    const bool clean = !noisy && profile.flat < clipped_flat;
    const bool noise = profile.peaks == 0 || profile.tonal < least_tonal;
    // A noisy first try with another onset in it: what rose first was most
    // likely the room (a microphone's compressor lifts its noise before a
    // strum), and the strum came after. Judged from that onset, once.
    const bool rose_before = attempt_ == 0 && later_ && !moved_ && noisy;
    if (noise || rose_before) {
        // Noise, a knock, a false start in a noisy room: no strum, and no
        // verdict. An onset heard meanwhile is judged next.
        moved_ = moved_ || !noise;
        strum_ = later_;
        strum_energy_ = 0;
        later_.reset();
        attempt_ = 0;
        held_.reset();
        doubted_ = -1;
        return std::nullopt;
    }
    if (held_) {
        // The chord heard a try ago stands unless this block hears it with
        // a tone more as well as it hears the chord alone; in a noisy block,
        // only a tone as strong as the chord's own counts for that.
        const Match plain = match(profile);
        const bool doubted =
            plain.other_score >= plain.chord_score && holds_chord(plain.other, held_->chord) &&
            (clean || extra_strength(profile, plain.other, held_->chord) >= noisy_doubt);
        if (!doubted) {
            Verdict held = *held_;
            held.listened = after;
            held_.reset();
            return held;
        }
        doubted_ = held_->chord;
        held_.reset();
    }
    const Match m = match(profile, last && !clean ? least_extra : 0.0f);
    const float rival = std::max(m.second_chord_score, m.other_score);
    const float needed = last ? chord_margin : early_chord_margin;
    if (m.chord_score > rival) {
        const float margin = m.chord_score - rival;
        if (margin >= needed && m.chord_score >= least_chord_score &&
            (last || m.chord != doubted_) && (clean || !weak_major_third(profile, m.chord))) {
            verdict.heard = Heard::chord;
            verdict.chord = m.chord;
            verdict.confidence = std::min(1.0f, margin / (2 * needed));
            // Another early try to come: it has the last word on this one.
            if (attempt_ + 2 < profilers_.size()) {
                held_ = verdict;
                return std::nullopt;
            }
            return verdict;
        }
    } else {
        const float margin = m.other_score - m.chord_score;
        // Something else, but only once the whole stretch has been heard:
        // the early try may have caught the strum before its last strings.
        if (last && margin >= none_margin) {
            verdict.heard = Heard::none;
            verdict.confidence = std::min(1.0f, margin / (4 * none_margin));
            return verdict;
        }
    }
    if (!last)
        return std::nullopt;
    verdict.heard = Heard::unsure;
    return verdict;
}

void downmix(std::span<const float> interleaved, int channels, std::vector<float>& mono)
{
    if (channels <= 0)
        return;
    const std::size_t frames = interleaved.size() / std::size_t(channels);
    mono.reserve(mono.size() + frames);
    for (std::size_t f = 0; f < frames; ++f) {
        float sum = 0;
        for (int c = 0; c < channels; ++c)
            sum += interleaved[f * std::size_t(channels) + std::size_t(c)];
        mono.push_back(sum / float(channels));
    }
}

} // namespace hearing
