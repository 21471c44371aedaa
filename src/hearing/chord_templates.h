// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#pragma once

// The sounds a pitch profile is compared with: the ten chords of the
// catalogue and everything a guitarist might strum instead (other triads,
// sevenths, sus and add chords on every root, power chords, single notes).
// Each is the profile its notes would give with their harmonics, so that
// the root's fifth harmonic, which lands on the major third, is expected in
// a minor chord too and does not turn it major.

#include "hearing/pitch_profile.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace hearing {

inline constexpr int chord_count = 10;

// The catalogue's names, index 0..9: a d e c g am dm em cm gm.
std::string_view chord_name(int index);
// The pitch class of its root (C = 0), or -1.
int chord_root(int index);

struct ChordTemplate {
    std::string name; // "a".."gm" for the ten, else e.g. "c7", "f#", "power-a"
    int chord = -1;   // 0..9 for the ten chords, -1 for everything else
    std::array<float, 12> profile{};
    unsigned notes = 0; // bit c set when pitch class c is in it
};

// Every template, the ten first in catalogue order.
const std::vector<ChordTemplate>& chord_templates();

// Scores are cosines of the profile and a template.
struct Match {
    int chord = -1; // the best of the ten
    float chord_score = 0;
    float second_chord_score = 0; // the best of the other nine
    int other = -1;               // the best of the rest, an index into chord_templates()
    float other_score = 0;
};

// With least_extra above 0, a rival that is the best of the ten plus one
// tone (its seventh, sixth or ninth) counts only when that tone carries at
// least least_extra of the chord's own tones' mean: in noise a chord's
// overtones and the noise's peaks often pass for a weak extra tone.
Match match(const PitchProfile& profile, float least_extra = 0);

// True when the template `other` holds every note of chord `chord` and more.
bool holds_chord(int other, int chord);

// The weakest of the tones `other` has beyond chord `chord`, over the mean
// of the chord's own tones in the profile; 0 when it has none.
float extra_strength(const PitchProfile& profile, int other, int chord);

} // namespace hearing
