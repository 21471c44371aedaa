// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#include "statistics/history_location.h"

#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace statistics {

namespace {

std::optional<std::filesystem::path> absolute_variable(const char* name)
{
    const char* value = std::getenv(name);
    if (!value || value[0] != '/')
        return std::nullopt;
    return std::filesystem::path(value);
}

} // namespace

std::optional<std::filesystem::path> history_location()
{
    std::filesystem::path data;
    if (auto xdg = absolute_variable("XDG_DATA_HOME")) {
        data = *xdg;
    } else {
        std::optional<std::filesystem::path> home = absolute_variable("HOME");
        if (!home) {
            const passwd* entry = getpwuid(getuid());
            if (!entry || !entry->pw_dir || entry->pw_dir[0] != '/')
                return std::nullopt;
            home = std::filesystem::path(entry->pw_dir);
        }
        data = *home / ".local" / "share";
    }
    return data / "sozvuchnik" / "history.sqlite";
}

bool history_exists()
{
    const std::optional<std::filesystem::path> path = history_location();
    struct stat status {};
    // lstat: a symbolic link in the way counts too (opening refuses it).
    return path && lstat(path->c_str(), &status) == 0;
}

} // namespace statistics
