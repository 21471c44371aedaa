// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#include "statistics/history_location.h"

#include <cstdlib>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace statistics {

// Derives the path of the history from the environment and, failing that, the user database, and
// asks the file system only whether something stands there. history_exists() builds on
// history_location(), so both agree on the place, and neither creates a folder or opens the file.
std::optional<std::filesystem::path> history_location()
{
    namespace fs = std::filesystem;
    const fs::path in_data_home = fs::path(history_folder_name) / history_file_name;
    const char* data_home = std::getenv("XDG_DATA_HOME");
    // With /srv/data this gives /srv/data/sozvuchnik/history.sqlite; an empty or relative value
    // falls through to the home folders.
    if (data_home && data_home[0] == '/')
        return fs::path(data_home).lexically_normal() / in_data_home;

    std::vector<std::string> homes;
    if (const char* home = std::getenv("HOME"))
        homes.emplace_back(home);
    // The strings of `entry` point into this buffer, so pw_dir is copied into `homes` while it
    // lives.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir)
        homes.emplace_back(found->pw_dir);
    for (const std::string& home : homes) {
        // The filesystem root is nobody's home folder.
        const fs::path folder = fs::path(home).lexically_normal();
        // The test runs on the normalised path, so "/tmp/.." counts as the root too.
        if (home.empty() || home[0] != '/' || folder == "/")
            continue;
        return folder / ".local" / "share" / in_data_home;
    }
    return std::nullopt;
}

bool history_exists()
{
    const std::optional<std::filesystem::path> path = history_location();
    struct stat status {};
    // lstat: a symbolic link in the way counts too (opening refuses it).
    return path && lstat(path->c_str(), &status) == 0;
}

} // namespace statistics
