// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#pragma once

#include "platform/config_key.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// The program's shared settings and the configuration key they live in.
namespace Module1 {

inline constexpr const char* root_key_path = "Software\\sozvuchnik\\config";
inline constexpr const char* sounds_name = "sounds";
inline constexpr const char* dif_name = "dif";
inline constexpr std::int16_t default_sounds = 10;
inline constexpr std::int16_t default_dif = 1;
// The most bytes a stored value may hold; a longer one counts as unreadable.
inline constexpr std::size_t value_capacity = 22;

extern std::int16_t sounds; // chords per test; read once at start-up
extern std::int16_t dif;    // starting difficulty, 1..3; read once at start-up
extern std::string key_path;
extern std::optional<platform::ConfigKey> cfg_key;

// Reads (or on first run creates) both settings into sounds and dif; a value
// that is missing, unreadable, too long or not a 16-bit whole number (as
// settings::parse_setting reads it) gets its default written back. When
// the key cannot be opened it calls show_message with the failure text, goes on
// with the defaults and writes nothing. Leaves no key open and never fails
// towards its caller.
void startup_read(const std::function<void(const std::string&)>& show_message);

// For the settings window: opens key_path into cfg_key; false on failure.
bool open_key();
// Writes number in the stored format under name through cfg_key; false on
// failure (including no key open).
bool write_setting(const std::string& name, std::int16_t number);
// Releases cfg_key, if open.
void close_key();

} // namespace Module1
