// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

// The sound path with the real FluidSynth, on PulseAudio and on PipeWire
// (pipewire-pulse), each started here with a null sink: click to the new
// chord's first sample in a recording of the sink, the old chord's end at a
// switch, dropouts with the cores busy, idle cost; and, rendered, the calling
// thread's cost of a chord, soundfont load and memory over many chords.
// Usage: bench_sound CHORD_FOLDER [pulseaudio|pipewire ...]
//        [--target FRAMES] [--request FRAMES] [--chords N] [--rate HZ] [--switches]
//        [--switch-count N] [--second-client] [--busy]

#include "sound/rendered_sequencer.h"
#include "sound/synth_sequencer.h"
#include "support/sound_server.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sched.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

using Clock = std::chrono::steady_clock;
using sound_test::PulseServer;
using sound_test::Recording;
using sound_test::ServerKind;

namespace {

std::string folder;
constexpr double rate = 44100.0;
constexpr int clicks = 20;
// |sample| at or below this is silence (PipeWire's resampler leaves a hair
// of noise around a cut); -50 dBFS is 104.
constexpr int silent = sound_test::silent_level;
constexpr int gone_level = 104;
const char* names[] = {"a", "d", "e", "c", "g", "am", "dm", "em", "cm", "gm"};

sound::PulseBuffer buffer;
int dropout_chords = 100;
double stream_rate = 44100.0;
bool switches_only = false; // --switches: the switch figures alone, for quick runs
int switch_count = 200;
bool second_client = false; // --second-client: another program holds the sink at 1 ms
bool busy_switches = false; // --busy: the switches with two busy processes on our two cores

void play(platform::Sequencer& s, const char* chord)
{
    s.send("close akk");
    s.send("open sequencer!" + folder + "/" + chord + ".mid alias akk");
    s.send("play akk");
}

template <typename T> T median(std::vector<T> v)
{
    if (v.empty())
        return T(-1);
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double ms_of(long frames)
{
    return double(frames) / rate * 1000.0;
}

double resident_mib()
{
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// CPU seconds of a process so far, from the scheduler's nanosecond account
// of each of its threads (the tick counts of /proc/PID/stat are 0.1 % of a
// core over 10 s, coarser than what is measured).
double cpu_seconds(qint64 pid)
{
    double total = 0;
    QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        std::ifstream schedstat(tasks.filePath(task).toStdString() + "/schedstat");
        double ns = 0;
        if (schedstat >> ns)
            total += ns / 1e9;
    }
    return total;
}

void sleep_ms(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool wait_until(const std::function<bool()>& condition, int limit_ms)
{
    const auto end = Clock::now() + std::chrono::milliseconds(limit_ms);
    while (!condition()) {
        if (Clock::now() > end)
            return false;
        sleep_ms(5);
    }
    return true;
}

long first_loud(const std::vector<int>& heard, long from, int level = silent)
{
    for (long i = std::max(0L, from); i < long(heard.size()); ++i)
        if (std::abs(heard[std::size_t(i)]) > level)
            return i;
    return -1;
}

sound::EngineOptions live()
{
    sound::EngineOptions o;
    o.output.outputs = {"pulseaudio"};
    o.output.pulse = buffer;
    o.render.sample_rate = stream_rate;
    return o;
}

// From a corked stream: the click to the first sample. `fresh` makes a new
// sequencer for each click, whose stream has just been made.
double from_silence(PulseServer& server, bool fresh)
{
    std::vector<double> ms;
    std::unique_ptr<sound::SynthSequencer> s;
    for (int round = 0; round < clicks; ++round) {
        if (fresh || !s) {
            s.reset();
            s = std::make_unique<sound::SynthSequencer>(live());
            s->wait_ready(std::chrono::seconds(60));
            wait_until([&] { return s->output_connected(); }, 5000);
            sleep_ms(100);
        }
        wait_until([&] { return !s->output_running(); }, 10000);
        Recording recording(server);
        recording.listen(150);
        const auto click = Clock::now();
        play(*s, names[round % 10]);
        recording.listen(300);
        const long at = recording.index_at(click);
        recording.stop();
        const auto heard = recording.stop();
        const long onset = first_loud(heard, at - long(rate * 0.005));
        if (onset >= 0)
            ms.push_back(ms_of(onset - at));
        // The next round starts from a corked stream again.
        s->send("close akk");
    }
    return median(ms);
}

struct Switch {
    double onset_ms = -1, onset_max_ms = -1; // click -> the new chord's first sample
    double gone_ms = -1, gone_max_ms = -1;   // click -> the old chord below -50 dBFS
    double step_ratio = -1, step_worst = -1; // at the cut / in the 100 ms before
    int clicks = 0, judged = 0;              // step ratio above 1, of the switches found
    std::vector<double> onsets, gone;        // every switch's, in ms from the click
    // How many are later than `limit` once the sink's latency is added.
    static int over(const std::vector<double>& v, double limit)
    {
        return int(std::count_if(v.begin(), v.end(), [&](double x) { return x > limit; }));
    }
};

// A chord asked for while another sounds, `switch_count` times at random
// phases.
Switch switches(PulseServer& server)
{
    sound::SynthSequencer s(live());
    s.wait_ready(std::chrono::seconds(60));
    wait_until([&] { return s.output_connected(); }, 5000);
    std::mt19937 random(17);
    std::vector<double> onsets, gone, steps;
    Switch result;
    for (int round = 0; round < switch_count; ++round) {
        Recording recording(server);
        play(s, names[round % 10]);
        recording.listen(300 + int(random() % 100));
        const auto click = Clock::now();
        play(s, names[(round + 3) % 10]);
        recording.listen(250);
        const long at = recording.index_at(click);
        const auto heard = recording.stop();
        const sound_test::Cut cut = sound_test::find_cut(heard, at - long(rate * 0.005));
        if (cut.quiet_from < 0)
            continue;
        long last_loud = cut.quiet_from - 1;
        while (last_loud > at && std::abs(heard[std::size_t(last_loud)]) < gone_level)
            --last_loud;
        const long onset = first_loud(heard, cut.quiet_from);
        if (onset < 0)
            continue;
        onsets.push_back(ms_of(onset - at));
        gone.push_back(ms_of(last_loud + 1 - at));
        if (cut.step_ratio >= 0) {
            steps.push_back(cut.step_ratio);
            ++result.judged;
            result.clicks += cut.step_ratio > 1.0;
        }
    }
    auto largest = [](const std::vector<double>& v) {
        return v.empty() ? -1.0 : *std::max_element(v.begin(), v.end());
    };
    result.onset_ms = median(onsets);
    result.onset_max_ms = largest(onsets);
    result.gone_ms = median(gone);
    result.gone_max_ms = largest(gone);
    result.step_ratio = median(steps);
    result.step_worst = largest(steps);
    result.onsets = onsets;
    result.gone = gone;
    return result;
}

// Busy processes pinned to cores 0 and 1, with this process and the server
// there too: a fully loaded two-core machine.
struct Burners {
    std::vector<pid_t> pids;
    explicit Burners(int count)
    {
        for (int i = 0; i < count; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                cpu_set_t one;
                CPU_ZERO(&one);
                CPU_SET(i % 2, &one);
                sched_setaffinity(0, sizeof one, &one);
                volatile unsigned long x = 0;
                for (;;)
                    x = x + 1;
            }
            pids.push_back(pid);
        }
    }
    ~Burners()
    {
        for (pid_t pid : pids) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

void pin_to_two_cores(qint64 pid)
{
    cpu_set_t two;
    CPU_ZERO(&two);
    CPU_SET(0, &two);
    CPU_SET(1, &two);
    sched_setaffinity(pid_t(pid), sizeof two, &two);
    // Every thread of the process.
    QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        sched_setaffinity(pid_t(task.toLong()), sizeof two, &two);
}

void unpin(PulseServer& server)
{
    cpu_set_t all;
    CPU_ZERO(&all);
    for (int c = 0; c < int(sysconf(_SC_NPROCESSORS_ONLN)); ++c)
        CPU_SET(c, &all);
    sched_setaffinity(0, sizeof all, &all);
    QDir tasks(QStringLiteral("/proc/%1/task").arg(getpid()));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        sched_setaffinity(pid_t(task.toLong()), sizeof all, &all);
    for (qint64 pid : server.pids())
        sched_setaffinity(pid_t(pid), sizeof all, &all);
}

// Dropouts in `dropout_chords` chords: runs of silence inside a sounding chord
// in the recording, and the underflows the server reported.
std::pair<int, long> dropouts(PulseServer& server)
{
    sound::SynthSequencer s(live());
    s.wait_ready(std::chrono::seconds(60));
    wait_until([&] { return s.output_connected(); }, 5000);
    pin_to_two_cores(getpid());
    for (qint64 pid : server.pids())
        pin_to_two_cores(pid);
    Burners burners(2);
    int found = 0;
    Recording recording(server);
    for (int chord = 0; chord < dropout_chords; ++chord) {
        const std::size_t from = recording.heard();
        play(s, names[chord % 10]);
        recording.listen(350);
        (void)from;
    }
    recording.listen(300);
    const auto heard = recording.stop();
    // Inside a chord, well above the noise, 16 samples of silence in a row do
    // not happen in a plucked string: a dropout.
    long run = 0;
    for (std::size_t i = 1; i + 1 < heard.size(); ++i) {
        const bool quiet = std::abs(heard[i]) <= silent;
        if (quiet) {
            ++run;
            continue;
        }
        if (run >= 16 && run < long(rate * 0.002) && i > std::size_t(run) + 441) {
            // A short gap between two loud stretches; the cut at a switch is
            // longer than 2 ms.
            const int before =
                sound_test::peak_of(heard, i - std::size_t(run) - 441, i - std::size_t(run));
            const int after = sound_test::peak_of(heard, i, i + 441);
            if (before > 300 && after > 300)
                ++found;
        }
        run = 0;
    }
    unpin(server);
    return {found, s.underflows()};
}

// The null sink's configured latency while a chord plays, as the server
// reports it: the sink renders (and its monitor hands on) up to this much
// ahead of the moment a sample would be heard. Checked against a known
// signal, the synth's own lead-in and attack: uncorrected, a chord from
// silence read up to 2.5 ms sooner than the synth can sound at all.
double sink_latency_ms(PulseServer& server)
{
    sound::SynthSequencer s(live());
    s.wait_ready(std::chrono::seconds(60));
    wait_until([&] { return s.output_connected(); }, 5000);
    Recording recording(server); // a sink with a listener, as measured
    std::vector<double> ms;
    for (int i = 0; i < 5; ++i) {
        play(s, names[i]);
        recording.listen(200);
        for (const QString& line : server.pactl_lines({"list", "sinks"}).value_or(QStringList{}))
            if (line.trimmed().startsWith(QStringLiteral("Latency:")))
                ms.push_back(line.section(QStringLiteral("configured"), 1)
                                 .trimmed()
                                 .section(' ', 0, 0)
                                 .toDouble() /
                             1000.0);
    }
    return median(ms);
}

// CPU of this process and of the server over 10 s once a chord has died away.
std::pair<double, double> idle_after_a_chord(PulseServer& server)
{
    sound::SynthSequencer s(live());
    s.wait_ready(std::chrono::seconds(60));
    wait_until([&] { return s.output_connected(); }, 5000);
    play(s, "g");
    sleep_ms(500);
    wait_until([&] { return !s.output_running(); }, 20000);
    sleep_ms(200);
    const double me0 = cpu_seconds(getpid());
    double srv0 = 0;
    for (qint64 pid : server.pids())
        srv0 += cpu_seconds(pid);
    sleep_ms(10000);
    double srv1 = 0;
    for (qint64 pid : server.pids())
        srv1 += cpu_seconds(pid);
    return {(cpu_seconds(getpid()) - me0) * 10, (srv1 - srv0) * 10};
}

void server_table(ServerKind kind)
{
    QTemporaryDir temp;
    PulseServer server(temp.path() + "/server", kind);
    server.point_clients_here();
    if (!sound_test::have_server(kind) || !server.start()) {
        std::printf("%s: not installed or did not start\n", sound_test::server_name(kind));
        return;
    }
    const char* name = sound_test::server_name(kind);
    // Another program holding the sink at 1 ms, for every figure: the sink's
    // latency added to them is then its own too.
    std::unique_ptr<sound_test::LowLatencyClient> other;
    if (second_client)
        other = std::make_unique<sound_test::LowLatencyClient>(server, 1);
    if (switches_only) {
        Switch sw;
        if (busy_switches) {
            // The sequencer's threads are made inside switches(): pinned
            // from this thread, they inherit its two cores.
            pin_to_two_cores(getpid());
            for (qint64 pid : server.pids())
                pin_to_two_cores(pid);
            Burners burners(2);
            sw = switches(server);
        } else {
            sw = switches(server);
        }
        unpin(server);
        const double sink = sink_latency_ms(server);
        std::printf("%s%s%s, %d switches: new chord median %.1f max %.1f ms, old gone median %.1f "
                    "max %.1f ms (sink latency %.1f ms included), step ratio median %.2f, worst "
                    "%.2f, clicks %d of %d; new chord over 20 ms %d, old gone over 12 ms %d\n",
                    name, second_client ? " with a second client at 1 ms" : "",
                    busy_switches ? ", two busy cores" : "", switch_count, sw.onset_ms + sink,
                    sw.onset_max_ms + sink, sw.gone_ms + sink, sw.gone_max_ms + sink, sink,
                    sw.step_ratio, sw.step_worst, sw.clicks, sw.judged,
                    Switch::over(sw.onsets, 20 - sink), Switch::over(sw.gone, 12 - sink));
        std::fflush(stdout);
        return;
    }
    double alone0 = 0, alone1 = 0;
    for (qint64 pid : server.pids())
        alone0 += cpu_seconds(pid);
    sleep_ms(10000);
    for (qint64 pid : server.pids())
        alone1 += cpu_seconds(pid);
    const double server_alone = (alone1 - alone0) * 10;
    Switch sw = switches(server);
    double silence = from_silence(server, false);
    double first = from_silence(server, true);
    const auto [drops, underflows] = dropouts(server);
    const auto [idle_program, idle_server] = idle_after_a_chord(server);
    const double sink = sink_latency_ms(server);
    auto verdict = [](bool met) { return met ? "met" : "MISSED"; };
    std::printf("\n%s%s, stream buffer %d frames (%.1f ms), requests of %d; from silence: "
                "medians of %d clicks; switches: %d\n",
                name, second_client ? " with a second client at 1 ms" : "", buffer.target_frames,
                ms_of(buffer.target_frames), buffer.request_frames, clicks, switch_count);
    std::printf("  the null sink's configured latency, %.1f ms, is added to every figure below "
                "(raw: switch %.1f, old gone %.1f, from silence %.1f, first %.1f)\n",
                sink, sw.onset_ms, sw.gone_ms, silence, first);
    for (double* figure :
         {&silence, &first, &sw.onset_ms, &sw.onset_max_ms, &sw.gone_ms, &sw.gone_max_ms})
        if (*figure >= 0)
            *figure += sink;
    std::printf("  %-52s %9.1f ms   target <= 20    %s  (median %.1f)\n",
                "switch: click -> new chord, the slowest", sw.onset_max_ms,
                verdict(sw.onset_max_ms >= 0 && sw.onset_max_ms <= 20), sw.onset_ms);
    std::printf("  %-52s %9.1f ms   target <= 12    %s  (median %.1f)\n",
                "switch: click -> old chord below -50 dBFS, slowest", sw.gone_max_ms,
                verdict(sw.gone_max_ms >= 0 && sw.gone_max_ms <= 12), sw.gone_ms);
    std::printf("  %-52s %4d of %d (worst step %4.2f)  target 0  %s\n",
                "switch: clicks (step at the cut > 1 x the chord's)", sw.clicks, sw.judged,
                sw.step_worst, verdict(sw.judged > 0 && sw.clicks == 0));
    std::printf("  %-52s %9.1f ms   target <= 15    %s\n", "from silence (corked stream)", silence,
                verdict(silence >= 0 && silence <= 15));
    std::printf("  %-52s %9.1f ms   target <= 30    %s\n", "first chord after start-up", first,
                verdict(first >= 0 && first <= 30));
    std::printf("  %-52s %4d / %ld      target 0 / 0    %s\n",
                "dropouts in the recording / underflows, busy cores", drops, underflows,
                verdict(drops == 0 && underflows == 0));
    std::printf("  %-52s %.3f + %.3f %%   target < 0.05  %s\n",
                "idle 10 s after a chord, program + server", idle_program, idle_server,
                verdict(idle_program + idle_server < 0.05));
    std::printf("  %-52s %.3f %%\n", "for comparison: the server alone, no client, 10 s",
                server_alone);
    std::fflush(stdout);
}

void rendered_figures()
{
    const double before = resident_mib();
    std::vector<double> ready_ms;
    double loaded = 0;
    for (int i = 0; i < 5; ++i) {
        const auto start = Clock::now();
        sound::RenderedSequencer s;
        ready_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (i == 0)
            loaded = resident_mib();
    }
    sound::RenderedSequencer s;
    std::vector<float> left(1024), right(1024);
    std::vector<double> us, onset;
    for (int i = 0; i < 2000; ++i) {
        const bool timed = i < 40;
        if (timed) { // from silence: the old chord cut and gone
            s.send("close akk");
            for (int p = 0; p < 4; ++p)
                s.render(left.data(), right.data(), 512);
        }
        const auto start = Clock::now();
        play(s, names[i % 10]);
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        long first = -1;
        for (int p = 0; p < 8; ++p) {
            s.render(left.data(), right.data(), 512);
            for (int k = 0; k < 512 && first < 0 && timed; ++k)
                if (left[std::size_t(k)] != 0.0f)
                    first = p * 512 + k;
        }
        if (timed && first >= 0)
            onset.push_back(ms_of(first));
    }
    const double after = resident_mib();
    std::sort(us.begin(), us.end());
    std::printf("rendered: soundfont ready %.1f ms, +%.1f MiB; close/open/play on the calling "
                "thread median %.1f us, max %.1f us; play -> first non-silent sample %.1f ms "
                "(the file's lead-in passed over); resident after 2000 chords "
                "%.1f MiB\n",
                median(ready_ms), loaded - before, us[us.size() / 2], us.back(), median(onset),
                after);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const auto usage = [] {
        std::fprintf(stderr, "usage: bench_sound CHORD_FOLDER [pulseaudio|pipewire ...]\n"
                             "       [--target FRAMES] [--request FRAMES] [--chords N] "
                             "[--rate HZ] [--switches]\n"
                             "       [--switch-count N] [--second-client] [--busy]\n");
        return 2;
    };
    if (argc < 2 || argv[1][0] == '-')
        return usage();
    folder = argv[1];
    if (!std::ifstream(folder + "/am.mid")) {
        std::fprintf(stderr, "bench_sound: %s holds no chord files\n", folder.c_str());
        return 2;
    }
    std::vector<ServerKind> kinds;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "pulseaudio")
            kinds.push_back(ServerKind::pulseaudio);
        else if (arg == "pipewire")
            kinds.push_back(ServerKind::pipewire);
        else if (arg == "--target" && i + 1 < argc)
            buffer.target_frames = std::atoi(argv[++i]);
        else if (arg == "--request" && i + 1 < argc)
            buffer.request_frames = std::atoi(argv[++i]);
        else if (arg == "--chords" && i + 1 < argc)
            dropout_chords = std::atoi(argv[++i]);
        else if (arg == "--switches")
            switches_only = true;
        else if (arg == "--switch-count" && i + 1 < argc)
            switch_count = std::atoi(argv[++i]);
        else if (arg == "--second-client")
            second_client = true;
        else if (arg == "--busy")
            busy_switches = true;
        else if (arg == "--rate" && i + 1 < argc)
            stream_rate = std::atof(argv[++i]);
        else
            return usage();
    }
    if (kinds.empty())
        kinds = {ServerKind::pulseaudio, ServerKind::pipewire};
    if (!switches_only)
        rendered_figures();
    for (ServerKind kind : kinds)
        server_table(kind);
    return 0;
}
