#pragma once

#include "platform/config_key.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// The program's shared settings and the configuration key they live in.
namespace Module1 {

inline constexpr const char* root_key_path = "Software\\sozvuchnik\\config";

extern std::int16_t sounds;  // chords per test
extern std::int16_t dif;     // starting difficulty, 1..3
extern std::string key_path;
extern std::optional<platform::ConfigKey> cfg_key;

// Reads (or on first run creates) both settings into sounds and dif. Calls
// show_message with the failure text when the key cannot be opened; leaves no
// key open. Never fails towards its caller.
void startup_read(const std::function<void(const std::string&)>& show_message);

// For the settings window: opens key_path into cfg_key; false on failure.
bool open_key();
// Writes number's decimal text under name through cfg_key; false on failure.
bool write_setting(const std::string& name, int number);
// Releases cfg_key, if open.
void close_key();

}  // namespace Module1
