// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace settings {

// The stored form of a setting: its decimal digits as single-byte characters,
// a '-' before them for a negative number, no blanks, no terminating zero.
std::string format_setting(std::int16_t number);

// Reads a stored setting back. Accepted: an optional '+' or '-' directly
// before one or more ASCII digits, with blanks, tabs, CRs and LFs around them
// (the value was historically read into a blank-padded buffer, and a text
// editor adds a line end). The result must fit a 16-bit signed integer.
// Anything else (empty or blank text, other characters, a blank inside the
// number, non-ASCII digits, NUL bytes) is unreadable: nullopt.
std::optional<std::int16_t> parse_setting(std::string_view bytes);

} // namespace settings
