// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#pragma once

// A configuration home of the test's own: a fresh temporary folder that
// XDG_CONFIG_HOME points at while it lives, so that no test sees the user's
// settings or another test's.

#include <QString>
#include <QTemporaryDir>
#include <QtGlobal>

namespace test_support {

class ConfigHome {
public:
    ConfigHome()
    {
        if (!dir_.isValid())
            qFatal("cannot make a temporary configuration home");
        qputenv("XDG_CONFIG_HOME", dir_.path().toUtf8());
    }
    ConfigHome(const ConfigHome&) = delete;
    ConfigHome& operator=(const ConfigHome&) = delete;

    QString path() const { return dir_.path(); }
    // The folder of the program's configuration key.
    QString key_folder() const { return path() + QStringLiteral("/Software/sozvuchnik/config"); }

private:
    QTemporaryDir dir_;
};

} // namespace test_support
