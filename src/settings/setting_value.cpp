// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#include "settings/setting_value.h"

#include <limits>

namespace settings {

namespace {

// Converts 16-bit settings to decimal text and back; parsing trims blanks at both ends, takes at
// most one sign, then accumulates the digits under a range check.
bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

} // namespace

std::string format_setting(std::int16_t number)
{
    return std::to_string(number);
}

std::optional<std::int16_t> parse_setting(std::string_view bytes)
{
    while (!bytes.empty() && is_blank(bytes.front()))
        bytes.remove_prefix(1);
    while (!bytes.empty() && is_blank(bytes.back()))
        bytes.remove_suffix(1);

    bool negative = false;
    if (!bytes.empty() && (bytes.front() == '+' || bytes.front() == '-')) {
        negative = bytes.front() == '-';
        bytes.remove_prefix(1);
    }
    if (bytes.empty())
        return std::nullopt;

    // Accumulated as a negative number so that -32768 fits on the way.
    constexpr int lowest = std::numeric_limits<std::int16_t>::min();
    int value = 0;
    for (const char c : bytes) {
        if (c < '0' || c > '9')
            return std::nullopt;
        // The check after each digit keeps value at -32768 or above before the next one, so the
        // lowest intermediate is -327689 and input of any length cannot overflow int.
        value = value * 10 - (c - '0');
        if (value < lowest)
            return std::nullopt;
    }
    // "32768" passes the loop as -32768 and is refused only here, once negated; "-32768" skips
    // this block and is accepted.
    if (!negative) {
        value = -value;
        if (value > std::numeric_limits<std::int16_t>::max())
            return std::nullopt;
    }
    return static_cast<std::int16_t>(value);
}

} // namespace settings
