// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

// A child process for the history tests: the store's own code in a process
// that a test can kill, run twice at once or start as another user.
//
//   history_child append-loop PATH FIRST   stores numbered records from FIRST
//                                          on, for ever; prints the count
//                                          stored after each commit
//   history_child append PATH RUN COUNT    stores COUNT records of run RUN;
//                                          prints "stored COUNT"
//   history_child open PATH                opens the history; prints "missing",
//                                          "opened N" (records) or the failure
//   history_child csv PATH                 writes three records as CSV; prints
//                                          "written" or the failure
#include "statistics/csv_export.h"
#include "statistics/history_database.h"
#include "test_history_records.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using statistics::HistoryDatabase;

std::unique_ptr<HistoryDatabase> created(const char* path)
{
    auto opened = HistoryDatabase::create(path);
    if (auto* failure = std::get_if<statistics::HistoryFailure>(&opened)) {
        std::printf("failure: %s\n", failure->message.c_str());
        std::exit(1);
    }
    return std::move(std::get<std::unique_ptr<HistoryDatabase>>(opened));
}

int append_loop(const char* path, long long first)
{
    auto database = created(path);
    for (long long n = first;; ++n) {
        if (auto failure = database->append(history_test::numbered_record(n))) {
            std::printf("failure: %s\n", failure->message.c_str());
            return 1;
        }
        std::printf("%lld\n", n + 1);
        std::fflush(stdout);
    }
}

int append(const char* path, long long run, long long count)
{
    auto database = created(path);
    for (long long n = 0; n < count; ++n) {
        if (auto failure = database->append(history_test::numbered_record(n, run))) {
            std::printf("failure: %s\n", failure->message.c_str());
            return 1;
        }
    }
    std::printf("stored %lld\n", count);
    return 0;
}

int open(const char* path)
{
    auto opened = HistoryDatabase::open_existing(path);
    if (auto* failure = std::get_if<statistics::HistoryFailure>(&opened)) {
        std::printf("%s\n", failure->message.c_str());
        return 0;
    }
    const auto& database = std::get<std::unique_ptr<HistoryDatabase>>(opened);
    if (!database)
        std::printf("missing\n");
    else
        std::printf("opened %zu\n", database->load().size());
    return 0;
}

int csv(const char* path)
{
    const statistics::AnswerRecord records[] = {history_test::numbered_record(0),
                                                history_test::numbered_record(1),
                                                history_test::numbered_record(2)};
    const auto failure = statistics::write_csv(path, records);
    std::printf("%s\n", failure ? failure->c_str() : "written");
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "append-loop" && argc == 4)
        return append_loop(argv[2], std::atoll(argv[3]));
    if (mode == "append" && argc == 5)
        return append(argv[2], std::atoll(argv[3]), std::atoll(argv[4]));
    if (mode == "open" && argc == 3)
        return open(argv[2]);
    if (mode == "csv" && argc == 3)
        return csv(argv[2]);
    std::fprintf(stderr, "usage: history_child append-loop PATH FIRST | append PATH RUN COUNT | "
                         "open PATH | csv PATH\n");
    return 64;
}
