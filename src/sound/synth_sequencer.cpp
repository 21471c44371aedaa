// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#include "sound/synth_sequencer.h"

#include "sound/chord_file.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <dlfcn.h>
#include <fluidsynth.h>
#include <future>

namespace sound {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int guitar_channel = 0;
constexpr int steel_string_guitar = 25; // General MIDI program 26, counted from 0
// A close fades the chord out over this long before it cuts the voices: a hard
// cut clicks.
constexpr double fade_seconds = 0.008;
// A chord that still rings this long after its file ended is cut, so that the
// output can close even with a sample that never dies away.
constexpr double ring_out_seconds = 3.0;
// Below this (-66 dB of full scale) for this long, a chord is not heard any more.
constexpr float quiet_level = 0.0005f;
constexpr double quiet_seconds = 0.25;
// An output that has not asked for sound this long is taken for dead (the
// server went away) and is closed; the next chord opens a new one.
constexpr auto stalled_output = std::chrono::milliseconds(1500);
// How long the engine waits for its worker when it is destroyed; a worker
// stuck in a sound server is left to finish on its own.
constexpr auto worker_join_limit = std::chrono::seconds(3);

void drop_log(int, const char*, void*) {}

void print_log(int level, const char* message, void*)
{
    std::fprintf(stderr, "sozvuchnik sound [%d]: %s\n", level, message);
}

// alsa-lib's error handler takes printf-style arguments.
extern "C" void drop_alsa_error(const char*, int, const char*, int, const char*, ...) {}

// FluidSynth and alsa-lib write to stderr by default (alsa-lib on every
// failed open of an output, that is on every chord on a machine without
// sound); the program keeps no log, so their messages go nowhere unless
// SOZVUCHNIK_SOUND_LOG asks for them.
void quiet_libraries()
{
    static std::once_flag once;
    std::call_once(once, [] {
        const char* wanted = std::getenv("SOZVUCHNIK_SOUND_LOG");
        const bool show = wanted && *wanted;
        const fluid_log_function_t sink = show ? print_log : drop_log;
        for (int level : {FLUID_PANIC, FLUID_ERR, FLUID_WARN, FLUID_INFO, FLUID_DBG})
            fluid_set_log_function(level, sink, nullptr);
        // alsa-lib comes in with FluidSynth; it is looked up rather than
        // linked, so that a FluidSynth without ALSA needs nothing more.
        using set_handler = int (*)(void (*)(const char*, int, const char*, int, const char*, ...));
        if (auto* set =
                reinterpret_cast<set_handler>(::dlsym(RTLD_DEFAULT, "snd_lib_error_set_handler"));
            set && !show)
            set(drop_alsa_error);
    });
}

bool equal_words(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

std::string_view trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

bool starts_with_word(std::string_view text, std::string_view word)
{
    return text.size() >= word.size() && equal_words(text.substr(0, word.size()), word);
}

constexpr std::string_view our_alias = "akk";

struct ParsedCommand {
    enum Kind { close, open, play, bad } kind = bad;
    std::string_view alias;
    std::string_view path;
};

// "close ALIAS", "play ALIAS", "open sequencer!PATH alias ALIAS"; the words
// in any case, as the multimedia command language has them.
ParsedCommand parse(std::string_view command)
{
    command = trim(command);
    const auto blank = command.find(' ');
    if (blank == std::string_view::npos)
        return {};
    const std::string_view verb = command.substr(0, blank);
    const std::string_view rest = trim(command.substr(blank + 1));
    if (equal_words(verb, "close") || equal_words(verb, "play")) {
        if (rest.empty() || rest.find(' ') != std::string_view::npos)
            return {};
        return {equal_words(verb, "close") ? ParsedCommand::close : ParsedCommand::play, rest, {}};
    }
    constexpr std::string_view device = "sequencer!";
    constexpr std::string_view alias_word = " alias ";
    if (!equal_words(verb, "open") || !starts_with_word(rest, device))
        return {};
    const std::string_view target = rest.substr(device.size());
    // The path may hold blanks; the alias is what follows its last " alias ".
    for (std::size_t at = target.size(); at-- > 0;) {
        if (target.size() - at >= alias_word.size() &&
            equal_words(target.substr(at, alias_word.size()), alias_word)) {
            const std::string_view alias = trim(target.substr(at + alias_word.size()));
            if (alias.empty() || alias.find(' ') != std::string_view::npos)
                return {};
            return {ParsedCommand::open, alias, target.substr(0, at)};
        }
    }
    return {};
}

} // namespace

std::vector<std::string> default_soundfonts()
{
    if (const char* chosen = std::getenv("SOZVUCHNIK_SOUNDFONT"); chosen && *chosen)
        return {chosen};
    return {"/usr/share/sounds/sf2/default-GM.sf2", "/usr/share/sounds/sf2/FluidR3_GM.sf2",
            "/usr/share/sounds/sf2/TimGM6mb.sf2"};
}

struct Command {
    enum Kind { close, open, play } kind;
    std::shared_ptr<const std::vector<std::uint8_t>> bytes;
};

// Appends a command so that the list stays as short as what it means: a close
// makes everything before it moot (the render side cuts whatever sounds), and
// a second play in a row changes nothing.
void append_command(std::deque<Command>& list, Command command)
{
    if (command.kind == Command::close)
        list.clear();
    else if (command.kind == Command::play && !list.empty() && list.back().kind == Command::play)
        return;
    list.push_back(std::move(command));
}

struct SynthSequencer::Core {
    explicit Core(EngineOptions o) : options(std::move(o)) {}

