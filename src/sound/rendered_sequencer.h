// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#pragma once

#include "platform/sequencer.h"
#include "sound/chord_renderer.h"
#include "sound/command_queue.h"
#include "sound/command_sender.h"

#include <chrono>
#include <string_view>

namespace sound {

// The sequencer with no output: the caller renders the sound into buffers of
// its own, on its own thread (tests, benchmarks, the fuzzer). The soundfont is
// loaded by the constructor.
class RenderedSequencer final : public platform::Sequencer {
public:
    explicit RenderedSequencer(RenderOptions options = {})
        : sender_(queue_), renderer_(queue_, std::move(options))
    {
        queue_.set_state(renderer_.ready() ? EngineState::ready : EngineState::failed);
    }

    int send(std::string_view command) override { return sender_.send(command); }
    bool wait_ready(std::chrono::milliseconds) const { return renderer_.ready(); }
    // The caller's thread renders.
    void render(float* left, float* right, int frames)
    {
        renderer_.role.claim();
        renderer_.render(left, right, frames);
    }
    CommandQueue& queue() { return queue_; }

private:
    CommandQueue queue_;
    CommandSender sender_;
    ChordRenderer renderer_;
};

} // namespace sound
