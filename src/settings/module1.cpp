// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#include "settings/module1.h"

#include "settings/setting_value.h"

namespace Module1 {

std::int16_t sounds = 0;
std::int16_t dif = 0;
// Set before the start-up read too, so that the settings window can open the
// key even where no start-up read ran.
std::string key_path = root_key_path;
std::optional<platform::ConfigKey> cfg_key;

namespace {

// The value's stored number, or its default written back when the value is
// missing, too long or not a number. What is not a regular file (a FIFO, a
// device, a folder, a link to one of them) is not ours to replace: its
// default is used for this run only. A write-back that fails leaves the old
// file as it was; the default still holds for this run.
std::int16_t read_or_restore(const char* name, std::int16_t fallback)
{
    const auto read = cfg_key->read_value(name, value_capacity);
    if (read.status == platform::ConfigKey::Status::ok) {
        if (const auto number = settings::parse_setting(read.bytes))
            return *number;
    }
    if (read.status != platform::ConfigKey::Status::not_regular)
        write_setting(name, fallback);
    return fallback;
}

void remove_write_leftovers()
{
    for (const char* name : {sounds_name, dif_name})
        cfg_key->remove_write_leftovers(name);
}

} // namespace

void startup_read(const std::function<void(const std::string&)>& show_message)
{
    key_path = root_key_path;
    close_key();
    auto opened = platform::ConfigKey::create_or_open(key_path);
    if (!opened) {
        // Zero settings would end the test at the first check; the defaults
        // keep the program usable for this run.
        sounds = default_sounds;
        dif = default_dif;
        if (show_message)
            show_message("ошибка при открытии или создании раздела.");
        return;
    }
    cfg_key = std::move(opened->key);
    remove_write_leftovers();
    if (opened->disposition == platform::ConfigKey::Disposition::created_new_key) {
        write_setting(sounds_name, default_sounds);
        write_setting(dif_name, default_dif);
        sounds = default_sounds;
        dif = default_dif;
    } else {
        sounds = read_or_restore(sounds_name, default_sounds);
        dif = read_or_restore(dif_name, default_dif);
    }
    close_key();
}

bool open_key()
{
    close_key();
    auto opened = platform::ConfigKey::create_or_open(key_path);
    if (!opened)
        return false;
    cfg_key = std::move(opened->key);
    remove_write_leftovers();
    return true;
}

bool write_setting(const std::string& name, std::int16_t number)
{
    if (!cfg_key)
        return false;
    return cfg_key->write_binary(name, settings::format_setting(number)) ==
           platform::ConfigKey::Status::ok;
}

bool write_settings(std::int16_t new_sounds, std::optional<std::int16_t> new_dif)
{
    return write_setting(sounds_name, new_sounds) &&
           (!new_dif || write_setting(dif_name, *new_dif));
}

void close_key()
{
    if (cfg_key)
        cfg_key->close();
    cfg_key.reset();
}

} // namespace Module1
