// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#include "statistics/csv_export.h"

namespace statistics {

std::optional<std::string> write_csv(const std::filesystem::path&, std::span<const AnswerRecord>)
{
    return std::string("не сделано");
}

} // namespace statistics
