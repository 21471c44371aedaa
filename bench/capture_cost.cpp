// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

// What listening costs: records the default source for a while and prints the
// program's own CPU time (and the server's, for a server of its own), the
// arrivals and frames per second, the longest wait between arrivals and the
// time from open() to the first frames; medians and maxima over the runs.
//
//   capture_cost [--seconds N] [--runs R] [--fragment MS] [--no-tone] [pulseaudio|pipewire ...]
//
// With server names, each is started in turn on a private runtime folder with
// a null sink whose monitor is the default source, while a tone plays into it
// (unless --no-tone); without, the session's own server and default source
// are recorded.

#include "hearing/capture_stream.h"
#include "support/sound_server.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <sstream>
#include <sys/resource.h>
#include <unistd.h>

using Clock = std::chrono::steady_clock;

namespace {

// User and system time of the whole process, all its threads included, so work done on a capture
// thread counts too. Child processes such as the tone player do not. With 1.9 s user and 0.3 s
// system time the sum is 1 + 0 + 1,200,000 / 1e6 = 2.2.
double cpu_seconds_of_self()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// utime + stime of a process, from /proc.
double cpu_seconds_of(qint64 pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The command name stands in parentheses and may itself hold spaces or parentheses, so only
    // the last ')' ends it for certain.
    const auto close = line.rfind(')');
    // A process whose stat cannot be read leaves the line empty and adds 0 to the sum.
    if (close == std::string::npos)
        return 0;
    // Skips ") ", so that the first word read is field 3, the state.
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    double ticks = 0;
    // i is the field number as /proc counts it, from 1: 14 is utime, 15 is stime. At 100 ticks a
    // second, 250 and 50 ticks give 3 s.
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i == 14 || i == 15)
            ticks += std::stod(field);
    return ticks / double(sysconf(_SC_CLK_TCK));
}

double cpu_seconds_of(const std::vector<qint64>& pids)
{
    double sum = 0;
    for (qint64 pid : pids)
        sum += cpu_seconds_of(pid);
    return sum;
}

// Takes a copy because it sorts. An even count averages the middle two: 4, 1, 3, 2 gives 2.5.
double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Run {
    double program_percent = 0;
    // Stays -1 when record() got no server pids; report() then leaves the server's line out.
    double server_percent = -1;
    double deliveries_per_second = 0; // calls of on_frames
    // Calls after merging those less than 1 ms apart, so it can be lower than
    // deliveries_per_second.
    double arrivals_per_second = 0;
    double frames_per_second = 0;
    double longest_gap_ms = 0;
    double median_gap_ms = 0;
    double listening_ms = 0; // from open() to the first frames
    long holes = 0;
    long overflows = 0;
};

// Arrival times of deliveries, kept in room made beforehand.
struct Arrivals {
    // The vector has its full size from the start, so noting a time in the callback allocates
    // nothing and moves no element.
    explicit Arrivals(std::size_t room) : at(room) {}
    std::vector<Clock::time_point> at;
    std::atomic<std::size_t> count{0};
};

