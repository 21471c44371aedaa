// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#pragma once

#include "statistics/answer_record.h"

#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <variant>
#include <vector>

struct sqlite3;

// The history across runs: an SQLite database that exists only once the user
// has asked for it to be kept. Its existence is the switch. WAL mode, one
// transaction per record, the schema's version in PRAGMA user_version.
namespace statistics {

// Why the history cannot be used; `message` is the Russian text the user is
// shown (one sentence, the program's style, UTF-8 with the path's own bytes in
// it). The file is left as it was.
struct HistoryFailure {
    std::string message;
};

// A system error (errno) as the few Russian words a message ends with: «на
// диске нет места», «нет права на запись»...; the system's text for the rare
// others.
std::string error_reason(int error_number);

// fsync of a folder, so that a file renamed or deleted in it stays so after a
// power loss; the errno on failure.
std::optional<int> sync_folder(const std::filesystem::path& folder);

class HistoryDatabase {
public:
    // Opens an existing history. Never creates, changes or replaces a file
    // that is not a history of a version this program can read: a missing
    // file gives a null pointer; a file that is not SQLite, is damaged, is
    // read-only, is a folder, a FIFO or comes from a newer version gives a
    // failure. An older version is upgraded in place. A symbolic link at the
    // path is refused too (SQLite would keep its -wal and -shm beside the
    // link's target, where forget() does not look). A FIFO or device is
    // never opened, so it cannot block.
    using OpenResult = std::variant<std::unique_ptr<HistoryDatabase>, HistoryFailure>;
    static OpenResult open_existing(const std::filesystem::path& path);
    // Creates the history (and its folder) when the user turns it on; opens
    // it when it already exists.
    static OpenResult create(const std::filesystem::path& path);
    // Deletes the history: the database first (from then on there is no
    // history), then its -wal and -shm files, then its folder when that is
    // the program's own (history_folder_name) and empty. False on failure; nothing half-deleted is
    // left claiming to be a history, and create() clears a stray -wal or -shm.
    // Close every HistoryDatabase (and HistoryWriter) of the path in this
    // process first: while one is open, forget() refuses and returns false.
    static bool forget(const std::filesystem::path& path);

    ~HistoryDatabase();
    HistoryDatabase(const HistoryDatabase&) = delete;
    HistoryDatabase& operator=(const HistoryDatabase&) = delete;

    // Stores one record in a transaction of its own; another program writing
    // the same history waits (busy timeout), it does not fail. A failure
    // (a full disk, say) leaves what was stored before intact. A history that
    // another program deleted or replaced since it was opened is a failure
    // too: the record would go into the deleted file and be lost.
    std::optional<HistoryFailure> append(const AnswerRecord& record);
    // The records played at or after since_ms and before until_ms, oldest
    // first. A read that fails (the file damaged since it was opened) gives
    // what was read before the failure.
    std::vector<AnswerRecord>
    load(std::int64_t since_ms = 0,
         std::int64_t until_ms = std::numeric_limits<std::int64_t>::max()) const;

    // 1: the first history, before answers on the guitar (no `way`);
    // 2: `way` added, 0 (the list) for the records of version 1.
    static constexpr int schema_version = 2;

private:
    HistoryDatabase(sqlite3* db, std::filesystem::path path);
    struct FileId {
        dev_t device;
        ino_t inode;
    };
    sqlite3* db_;
    std::filesystem::path path_;
    std::optional<FileId> file_;
};

} // namespace statistics
