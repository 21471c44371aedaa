// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#pragma once

#include <filesystem>
#include <optional>

// Where the history is kept once the user asks for it, known to the program
// without SQLite: its start-up looks whether the file is there before it
// brings the statistics module in.
namespace statistics {

// The program's folder in the data home, and the history in it. The store
// takes the whole path it is given; the folder's name tells it which folder
// it may remove once the history is forgotten and the folder is empty.
inline constexpr const char* history_folder_name = "sozvuchnik";
inline constexpr const char* history_file_name = "history.sqlite";

// $XDG_DATA_HOME/sozvuchnik/history.sqlite when XDG_DATA_HOME is absolute,
// else $HOME/.local/share/sozvuchnik/history.sqlite (the user database's home
// when HOME is not an absolute path or is the filesystem's root); nullopt
// without any home folder. Paths are bytes, as the environment gives them.
// The one place this rule is written: the program, its module and the tests
// all ask here.
std::optional<std::filesystem::path> history_location();

// Whether something is at that place (a file, or anything in its way that
// opening it will refuse). Touches nothing.
bool history_exists();

} // namespace statistics
