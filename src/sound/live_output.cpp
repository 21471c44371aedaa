// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#include "sound/live_output.h"

#include "sound/library_log.h"
#include "sound/pulse_stream.h"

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

// FluidSynth's ALSA driver, rendering from its own thread.
class AlsaDevice final : public FallbackDevice {
public:
    static std::unique_ptr<FallbackDevice> open(double rate, int period_frames,
                                                DeviceEvents& events)
    {
        std::unique_ptr<AlsaDevice> device(new AlsaDevice(events));
        device->settings_ = new_fluid_settings();
        if (!device->settings_)
            return nullptr;
        fluid_settings_setstr(device->settings_, "audio.driver", "alsa");
        fluid_settings_setnum(device->settings_, "synth.sample-rate", rate);
        fluid_settings_setint(device->settings_, "audio.period-size", period_frames);
        fluid_settings_setint(device->settings_, "audio.periods", 2);
        device->driver_ = new_fluid_audio_driver2(device->settings_, callback, device.get());
        if (!device->driver_)
            return nullptr;
        return device;
    }
    ~AlsaDevice() override
    {
        if (driver_)
            delete_fluid_audio_driver(driver_);
        if (settings_)
            delete_fluid_settings(settings_);
    }

private:
    explicit AlsaDevice(DeviceEvents& events) : events_(events) {}
    static int callback(void* data, int frames, int, float*[], int outputs, float* out[])
    {
        if (outputs < 2)
            return FLUID_FAILED;
        static_cast<AlsaDevice*>(data)->events_.on_period(out[0], out[1], frames);
        return FLUID_OK;
    }

    DeviceEvents& events_;
    fluid_settings_t* settings_ = nullptr;
    fluid_audio_driver_t* driver_ = nullptr;
};

} // namespace

LiveOutput::LiveOutput(CommandQueue& queue, ChordRenderer& renderer, OutputOptions options,
                       OutputStatus& status, OutputParts parts)
    : queue_(queue), renderer_(renderer), options_(std::move(options)), status_(status),
      parts_(std::move(parts))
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
        // A chord asked of the stream that went is asked of a new one at
        // once (once: a server that takes streams and never reads one would
        // be asked again and again).
        const std::uint64_t pushes = queue_.pushes();
        if (queue_.wants_sound() && retried_ != pushes) {
            retried_ = pushes;
            handled_ = ~std::uint64_t(0);
        }
    }
    status_.connected = alsa_ != nullptr;
    status_.running = alsa_ != nullptr;
}

void LiveOutput::open_pulse_at_start()
{
    if (!wanted(options_.outputs, "pulseaudio"))
        return;
    std::unique_ptr<ServerLink> link =
        parts_.server ? parts_.server() : std::make_unique<PulseStream>();
    const auto outcome = StreamOutput::open(
        std::move(link), queue_, renderer_, options_.pulse, parts_.clock, options_.answer_limit,
        [&] { return queue_.stopping(); }, pulse_);
    pulse_refused_ = outcome == ServerLink::Outcome::no_server;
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

void LiveOutput::on_period(float* left, float* right, int frames)
{
    alsa_last_render_ = now().time_since_epoch().count();
    renderer_.role.claim(); // the device's thread renders
    renderer_.render(left, right, frames);
}

bool LiveOutput::open_alsa()
{
    if (!wanted(options_.outputs, "alsa"))
        return false;
    alsa_last_render_ = 0;
    alsa_opened_ = now();
    alsa_ = parts_.device
                ? parts_.device(renderer_.sample_rate(), options_.alsa_period_frames, *this)
                : AlsaDevice::open(renderer_.sample_rate(), options_.alsa_period_frames, *this);
    status_.connected = status_.running = alsa_ != nullptr;
    return alsa_ != nullptr;
}

void LiveOutput::close_alsa()
{
    alsa_.reset();
    status_.connected = status_.running = pulse_ != nullptr && !pulse_->corked();
}

bool LiveOutput::running() const
{
    return alsa_ || (pulse_ && !pulse_->corked());
}

void LiveOutput::start()
{
    // The worker decides which render takes each chord: the first request of
    // an uncorked stream, the overwrite of a switch, the ALSA driver's next
    // period.
    queue_.hold();
    open_pulse_at_start();
}

void LiveOutput::run()
{
    start();
    while (!queue_.stopping()) {
        // While a chord sounds any command matters: a close alone cuts it.
        queue_.wait_for_play(handled_, running() ? watch_interval : std::chrono::hours(1),
                             running());
        if (queue_.stopping())
            break;
        step();
    }
    drop_pulse();
    close_alsa();
}

void LiveOutput::step()
{
    if (queue_.state() != EngineState::ready) {
        queue_.discard();
        return;
    }
    if (pulse_ && pulse_->broken()) {
        sound_log("the stream broke: dropped");
        drop_pulse();
    }
    if (running() && queue_.waiting() && !queue_.wants_sound())
        queue_.wait_for_play(handled_, chord_assembly);
    const std::uint64_t pushes = queue_.pushes();
    const bool wants = queue_.wants_sound() || (running() && queue_.waiting());
    if (wants && pushes != handled_) {
        handled_ = pushes;
        if (!pulse_ && !alsa_ && !open())
            return; // no output: tried again at the next chord
        if (pulse_ && !pulse_->corked()) {
            pulse_->switch_chord(pushes);
            return;
        }
        if (pulse_) {
            sound_log("a chord: flushed and uncorked");
            pulse_->play();
            status_.running = true;
        }
        // Let go after the flush: what the render makes now is kept.
        queue_.let_take(pushes);
        return;
    }
    const auto at = now();
    if (pulse_ && !pulse_->corked()) {
        if (at - std::max(pulse_->last_request(), pulse_->uncorked_at()) > options_.stalled) {
            sound_log("the server has stopped asking for sound: stream dropped");
            drop_pulse(); // a frozen server: a new stream, for the chord that waits or the next
            return;
        }
        // Held while corked: a chord pushed meanwhile stays queued, and
        // the next round flushes, uncorks and lets the render take it.
        if (queue_.hold_if_idle(options_.idle_quiet)) {
            sound_log("idle: corked");
            pulse_->quiet();
            status_.running = false;
        }
    } else if (alsa_) {
        const auto last =
            std::max(alsa_opened_, Clock::time_point(Clock::duration(alsa_last_render_.load())));
        const bool stalled = at - last > options_.stalled;
        if (stalled || queue_.hold_if_idle(options_.idle_quiet))
            close_alsa(); // held until the next chord opens it again
    }
}

} // namespace sound
