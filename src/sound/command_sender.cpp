// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#include "sound/command_sender.h"

#include "platform/sequencer.h"
#include "sound/chord_file.h"
#include "sound/command_text.h"

#include <string>

namespace sound {

namespace {

constexpr std::string_view our_alias = "akk";

} // namespace

int CommandSender::send(std::string_view command)
{
    const CommandText parsed = parse_command(command);
    if (parsed.kind == CommandText::bad)
        return platform::sequencer_bad_command;
    // Held from the alias check to the push, so that commands from several threads reach the queue
    // in the order in which alias_open_ changed. A chord file is read under it too.
    std::lock_guard lock(mutex_);
    const bool ours = equal_words(parsed.alias, our_alias);
    switch (parsed.kind) {
    case CommandText::close:
        if (!ours || !alias_open_)
            return platform::sequencer_unknown_alias;
        alias_open_ = false;
        // The engine's state is not asked here: after a failure the alias can still be closed and
        // opened again.
        queue_.push({Command::close, nullptr});
        return platform::sequencer_ok;
    case CommandText::play:
        if (!ours || !alias_open_)
            return platform::sequencer_unknown_alias;
        // Only a failed engine refuses a play; while it is still starting, the play is queued and
        // answered with ok.
        if (queue_.state() == EngineState::failed)
            return platform::sequencer_no_device;
        queue_.push({Command::play, nullptr});
        return platform::sequencer_ok;
    case CommandText::open: {
        if (!ours)
            return platform::sequencer_bad_command;
        if (alias_open_)
            return platform::sequencer_alias_in_use;
        auto chord = read_chord_file(std::string(parsed.path));
        if (!chord)
            return platform::sequencer_cannot_open;
        // Set only once the file has been read, so a failed open leaves the alias free for another
        // try.
        alias_open_ = true;
        queue_.push({Command::open,
                     std::make_shared<const std::vector<std::uint8_t>>(std::move(chord->bytes))});
        return platform::sequencer_ok;
    }
    case CommandText::bad: break;
    }
    return platform::sequencer_bad_command;
}

} // namespace sound
