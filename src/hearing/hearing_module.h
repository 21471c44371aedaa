// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#pragma once

#include <cstdint>
#include <functional>

class QWidget;

namespace statistics {
class AnswerLog;
}

// What the hearing module (sozvuchnik-hearing.so: the guitar window, the
// chord detector with FFTW and the capture with libpulse) does for the
// program. Like the statistics module it is built from this tree with the
// same compiler and takes the program's own code (SecondaryWindow, AnswerLog,
// the catalogue) from the executable, which exports it.
namespace hearing {

// What the guitar window takes from the main window.
struct GuitarHost {
    // The level the main window's list offers now: the draw's bound.
    std::function<std::int16_t()> level;
    // Plays a chord through the main window's chord player (and so its
    // sequencer and its one alias: a chord cuts off the one before).
    std::function<void(std::int16_t chord)> play;
    // Where every counted answer goes, marked as played on the guitar.
    statistics::AnswerLog* log = nullptr;
    // A uniform value in [0, 1) for the draw: the main window's generator.
    std::function<float()> random;
};

class HearingModule {
public:
    virtual ~HearingModule() = default;
    // GUI thread: the guitar window, over the main window, which it greys
    // while open.
    virtual void open_window(QWidget* main_window, const GuitarHost& host) = 0;
};

} // namespace hearing

extern "C" {
typedef hearing::HearingModule* (*soz_hearing_create_fn)(void);
}

#define SOZ_HEARING_CREATE "soz_hearing_create"
