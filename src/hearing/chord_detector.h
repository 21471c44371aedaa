// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#pragma once

// The chord detector: mono PCM frames in, and for every strum heard one
// verdict out: one of the ten chords of the catalogue, `none` (something
// else: another chord, a seventh, sus or add chord, a single note, a power
// chord, noise, speech) or `unsure`. A wrong chord costs the learner more
// than being asked to play again, so it answers a chord only with a clear
// margin over everything else it knows.
//
// Single-threaded: one detector per stream, fed from one thread. No Qt.

#include "hearing/chord_templates.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace hearing {

class OnsetDetector;
class PitchProfiler;

enum class Heard { chord, none, unsure };

struct Verdict {
    Heard heard = Heard::unsure;
    int chord = -1;       // 0..9 when heard == Heard::chord
    float confidence = 0; // 0..1: how clearly the answer won
    double onset = 0;     // seconds from the first frame pushed to the strum
    double listened = 0;  // seconds of audio after the onset it rests on
    PitchProfile profile; // what it heard, for the benchmark and the curious
};

// "a".."gm", "none" or "unsure".
std::string_view answer_name(const Verdict& verdict);

struct DetectorOptions {
    // Seconds after the onset at which it tries to answer; every try but the
    // last answers only a chord, and only when it is surer than the last one
    // needs to be. A chord heard at a try followed by another early one is
    // answered there, unless that one hears a seventh or ninth on it. The last, at 0.4 s, leaves
    // the window time to show the verdict within half a second of the strum.
    std::vector<double> attempts{0.2, 0.3, 0.4};
};

inline constexpr int lowest_rate = 16000;
inline constexpr int highest_rate = 96000;

class ChordDetector {
public:
    // sample_rate within lowest_rate..highest_rate.
    explicit ChordDetector(int sample_rate, DetectorOptions options = {});
    ~ChordDetector();
    ChordDetector(const ChordDetector&) = delete;
    ChordDetector& operator=(const ChordDetector&) = delete;

    int sample_rate() const { return rate_; }

    // Any number of frames; verdicts become ready as their strums are heard.
    void push(std::span<const float> frames);
    std::optional<Verdict> next_verdict();
    // Forget everything heard, as if the stream started anew.
    void reset();

private:
    void analyse_due();
    std::optional<Verdict> judge(double after, bool last);
    std::int64_t place_strum() const;

    int rate_;
    DetectorOptions options_;
    std::unique_ptr<OnsetDetector> onsets_;
    std::vector<std::unique_ptr<PitchProfiler>> profilers_; // one per attempt
    std::vector<float> recent_;                             // the latest samples
    std::int64_t recent_start_ = 0;                         // the stream position of recent_[0]
    std::int64_t next_frame_end_ = 0;
    std::optional<std::int64_t> strum_; // the onset being judged
    double strum_energy_ = 0;           // the onset frame's band energy
    std::optional<std::int64_t> later_; // the first onset heard while judging
    bool moved_ = false;                // the strum was moved once from noise rising before it
    std::size_t attempt_ = 0;
    // A chord heard at a try with another early try after it waits for that
    // one: a seventh's or ninth's string often comes in, or is told from an
    // overtone, only then.
    std::optional<Verdict> held_;
    int doubted_ = -1; // a chord whose held answer the next try doubted
    std::deque<Verdict> verdicts_;
};

// Interleaved frames of `channels` channels to their mean, appended to mono.
void downmix(std::span<const float> interleaved, int channels, std::vector<float>& mono);

} // namespace hearing