    const EngineOptions options;
    enum State { starting, ready, failed };
    std::atomic<int> state{starting};

    // Commands on their way from send() to the render. Held only for a
    // moment on either side, never while rendering.
    std::mutex queue_mutex;
    std::condition_variable wake;
    std::deque<Command> queue;
    std::uint64_t pushes = 0; // counts hand-overs, so that a failed open is retried once per chord
    bool closing = false;     // the output is being closed: the render leaves the queue alone
    bool stop = false;
    std::promise<void> finished;

    // Everything the render touches. Every player is created, started and
    // deleted under this mutex, never while the synth renders.
    std::mutex render_mutex;
    fluid_settings_t* settings = nullptr;
    fluid_synth_t* synth = nullptr;
    fluid_player_t* player = nullptr;
    std::shared_ptr<const std::vector<std::uint8_t>> player_bytes;
    bool player_started = false;
    fluid_player_t* fading_player = nullptr;
    int fade_total = 1;
    int fade_left = 0;
    long ring_out_frames = 0;
    long quiet_frames = 0;
    std::uint64_t frames_rendered = 0;
    std::deque<Command> held; // waits for a fade to end

    // What the worker learns from the render.
    std::atomic<bool> idle{true};
    std::atomic<Clock::rep> idle_since{0};
    std::atomic<Clock::rep> last_render{0};

    // Worker only.
    fluid_audio_driver_t* driver = nullptr;
    Clock::time_point driver_opened;
    std::atomic<bool> driver_is_open{false};

    void push(Command command)
    {
        {
            std::lock_guard lock(queue_mutex);
            append_command(queue, std::move(command));
            ++pushes;
        }
        wake.notify_all();
    }

    // --- worker thread ---

