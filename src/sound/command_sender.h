// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#pragma once

#include "sound/command_queue.h"

#include <mutex>
#include <string_view>

namespace sound {

// The sequencer's answer to each command string, on the caller's thread: it
// checks the command and the alias, reads and checks a chord file at open,
// and hands the work to the queue. It never waits on the render or the output.
class CommandSender {
public:
    explicit CommandSender(CommandQueue& queue) : queue_(queue) {}

    int send(std::string_view command);

private:
    CommandQueue& queue_;
    std::mutex mutex_;
    bool alias_open_ = false;
};

} // namespace sound
