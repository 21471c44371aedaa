// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

// Fuzzes the reading of a stored setting: the text parser on its own, and the
// whole start-up read with the input as the bytes of the "sounds" value on
// disk. Both are checked against what the stored format allows, so a wrong
// answer is a finding as much as a crash.
#include "settings/module1.h"
#include "settings/setting_value.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>

namespace {

std::string key_folder;

// The stored format read independently of the program's parser: blanks
// around, an optional sign, ASCII digits, a value that fits 16 bits.
std::optional<std::int16_t> expected_number(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return std::nullopt;
    text = text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
    const bool negative = text[0] == '-';
    if (text[0] == '+' || text[0] == '-')
        text.remove_prefix(1);
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    const std::string digits = (negative ? "-" : "") + std::string(text);
    std::int16_t number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return number;
}

void put_value(const char* name, std::string_view bytes)
{
    const std::string path = key_folder + '/' + name;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size())
        std::abort();
    std::fclose(file);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The test run gives each test a configuration home of its own; a run by
    // hand gets a fresh one.
    std::string home = platform::config_home().value_or(std::string());
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); !xdg || xdg[0] != '/') {
        char fresh[] = "/tmp/soz-fuzz-XXXXXX";
        if (!mkdtemp(fresh))
            std::abort();
        setenv("XDG_CONFIG_HOME", fresh, 1);
        home = fresh;
    }
    mkdir(home.c_str(), 0700);
    key_folder = home + "/Software";
    mkdir(key_folder.c_str(), 0700);
    key_folder += "/sozvuchnik";
    mkdir(key_folder.c_str(), 0700);
    key_folder += "/config";
    mkdir(key_folder.c_str(), 0700);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    const auto parsed = settings::parse_setting(bytes);
    if (parsed != expected_number(bytes))
        std::abort();
    if (parsed && settings::parse_setting(settings::format_setting(*parsed)) != parsed)
        std::abort();

    put_value(settings::Module1::sounds_name, bytes);
    put_value(settings::Module1::dif_name, "2");
    const auto read =
        platform::ConfigKey::create_or_open(settings::Module1::root_key_path)
            ->key.read_value(settings::Module1::sounds_name, settings::Module1::value_capacity);
    const bool fits = size <= settings::Module1::value_capacity;
    if ((read.status == platform::ConfigKey::Status::ok) != fits || (fits && read.bytes != bytes))
        std::abort();

    bool shown = false;
    settings::Module1::startup_read([&shown](const std::string&) { shown = true; });
    const std::int16_t expected = fits && parsed ? *parsed : settings::Module1::default_sounds;
    if (shown || settings::Module1::sounds != expected || settings::Module1::dif != 2 ||
        settings::Module1::cfg_key)
        std::abort();
    return 0;
}
