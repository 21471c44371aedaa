// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#include "platform/config_key.h"

#include "platform/read_up_to.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

// A write puts its bytes in ".NAME.sozvuchnik-new-Ab3xYz" beside the value
// first: hidden, and unlike a name anyone else would give a file. The start-up
// clean-up removes exactly such names and no other.
constexpr std::string_view temp_infix = ".sozvuchnik-new-";
constexpr std::size_t temp_random_chars = 6;
constexpr std::string_view temp_letters =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
// A leftover younger than this may belong to a write still in progress in an
// instance of the program that takes no lock (an older version).
constexpr std::time_t leftover_age_seconds = 60;

// A part of a key path or a value name must stay inside its folder.
bool is_safe_part(std::string_view part)
{
    return !part.empty() && part != "." && part != ".." &&
           part.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

// Only the program's own plain names are used for values.
std::optional<std::string> value_path(const std::string& folder, std::string_view name)
{
    if (folder.empty() || !is_safe_part(name) || name.find('\\') != std::string_view::npos)
        return std::nullopt;
    return folder + '/' + std::string(name);
}

// The folder and the name of a file's absolute path.
std::pair<std::string, std::string> split_path(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return {slash == 0 ? std::string("/") : path.substr(0, slash), path.substr(slash + 1)};
}

// Reads a value file without ever blocking: only a regular file (or a link to
// one) is opened, and what was opened is checked again, since a FIFO or a
// device may have taken the name in between.
ConfigKey::Read read_regular_file(const std::string& path, std::size_t capacity)
{
    using Status = ConfigKey::Status;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        const int error = errno;
        if (::lstat(path.c_str(), &info) == 0)
            return {S_ISLNK(info.st_mode) ? Status::not_regular : Status::unreadable, {}};
        return {error == ENOENT ? Status::missing : Status::unreadable, {}};
    }
    if (!S_ISREG(info.st_mode))
        return {Status::not_regular, {}};
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return {Status::unreadable, {}};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return {Status::not_regular, {}};
    }
    // One byte more than the capacity tells a value that fits from one that
    // does not, without reading a large file whole.
    std::string bytes(capacity + 1, '\0');
    const std::optional<std::size_t> got = read_up_to(fd, bytes.data(), bytes.size());
    ::close(fd);
    if (!got)
        return {Status::unreadable, {}};
    if (*got > capacity)
        return {Status::too_long, {}};
    bytes.resize(*got);
    return {Status::ok, std::move(bytes)};
}

// What a replacement takes over from the file it replaces.
struct Keep {
    mode_t mode;
    uid_t owner;
    gid_t group;
};

// Where a write of the value at path puts its bytes: the path itself when
// nothing or a regular file is there, or (when links are followed) the regular
// file that a link there leads to: a user may keep the value in a folder of
// their own. keep gets what the file being replaced has.
ConfigKey::Status find_write_target(const std::string& path, ConfigKey::Links links,
                                    std::string& target, std::optional<Keep>& keep)
{
    using Status = ConfigKey::Status;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        if (errno != ENOENT)
            return Status::write_failed;
        target = path;
        return Status::ok;
    }
    if (S_ISLNK(info.st_mode)) {
        if (links == ConfigKey::Links::left_alone || ::stat(path.c_str(), &info) != 0 ||
            !S_ISREG(info.st_mode))
            return Status::not_regular;
        char* resolved = ::realpath(path.c_str(), nullptr);
        if (!resolved)
            return Status::write_failed;
        target = resolved;
        std::free(resolved);
    } else if (!S_ISREG(info.st_mode)) {
        return Status::not_regular;
    } else {
        target = path;
    }
    keep = Keep{mode_t(info.st_mode & 07777), info.st_uid, info.st_gid};
    return Status::ok;
}

std::string random_chars(std::size_t count)
{
    thread_local std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, temp_letters.size() - 1);
    std::string chars;
    for (std::size_t i = 0; i < count; ++i)
        chars += temp_letters[pick(random)];
    return chars;
}

// A fresh temporary name for a file beside target.
std::string temp_name_for(const std::string& target)
{
    const auto [folder, name] = split_path(target);
    return folder + "/." + name + std::string(temp_infix) + random_chars(temp_random_chars);
}

bool is_temp_name_of(std::string_view file, std::string_view name)
{
    const std::size_t prefix = 1 + name.size() + temp_infix.size();
    return file.size() == prefix + temp_random_chars && file.front() == '.' &&
           file.substr(1, name.size()) == name &&
           file.substr(1 + name.size(), temp_infix.size()) == temp_infix &&
           file.find_first_not_of(temp_letters, prefix) == std::string_view::npos;
}