// Makes one run, blocking for the wait to listen, one settling second and the measure. Returns
// false, with no figures filled in, if the stream is not listening within 5 s.
bool record(double seconds, int fragment_ms, const std::vector<qint64>& server_pids, Run& run)
{
    // Room for 1000 calls a second, with 1000 more for the time before the measure: 10 s gives
    // 11,000 places. Declared before the stream, because the callback refers to it and it must
    // live longer.
    Arrivals arrivals(std::size_t(seconds * 1000) + 1000);
    hearing::CaptureOptions options;
    options.fragment = std::chrono::milliseconds(fragment_ms);
    options.on_frames = [&](const float*, std::size_t) {
        const std::size_t n = arrivals.count.load();
        // Times beyond the room are dropped; the delivery and frame rates come from the stream's
        // own counts and do not depend on it.
        if (n < arrivals.at.size()) {
            arrivals.at[n] = Clock::now();
            // The count goes up only after the time is written, so a reader that sees n + 1 finds
            // at[n] filled. A separate load and store suffice only while calls come one at a time.
            arrivals.count.store(n + 1);
        }
    };
    hearing::CaptureStream capture;
    const auto opened = Clock::now();
    capture.open(std::move(options));
    const auto give_up = Clock::now() + std::chrono::seconds(5);
    while (capture.state() != hearing::CaptureState::listening && Clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (capture.state() != hearing::CaptureState::listening) {
        std::fprintf(stderr, "capture_cost: not listening (state %d)\n", int(capture.state()));
        return false;
    }
    // The state is polled every 10 ms, so this figure may be about one step too long.
    run.listening_ms = std::chrono::duration<double, std::milli>(Clock::now() - opened).count();
    // The first second settles the stream; the measure starts after it.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const std::size_t first = arrivals.count.load();
    const auto counts_before = capture.counts();
    const double self_before = cpu_seconds_of_self();
    const double server_before = cpu_seconds_of(server_pids);
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    // sleep_for may sleep longer than asked, so the rates are divided by the time that really
    // passed.
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const double self_after = cpu_seconds_of_self();
    const double server_after = cpu_seconds_of(server_pids);
    const auto counts_after = capture.counts();
    const std::size_t last = arrivals.count.load();
    capture.close();

    // Share of one core: 0.05 s of CPU over 10 s is 0.5 %. Several busy threads can together pass
    // 100.
    run.program_percent = 100 * (self_after - self_before) / wall;
    if (!server_pids.empty())
        run.server_percent = 100 * (server_after - server_before) / wall;
    run.deliveries_per_second = double(counts_after.deliveries - counts_before.deliveries) / wall;
    run.frames_per_second = double(counts_after.frames - counts_before.frames) / wall;
    run.holes = counts_after.holes - counts_before.holes;
    run.overflows = counts_after.overflows - counts_before.overflows;
    // A server may hand one fragment over in pieces, one call each, back to
    // back: calls less than 1 ms apart are one arrival.
    std::vector<double> gaps;
    double since_arrival = 0;
    // Starts at first + 1, as each step needs the arrival before it. Calls at 0, 0.2, 10, 10.3 and
    // 20 ms give steps of 0.2, 9.8, 0.3 and 9.7; the short ones are carried into the next, leaving
    // two gaps of 10 ms.
    for (std::size_t i = first + 1; i < last; ++i) {
        since_arrival +=
            std::chrono::duration<double, std::milli>(arrivals.at[i] - arrivals.at[i - 1]).count();
        if (since_arrival >= 1.0) {
            gaps.push_back(since_arrival);
            since_arrival = 0;
        }
    }
    run.arrivals_per_second = double(gaps.size()) / wall;
    run.longest_gap_ms = gaps.empty() ? 0 : *std::max_element(gaps.begin(), gaps.end());
    run.median_gap_ms = median(gaps);
    return true;
}

// Needs at least one run: front() and the maxima have no answer for an empty list. main() sees to
// it by refusing --runs below 1.
void report(const char* server, const std::vector<Run>& runs)
{
    auto column = [&](auto field) {
        std::vector<double> v;
        for (const Run& r : runs)
            v.push_back(double(field(r)));
        return v;
    };
    auto most = [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); };
    const auto program = column([](const Run& r) { return r.program_percent; });
    const auto server_cpu = column([](const Run& r) { return r.server_percent; });
    const auto longest = column([](const Run& r) { return r.longest_gap_ms; });
    const auto listening = column([](const Run& r) { return r.listening_ms; });
    // Summed, not reduced to a median, so that a single hole in one run still shows.
    long holes = 0, overflows = 0;
    for (const Run& r : runs) {
        holes += r.holes;
        overflows += r.overflows;
    }
    std::printf("%s\n", server);
    std::printf("  CPU of the program      median %.3f %%, max %.3f %% of one core\n",
                median(program), most(program));
    if (runs.front().server_percent >= 0)
        std::printf("  CPU of the server       median %.3f %%, max %.3f %%\n", median(server_cpu),
                    most(server_cpu));
    std::printf(
        "  arrivals                median %.1f /s (%.1f calls of on_frames), %.0f frames/s\n",
        median(column([](const Run& r) { return r.arrivals_per_second; })),
        median(column([](const Run& r) { return r.deliveries_per_second; })),
        median(column([](const Run& r) { return r.frames_per_second; })));
    // The median here is the median of the runs' medians; the maximum is the longest gap of all
    // runs.
    std::printf("  gap between arrivals    median %.2f ms, max %.2f ms\n",
                median(column([](const Run& r) { return r.median_gap_ms; })), most(longest));
    std::printf("  open to first frames    median %.1f ms, max %.1f ms\n", median(listening),
                most(listening));
    std::printf("  holes %ld, overflows %ld\n", holes, overflows);
}

