// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#pragma once

#include <string_view>

namespace sound {

// One multimedia command string, taken apart. Views into the text given.
struct CommandText {
    enum Kind { close, open, play, bad } kind = bad;
    std::string_view alias;
    std::string_view path; // open only
};

// "close ALIAS", "play ALIAS", "open sequencer!PATH alias ALIAS"; the words in
// any case, as the multimedia command language has them. Anything else is bad.
CommandText parse_command(std::string_view command);

// Case-insensitive comparison of ASCII words, as aliases are compared.
bool equal_words(std::string_view a, std::string_view b);

} // namespace sound
