// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#include "platform/config_key.h"

#include "platform/read_up_to.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

// A write puts its bytes in ".NAME.sozvuchnik-new-Ab3xYz" beside the value
// first: hidden, and unlike a name anyone else would give a file.
constexpr std::string_view temp_infix = ".sozvuchnik-new-";
constexpr int temp_random_chars = 6;
constexpr std::size_t longest_formatted_number = 6; // "-32768"

QString from_utf8(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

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

// Where a write of the value at path puts its bytes: the path itself when
// nothing or a regular file is there, or the regular file that a link there
// leads to (a user may keep the value in a folder of their own). keep_mode
// gets the permissions of the file being replaced.
ConfigKey::Status find_write_target(const std::string& path, std::string& target,
                                    std::optional<mode_t>& keep_mode)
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
        if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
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
    keep_mode = info.st_mode & 07777;
    return Status::ok;
}

std::string random_chars(int count)
{
    static constexpr std::string_view letters =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, letters.size() - 1);
    std::string chars;
    for (int i = 0; i < count; ++i)
        chars += letters[pick(random)];
    return chars;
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

// The rename is on the disk only once the folder holding it is.
bool sync_folder(const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    return ::close(fd) == 0 && synced;
}

// A leftover of a write made by an older version of the program (through
// QSaveFile, as "sounds.Ab3xYz") holds nothing or a number's text; anything
// else of that name is the user's.
bool holds_at_most_a_number(const QString& path)
{
    const auto read =
        read_regular_file(QFile::encodeName(path).toStdString(), longest_formatted_number);
    if (read.status != ConfigKey::Status::ok)
        return false;
    static const QRegularExpression number(QStringLiteral("^-?[0-9]*$"));
    return number.match(QString::fromLatin1(read.bytes.data(), qsizetype(read.bytes.size())))
        .hasMatch();
}

// HOME when it names a folder, else the user database's home for this user.
// The filesystem root is nobody's home folder.
std::optional<QString> home_folder()
{
    std::vector<QString> candidates{qEnvironmentVariable("HOME")};
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir)
        candidates.push_back(QFile::decodeName(found->pw_dir));
    for (const QString& candidate : candidates) {
        if (candidate.isEmpty() || !QDir::isAbsolutePath(candidate))
            continue;
        const QString home = QDir::cleanPath(candidate);
        if (home != QStringLiteral("/"))
            return home;
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> config_home()
{
    const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg))
        return QDir::cleanPath(xdg).toStdString();
    const auto home = home_folder();
    if (!home)
        return std::nullopt;
    return (*home + QStringLiteral("/.config")).toStdString();
}

std::optional<ConfigKey::Opened> ConfigKey::create_or_open(std::string_view key_path)
{
    const auto home = config_home();
    if (!home)
        return std::nullopt;
    QString folder = QString::fromStdString(*home);
    std::size_t begin = 0;
    for (;;) {
        const std::size_t end = key_path.find('\\', begin);
        const std::string_view part = key_path.substr(begin, end - begin);
        if (!is_safe_part(part))
            return std::nullopt;
        folder += QLatin1Char('/') + from_utf8(part);
        if (end == std::string_view::npos)
            break;
        begin = end + 1;
    }

    Disposition disposition = Disposition::opened_existing_key;
    if (!QFileInfo(folder).isDir()) {
        if (!QDir().mkpath(folder))
            return std::nullopt;
        disposition = Disposition::created_new_key;
    }
    // A key the program can read but not change would fail every later write
    // without a word, so it counts as not opened.
    const QFileInfo info(folder);
    if (!info.isDir() || !info.isReadable() || !info.isWritable() || !info.isExecutable())
        return std::nullopt;
    return Opened{ConfigKey(folder.toStdString()), disposition};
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

ConfigKey::Status ConfigKey::write_binary(std::string_view name, std::string_view bytes)
{
    if (!is_open())
        return Status::not_open;
    const auto path = value_path(folder_, name);
    if (!path)
        return Status::bad_name;
    std::string target;
    std::optional<mode_t> keep_mode;
    if (const Status found = find_write_target(*path, target, keep_mode); found != Status::ok)
        return found;
    const std::size_t slash = target.rfind('/');
    const std::string folder = slash == 0 ? std::string("/") : target.substr(0, slash);
    const std::string temp_prefix =
        folder + "/." + target.substr(slash + 1) + std::string(temp_infix);

    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = temp_prefix + random_chars(temp_random_chars);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        return Status::write_failed;
    // Every step is checked before the old value is replaced: a full disk
    // shows at the write or at the sync, and then the old file stays.
    bool written =
        (!keep_mode || ::fchmod(fd, *keep_mode) == 0) && write_all(fd, bytes) && ::fsync(fd) == 0;
    written = ::close(fd) == 0 && written;
    written = written && ::rename(temp.c_str(), target.c_str()) == 0;
    if (!written) {
        ::unlink(temp.c_str());
        return Status::write_failed;
    }
    return sync_folder(folder) ? Status::ok : Status::write_failed;
}

void ConfigKey::remove_write_leftovers(std::string_view name) const
{
    if (!is_open() || !value_path(folder_, name))
        return;
    const QString value = QRegularExpression::escape(from_utf8(name));
    const QRegularExpression ours(QStringLiteral("^\\.") + value +
                                  QRegularExpression::escape(from_utf8(temp_infix)) +
                                  QStringLiteral("[A-Za-z0-9]{%1}$").arg(temp_random_chars));
    const QRegularExpression older(QStringLiteral("^") + value +
                                   QStringLiteral("\\.[A-Za-z0-9]{6}$"));
    // A leftover younger than a minute may belong to a write still in
    // progress in another instance of the program.
    const QDateTime stale = QDateTime::currentDateTimeUtc().addSecs(-60);
    const QFileInfoList files =
        QDir(QString::fromStdString(folder_)).entryInfoList(QDir::Files | QDir::Hidden);
    for (const QFileInfo& file : files) {
        if (file.isSymLink() || !file.isFile() || file.lastModified() >= stale)
            continue;
        const QString file_name = file.fileName();
        if (ours.match(file_name).hasMatch() ||
            (older.match(file_name).hasMatch() && holds_at_most_a_number(file.filePath())))
            QFile::remove(file.filePath());
    }
}

} // namespace platform