// A tone into the null sink, so that the monitor carries sound.
bool play_tone(const sound_test::PulseServer& server, const QString& folder, QProcess& player)
{
    const int rate = 48000;
    // Ten minutes of tone, 28,800,000 floats or 115.2 MB, well beyond the default five runs of 10
    // s.
    std::vector<float> tone(std::size_t(rate) * 600);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = float(0.3 * std::sin(2 * std::numbers::pi * 196.0 * double(i) / rate));
    QFile file(folder + "/tone.raw");
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(reinterpret_cast<const char*>(tone.data()), qint64(tone.size() * sizeof(float)));
    // Closing writes out what is still buffered before the player opens the file.
    file.close();
    player.setProcessEnvironment(server.environment());
    player.setChildProcessModifier(sound_test::end_with_parent);
    // Format, rate and channels must match the samples made above, since a raw file carries no
    // header.
    player.start("pacat", {"--playback", "-d", "null", "--raw", "--format=float32le",
                           "--rate=48000", "--channels=1", "--latency-msec=100", file.fileName()});
    return player.waitForStarted(5000);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    double seconds = 10;
    int runs = 5;
    int fragment_ms = int(hearing::CaptureOptions{}.fragment.count());
    bool tone = true;
    std::vector<sound_test::ServerKind> servers;
    const QStringList args = app.arguments().mid(1);
    for (qsizetype i = 0; i < args.size(); ++i) {
        // An option given last, without its value, matches no branch and ends in the usage
        // message.
        if (args[i] == "--seconds" && i + 1 < args.size())
            seconds = args[++i].toDouble();
        else if (args[i] == "--runs" && i + 1 < args.size())
            runs = args[++i].toInt();
        else if (args[i] == "--fragment" && i + 1 < args.size())
            fragment_ms = args[++i].toInt();
        else if (args[i] == "--no-tone")
            tone = false;
        else if (args[i] == "pulseaudio")
            servers.push_back(sound_test::ServerKind::pulseaudio);
        else if (args[i] == "pipewire")
            servers.push_back(sound_test::ServerKind::pipewire);
        else {
            std::fprintf(stderr, "usage: capture_cost [--seconds N] [--runs R] [--fragment MS] "
                                 "[--no-tone] [pulseaudio|pipewire ...]\n");
            return 2;
        }
    }
    // Text that is no number converts to 0, so "--runs abc" stops here too.
    if (seconds <= 0 || runs <= 0 || fragment_ms <= 0)
        return 2;

    std::printf("%d runs of %.0f s, %d ms fragments, mono float at 48 kHz%s\n", runs, seconds,
                fragment_ms, tone ? "" : ", nothing playing");
    if (servers.empty()) {
        std::vector<Run> done;
        for (int r = 0; r < runs; ++r) {
            Run run;
            if (!record(seconds, fragment_ms, {}, run))
                return 1;
            done.push_back(run);
        }
        report("session", done);
        return 0;
    }
    for (const auto kind : servers) {
        // Declared first and so destroyed last: the server and the player are gone before their
        // folder is removed.
        QTemporaryDir temp;
        sound_test::PulseServer server(temp.path() + "/server", kind);
        if (!sound_test::have_server(kind) || !server.start()) {
            std::fprintf(stderr, "capture_cost: cannot start %s\n", sound_test::server_name(kind));
            return 1;
        }
        server.point_clients_here();
        // The tone plays into the null sink, so its monitor must be the default source before the
        // first run records.
        server.pactl({"set-default-source", "null.monitor"});
        QProcess player;
        if (tone && !play_tone(server, temp.path(), player))
            return 1;
        std::vector<Run> done;
        for (int r = 0; r < runs; ++r) {
            Run run;
            if (!record(seconds, fragment_ms, server.pids(), run))
                return 1;
            done.push_back(run);
        }
        // The tone may have minutes left to play, so the player is ended here instead of waited
        // out.
        player.kill();
        player.waitForFinished(5000);
        report(sound_test::server_name(kind), done);
    }
    return 0;
}
