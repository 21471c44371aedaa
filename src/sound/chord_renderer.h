// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#pragma once

#include "sound/command_queue.h"
#include "sound/thread_annotations.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

typedef struct _fluid_hashtable_t fluid_settings_t;
typedef struct _fluid_synth_t fluid_synth_t;
typedef struct _fluid_player_t fluid_player_t;

namespace sound {

// A close fades the old chord out over this long before it cuts its voices: a
// hard cut clicks, and the next chord starts at once beside it on the other
// channel. A linear fade this short still steps far less than the chord's own
// samples (over 200 switches the step at the cut stayed below 0.9 of the
// steps before it, with 2.5 ms as with 5 ms), and the old chord is gone
// 2.3 ms sooner.
inline constexpr double close_fade_seconds = 0.0025;

struct RenderOptions {
    std::vector<std::string> soundfonts; // empty: default_soundfonts()
    double sample_rate = 44100.0;
    double gain = 0.6;
};

// $SOZVUCHNIK_SOUNDFONT alone when it is set; else Debian's General MIDI
// soundfont, FluidR3_GM, TimGM6mb.
std::vector<std::string> default_soundfonts();

// The synth and its chord players: turns the queued commands into sound, one
// period at a time. Single-threaded: made, rendered and destroyed by one
// thread at a time (the live output renders and rewinds it only on its audio
// thread, tests and benchmarks from their own thread). Players are created, started
// and deleted only inside render(), never while the synth renders.
//
// Each chord plays on a MIDI channel of its own, one of two, mixed from two
// outputs of the synth: a close fades the old chord's output out while the
// next chord already starts on the other, so a switch does not wait for the
// fade. A chord that has ended is cut after ring_out, and once nothing sounds
// the render tells the queue it is idle.
class ChordRenderer {
public:
    // Loads the soundfont (tens of milliseconds, more from a cold disk).
    ChordRenderer(CommandQueue& queue, RenderOptions options = {});
    ~ChordRenderer();
    ChordRenderer(const ChordRenderer&) = delete;
    ChordRenderer& operator=(const ChordRenderer&) = delete;

    // The one thread that renders: it claims the role where it starts to
    // (RenderRole::claim), and only it may call what requires the role.
    RenderRole role;

    // Whether a soundfont loaded: without one every render is silence.
    bool ready() const { return ready_; }
    // Changed only while no output renders, so any thread may read it.
    double sample_rate() const { return rate_; }
    // Renders for an output at `output_rate` from now on: at that rate when
    // the synth can, so that the server does not resample (PipeWire runs at
    // 48 kHz; its resampler, restarted by a flush, would make a step of the
    // switch); above the synth's highest (96 kHz) at the largest whole
    // fraction of it within reach (192 kHz: 96 kHz), which the output is then
    // opened at and the server resamples. sample_rate() is the rate chosen.
    // Only while no output renders.
    void set_output_rate(double output_rate) SOZ_REQUIRES(role);

    // The next `frames` frames of both channels.
    void render(float* left, float* right, int frames) SOZ_REQUIRES(role);

    // The output will overwrite the last `frames` frames it was given, still
    // unheard (at a switch): they are given again from the next render on,
    // exactly as before, so that the listener hears no step, and a close
    // taken meanwhile fades them out while the next chord starts at once.
    // Returns how many frames are given again (at most the history kept).
    int rewind(int frames) SOZ_REQUIRES(role);

    struct Slot {
        fluid_synth_t* synth = nullptr;
        fluid_player_t* player = nullptr;
        int channel = 0;
    };

private:
    void apply(const Command& command) SOZ_REQUIRES(role);
    void retire_current() SOZ_REQUIRES(role);
    void start_fade() SOZ_REQUIRES(role);
    void finish_fade() SOZ_REQUIRES(role);
    void cut(Slot& slot) SOZ_REQUIRES(role);
    void synthesize(int frames) SOZ_REQUIRES(role);
    void pass_lead_in() SOZ_REQUIRES(role);
    int synthesize_next(int& count) SOZ_REQUIRES(role);
    void note_ring_out(int frames, float level) SOZ_REQUIRES(role);
    void keep(const float* left, const float* right, int frames) SOZ_REQUIRES(role);
    int render_replay(float* left, float* right, int frames) SOZ_REQUIRES(role);

    CommandQueue& queue_;
    const RenderOptions options_;
    double rate_;
    fluid_settings_t* settings_ = nullptr;
    fluid_synth_t* synth_ = nullptr;
    bool ready_ = false;

    Slot slots_[2] SOZ_GUARDED_BY(role);
    // The slot of the chord the alias holds; the other one fades.
    int current_ SOZ_GUARDED_BY(role) = 0;
    std::shared_ptr<const std::vector<std::uint8_t>> current_bytes_ SOZ_GUARDED_BY(role);
    bool current_started_ SOZ_GUARDED_BY(role) = false;
    int fade_total_ SOZ_GUARDED_BY(role) = 1;
    int fade_left_ SOZ_GUARDED_BY(role) = 0;
    long ring_out_frames_ SOZ_GUARDED_BY(role) = 0;
    long quiet_frames_ SOZ_GUARDED_BY(role) = 0;
    std::uint64_t frames_synthesized_ SOZ_GUARDED_BY(role) = 0;
    // A chord started from silence or at a switch: its lead-in is passed over.
    bool pass_lead_in_ SOZ_GUARDED_BY(role) = false;
    // While a switch's commands apply: every voice of the synth was cut.
    bool all_cut_ SOZ_GUARDED_BY(role) = false;
    // Of the synth's last block, not yet handed out.
    int held_frames_ SOZ_GUARDED_BY(role) = 0;
    std::deque<Command> taken_ SOZ_GUARDED_BY(role);
    std::vector<float> outputs_[4] SOZ_GUARDED_BY(role); // both slots' left and right

    // The last frames handed out, for a rewind.
    std::vector<float> history_[2] SOZ_GUARDED_BY(role);
    // Frames handed out, modulo nothing; of which the ring still holds so many.
    std::size_t history_end_ SOZ_GUARDED_BY(role) = 0;
    std::size_t history_kept_ SOZ_GUARDED_BY(role) = 0;
    std::vector<float> replay_[2] SOZ_GUARDED_BY(role);
    // Frames of the replay still to give; a switch fades the replay out over
    // replay_fade_ frames, of which replay_faded_ are given.
    int replay_left_ SOZ_GUARDED_BY(role) = 0;
    int replay_fade_ SOZ_GUARDED_BY(role) = 0;
    int replay_faded_ SOZ_GUARDED_BY(role) = 0;
};

} // namespace sound
