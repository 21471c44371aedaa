// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#include "sound/stream_output.h"

#include "sound/command_queue.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace sound {

namespace {

using Clock = std::chrono::steady_clock;

// From the worker's overwrite to the server applying it: the audio thread
// wakes to send it and the server reads the socket. With no allowance the
// worst step at the cut was 3-4 times the chord's own (a click). Over 200
// switches 0.5 ms made 12 of PipeWire's click alone on the sink and 7 with a
// second client at 1 ms (1 ms: 5 and 3); on PulseAudio it would have taken
// the switches slower than 20 ms from 8 to 3 of 200, and cost no click.
constexpr auto overwrite_arrival = std::chrono::microseconds(1000);

// Every call into the link from the worker holds its lock.
class LinkLock {
public:
    explicit LinkLock(ServerLink& link) : link_(link) { link_.lock(); }
    ~LinkLock() { link_.unlock(); }
    LinkLock(const LinkLock&) = delete;
    LinkLock& operator=(const LinkLock&) = delete;

private:
    ServerLink& link_;
};

} // namespace

StreamOutput::StreamOutput(std::unique_ptr<ServerLink> link, CommandQueue& queue,
                           ChordRenderer& renderer, const PulseBuffer& buffer,
                           std::function<Clock::time_point()> clock)
    : link_(std::move(link)), queue_(queue), renderer_(renderer), buffer_(buffer),
      clock_(std::move(clock))
{
}

StreamOutput::Outcome StreamOutput::open(std::unique_ptr<ServerLink> link, CommandQueue& queue,
                                         ChordRenderer& renderer, const PulseBuffer& buffer,
                                         std::function<Clock::time_point()> clock,
                                         std::chrono::milliseconds limit,
                                         const std::function<bool()>& stop,
                                         std::unique_ptr<StreamOutput>& made)
{
    std::unique_ptr<StreamOutput> s(
        new StreamOutput(std::move(link), queue, renderer, buffer, std::move(clock)));
    const auto deadline = Clock::now() + limit;
    double server_rate = 0;
    Outcome outcome = s->link_->connect(deadline, stop, server_rate);
    if (outcome != Outcome::ready)
        return outcome;
    // At the server's rate, or at a whole fraction of it that the synth can
    // render. No output renders yet: the worker is the renderer's only user.
    if (server_rate > 0) {
        renderer.role.claim();
        renderer.set_output_rate(server_rate);
    }
    outcome = s->link_->make_stream(renderer.sample_rate(), buffer, *s, deadline, stop);
    if (outcome != Outcome::ready)
        return outcome;
    made = std::move(s);
    return Outcome::ready;
}

StreamOutput::~StreamOutput()
{
    // No event comes after this; the link itself goes with the members.
    link_->close();
}

void StreamOutput::play()
{
    LinkLock lock(*link_);
    // What the server drops is the silence after the last chord.
    link_->flush();
    if (corked_) {
        link_->cork(false);
        uncorked_at_ = now();
    }
    corked_ = false;
}

void StreamOutput::quiet()
{
    LinkLock lock(*link_);
    link_->cork(true);
    corked_ = true;
}

Clock::time_point StreamOutput::last_request() const
{
    return Clock::time_point(Clock::duration(last_request_.load()));
}

void StreamOutput::on_request(int frames)
{
    last_request_ = now().time_since_epoch().count();
    last_request_frames_ = frames;
    renderer_.role.claim(); // the audio thread renders
    write(frames, 0);
    // What the sink holds, now and then, tells how the server reads us.
    link_->ask_timing(false);
}

void StreamOutput::on_underflow()
{
    ++underflows_;
}

void StreamOutput::on_broken()
{
    broken_ = true;
}

void StreamOutput::write(int frames, std::int64_t offset)
{
    if (frames <= 0)
        return;
    if (left_.size() < std::size_t(frames)) {
        left_.resize(std::size_t(frames));
        right_.resize(std::size_t(frames));
        interleaved_.resize(2 * std::size_t(frames));
    }
    renderer_.render(left_.data(), right_.data(), frames);
    for (std::size_t i = 0; i < std::size_t(frames); ++i) {
        interleaved_[2 * i] = left_[i];
        interleaved_[2 * i + 1] = right_[i];
    }
    link_->write(interleaved_.data(), frames, offset);
}

void StreamOutput::switch_chord(std::uint64_t through)
{
    LinkLock lock(*link_);
    switch_through_ = through;
    if (switch_waiting_)
        return; // the answer on its way serves this chord too
    switch_asked_ = now();
    switch_waiting_ = link_->ask_timing(true);
    if (!switch_waiting_)
        queue_.let_take(through); // no overwrite: the next request takes the chord
}

void StreamOutput::note_sink_latency(std::chrono::microseconds sink)
{
    sink_[sink_next_++ % std::size(sink_)] = sink;
}

void StreamOutput::on_timing(bool switching, bool answered)
{
    if (!switching) {
        if (answered)
            if (const auto timing = link_->timing())
                note_sink_latency(timing->sink);
        return;
    }
    switch_waiting_ = false;
    renderer_.role.claim(); // the audio thread renders
    overwrite(answered);
}

// On the audio thread, with the server's answer: the chord's commands are
// taken by the render of the overwrite, which starts at what the server will
// not yet have read when it arrives. The answer says what it held unread
// then; it reads on meanwhile, in one of two ways. Alone on the sink it reads
// a request's block at a time, once the sink has played what it holds, and
// asks for as much right after. When another program holds the sink at a
// lower latency the sink holds far less than a block, and the server reads a
// step of that latency at a time, as it plays: by the time the overwrite
// arrives it has read as much as has been played since it answered and one
// step more. (PipeWire says its sink holds 0.7 ms, always: it is taken at its
// word.)
void StreamOutput::overwrite(bool answered)
{
    queue_.let_take(switch_through_);
    const auto timing = answered ? link_->timing() : std::nullopt;
    if (!timing)
        return; // the next request takes the chord
    note_sink_latency(timing->sink);
    const auto at = now();
    const double rate = renderer_.sample_rate();
    auto frames_in = [&](Clock::duration d) {
        return std::int64_t(std::ceil(std::chrono::duration<double>(d).count() * rate));
    };
    const std::int64_t unread = timing->write_index - timing->read_index;
    const std::int64_t block = last_request_frames_;
    const auto block_length = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(double(block) / rate));
    const auto arrival = at + overwrite_arrival;
    const auto step = frames_in(*std::max_element(std::begin(sink_), std::end(sink_)));
    std::int64_t read_meanwhile = 0;
    if (step < block / 2) {
        read_meanwhile = frames_in(arrival - switch_asked_) + step;
    } else {
        // The sink reads its next block once what it holds has run out: by
        // the answer (given at the earliest when it was asked) or by our own
        // clock, whichever comes first.
        const auto sink_runs_out = switch_asked_ + timing->sink;
        if (arrival > std::min(sink_runs_out, last_request() + block_length))
            read_meanwhile = block;
    }
    const int given =
        renderer_.rewind(int(std::clamp<std::int64_t>(unread - read_meanwhile, 0, 1 << 20)));
    if (given > 0)
        write(given, -std::int64_t(given));
}

} // namespace sound
