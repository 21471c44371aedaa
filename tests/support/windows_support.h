// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#pragma once

// What the window tests share: a sequencer that records the chord player's
// commands, a random source with chosen values, settings seeded through the
// real store, and the hand that answers the program's message boxes.

#include "platform/sequencer.h"
#include "settings/module1.h"
#include "support/message_answerer.h"
#include "training/random_source.h"

#include <QDir>

#include <deque>
#include <string>
#include <vector>

namespace windows_test {

class RecordingSequencer final : public platform::Sequencer {
public:
    std::vector<std::string> commands;
    int send(std::string_view command) override
    {
        commands.emplace_back(command);
        return platform::sequencer_ok;
    }
    // The chord names opened so far, in order.
    std::vector<std::string> opened_chords() const
    {
        std::vector<std::string> names;
        const std::string open = "open sequencer!/chords/";
        for (const std::string& command : commands)
            if (command.rfind(open, 0) == 0)
                names.push_back(command.substr(open.size(), command.find(".mid") - open.size()));
        return names;
    }
};

// Hands out the given values in turn, then the last one again.
class FixedRandom final : public training::RandomSource {
public:
    explicit FixedRandom(std::deque<float> values) : values_(std::move(values)) {}
    float next() override
    {
        const float value = values_.front();
        if (values_.size() > 1)
            values_.pop_front();
        return value;
    }

private:
    std::deque<float> values_;
};

// A fresh configuration key holding the given settings, written through the
// program's own store into the test's configuration home.
inline void seed_settings(std::int16_t sounds, std::int16_t dif)
{
    QDir(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Software")).removeRecursively();
    settings::Module1::key_path = settings::Module1::root_key_path;
    if (!settings::Module1::open_key())
        qFatal("cannot open the configuration key");
    settings::Module1::write_setting(settings::Module1::sounds_name, sounds);
    settings::Module1::write_setting(settings::Module1::dif_name, dif);
    settings::Module1::close_key();
}

using test_support::MessageAnswerer;

} // namespace windows_test
