// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#include "settings/module1.h"

#include "settings/setting_value.h"

#include <chrono>
#include <span>

namespace settings::Module1 {

std::int16_t sounds = 0;
std::int16_t dif = 0;
// Set before the start-up read too, so that the settings window can open the
// key even where no start-up read ran.
std::string key_path = root_key_path;
std::optional<platform::ConfigKey> cfg_key;

namespace {

// How long an instance waits for another one's writes of the key to end; a
// write of the pair takes milliseconds, so a holder this slow has stopped.
constexpr std::chrono::milliseconds lock_patience{3000};

// The value's stored number, or its default written back when the value in
// the key's folder is missing, too long or not a number. What is not a
// regular file there (a FIFO, a device, a folder, a link) is not ours to
// replace: its default is used for this run only. So is a value behind a
// link: the file it leads to is the user's, whatever it holds. A write-back
// that fails leaves the old file as it was; the default still holds for this
// run.
std::int16_t read_or_restore(const char* name, std::int16_t fallback)
{
    const auto read = cfg_key->read_value(name, value_capacity);
    if (read.status == platform::ConfigKey::Status::ok) {
        if (const auto number = settings::parse_setting(read.bytes))
            return *number;
    }
    if (read.status != platform::ConfigKey::Status::not_regular)
        cfg_key->write_binary(name, settings::format_setting(fallback),
                              platform::ConfigKey::Links::left_alone);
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
    // Waited for so that the pair is read as another instance's Apply left
    // it; one that never ends is not waited for past the patience.
    const auto lock = cfg_key->lock(lock_patience);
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
    const auto lock = cfg_key->lock(lock_patience);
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
    if (!cfg_key)
        return false;
    // Another instance applying at the same moment finishes its pair first.
    // One that holds the key for longer has stopped mid-write: writing now
    // could mix the pairs, so nothing is written and the user may try again.
    const auto lock = cfg_key->lock(lock_patience);
    if (lock.state() == platform::ConfigKey::Lock::State::busy)
        return false;
    const std::string sounds_text = settings::format_setting(new_sounds);
    const std::string dif_text = new_dif ? settings::format_setting(*new_dif) : std::string();
    const platform::ConfigKey::NamedBytes pair[] = {{sounds_name, sounds_text},
                                                    {dif_name, dif_text}};
    return cfg_key->write_together(std::span(pair, new_dif ? 2 : 1)) ==
           platform::ConfigKey::Status::ok;
}

void close_key()
{
    if (cfg_key)
        cfg_key->close();
    cfg_key.reset();
}

} // namespace settings::Module1
