// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#pragma once

#include "statistics/answer_record.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

struct sqlite3;

// The history across runs: an SQLite database that exists only once the user
// has asked for it to be kept. Its existence is the switch. WAL mode, one
// transaction per record, the schema's version in PRAGMA user_version.
namespace statistics {

// Why the history cannot be used; `message` is the Russian text the user is
// shown (one sentence, the program's style). The file is left as it was.
struct HistoryFailure {
    std::string message;
};

class HistoryDatabase {
public:
    // $XDG_DATA_HOME/sozvuchnik/history.sqlite (else ~/.local/share/...);
    // nullopt when there is no home folder at all.
    static std::optional<std::filesystem::path> default_path();

    // Opens an existing history. Never creates, changes or replaces a file
    // that is not a history of a version this program can read: a missing
    // file gives a null pointer; a file that is not SQLite, is damaged, is
    // read-only, is a folder, a FIFO or comes from a newer version gives a
    // failure. An older version is upgraded in place.
    using OpenResult = std::variant<std::unique_ptr<HistoryDatabase>, HistoryFailure>;
    static OpenResult open_existing(const std::filesystem::path& path);
    // Creates the history (and its folder) when the user turns it on; opens
    // it when it already exists.
    static OpenResult create(const std::filesystem::path& path);
    // Deletes the history: the database and its -wal and -shm files. False
    // (nothing half-deleted is left claiming to be a history) on failure.
    static bool forget(const std::filesystem::path& path);

    ~HistoryDatabase();
    HistoryDatabase(const HistoryDatabase&) = delete;
    HistoryDatabase& operator=(const HistoryDatabase&) = delete;

    // Stores one record in a transaction of its own; another program writing
    // the same history waits (busy timeout), it does not fail. A failure
    // (a full disk, say) leaves what was stored before intact.
    std::optional<HistoryFailure> append(const AnswerRecord& record);
    // The records played at or after since_ms, oldest first.
    std::vector<AnswerRecord> load(std::int64_t since_ms = 0) const;

    static constexpr int schema_version = 2;

private:
    explicit HistoryDatabase(sqlite3* db);
    sqlite3* db_;
};

} // namespace statistics
