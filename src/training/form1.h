// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#pragma once

#include "hearing/hearing_module.h"
#include "statistics/answer_log.h"
#include "training/catalogue.h"
#include "training/chord_player.h"
#include "training/random_source.h"
#include "ui_form1.h"

#include <QMainWindow>
#include <QPointer>

#include <cstdint>
#include <memory>
#include <string>

namespace platform {
class Sequencer;
}

namespace training {

class Form2;

// The main window, in which a test runs: Listen draws and plays a chord,
// Check compares the chosen name with it and counts, and the test ends in the
// results window after the configured number of chords.
class Form1 : public QMainWindow, public Ui::Form1 {
    Q_OBJECT

public:
    // Runs the program's start-up. Without a random source of its own the
    // window seeds one from the clock.
    Form1(platform::Sequencer& sequencer, std::string chord_folder,
          std::unique_ptr<RandomSource> random = nullptr);
    ~Form1() override;

    // The results window of the last finished test, while it is open.
    Form2* results_window() const;
    // This run's answers, for the statistics.
    statistics::AnswerLog& answer_log() { return answers_; }
    // What the guitar window takes from this one: the level, the chord
    // player, the generator and the answer log.
    hearing::GuitarHost guitar_host();

private:
    void startup();
    void add_lst(std::int16_t new_level);
    void describe_selection();
    void reveal_answer();
    void play(std::int16_t index);

    void listen();
    void repeat();
    void list_click();
    void check();
    void end_test();
    void new_test();
    void open_settings();
    void open_about();

    ChordTable chords;
    std::int16_t level = 0;
    float pick = 0;
    std::int16_t played = 0;

    ChordPlayer player_;
    std::unique_ptr<RandomSource> random_;
    QPointer<Form2> results_;
    statistics::AnswerLog answers_;
};

} // namespace training
