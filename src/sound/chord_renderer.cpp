// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#include "sound/chord_renderer.h"

#include "sound/library_log.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fluidsynth.h>

namespace sound {

namespace {

constexpr int steel_string_guitar = 25; // General MIDI program 26, counted from 0
// The synth renders in blocks of this many frames and hands out the rest of a
// block it has already rendered before the next.
constexpr int synth_block = 64;
// A chord's file starts with a lead-in of a tick or two before its first note
// (a note at tick 0 can be lost after a stop); from silence it is passed over
// silently, up to this long.
constexpr double lead_in_limit_seconds = 0.01;
// What a rewind can give again: more than any stream buffer we ask for.
constexpr std::size_t history_frames = 16384;
// A chord that still rings this long after its file ended is cut, so that the
// output can go quiet even with a sample that never dies away.
constexpr double ring_out_seconds = 3.0;
// Below this (-66 dB of full scale) for this long, a chord is not heard any more.
constexpr float quiet_level = 0.0005f;
constexpr double quiet_seconds = 0.25;

// The player hands each event of its file to the synth on its slot's channel.
int forward_on_channel(void* data, fluid_midi_event_t* event)
{
    auto* slot = static_cast<ChordRenderer::Slot*>(data);
    fluid_midi_event_set_channel(event, slot->channel);
    return fluid_synth_handle_midi_event(slot->synth, event);
}

void delete_player(fluid_player_t*& player)
{
    if (player) {
        fluid_player_stop(player);
        delete_fluid_player(player);
        player = nullptr;
    }
}

bool file_ended(fluid_player_t* player)
{
    if (fluid_player_get_status(player) != FLUID_PLAYER_PLAYING)
        return true;
    const int total = fluid_player_get_total_ticks(player);
    return total > 0 && fluid_player_get_current_tick(player) >= total;
}

} // namespace

std::vector<std::string> default_soundfonts()
{
    if (const char* chosen = std::getenv("SOZVUCHNIK_SOUNDFONT"); chosen && *chosen)
        return {chosen};
    return {"/usr/share/sounds/sf2/default-GM.sf2", "/usr/share/sounds/sf2/FluidR3_GM.sf2",
            "/usr/share/sounds/sf2/TimGM6mb.sf2"};
}

ChordRenderer::ChordRenderer(CommandQueue& queue, RenderOptions options)
    : queue_(queue), options_(std::move(options)), rate_(options_.sample_rate)
{
    route_library_logs();
    settings_ = new_fluid_settings();
    if (!settings_)
        return;
    fluid_settings_setnum(settings_, "synth.sample-rate", options_.sample_rate);
    fluid_settings_setnum(settings_, "synth.gain", options_.gain);
    // Without reverb and chorus a cut is exact silence and nothing rings on
    // after the voices.
    fluid_settings_setint(settings_, "synth.reverb.active", 0);
    fluid_settings_setint(settings_, "synth.chorus.active", 0);
    // Two stereo outputs, MIDI channel n on output n % 2: one per slot.
    fluid_settings_setint(settings_, "synth.audio-channels", 2);
    fluid_settings_setint(settings_, "synth.audio-groups", 2);
    // Samples are loaded only for the presets in use: just the guitar,
    // selected here at start.
    fluid_settings_setint(settings_, "synth.dynamic-sample-loading", 1);
    // Each chord file selects its instrument; a reset after each file would
    // fall back to piano and reload samples in the audio thread.
    fluid_settings_setint(settings_, "player.reset-synth", 0);
    // Six strings with up to two voices each, for the chord fading out and
    // the one starting: 32 voices are plenty, and the default 256 cost about
    // 3 MiB for nothing.
    fluid_settings_setint(settings_, "synth.polyphony", 32);
    synth_ = new_fluid_synth(settings_);
    if (!synth_)
        return;
    const auto fonts = options_.soundfonts.empty() ? default_soundfonts() : options_.soundfonts;
    for (const auto& font : fonts) {
        // Not resetting the channels' presets keeps the piano and the drum
        // kit that every channel would get out of memory: with FluidR3_GM
        // their samples alone are 16 MiB.
        if (fluid_is_soundfont(font.c_str()) &&
            fluid_synth_sfload(synth_, font.c_str(), 0) != FLUID_FAILED) {
            ready_ = true;
            break;
        }
    }
    for (int i = 0; i < 2; ++i) {
        slots_[i].synth = synth_;
        slots_[i].channel = i;
        if (ready_)
            fluid_synth_program_change(synth_, i, steel_string_guitar);
    }
}

void ChordRenderer::set_output_rate(double output_rate)
{
    double lowest = 0, highest = 0;
    if (!synth_ ||
        fluid_settings_getnum_range(settings_, "synth.sample-rate", &lowest, &highest) !=
            FLUID_OK ||
        output_rate < lowest || highest <= 0)
        return;
    const double chosen = output_rate / std::ceil(output_rate / highest);
    if (chosen == rate_)
        return;
    // The synth itself clamps a rate out of its range without a word (and
    // would play everything too high and too fast); its settings refuse one.
    if (fluid_settings_setnum(settings_, "synth.sample-rate", chosen) != FLUID_OK) {
        sound_log("the synth cannot render at %.0f Hz: it stays at %.0f Hz", chosen, rate_);
        return;
    }
    // Deprecated for a synth that renders; ours renders nothing meanwhile.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    fluid_synth_set_sample_rate(synth_, float(chosen));
#pragma GCC diagnostic pop
    rate_ = chosen;
    history_kept_ = 0; // the history is of the old rate: nothing to give again
}

ChordRenderer::~ChordRenderer()
{
    for (auto& slot : slots_)
        delete_player(slot.player);
    if (synth_)
        delete_fluid_synth(synth_);
    if (settings_)
        delete_fluid_settings(settings_);
}

// The fade ends on a block boundary of the synth, so that the cut after it
// takes effect at once.
void ChordRenderer::start_fade()
{
    const int base = std::max(1, int(close_fade_seconds * rate_));
    fade_total_ =
        base + int((synth_block - (frames_synthesized_ + base) % synth_block) % synth_block);
    fade_left_ = fade_total_;
}

void ChordRenderer::cut(Slot& slot)
{
    fluid_synth_all_sounds_off(synth_, slot.channel);
    delete_player(slot.player);
}

void ChordRenderer::finish_fade()
{
    cut(slots_[1 - current_]);
    fade_left_ = 0;
}

// The chord in the current slot fades out in its own slot, and the other slot
// becomes the current one. A fade still running there is cut short.
void ChordRenderer::retire_current()
{
    if (fade_left_ > 0)
        finish_fade();
    if (current_started_ && fluid_synth_get_active_voice_count(synth_) > 0) {
        current_ = 1 - current_;
        start_fade();
    } else {
        cut(slots_[current_]);
    }
}

void ChordRenderer::apply(const Command& command)
{
    Slot& slot = slots_[current_];
    switch (command.kind) {
    case Command::close:
        retire_current();
        current_bytes_.reset();
        current_started_ = false;
        break;
    case Command::open:
        delete_player(slot.player);
        current_started_ = false;
        current_bytes_ = command.bytes;
        slot.player = new_fluid_player(synth_);
        if (!slot.player)
            break;
        fluid_player_set_playback_callback(slot.player, forward_on_channel, &slot);
        if (fluid_player_add_mem(slot.player, current_bytes_->data(), current_bytes_->size()) !=
            FLUID_OK)
            delete_player(slot.player);
        break;
    case Command::play:
        if (current_started_ && current_bytes_) {
            // Play again from the start: the same file, reopened.
            const auto bytes = current_bytes_;
            apply({Command::close, nullptr});
            apply({Command::open, bytes});
            apply({Command::play, nullptr});
            break;
        }
        if (!slot.player)
            break;
        fluid_player_play(slot.player);
        // Nothing else comes from the synth (no fade, and a replay only when
        // it fades out at a switch, alone): it can run ahead. At a switch the
        // voices just cut still count as active until the synth next renders.
        pass_lead_in_ = fade_left_ == 0 && (replay_left_ == 0 || replay_fade_ > 0) &&
                        (all_cut_ || fluid_synth_get_active_voice_count(synth_) == 0);
        current_started_ = true;
        ring_out_frames_ = 0;
        quiet_frames_ = 0;
        break;
    }
}

void ChordRenderer::synthesize(int frames)
{
    float* out[4];
    for (int i = 0; i < 4; ++i) {
        if (outputs_[i].size() < std::size_t(frames))
            outputs_[i].resize(std::size_t(frames));
        std::fill(outputs_[i].begin(), outputs_[i].begin() + frames, 0.0f);
        out[i] = outputs_[i].data();
    }
    fluid_synth_process(synth_, frames, 0, nullptr, 4, out);
    frames_synthesized_ += std::uint64_t(frames);
}

// A chord has died away once its file has ended and it has stayed below
// hearing for a while; the guitar's last voices linger far longer at levels
// nobody hears, and keep the player busy with them.
void ChordRenderer::note_ring_out(int frames, float level)
{
    const Slot& slot = slots_[current_];
    const bool playing = slot.player && current_started_ && !file_ended(slot.player);
    const int voices = fluid_synth_get_active_voice_count(synth_);
    if (!playing && voices > 0 && fade_left_ == 0) {
        ring_out_frames_ += frames;
        quiet_frames_ = level < quiet_level ? quiet_frames_ + frames : 0;
        if (ring_out_frames_ > long(ring_out_seconds * rate_) ||
            quiet_frames_ > long(quiet_seconds * rate_)) {
            // Fade it like a close; the alias keeps the chord for a replay.
            const auto bytes = current_bytes_;
            const bool started = current_started_;
            current_started_ = true;
            retire_current();
            current_bytes_ = bytes;
            current_started_ = started;
            ring_out_frames_ = 0;
            quiet_frames_ = 0;
        }
    } else {
        ring_out_frames_ = 0;
        quiet_frames_ = 0;
    }
    queue_.report(!playing && voices == 0 && fade_left_ == 0);
}

void ChordRenderer::keep(const float* left, const float* right, int frames)
{
    if (history_[0].empty()) {
        for (int c = 0; c < 2; ++c) {
            history_[c].assign(history_frames, 0.0f);
            replay_[c].reserve(history_frames);
        }
    }
    for (int i = 0; i < frames; ++i) {
        const std::size_t at = (history_end_ + std::size_t(i)) % history_frames;
        history_[0][at] = left[i];
        history_[1][at] = right[i];
    }
    history_end_ += std::size_t(frames);
    history_kept_ = std::min(history_frames, history_kept_ + std::size_t(frames));
}

int ChordRenderer::rewind(int frames)
{
    const int count = int(std::min<std::size_t>(std::size_t(std::max(0, frames)), history_kept_));
    if (count == 0)
        return 0;
    // The frames an earlier rewind has not given out yet follow these: the
    // replay becomes the last `count` frames handed out, then those. In
    // place, in room reserved with the history (what is handed out and what
    // waits in the replay never add up to more).
    for (int c = 0; c < 2; ++c) {
        auto& replay = replay_[c];
        std::copy(replay.end() - replay_left_, replay.end(), replay.begin());
        replay.resize(std::size_t(count + replay_left_));
        std::copy_backward(replay.begin(), replay.begin() + replay_left_, replay.end());
        for (int i = 0; i < count; ++i)
            replay[std::size_t(i)] =
                history_[c][(history_end_ - std::size_t(count) + std::size_t(i)) % history_frames];
    }
    replay_left_ += count;
    history_end_ -= std::size_t(count);
    history_kept_ -= std::size_t(count);
    return count;
}

// Gives the replay: as it was, while no switch comes (the synth waits, so that
// it goes on seamlessly after it), or fading out alone at a switch: the next
// chord, its lead-in passed over, follows the fade at once.
int ChordRenderer::render_replay(float* left, float* right, int frames)
{
    const std::size_t start = replay_[0].size() - std::size_t(replay_left_);
    if (replay_fade_ == 0) {
        const int count = std::min(frames, replay_left_);
        std::copy_n(replay_[0].begin() + long(start), count, left);
        std::copy_n(replay_[1].begin() + long(start), count, right);
        replay_left_ -= count;
        return count;
    }
    const int count = std::min(frames, replay_fade_ - replay_faded_);
    // A raised cosine: no corner where it starts, and below -50 dBFS about
    // 0.3 ms sooner than a straight line of the same length.
    for (int i = 0; i < count; ++i) {
        const float gain =
            0.5f + 0.5f * std::cos(float(M_PI) * float(replay_faded_ + i) / float(replay_fade_));
        left[i] = gain * replay_[0][start + std::size_t(i)];
        right[i] = gain * replay_[1][start + std::size_t(i)];
    }
    replay_faded_ += count;
    replay_left_ -= count;
    if (replay_faded_ == replay_fade_) {
        replay_left_ = 0;
        replay_fade_ = replay_faded_ = 0;
    }
    return count;
}

// The synth's next `count` frames in its outputs, from the offset returned: the
// rest of a held block first (then perhaps fewer frames).
int ChordRenderer::synthesize_next(int& count)
{
    if (held_frames_ == 0) {
        synthesize(count);
        return 0;
    }
    count = std::min(count, held_frames_);
    const int from = synth_block - held_frames_;
    held_frames_ -= count;
    return from;
}

// The synth's silent frames before the chord's first sound are rendered and
// dropped; the rest of the first block that sounds, from its first sound, is
// held and handed out first.
void ChordRenderer::pass_lead_in()
{
    pass_lead_in_ = false;
    const int limit = int(lead_in_limit_seconds * rate_);
    for (int passed = 0; passed < limit; passed += synth_block) {
        synthesize(synth_block);
        int first = synth_block;
        for (int i = 0; i < 4; ++i) {
            const auto& out = outputs_[i];
            first = int(
                std::find_if(out.begin(), out.begin() + first, [](float x) { return x != 0.0f; }) -
                out.begin());
        }
        if (first < synth_block) {
            held_frames_ = synth_block - first;
            return;
        }
    }
}

void ChordRenderer::render(float* left, float* right, int frames)
{
    std::fill(left, left + frames, 0.0f);
    std::fill(right, right + frames, 0.0f);
    if (!ready_ || frames <= 0) {
        queue_.report(true);
        return;
    }
    if (queue_.take(taken_)) {
        const bool switching = replay_left_ > 0 && replay_fade_ == 0 &&
                               std::any_of(taken_.begin(), taken_.end(), [](const Command& c) {
                                   return c.kind == Command::close;
                               });
        if (switching) {
            // What sounds lives on in the replay only: the synth's own
            // continuation of it lies beyond what the listener hears next.
            // The replay fades out; the next chord follows it.
            fluid_synth_all_sounds_off(synth_, -1);
            for (auto& slot : slots_)
                delete_player(slot.player);
            // The rest of the synth's current block was rendered before the
            // cut: it is dropped, the new chord starts on the next block.
            if (const int rest =
                    int((synth_block - frames_synthesized_ % synth_block) % synth_block))
                synthesize(rest);
            fade_left_ = 0;
            held_frames_ = 0;
            current_started_ = false;
            replay_fade_ = std::min(replay_left_, int(close_fade_seconds * rate_));
            replay_faded_ = 0;
        }
        all_cut_ = switching;
        for (const Command& command : taken_)
            apply(command);
        all_cut_ = false;
        taken_.clear();
    }
    if (pass_lead_in_)
        pass_lead_in();
    int done = 0;
    while (done < frames && replay_left_ > 0)
        done += render_replay(left + done, right + done, frames - done);
    float level = 0;
    while (done < frames) {
        int count = frames - done;
        if (fade_left_ > 0)
            count = std::min(count, fade_left_);
        const int from = synthesize_next(count);
        const float* now_l = outputs_[2 * current_].data() + from;
        const float* now_r = outputs_[2 * current_ + 1].data() + from;
        const float* old_l = outputs_[2 * (1 - current_)].data() + from;
        const float* old_r = outputs_[2 * (1 - current_) + 1].data() + from;
        for (int i = 0; i < count; ++i) {
            const float gain = fade_left_ > 0 ? float(fade_left_ - i) / float(fade_total_) : 1.0f;
            left[done + i] = now_l[i] + gain * old_l[i];
            right[done + i] = now_r[i] + gain * old_r[i];
            level = std::max({level, std::abs(left[done + i]), std::abs(right[done + i])});
        }
        if (fade_left_ > 0) {
            fade_left_ -= count;
            if (fade_left_ == 0)
                finish_fade();
        }
        done += count;
    }
    keep(left, right, frames);
    note_ring_out(frames, level);
}

} // namespace sound
