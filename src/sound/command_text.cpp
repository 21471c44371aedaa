// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#include "sound/command_text.h"

#include <algorithm>

namespace sound {

namespace {

std::string_view trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

bool starts_with_word(std::string_view text, std::string_view word)
{
    return text.size() >= word.size() && equal_words(text.substr(0, word.size()), word);
}

bool one_word(std::string_view text)
{
    // Empty text is refused too, which makes a close or play without an alias bad.
    return !text.empty() && text.find(' ') == std::string_view::npos &&
           text.find('\t') == std::string_view::npos;
}

} // namespace

bool equal_words(std::string_view a, std::string_view b)
{
    // The sizes are compared first because std::equal takes no end for b and would read past a
    // shorter one.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // Folds A to Z alone, whatever the locale; other bytes, such as those of UTF-8
               // letters, must match exactly.
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

CommandText parse_command(std::string_view command)
{
    command = trim(command);
    // Only a space ends the verb: with nothing but a tab between verb and alias, the command is
    // bad.
    const auto blank = command.find(' ');
    if (blank == std::string_view::npos)
        return {};
    const std::string_view verb = command.substr(0, blank);
    const std::string_view rest = trim(command.substr(blank + 1));
    if (equal_words(verb, "close") || equal_words(verb, "play")) {
        if (!one_word(rest))
            return {};
        return {equal_words(verb, "close") ? CommandText::close : CommandText::play, rest, {}};
    }
    constexpr std::string_view device = "sequencer!";
    constexpr std::string_view alias_word = " alias ";
    if (!equal_words(verb, "open") || !starts_with_word(rest, device))
        return {};
    const std::string_view target = rest.substr(device.size());
    // The path may hold blanks; the alias is what follows its last " alias ".
    for (std::size_t at = target.size(); at-- > 0;) {
        // Scanning from the end finds the last match first. For "a alias b.mid alias akk" it stops
        // at 13, giving the path "a alias b.mid" and the alias "akk".
        if (target.size() - at >= alias_word.size() &&
            equal_words(target.substr(at, alias_word.size()), alias_word)) {
            const std::string_view alias = trim(target.substr(at + alias_word.size()));
            // A bad alias ends the parse; no earlier " alias " is tried.
            if (!one_word(alias))
                return {};
            // The path is not trimmed, so extra blanks around it stay part of the file name.
            return {CommandText::open, alias, target.substr(0, at)};
        }
    }
    return {};
}

} // namespace sound