bool write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// The rename is on the disk only once the folder holding it is. By then the
// new value is what every reader sees and the old one is gone, so a folder
// that cannot be synced (one the user may write but not list, say) does not
// make the write a failure: only its surviving a power cut right now is
// unsure, and even then the value is the old one or the new one.
void sync_folder(const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

// A new value's bytes, synced, in a temporary file beside the file they are to
// replace.
struct Prepared {
    std::string temp;
    std::string target;
};

// Makes the temporary file of a write of bytes to the value at path. Every
// step that can fail for want of space or rights happens here, before
// anything is replaced: a full disk shows at the write or at the sync.
ConfigKey::Status prepare_write(const std::string& path, std::string_view bytes,
                                ConfigKey::Links links, Prepared& prepared)
{
    std::optional<Keep> keep;
    if (const auto found = find_write_target(path, links, prepared.target, keep);
        found != ConfigKey::Status::ok)
        return found;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        prepared.temp = temp_name_for(prepared.target);
        fd = ::open(prepared.temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                    0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        return ConfigKey::Status::write_failed;
    bool written = true;
    if (keep) {
        // Only root may give a file to another user (and a filesystem without
        // owners lets nobody): then the replacement is the writer's own, as a
        // new value would be.
        struct stat made {};
        if (::fstat(fd, &made) == 0 && (made.st_uid != keep->owner || made.st_gid != keep->group)) {
            [[maybe_unused]] const int kept = ::fchown(fd, keep->owner, keep->group);
        }
        // After the owner: a change of owner may clear the mode's set-id bits.
        written = ::fchmod(fd, keep->mode) == 0;
    }
    written = written && write_all(fd, bytes) && ::fsync(fd) == 0;
    written = ::close(fd) == 0 && written;
    if (!written) {
        ::unlink(prepared.temp.c_str());
        return ConfigKey::Status::write_failed;
    }
    return ConfigKey::Status::ok;
}

// Removes the stale temporary files of writes of name from folder.
void remove_stale_temps(const std::string& folder, std::string_view name)
{
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    const std::time_t stale = std::time(nullptr) - leftover_age_seconds;
    while (const dirent* entry = ::readdir(dir)) {
        if (!is_temp_name_of(entry->d_name, name))
            continue;
        struct stat info {};
        if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(info.st_mode) && info.st_mtime < stale)
            ::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
    ::closedir(dir);
}

// A path without "." and ".." parts and without doubled or trailing slashes,
// as QDir::cleanPath makes it, but on bytes.
std::string clean_absolute_path(std::string_view path)
{
    std::vector<std::string_view> parts;
    while (!path.empty()) {
        const std::size_t slash = path.find('/');
        const std::string_view part = path.substr(0, slash);
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
    }
    std::string clean;
    for (const std::string_view part : parts)
        (clean += '/') += part;
    return clean.empty() ? std::string("/") : clean;
}

// An environment variable's bytes when it holds an absolute path, cleaned.
std::optional<std::string> absolute_path_from(const char* value)
{
    if (!value || value[0] != '/')
        return std::nullopt;
    return clean_absolute_path(value);
}

// HOME when it names a folder, else the user database's home for this user.
// The filesystem root is nobody's home folder.
std::optional<std::string> home_folder()
{
    std::vector<std::optional<std::string>> candidates{absolute_path_from(std::getenv("HOME"))};
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        candidates.push_back(absolute_path_from(found->pw_dir));
    for (const auto& candidate : candidates) {
        if (candidate && *candidate != "/")
            return candidate;
    }
    return std::nullopt;
}

bool is_folder(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Makes path and any missing folder above it, as mkdir -p does.
bool make_folders(const std::string& path)
{
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string prefix = path.substr(0, slash);
        if (!is_folder(prefix) && ::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST)
            return false;
        if (slash == std::string::npos)
            return is_folder(path);
    }
}

} // namespace

std::optional<std::string> config_home()
{
    if (auto xdg = absolute_path_from(std::getenv("XDG_CONFIG_HOME")))
        return xdg;
    const auto home = home_folder();
    if (!home)
        return std::nullopt;
    return *home + "/.config";
}

std::optional<ConfigKey::Opened> ConfigKey::create_or_open(std::string_view key_path)
{
    const auto home = config_home();
    if (!home)
        return std::nullopt;
    std::string folder = *home == "/" ? std::string() : *home;
    std::size_t begin = 0;
    for (;;) {
        const std::size_t end = key_path.find('\\', begin);
        const std::string_view part = key_path.substr(begin, end - begin);
        if (!is_safe_part(part))
            return std::nullopt;
        (folder += '/') += part;
        if (end == std::string_view::npos)
            break;
        begin = end + 1;
    }

    Disposition disposition = Disposition::opened_existing_key;
    if (!is_folder(folder)) {
        if (!make_folders(folder))
            return std::nullopt;
        disposition = Disposition::created_new_key;
    }
    // A key the program can read but not change would fail every later write
    // without a word, so it counts as not opened.
    if (!is_folder(folder) || ::access(folder.c_str(), R_OK | W_OK | X_OK) != 0)
        return std::nullopt;
    return Opened{ConfigKey(std::move(folder)), disposition};
}

ConfigKey::Read ConfigKey::read_value(std::string_view name, std::size_t capacity) const
{
    if (!is_open())
        return {Status::not_open, {}};
    const auto path = value_path(folder_, name);
    if (!path)
        return {Status::bad_name, {}};
    return read_regular_file(*path, capacity);
}

ConfigKey::Status ConfigKey::write_binary(std::string_view name, std::string_view bytes,
                                          Links links)
{
    if (!is_open())
        return Status::not_open;
    const auto path = value_path(folder_, name);
    if (!path)
        return Status::bad_name;
    Prepared prepared;
    if (const Status status = prepare_write(*path, bytes, links, prepared); status != Status::ok)
        return status;
    if (::rename(prepared.temp.c_str(), prepared.target.c_str()) != 0) {
        ::unlink(prepared.temp.c_str());
        return Status::write_failed;
    }
    sync_folder(split_path(prepared.target).first);
    return Status::ok;
}

ConfigKey::Status ConfigKey::write_together(std::span<const NamedBytes> values)
{
    if (!is_open())
        return Status::not_open;
    std::vector<Prepared> prepared(values.size());
    auto discard_from = [&prepared](std::size_t first) {
        for (std::size_t i = first; i < prepared.size(); ++i)
            ::unlink(prepared[i].temp.c_str());
    };
    for (std::size_t i = 0; i < values.size(); ++i) {
        const auto path = value_path(folder_, values[i].name);
        const Status status =
            path ? prepare_write(*path, values[i].bytes, Links::followed, prepared[i])
                 : Status::bad_name;
        if (status != Status::ok) {
            prepared.resize(i);
            discard_from(0);
            return status;
        }
    }
    // What each value but the last holds now gets a second name, so that it
    // can be put back should a later rename fail (its folder changed under
    // us): the old file itself, not a copy. Empty: there was no value, and
    // putting it back removes the new one. Where the filesystem has no hard
    // links there is nothing to put back from, and the values that were
    // renamed stay.
    struct Undo {
        bool existed = false;
        std::string old_file;
    };
    std::vector<Undo> undo(values.size());
    for (std::size_t i = 0; i + 1 < values.size(); ++i) {
        struct stat info {};
        undo[i].existed = ::lstat(prepared[i].target.c_str(), &info) == 0;
        for (int attempt = 0; undo[i].existed && attempt < 100; ++attempt) {
            const std::string name = temp_name_for(prepared[i].target);
            if (::link(prepared[i].target.c_str(), name.c_str()) == 0) {
                undo[i].old_file = name;
                break;
            }
            if (errno != EEXIST)
                break;
        }
    }
    auto forget_old_files = [&undo] {
        for (const Undo& u : undo)
            if (!u.old_file.empty())
                ::unlink(u.old_file.c_str());
    };
    for (std::size_t i = 0; i < prepared.size(); ++i) {
        if (::rename(prepared[i].temp.c_str(), prepared[i].target.c_str()) == 0)
            continue;
        discard_from(i);
        for (std::size_t j = 0; j < i; ++j) {
            if (!undo[j].existed)
                ::unlink(prepared[j].target.c_str());
            else if (!undo[j].old_file.empty() &&
                     ::rename(undo[j].old_file.c_str(), prepared[j].target.c_str()) == 0)
                undo[j].old_file.clear();
        }
        forget_old_files();
        return Status::write_failed;
    }
    forget_old_files();
    for (const Prepared& p : prepared)
        sync_folder(split_path(p.target).first);
    return Status::ok;
}

ConfigKey::Lock::~Lock()
{
    // Closing the folder releases its lock.
    if (fd_ >= 0)
        ::close(fd_);
}

ConfigKey::Lock ConfigKey::lock(std::chrono::milliseconds patience) const
{
    const int fd = is_open() ? ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    if (fd < 0)
        return Lock(-1, Lock::State::unsupported);
    // Polled rather than waited for, so that a holder that never lets go
    // (a stopped process) cannot hold this one for longer than its patience.
    const auto give_up = std::chrono::steady_clock::now() + patience;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return Lock(fd, Lock::State::held);
        if (errno == EINTR)
            continue;
        const int error = errno;
        if (error != EWOULDBLOCK || std::chrono::steady_clock::now() >= give_up) {
            ::close(fd);
            return Lock(-1, error == EWOULDBLOCK ? Lock::State::busy : Lock::State::unsupported);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void ConfigKey::remove_write_leftovers(std::string_view name) const
{
    const auto path = is_open() ? value_path(folder_, name) : std::nullopt;
    if (!path)
        return;
    remove_stale_temps(folder_, name);
    // A write through a link leaves its temporary file beside the link's target.
    struct stat info {};
    if (::lstat(path->c_str(), &info) != 0 || !S_ISLNK(info.st_mode) ||
        ::stat(path->c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return;
    if (char* resolved = ::realpath(path->c_str(), nullptr)) {
        const auto [folder, target_name] = split_path(resolved);
        std::free(resolved);
        if (folder != folder_ || target_name != name)
            remove_stale_temps(folder, target_name);
    }
}

} // namespace platform