    void start_synth()
    {
        quiet_libraries();
        fluid_settings_t* s = new_fluid_settings();
        if (!s) {
            {
                std::lock_guard lock(queue_mutex);
                state = failed;
            }
            wake.notify_all();
            return;
        }
        fluid_settings_setnum(s, "synth.sample-rate", options.sample_rate);
        fluid_settings_setnum(s, "synth.gain", options.gain);
        // Without reverb and chorus a cut is exact silence and nothing rings
        // on after the voices.
        fluid_settings_setint(s, "synth.reverb.active", 0);
        fluid_settings_setint(s, "synth.chorus.active", 0);
        // Samples are loaded only for the presets in use: just the guitar,
        // selected here at start.
        fluid_settings_setint(s, "synth.dynamic-sample-loading", 1);
        // Each chord file selects its instrument; a reset after each file
        // would fall back to piano and reload samples in the audio thread.
        fluid_settings_setint(s, "player.reset-synth", 0);
        // Six strings with up to two voices each, and the chord being cut
        // while the next one starts: 32 voices are plenty, and the default
        // 256 cost about 3 MiB for nothing.
        fluid_settings_setint(s, "synth.polyphony", 32);
        fluid_settings_setint(s, "audio.period-size", options.period_frames);
        fluid_settings_setint(s, "audio.periods", 2);
        fluid_synth_t* y = new_fluid_synth(s);
        bool loaded = false;
        if (y) {
            const auto fonts =
                options.soundfonts.empty() ? default_soundfonts() : options.soundfonts;
            for (const auto& font : fonts) {
                // Not resetting the channels' presets keeps the piano and the
                // drum kit that every channel would get out of memory: with
                // FluidR3_GM their samples alone are 16 MiB.
                if (fluid_is_soundfont(font.c_str()) &&
                    fluid_synth_sfload(y, font.c_str(), 0) != FLUID_FAILED) {
                    loaded = true;
                    break;
                }
            }
        }
        if (loaded)
            fluid_synth_program_change(y, guitar_channel, steel_string_guitar);
        {
            std::lock_guard lock(render_mutex);
            settings = s;
            synth = y;
        }
        {
            std::lock_guard lock(queue_mutex);
            state = loaded ? ready : failed;
        }
        wake.notify_all();
    }

    void stop_synth()
    {
        std::lock_guard lock(render_mutex);
        delete_player(player);
        delete_player(fading_player);
        if (synth)
            delete_fluid_synth(synth);
        if (settings)
            delete_fluid_settings(settings);
        synth = nullptr;
        settings = nullptr;
    }

    static int driver_callback(void* data, int frames, int, float*[], int outputs, float* out[])
    {
        auto* core = static_cast<Core*>(data);
        if (outputs < 2)
            return FLUID_FAILED;
        core->render(out[0], out[1], frames);
        return FLUID_OK;
    }

    void open_output()
    {
        idle = false; // only a render of this output may find it idle
        for (const auto& name : options.drivers) {
            if (name == "file")
                continue;
            fluid_settings_setstr(settings, "audio.driver", name.c_str());
            // May take long against a server that does not answer: this is
            // the worker, nobody waits for it.
            driver = new_fluid_audio_driver2(settings, driver_callback, this);
            if (driver)
                break;
        }
        if (driver) {
            driver_opened = Clock::now();
            driver_is_open = true;
        }
    }

    // The caller has set closing under queue_mutex, so that no command is
    // taken up by a render that is about to be cut off.
    void close_output()
    {
        delete_fluid_audio_driver(driver);
        driver = nullptr;
        driver_is_open = false;
        {
            std::lock_guard lock(queue_mutex);
            closing = false;
        }
    }

    // Only a chord to play opens the output; a close or open alone waits in
    // the queue (nothing sounds while the output is closed).
    bool wants_sound() const
    {
        return std::any_of(queue.begin(), queue.end(),
                           [](const Command& c) { return c.kind == Command::play; });
    }

    void run_live()
    {
        std::uint64_t failed_at_push = ~std::uint64_t(0);
        std::unique_lock lock(queue_mutex);
        while (!stop) {
            if (driver)
                wake.wait_for(lock, std::chrono::milliseconds(50));
            else
                wake.wait(lock,
                          [&] { return stop || (wants_sound() && pushes != failed_at_push); });
            if (stop)
                break;
            if (state != ready) {
                queue.clear(); // no soundfont: nothing will ever sound
                continue;
            }
            const bool pending = wants_sound();
            const std::uint64_t push_count = pushes;
            lock.unlock();
            if (!driver && pending) {
                open_output();
                if (!driver)
                    failed_at_push = push_count;
            } else if (driver) {
                const auto now = Clock::now();
                const auto last =
                    std::max(driver_opened, Clock::time_point(Clock::duration(last_render.load())));
                const bool stalled = now - last > stalled_output;
                const auto since = Clock::time_point(Clock::duration(idle_since.load()));
                bool close = false;
                {
                    std::lock_guard guard(queue_mutex);
                    close = stalled || (idle && queue.empty() && now - since > options.idle_close);
                    closing = close;
                }
                if (close)
                    close_output();
            }
            lock.lock();
        }
        closing = true;
        lock.unlock();
        if (driver)
            close_output();
    }

