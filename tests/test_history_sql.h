// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#pragma once

// SQL run on a history file from outside the store, as another program or a
// damaged disk would leave it.
#include <sqlite3.h>
#include <string>

namespace history_test {

// Returns the first column of the last row, or "error: ..." on failure.
inline std::string raw_sql(const std::string& path, const std::string& sql)
{
    sqlite3* db = nullptr;
    std::string last;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        sqlite3_close(db);
        return "error: open";
    }
    char* error = nullptr;
    const int code = sqlite3_exec(
        db, sql.c_str(),
        [](void* out, int, char** values, char**) {
            *static_cast<std::string*>(out) = values[0] ? values[0] : "NULL";
            return 0;
        },
        &last, &error);
    if (code != SQLITE_OK)
        last = std::string("error: ") + (error ? error : "?");
    sqlite3_free(error);
    sqlite3_close(db);
    return last;
}

} // namespace history_test
