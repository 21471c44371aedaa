// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#include "sound/synth_sequencer.h"

namespace sound {

namespace {

// How long the sequencer waits for its worker when it is destroyed: the
// program's exit must not wait for a server that does not answer.
constexpr auto worker_join_limit = std::chrono::milliseconds(300);

} // namespace

// What the worker shares with the sequencer, kept alive by the worker when
// the sequencer goes first.
struct SynthSequencer::Core {
    explicit Core(EngineOptions o) : options(std::move(o)) {}
    const EngineOptions options;
    CommandQueue queue;
    OutputStatus status;
    std::promise<void> finished;
};

SynthSequencer::SynthSequencer(EngineOptions options)
    : core_(std::make_shared<Core>(std::move(options))), sender_(core_->queue)
{
    worker_done_ = core_->finished.get_future();
    worker_ = std::thread([core = core_] {
        {
            ChordRenderer renderer(core->queue, core->options.render);
            core->queue.set_state(renderer.ready() ? EngineState::ready : EngineState::failed);
            // The output goes before the renderer its audio thread calls.
            LiveOutput output(core->queue, renderer, core->options.output, core->status);
            output.run();
        }
        core->finished.set_value();
    });
}

SynthSequencer::~SynthSequencer()
{
    core_->queue.request_stop();
    if (worker_done_.wait_for(worker_join_limit) == std::future_status::ready)
        worker_.join();
    else
        worker_.detach();
}

int SynthSequencer::send(std::string_view command)
{
    return sender_.send(command);
}

bool SynthSequencer::wait_ready(std::chrono::milliseconds timeout)
{
    return core_->queue.wait_ready(timeout);
}

bool SynthSequencer::output_connected() const
{
    return core_->status.connected;
}

bool SynthSequencer::output_running() const
{
    return core_->status.running;
}

long SynthSequencer::underflows() const
{
    return core_->status.underflows;
}

} // namespace sound
