// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#include "sound/live_output.h"

#include "sound/library_log.h"

#include <algorithm>
#include <fluidsynth.h>

namespace sound {

namespace {

using Clock = std::chrono::steady_clock;

// While an output runs, the worker looks this often whether it may go quiet.
constexpr auto watch_interval = std::chrono::milliseconds(50);
// The program sends a chord's three commands within microseconds (the open
// reads a small file); a close or open seen alone waits this long for the
// rest, so that the chord is taken whole.
constexpr auto chord_assembly = std::chrono::milliseconds(5);

bool wanted(const std::vector<std::string>& outputs, const char* name)
{
    return std::find(outputs.begin(), outputs.end(), name) != outputs.end();
}

} // namespace

LiveOutput::LiveOutput(CommandQueue& queue, ChordRenderer& renderer, OutputOptions options,
                       OutputStatus& status)
    : queue_(queue), renderer_(renderer), options_(std::move(options)), status_(status)
{
}

LiveOutput::~LiveOutput()
{
    drop_pulse();
    close_alsa();
}

void LiveOutput::drop_pulse()
{
    if (pulse_) {
        status_.underflows += pulse_->underflows();
        pulse_.reset();
        queue_.hold(); // the next output resumes it
    }
    status_.connected = alsa_ != nullptr;
    status_.running = alsa_ != nullptr;
}

void LiveOutput::open_pulse_at_start()
{
    if (!wanted(options_.outputs, "pulseaudio"))
        return;
    const auto outcome = PulseStream::open(
        queue_, renderer_, options_.pulse, options_.answer_limit, [&] { return queue_.stopping(); },
        pulse_);
    pulse_refused_ = outcome == PulseStream::Outcome::no_server;
    static const char* const said[] = {"ready", "no server", "no answer", "stopped"};
    sound_log("stream to the sound server: %s", said[int(outcome)]);
    status_.connected = pulse_ != nullptr;
}

// Makes an output for a chord that waits; false when there is none.
bool LiveOutput::open()
{
    if (!pulse_ && wanted(options_.outputs, "pulseaudio"))
        open_pulse_at_start();
    if (pulse_)
        return true;
    // Only with no server at all: ALSA's default device is often the server
    // again, and a frozen one would hold the driver's open for half a minute.
    if (pulse_refused_ || !wanted(options_.outputs, "pulseaudio"))
        return open_alsa();
    return false;
}

int LiveOutput::alsa_callback(void* data, int frames, int, float*[], int outputs, float* out[])
{
    auto* self = static_cast<LiveOutput*>(data);
    if (outputs < 2)
        return FLUID_FAILED;
    self->alsa_last_render_ = Clock::now().time_since_epoch().count();
    self->renderer_.role.claim(); // the driver's thread renders
    self->renderer_.render(out[0], out[1], frames);
    return FLUID_OK;
}

bool LiveOutput::open_alsa()
{
    if (!wanted(options_.outputs, "alsa"))
        return false;
    if (!alsa_settings_) {
        alsa_settings_ = new_fluid_settings();
        if (!alsa_settings_)
            return false;
        fluid_settings_setstr(alsa_settings_, "audio.driver", "alsa");
        fluid_settings_setnum(alsa_settings_, "synth.sample-rate", renderer_.sample_rate());
        fluid_settings_setint(alsa_settings_, "audio.period-size", options_.alsa_period_frames);
        fluid_settings_setint(alsa_settings_, "audio.periods", 2);
    }
    alsa_last_render_ = 0;
    alsa_ = new_fluid_audio_driver2(alsa_settings_, alsa_callback, this);
    alsa_opened_ = Clock::now();
    status_.connected = status_.running = alsa_ != nullptr;
    return alsa_ != nullptr;
}

void LiveOutput::close_alsa()
{
    if (alsa_)
        delete_fluid_audio_driver(alsa_);
    alsa_ = nullptr;
    if (alsa_settings_)
        delete_fluid_settings(alsa_settings_);
    alsa_settings_ = nullptr;
    status_.connected = status_.running = pulse_ != nullptr && !pulse_->corked();
}

void LiveOutput::run()
{
    // The worker decides which render takes each chord: the first request of
    // an uncorked stream, the overwrite of a switch, the ALSA driver's next
    // period.
    queue_.hold();
    open_pulse_at_start();
    std::uint64_t handled = ~std::uint64_t(0); // push count last acted on
    while (!queue_.stopping()) {
        bool running = alsa_ || (pulse_ && !pulse_->corked());
        // While a chord sounds any command matters: a close alone cuts it.
        queue_.wait_for_play(handled, running ? watch_interval : std::chrono::hours(1), running);
        if (queue_.stopping())
            break;
        if (queue_.state() != EngineState::ready) {
            queue_.discard();
            continue;
        }
        if (pulse_ && pulse_->broken()) {
            sound_log("the stream broke: dropped");
            drop_pulse();
        }
        running = alsa_ || (pulse_ && !pulse_->corked());
        if (running && queue_.waiting() && !queue_.wants_sound())
            queue_.wait_for_play(handled, chord_assembly);
        const std::uint64_t pushes = queue_.pushes();
        const bool wants = queue_.wants_sound() || (running && queue_.waiting());
        if (wants && pushes != handled) {
            handled = pushes;
            if (!pulse_ && !alsa_ && !open())
                continue; // no output: tried again at the next chord
            if (pulse_ && !pulse_->corked()) {
                pulse_->switch_chord(pushes);
                continue;
            }
            if (pulse_) {
                sound_log("a chord: flushed and uncorked");
                pulse_->play();
                status_.running = true;
            }
            // Let go after the flush: what the render makes now is kept.
            queue_.let_take(pushes);
            continue;
        }
        const auto now = Clock::now();
        if (pulse_ && !pulse_->corked()) {
            if (now - std::max(pulse_->last_request(), pulse_->uncorked_at()) > options_.stalled) {
                sound_log("the server has stopped asking for sound: stream dropped");
                drop_pulse(); // a frozen server: the next chord makes a new stream
                continue;
            }
            // Held while corked: a chord pushed meanwhile stays queued, and
            // the next round flushes, uncorks and lets the render take it.
            if (queue_.hold_if_idle(options_.idle_quiet)) {
                sound_log("idle: corked");
                pulse_->quiet();
                status_.running = false;
            }
        } else if (alsa_) {
            const auto last = std::max(
                alsa_opened_, Clock::time_point(Clock::duration(alsa_last_render_.load())));
            const bool stalled = now - last > options_.stalled;
            if (stalled || queue_.hold_if_idle(options_.idle_quiet))
                close_alsa(); // held until the next chord opens it again
        }
    }
    drop_pulse();
    close_alsa();
}

} // namespace sound
