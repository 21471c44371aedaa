// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#pragma once

#include "hearing/capture_stream.h"
#include "hearing/chord_detector.h"
#include "hearing/guitar_listener.h"
#include "hearing/hearing_module.h"
#include "ui/secondary_window.h"

#include <QElapsedTimer>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <deque>

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;

namespace hearing {

// When the window may listen after it has played a chord: through speakers
// the microphone hears the program's own chord, which must not be taken for
// the user's strum.
struct GuitarTiming {
    // The chord files' length: the chord sounds at least this long.
    std::chrono::milliseconds chord_length{2500};
    // After it the window listens once the input has been back near its
    // noise floor for quiet_hold, and in any case after ring_out_bound: the
    // sound module cuts a chord 3 s after its file ended, and the server
    // holds up to a few tenths of a second more.
    std::chrono::milliseconds ring_out_bound{3400};
    std::chrono::milliseconds quiet_hold{200};
    // Near the floor: within this of the quietest input of the last seconds
    // before the chord, or below quiet_dbfs, what the sound module itself
    // takes for silence.
    float quiet_margin_db = 6;
    float quiet_dbfs = -66;
    // While it listens: a sound this far above the floor that has had no
    // verdict after verdict_wait (the detector answers 0.3 s after a strum)
    // is asked again, as too quiet when its peak stayed below too_quiet_dbfs.
    float sound_margin_db = 15;
    std::chrono::milliseconds verdict_wait{700};
    float too_quiet_dbfs = -40;
    // «Сравнить»: from the chord heard to the right one.
    std::chrono::milliseconds compare_gap{2500};
};

// «Тест» → «На гитаре…»: the program plays a chord, the user finds it on the
// guitar and strums it into the microphone, and the window says what it
// heard and whether that is right. It listens only while open.
class GuitarWindow : public ui::SecondaryWindow {
    Q_OBJECT

public:
    enum class Phase {
        idle,      // nothing played yet
        playing,   // the program's chord sounds: not listening
        awaiting,  // listening for the user's strum
        answered,  // the strum was judged and counted
        comparing, // «Сравнить»: the heard chord, then the right one
    };

    GuitarWindow(QWidget* main_window, GuitarHost host, GuitarTiming timing = {});
    ~GuitarWindow() override;

    Phase phase() const { return phase_; }
    std::int16_t chord() const { return chord_; }
    QPushButton* listen_button() const { return listen_; }
    QPushButton* repeat_button() const { return repeat_; }
    QPushButton* compare_button() const { return compare_; }
    QLabel* prompt() const { return prompt_; }
    QLabel* status() const { return status_; }
    QLabel* played_counter() const { return played_; }
    QLabel* right_counter() const { return right_; }
    QComboBox* input_choice() const { return input_; }
    QProgressBar* level_meter() const { return meter_; }

    // The verdict on a strum, as the detector's thread hands it on (public
    // for tests, which give verdicts of their own).
    void take_verdict(const Verdict& verdict, unsigned round);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void listen();
    void repeat();
    void compare();
    void play_and_wait(std::int16_t chord);
    void start_awaiting();
    void tick();
    void wait_for_quiet(const CaptureLevel& level);
    void follow_comparison();
    void watch_for_unheard(const CaptureLevel& level);
    void show_state(CaptureState state);
    void fill_inputs();
    void input_chosen();
    void say(QLabel* label, const QString& text);
    QString name(std::int16_t chord) const;

    GuitarHost host_;
    GuitarTiming timing_;
    GuitarListener listener_;
    Phase phase_ = Phase::idle;
    std::int16_t chord_ = -1;
    std::int16_t heard_ = -1; // the chord last heard
    bool comparing_right_ = false; // «Сравнить» has played the heard chord and now the right one
    unsigned round_ = 0;
    CaptureState shown_state_ = CaptureState::closed;

    QElapsedTimer since_play_;
    qint64 quiet_since_ms_ = -1;
    float floor_dbfs_ = level_floor_dbfs;
    std::deque<float> recent_rms_; // the input's level while the program is silent
    QTimer ticker_;
    QElapsedTimer sound_since_; // a sound heard while listening, since when
    float loudest_dbfs_ = level_floor_dbfs;
    bool sound_told_ = false; // it had its verdict or its «ещё раз»

    QLabel* played_;
    QLabel* right_;
    QLabel* prompt_;
    QLabel* status_;
    QPushButton* listen_;
    QPushButton* repeat_;
    QPushButton* compare_;
    QComboBox* input_;
    QProgressBar* meter_;
    QPushButton* close_;
};

} // namespace hearing
