// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#pragma once

#include "statistics/answer_record.h"

#include <filesystem>
#include <optional>
#include <span>
#include <string>

// Answer records as a CSV file that a spreadsheet opens: UTF-8, a header
// line, one record a line, comma-separated, times in local ISO 8601.
namespace statistics {

// Writes the file whole or not at all: a temporary file beside it, synced,
// then renamed over the path. Returns the Russian message for the user on
// failure; nothing half-written is left behind.
std::optional<std::string> write_csv(const std::filesystem::path& path,
                                     std::span<const AnswerRecord> records);

} // namespace statistics