    void run_rendered()
    {
        std::unique_lock lock(queue_mutex);
        wake.wait(lock, [&] { return stop; });
    }

    // --- render side: the audio thread, or the caller of render() ---

    void delete_player(fluid_player_t*& p)
    {
        if (p) {
            fluid_player_stop(p);
            delete_fluid_player(p);
            p = nullptr;
        }
    }

    // The synth renders in blocks of 64 frames and hands out the rest of a
    // block it has already rendered before the next; the fade ends on a block
    // boundary so that the cut after it takes effect at once.
    void start_fade()
    {
        constexpr int block = 64;
        const int base = std::max(1, int(fade_seconds * options.sample_rate));
        fade_total = base + int((block - (frames_rendered + base) % block) % block);
        fade_left = fade_total;
    }

    void apply(const Command& command)
    {
        switch (command.kind) {
        case Command::close:
            if (fluid_synth_get_active_voice_count(synth) > 0) {
                delete_player(fading_player);
                fading_player = player;
                player = nullptr;
                start_fade();
            } else {
                delete_player(player);
            }
            player_bytes.reset();
            player_started = false;
            break;
        case Command::open:
            delete_player(player);
            player = new_fluid_player(synth);
            player_started = false;
            player_bytes = command.bytes;
            if (player && fluid_player_add_mem(player, player_bytes->data(),
                                               player_bytes->size()) != FLUID_OK)
                delete_player(player);
            break;
        case Command::play:
            if (!player)
                break;
            if (player_started) {
                // Play again from the start: the same file, reopened.
                auto bytes = player_bytes;
                held.push_front({Command::play, nullptr});
                held.push_front({Command::open, bytes});
                held.push_front({Command::close, nullptr});
                break;
            }
            fluid_player_play(player);
            player_started = true;
            ring_out_frames = 0;
            break;
        }
    }

    void apply_held()
    {
        while (fade_left == 0 && !held.empty()) {
            const Command command = std::move(held.front());
            held.pop_front();
            apply(command);
        }
    }

    static bool file_ended(fluid_player_t* p)
    {
        if (fluid_player_get_status(p) != FLUID_PLAYER_PLAYING)
            return true;
        const int total = fluid_player_get_total_ticks(p);
        return total > 0 && fluid_player_get_current_tick(p) >= total;
    }

    void finish_fade()
    {
        fluid_synth_all_sounds_off(synth, -1);
        delete_player(fading_player);
    }

    void synthesize(float* left, float* right, int frames)
    {
        float* fx[] = {left, right, left, right};
        float* dry[] = {left, right};
        fluid_synth_process(synth, frames, 4, fx, 2, dry);
        frames_rendered += std::uint64_t(frames);
    }

