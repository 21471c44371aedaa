// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#include "platform/config_key.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

namespace platform {

namespace {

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
std::optional<QString> value_path(const std::string& folder, std::string_view name)
{
    if (folder.empty() || !is_safe_part(name) || name.find('\\') != std::string_view::npos)
        return std::nullopt;
    return QString::fromStdString(folder) + QLatin1Char('/') + from_utf8(name);
}

// A write that was killed half-way leaves its temporary file ("sounds.Ab3xYz")
// beside the value. Such files are never read as values, but nothing else
// would ever remove them; one older than a minute belongs to no write still
// in progress.
void remove_stale_write_leftovers(const QString& folder)
{
    static const QRegularExpression leftover(QStringLiteral("^[^.]+\\.[A-Za-z0-9]{6}$"));
    const QDateTime stale = QDateTime::currentDateTimeUtc().addSecs(-60);
    const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden);
    for (const QFileInfo& file : files) {
        if (leftover.match(file.fileName()).hasMatch() && file.lastModified() < stale)
            QFile::remove(file.filePath());
    }
}

} // namespace

std::string config_home()
{
    const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg))
        return QDir::cleanPath(xdg).toStdString();
    return (QDir::homePath() + QStringLiteral("/.config")).toStdString();
}

std::optional<ConfigKey::Opened> ConfigKey::create_or_open(std::string_view key_path)
{
    QString folder = QString::fromStdString(config_home());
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
    if (disposition == Disposition::opened_existing_key)
        remove_stale_write_leftovers(folder);
    return Opened{ConfigKey(folder.toStdString()), disposition};
}

ConfigKey::Read ConfigKey::read_value(std::string_view name, std::size_t capacity) const
{
    if (!is_open())
        return {Status::not_open, {}};
    const auto path = value_path(folder_, name);
    if (!path)
        return {Status::bad_name, {}};
    const QFileInfo info(*path);
    if (!info.exists() && !info.isSymLink())
        return {Status::missing, {}};
    // Only a regular file is a value: opening a FIFO or a device could block
    // or never end.
    if (!info.isFile())
        return {Status::unreadable, {}};
    QFile file(*path);
    if (!file.open(QIODevice::ReadOnly))
        return {Status::unreadable, {}};
    // One byte more than the capacity tells a value that fits from one that
    // does not, without reading a large file whole.
    const QByteArray bytes = file.read(static_cast<qint64>(capacity) + 1);
    if (file.error() != QFileDevice::NoError)
        return {Status::unreadable, {}};
    if (static_cast<std::size_t>(bytes.size()) > capacity)
        return {Status::too_long, {}};
    return {Status::ok, bytes.toStdString()};
}

ConfigKey::Status ConfigKey::write_binary(std::string_view name, std::string_view bytes)
{
    if (!is_open())
        return Status::not_open;
    const auto path = value_path(folder_, name);
    if (!path)
        return Status::bad_name;
    if (QFileInfo(*path).isDir())
        return Status::write_failed;
    QSaveFile file(*path);
    if (!file.open(QIODevice::WriteOnly))
        return Status::write_failed;
    const auto size = static_cast<qint64>(bytes.size());
    // An uncommitted save file is discarded, leaving the old value in place.
    if (file.write(bytes.data(), size) != size)
        return Status::write_failed;
    return file.commit() ? Status::ok : Status::write_failed;
}

} // namespace platform
