// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#pragma once

// Reading and planting the settings files of a test's own configuration home.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

namespace settings_test {

inline const QString open_failed = QStringLiteral("ошибка при открытии или создании раздела.");
inline const QString key_failure = QStringLiteral("Ошибка при обращении к реестру");

// A file's bytes, or "<missing>" when it cannot be read.
inline QByteArray file_bytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<missing>";
    return file.readAll();
}

// Writes bytes to path, making its folders; false if that fails.
inline bool put_file(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

} // namespace settings_test
