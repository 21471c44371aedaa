// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace platform {

// A configuration key: a named place holding small binary values, opened by a
// path of parts separated by '\'. On Linux a key is a folder under the XDG
// config home and each value one file holding exactly the value's bytes.
class ConfigKey {
public:
    enum class Disposition { created_new_key = 1, opened_existing_key = 2 };

    enum class Status {
        ok,
        not_open,    // the key was closed
        bad_name,    // the value name could reach outside the key
        missing,     // no such value
        too_long,    // the value holds more bytes than the reader's capacity
        unreadable,  // a regular file that cannot be read
        not_regular, // a folder, FIFO, device or link to anything but a regular
                     // file: never read as a value and never replaced
        write_failed,
    };

    struct Opened;

    // Opens the key at key_path, creating it and any missing parent. Fails when
    // there is no configuration home, the path has an empty, "." or ".." part,
    // or the folder cannot be made or is not both readable and writable.
    static std::optional<Opened> create_or_open(std::string_view key_path);

    struct Read {
        Status status;
        std::string bytes; // the value's bytes when status is ok
    };
    // Reads a value of at most capacity bytes. A link to a regular file is
    // followed; the read never blocks.
    Read read_value(std::string_view name, std::size_t capacity) const;

    // Replaces a value with bytes atomically: a reader sees the old bytes or
    // the new ones, never a mixture or a truncated file. ok only when the new
    // bytes are on the disk; on any failure (a full disk, say) the old value
    // stays exactly as it was. A link to a regular file is followed and the
    // file it leads to replaced; anything else that is not a regular file is
    // left alone (not_regular).
    Status write_binary(std::string_view name, std::string_view bytes);

    // Removes what interrupted writes of the value name left in the key's
    // folder, once old enough to belong to no write still in progress.
    void remove_write_leftovers(std::string_view name) const;

    void close() { folder_.clear(); }
    bool is_open() const { return !folder_.empty(); }

    // The folder behind the key (UTF-8), for messages and tests.
    const std::string& folder() const { return folder_; }

private:
    explicit ConfigKey(std::string folder) : folder_(std::move(folder)) {}

    std::string folder_;
};

struct ConfigKey::Opened {
    ConfigKey key;
    Disposition disposition;
};

// The folder that holds every key: $XDG_CONFIG_HOME when it is an absolute
// path, else .config in the home folder ($HOME, or the user database's when
// HOME is unset or not absolute). nullopt when there is no home folder (none
// known, or the filesystem root).
std::optional<std::string> config_home();

} // namespace platform
