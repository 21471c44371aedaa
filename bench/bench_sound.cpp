// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

// The sound path with the real FluidSynth: click-to-sound latency, the
// calling thread's cost of a chord, soundfont load, memory over many chords,
// and what silence costs the program and the sound server.
// Usage: bench_sound CHORD_FOLDER        (starts its own PulseAudio server)

#include "sound/synth_sequencer.h"
#include "test_sound_pulse_server.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <fluidsynth.h>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <unistd.h>

using Clock = std::chrono::steady_clock;

namespace {

std::string folder;
const int period = sound::EngineOptions{}.period_frames;
constexpr double rate = 44100.0;

std::string open_command(const char* chord)
{
    return "open sequencer!" + folder + "/" + chord + ".mid alias akk";
}

void play(sound::SynthSequencer& s, const char* chord)
{
    s.send("close akk");
    s.send(open_command(chord));
    s.send("play akk");
}

template <typename T> T median(std::vector<T> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double resident_mib()
{
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// CPU seconds (user + system) of a process so far.
double cpu_seconds(qint64 pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string skip;
    for (int i = 0; i < 11; ++i)
        fields >> skip; // state .. cmajflt
    double user = 0, system = 0;
    fields >> user >> system;
    return (user + system) / double(sysconf(_SC_CLK_TCK));
}

sound::EngineOptions rendered()
{
    sound::EngineOptions o;
    o.output = sound::Output::rendered;
    return o;
}

void latency_rendered()
{
    sound::SynthSequencer s(rendered());
    s.wait_ready(std::chrono::seconds(60));
    std::vector<float> left(period), right(period);
    std::vector<double> frames;
    for (int round = 0; round < 21; ++round) {
        // From silence, the click landing between two periods as it does
        // against a driver.
        s.send("close akk");
        for (int p = 0; p < 40; ++p)
            s.render(left.data(), right.data(), period);
        s.send(open_command(round % 2 ? "e" : "am"));
        s.send("play akk");
        long until_sound = -1;
        for (int p = 0; p < 100 && until_sound < 0; ++p) {
            s.render(left.data(), right.data(), period);
            for (int i = 0; i < period; ++i)
                if (left[i] != 0.0f || right[i] != 0.0f) {
                    until_sound = long(p) * period + i;
                    break;
                }
        }
        frames.push_back(double(until_sound));
    }
    const double f = median(frames);
    std::printf("(a) play -> first non-silent sample, rendered: median %.0f frames = %.2f periods "
                "of %d = %.1f ms (the synth's attack and the file's 2-tick lead-in)\n",
                f, f / period, period, f / rate * 1000);
}

void latency_pulse(sound_test::PulseServer& server)
{
    sound::EngineOptions o;
    o.drivers = {"pulseaudio"};
    sound::SynthSequencer s(o);
    s.wait_ready(std::chrono::seconds(60));
    std::vector<double> cold, warm;
    for (int round = 0; round < 6; ++round) {
        sound_test::Recording recording(server);
        const std::size_t at = recording.heard();
        play(s, "e");
        recording.listen(250);
        play(s, "am"); // output already open: the warm case
        const std::size_t at2 = recording.heard();
        recording.listen(400);
        const auto heard = recording.stop();
        auto onset = [&](std::size_t from) {
            for (std::size_t i = from; i < heard.size(); ++i)
                if (std::abs(heard[i]) > 0)
                    return double(i - from) / rate * 1000;
            return -1.0;
        };
        cold.push_back(onset(at));
        // After the cut of the first chord: the first sound after a gap.
        std::size_t i = at2, run = 0;
        for (; i < heard.size(); ++i) {
            run = heard[i] == 0 ? run + 1 : 0;
            if (run >= 40)
                break;
        }
        while (i < heard.size() && heard[i] == 0)
            ++i;
        warm.push_back(double(i - at2) / rate * 1000);
        // Wait for the output to close again, so that the next round is cold.
        for (int w = 0; w < 200 && s.output_open(); ++w)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::printf("(a) through PulseAudio, click to first sound in the null sink's recording "
                "(less the recorder's own lag): output closed at the click %.1f ms; a second "
                "click on an open output, through the 8-9 ms fade of the first %.1f ms "
                "(medians of %zu)\n",
                median(cold), median(warm), cold.size());
}

void calling_thread_cost()
{
    for (int live = 0; live < 2; ++live) {
        sound::EngineOptions o = live ? sound::EngineOptions{} : rendered();
        if (live)
            o.drivers = {"pulseaudio"};
        sound::SynthSequencer s(o);
        s.wait_ready(std::chrono::seconds(60));
        std::vector<double> us;
        const char* names[] = {"a", "d", "e", "c", "g", "am", "dm", "em", "cm", "gm"};
        for (int i = 0; i < 2000; ++i) {
            const auto start = Clock::now();
            play(s, names[i % 10]);
            us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
            if (live)
                std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        std::sort(us.begin(), us.end());
        std::printf("(b) close/open/play on the calling thread, %s: median %.1f us, 99th %.1f us, "
                    "max %.1f us (2000 chords)\n",
                    live ? "live PulseAudio output" : "rendered", us[us.size() / 2],
                    us[us.size() * 99 / 100], us.back());
    }
}

void soundfont_load()
{
    const double before = resident_mib();
    double loaded = 0;
    std::vector<double> construct_us, ready_ms;
    for (int i = 0; i < 5; ++i) {
        const auto start = Clock::now();
        sound::SynthSequencer s(rendered());
        const auto made = Clock::now();
        s.wait_ready(std::chrono::seconds(60));
        const auto ready = Clock::now();
        construct_us.push_back(std::chrono::duration<double, std::micro>(made - start).count());
        ready_ms.push_back(std::chrono::duration<double, std::milli>(ready - start).count());
        if (i == 0)
            loaded = resident_mib();
    }
    std::printf("(c) soundfont load on the worker: median %.1f ms to ready; the calling thread "
                "spends %.1f us (constructor); +%.1f MiB resident\n",
                median(ready_ms), median(construct_us), loaded - before);
}

void memory()
{
    sound::SynthSequencer s(rendered());
    s.wait_ready(std::chrono::seconds(60));
    std::vector<float> left(period), right(period);
    const char* names[] = {"a", "d", "e", "c", "g", "am", "dm", "em", "cm", "gm"};
    double after_one = 0;
    for (int i = 1; i <= 1000; ++i) {
        play(s, names[i % 10]);
        for (int p = 0; p < 4; ++p)
            s.render(left.data(), right.data(), period);
        if (i == 1)
            after_one = resident_mib();
    }
    const double after_many = resident_mib();
    std::printf("(d) resident memory: %.1f MiB after 1 chord, %.1f MiB after 1,000 "
                "(ratio %.3f)\n",
                after_one, after_many, after_many / after_one);
}

// CPU of this process and of the server over `seconds`.
std::pair<double, double> cpu_over(qint64 server, int seconds)
{
    const double me0 = cpu_seconds(getpid()), srv0 = cpu_seconds(server);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    return {(cpu_seconds(getpid()) - me0) / seconds * 100,
            (cpu_seconds(server) - srv0) / seconds * 100};
}

void idle_cost(sound_test::PulseServer& server, int seconds)
{
    double program = 0, pulse = 0;
    {
        sound::EngineOptions o;
        o.drivers = {"pulseaudio"};
        sound::SynthSequencer s(o);
        s.wait_ready(std::chrono::seconds(60));
        play(s, "g");
        for (int w = 0; w < 400 && s.output_open(); ++w)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::tie(program, pulse) = cpu_over(server.pid(), seconds);
    }
    // For comparison: FluidSynth's own driver kept open, rendering silence.
    fluid_settings_t* settings = new_fluid_settings();
    fluid_settings_setstr(settings, "audio.driver", "pulseaudio");
    fluid_settings_setint(settings, "audio.period-size", period);
    fluid_synth_t* synth = new_fluid_synth(settings);
    fluid_audio_driver_t* driver = new_fluid_audio_driver(settings, synth);
    const auto [open_program, open_pulse] = cpu_over(server.pid(), seconds);
    delete_fluid_audio_driver(driver);
    delete_fluid_synth(synth);
    delete_fluid_settings(settings);
    std::printf("(e) idle over %d s, nothing sounding: program %.2f %% + PulseAudio %.2f %% of a "
                "core; an output kept open at %d frames: %.2f %% + %.2f %%\n",
                seconds, program, pulse, period, open_program, open_pulse);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_sound CHORD_FOLDER\n");
        return 2;
    }
    folder = argv[1];
    fluid_set_log_function(FLUID_PANIC, nullptr, nullptr);
    for (int level : {FLUID_ERR, FLUID_WARN, FLUID_INFO, FLUID_DBG})
        fluid_set_log_function(level, nullptr, nullptr);

    QTemporaryDir temp;
    sound_test::PulseServer server(temp.path() + "/pulse");
    server.point_clients_here();
    const bool have_server = sound_test::have_pulseaudio() && server.start();

    std::printf("period %d frames at %.0f Hz = %.1f ms\n", period, rate, period / rate * 1000);
    soundfont_load();
    latency_rendered();
    if (have_server)
        latency_pulse(server);
    calling_thread_cost();
    memory();
    if (have_server)
        idle_cost(server, 10);
    else
        std::printf("(e) skipped: no PulseAudio server\n");
    return 0;
}
