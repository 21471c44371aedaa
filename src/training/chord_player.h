// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#pragma once

#include "platform/sequencer.h"
#include "training/catalogue.h"

#include <cstdint>
#include <string>

namespace training {

// Sounds one chord of the table by handing its file to the sequencer under the
// alias akk. Returns at once; never fails towards its caller.
class ChordPlayer {
public:
    ChordPlayer(platform::Sequencer& sequencer, std::string chord_folder);

    void play(const ChordTable& chords, std::int16_t index);

    // The chord file of a chord name: chord_folder/name.mid.
    std::string chord_path(const std::string& name) const;

private:
    platform::Sequencer& sequencer_;
    std::string chord_folder_;
};

// The folder of the chord files shipped with the running executable.
std::string default_chord_folder();

} // namespace training