    void render(float* left, float* right, int frames)
    {
        std::fill(left, left + frames, 0.0f);
        std::fill(right, right + frames, 0.0f);
        const auto now = Clock::now().time_since_epoch().count();
        last_render = now;
        std::lock_guard lock(render_mutex);
        if (!synth || state.load() != ready)
            return;
        {
            std::lock_guard guard(queue_mutex);
            if (!closing) {
                while (!queue.empty()) {
                    append_command(held, std::move(queue.front()));
                    queue.pop_front();
                }
            }
        }
        int done = 0;
        while (done < frames) {
            apply_held();
            int count = frames - done;
            if (fade_left > 0)
                count = std::min(count, fade_left);
            synthesize(left + done, right + done, count);
            if (fade_left > 0) {
                for (int i = 0; i < count; ++i) {
                    const float gain = float(fade_left - i) / float(fade_total);
                    left[done + i] *= gain;
                    right[done + i] *= gain;
                }
                fade_left -= count;
                if (fade_left == 0)
                    finish_fade();
            }
            done += count;
        }
        // A chord has died away once its file has ended and it has stayed
        // below hearing for a while; the guitar's last voices linger far
        // longer at levels nobody hears, and keep the player busy with them.
        const int voices = fluid_synth_get_active_voice_count(synth);
        const bool playing = player && player_started && !file_ended(player);
        float level = 0;
        for (int i = 0; i < frames; ++i)
            level = std::max({level, std::abs(left[i]), std::abs(right[i])});
        if (!playing && voices > 0 && fade_left == 0) {
            ring_out_frames += frames;
            quiet_frames = level < quiet_level ? quiet_frames + frames : 0;
            if (ring_out_frames > long(ring_out_seconds * options.sample_rate) ||
                quiet_frames > long(quiet_seconds * options.sample_rate))
                start_fade();
        } else {
            ring_out_frames = 0;
            quiet_frames = 0;
        }
        const bool now_idle = !playing && voices == 0 && fade_left == 0 && held.empty();
        if (now_idle && !idle)
            idle_since = now;
        idle = now_idle;
    }
};

SynthSequencer::SynthSequencer(EngineOptions options)
    : core_(std::make_shared<Core>(std::move(options)))
{
    worker_done_ = core_->finished.get_future();
    worker_ = std::thread([core = core_] {
        core->start_synth();
        if (core->options.output == Output::live)
            core->run_live();
        else
            core->run_rendered();
        core->stop_synth();
        core->finished.set_value();
    });
}

SynthSequencer::~SynthSequencer()
{
    {
        std::lock_guard lock(core_->queue_mutex);
        core_->stop = true;
    }
    core_->wake.notify_all();
    // The worker may be stuck opening an output against a server that does
    // not answer; the program's exit must not wait for that. The worker keeps
    // its own reference to the core and cleans up when it returns.
    if (worker_done_.wait_for(worker_join_limit) == std::future_status::ready)
        worker_.join();
    else
        worker_.detach();
}

bool SynthSequencer::wait_ready(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(core_->queue_mutex);
    core_->wake.wait_for(lock, timeout, [&] { return core_->state != Core::starting; });
    return core_->state == Core::ready;
}

void SynthSequencer::render(float* left, float* right, int frames)
{
    if (core_->options.output == Output::rendered && frames > 0)
        core_->render(left, right, frames);
}

bool SynthSequencer::output_open() const
{
    return core_->driver_is_open;
}

int SynthSequencer::send(std::string_view command)
{
    const ParsedCommand parsed = parse(command);
    if (parsed.kind == ParsedCommand::bad)
        return platform::sequencer_bad_command;
    std::lock_guard lock(send_mutex_);
    const bool ours = equal_words(parsed.alias, our_alias);
    switch (parsed.kind) {
    case ParsedCommand::close:
        if (!ours || !alias_open_)
            return platform::sequencer_unknown_alias;
        alias_open_ = false;
        core_->push({Command::close, nullptr});
        return platform::sequencer_ok;
    case ParsedCommand::play:
        if (!ours || !alias_open_)
            return platform::sequencer_unknown_alias;
        if (core_->state == Core::failed)
            return platform::sequencer_no_device;
        core_->push({Command::play, nullptr});
        return platform::sequencer_ok;
    case ParsedCommand::open: {
        if (!ours)
            return platform::sequencer_bad_command;
        if (alias_open_)
            return platform::sequencer_alias_in_use;
        auto chord = read_chord_file(std::string(parsed.path));
        if (!chord)
            return platform::sequencer_cannot_open;
        alias_open_ = true;
        core_->push({Command::open,
                     std::make_shared<const std::vector<std::uint8_t>>(std::move(chord->bytes))});
        return platform::sequencer_ok;
    }
    case ParsedCommand::bad: break;
    }
    return platform::sequencer_bad_command;
}

} // namespace sound
