// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#include "statistics/history_database.h"

#include <sqlite3.h>

namespace statistics {

std::string error_reason(int)
{
    return {};
}
std::optional<std::filesystem::path> HistoryDatabase::default_path()
{
    return std::nullopt;
}
HistoryDatabase::OpenResult HistoryDatabase::open_existing(const std::filesystem::path&)
{
    return HistoryFailure{};
}
HistoryDatabase::OpenResult HistoryDatabase::create(const std::filesystem::path&)
{
    return HistoryFailure{};
}
bool HistoryDatabase::forget(const std::filesystem::path&)
{
    return false;
}
HistoryDatabase::HistoryDatabase(sqlite3* db, std::filesystem::path path)
    : db_(db), path_(std::move(path))
{
}
HistoryDatabase::~HistoryDatabase()
{
    sqlite3_close_v2(db_);
}
std::optional<HistoryFailure> HistoryDatabase::append(const AnswerRecord&)
{
    return HistoryFailure{};
}
std::vector<AnswerRecord> HistoryDatabase::load(std::int64_t) const
{
    return {};
}

} // namespace statistics
