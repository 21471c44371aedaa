// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace platform {

// A configuration key: a named place holding small binary values, opened by a
// path of parts separated by '\'. On Linux a key is a folder under the XDG
// config home and each value one file holding exactly the value's bytes.
// Paths are bytes, as the environment and the filesystem give them.
class ConfigKey {
public:
    enum class Disposition { created_new_key = 1, opened_existing_key = 2 };

    // Whether a write may replace the regular file that a link in the value's
    // place leads to. A value kept behind a link is the user's own file: the
    // program writes through the link only when the user asked it to.
    enum class Links { followed, left_alone };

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
    // the new ones, never a mixture or a truncated file. ok once the new file
    // has taken the value's place; on any failure before (a full disk, say)
    // the old value stays exactly as it was. The file replaced keeps its
    // permissions, and its owner and group where the process may set them
    // (root: always). With Links::followed a link to a regular file is
    // followed and the file it leads to replaced; anything else that is not a
    // regular file is left alone (not_regular), and so is every link with
    // Links::left_alone.
    Status write_binary(std::string_view name, std::string_view bytes,
                        Links links = Links::followed);

    struct NamedBytes {
        std::string_view name;
        std::string_view bytes;
    };
    // Writes several values as one: ok when each holds its new bytes, and on
    // a failure each keeps its old bytes. The new files are all made and
    // synced before the first takes its value's place, so a full disk, a
    // FIFO or a closed folder changes nothing; a rename failing after an
    // earlier one succeeded puts the earlier values back. Links are followed
    // as by write_binary.
    Status write_together(std::span<const NamedBytes> values);

    // The key's advisory lock (flock on the key's folder, so no file of its
    // own), released when the Lock ends. Every instance of the program holds
    // it around its reads and writes of the key, so that two of them never
    // interleave their writes of the pair.
    class Lock {
    public:
        enum class State {
            held,
            busy,       // another holder kept it for longer than the patience given
            unsupported // the filesystem has no such locks
        };
        Lock(Lock&& other) noexcept : fd_(std::exchange(other.fd_, -1)), state_(other.state_) {}
        Lock& operator=(Lock&&) = delete;
        ~Lock();
        State state() const { return state_; }

    private:
        friend class ConfigKey;
        Lock(int fd, State state) : fd_(fd), state_(state) {}
        int fd_;
        State state_;
    };
    Lock lock(std::chrono::milliseconds patience) const;

    // Removes what interrupted writes of the value name left behind, once old
    // enough to belong to no write still in progress: files named as this
    // program names its temporary files (".sounds.sozvuchnik-new-Ab3xYz"),
    // in the key's folder and beside the target of a link in the value's
    // place. No other name is ever removed.
    void remove_write_leftovers(std::string_view name) const;

    void close() { folder_.clear(); }
    bool is_open() const { return !folder_.empty(); }

    // The folder behind the key (its bytes), for messages and tests.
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
// HOME is unset, not absolute or the filesystem root). nullopt when there is
// no home folder (none known, or only the filesystem root). The variables'
// bytes are taken as they are, in any encoding; the path is cleaned of "."
// and ".." parts and doubled or trailing slashes.
std::optional<std::string> config_home();

} // namespace platform
