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
namespace settings::Module1 {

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
// in the key's folder that is missing, unreadable, too long or not a 16-bit
// whole number (as settings::parse_setting reads it) gets its default written
// back. A link in a value's place is read through when it leads to a regular
// file; when that does not hold a number, and for anything else that is not a
// regular file (a FIFO, a folder), the default holds for this run and nothing
// is written. The default holds too when a write-back fails. Another
// instance's write of the key is waited for. When the key cannot be opened
// (or there is no home folder for it) it calls show_message with the failure
// text, goes on with the defaults and writes nothing. Leaves no key open and
// never fails towards its caller.
void startup_read(const std::function<void(const std::string&)>& show_message);

// For the settings window: opens key_path into cfg_key; false on failure.
// Like the start-up read, it clears away stale leftovers of interrupted writes.
bool open_key();
// Writes number in the stored format under name through cfg_key; true once
// the new value has taken the old one's place. False on any failure (no key
// open, a full disk, a value that is not a regular file), and then the old
// value is unchanged.
bool write_setting(const std::string& name, std::int16_t number);
// Apply's write of the pair through cfg_key: "sounds", and "dif" unless it
// is nullopt (then the stored difficulty stays). Both or neither: true when
// both hold their new values, and on false both keep their old ones (see
// ConfigKey::write_together). Two instances applying at once write one pair
// after the other, never a mixture; an instance that holds the key for
// seconds makes this one write nothing and return false.
bool write_settings(std::int16_t new_sounds, std::optional<std::int16_t> new_dif);
// Releases cfg_key, if open.
void close_key();

} // namespace settings::Module1
