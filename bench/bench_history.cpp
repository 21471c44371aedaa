// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

// The statistics' store with a long history: 100,000 answers (a year of
// daily practice) generated into a temporary folder, then, over RUNS runs
// each (default 21), medians and maxima of
//   open_existing (with its quick_check), load(all), summarize(all), and the
//   three in a row (what the statistics window does when it opens);
//   PRAGMA quick_check and integrity_check alone, load(today) and load(last
//   7 days);
//   post() on the caller's thread while the writer stores (one fsync each).
// Usage: build/bench/bench_history [RUNS] [POSTS]    (TMPDIR picks the disk)
#include "practice_history.h"
#include "statistics/history_database.h"
#include "statistics/history_writer.h"
#include "statistics/summary.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <sqlite3.h>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using statistics::AnswerRecord;
using statistics::HistoryDatabase;
using Clock = std::chrono::steady_clock;

constexpr int answers = 100'000;

std::unique_ptr<HistoryDatabase> opened(HistoryDatabase::OpenResult result)
{
    if (auto* failure = std::get_if<statistics::HistoryFailure>(&result)) {
        std::fprintf(stderr, "%s\n", failure->message.c_str());
        std::exit(1);
    }
    return std::move(std::get<std::unique_ptr<HistoryDatabase>>(result));
}

std::int64_t now_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::int64_t local_midnight_ms()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    local.tm_hour = local.tm_min = local.tm_sec = 0;
    return std::int64_t(std::mktime(&local)) * 1000;
}

std::vector<AnswerRecord> generated_history()
{
    return practice_year(answers, now_ms(), 7);
}

struct Figures {
    double median_ms, max_ms;
};

Figures measure(int runs, const std::function<void()>& step)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        step();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], times.back()};
}

void row(const char* what, Figures f, const char* unit = "ms", double scale = 1)
{
    std::printf("| %-44s | %10.3f | %10.3f | %s |\n", what, f.median_ms * scale, f.max_ms * scale,
                unit);
}

} // namespace

int main(int argc, char* argv[])
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
    const int posts = argc > 2 ? std::max(1, std::atoi(argv[2])) : 2000;
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench_history.XXXXXX";
    if (!mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path dir = pattern;
    const fs::path path = dir / "history.sqlite";

    // Generated one transaction per record, as the program stores them, in
    // memory-backed /dev/shm when there is one (no fsync to wait for), then
    // copied to the disk under test.
    const auto records = generated_history();
    {
        const fs::path shm = "/dev/shm";
        const fs::path made_in =
            fs::is_directory(shm) ? shm / ("bench_history-" + std::to_string(getpid())) : dir;
        fs::create_directories(made_in);
        const auto start = Clock::now();
        {
            auto database = opened(HistoryDatabase::create(made_in / "history.sqlite"));
            for (const AnswerRecord& r : records)
                if (auto failure = database->append(r)) {
                    std::fprintf(stderr, "%s\n", failure->message.c_str());
                    return 1;
                }
        }
        if (made_in != dir) {
            fs::copy_file(made_in / "history.sqlite", path);
            fs::remove_all(made_in);
        }
        std::printf("generated %d answers in %.1f s; file %.1f MiB in %s\n\n", answers,
                    std::chrono::duration<double>(Clock::now() - start).count(),
                    double(fs::file_size(path)) / (1 << 20), dir.c_str());
    }

    std::printf("| %-44s | %10s | %10s | unit |\n", "step (100,000 answers)", "median", "max");
    std::printf("|%s|%s|%s|------|\n", std::string(46, '-').c_str(), std::string(12, '-').c_str(),
                std::string(12, '-').c_str());
    row("open_existing (with quick_check)",
        measure(runs, [&] { opened(HistoryDatabase::open_existing(path)); }));
    // What the check on opening costs, and what a full one would.
    for (const char* check : {"PRAGMA quick_check", "PRAGMA integrity_check"}) {
        sqlite3* db = nullptr;
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
        row((std::string(check) + " alone").c_str(),
            measure(runs, [&] { sqlite3_exec(db, check, nullptr, nullptr, nullptr); }));
        sqlite3_close(db);
    }
    auto database = opened(HistoryDatabase::open_existing(path));
    std::size_t loaded = 0;
    row("load(all)", measure(runs, [&] { loaded = database->load().size(); }));
    const auto all = database->load();
    row("summarize(all)", measure(runs, [&] { statistics::summarize(all); }));
    const std::int64_t today = local_midnight_ms();
    std::size_t today_count = 0, week_count = 0;
    row("load(today)", measure(runs, [&] { today_count = database->load(today).size(); }));
    row("load(last 7 days)",
        measure(runs, [&] { week_count = database->load(today - 6 * 86'400'000LL).size(); }));
    database.reset();
    row("open_existing + load(all) + summarize", measure(runs, [&] {
            auto db = opened(HistoryDatabase::open_existing(path));
            const auto loaded_records = db->load();
            statistics::summarize(loaded_records);
        }));

    // post() while the writer's thread stores each record with its fsync; a
    // post every 200 us keeps the writer busy, as a burst of answers would.
    std::vector<double> post_us;
    {
        statistics::HistoryWriter writer(opened(HistoryDatabase::open_existing(path)),
                                         [](const statistics::HistoryFailure& failure) {
                                             std::fprintf(stderr, "%s\n", failure.message.c_str());
                                         });
        for (int i = 0; i < posts; ++i) {
            AnswerRecord r = all.back();
            r.time_ms = now_ms();
            const auto start = Clock::now();
            writer.post(r);
            post_us.push_back(
                std::chrono::duration<double, std::micro>(Clock::now() - start).count());
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        const auto start = Clock::now();
        writer.drain();
        std::printf("\n(the writer stored the last posts %.0f ms after they were posted)\n",
                    std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(post_us.begin(), post_us.end());
    std::printf("| %-44s | %10.3f | %10.3f | us (p99 %.3f) |\n", "post() on the caller's thread",
                post_us[post_us.size() / 2], post_us.back(), post_us[post_us.size() * 99 / 100]);
    std::printf("\nloaded: all %zu, today %zu, last 7 days %zu; %d runs each, %d posts\n", loaded,
                today_count, week_count, runs, posts);
    fs::remove_all(dir);
    return 0;
}
