// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#pragma once

#include <string_view>

namespace platform {

// Hands "mailto:" + address to the user's mail program. True if some program
// took the link; false for an empty address or when nothing answers.
bool open_mail_link(std::string_view address);

} // namespace platform
