// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#pragma once

#include <filesystem>
#include <optional>

// Where the history is kept once the user asks for it, known to the program
// without SQLite: its start-up looks whether the file is there before it
// brings the statistics module in.
namespace statistics {

// $XDG_DATA_HOME/sozvuchnik/history.sqlite when XDG_DATA_HOME is absolute,
// else $HOME/.local/share/sozvuchnik/history.sqlite (the user database's home
// when HOME is not absolute); nullopt without any home folder.
std::optional<std::filesystem::path> history_location();

// Whether something is at that place (a file, or anything in its way that
// opening it will refuse). Touches nothing.
bool history_exists();

} // namespace statistics
