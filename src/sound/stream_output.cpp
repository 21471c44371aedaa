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

// From the overwrite's decision to the server applying it: the rest of the
// render (0.1-0.3 ms, more on a busy machine) and the message's way there.
// On PulseAudio alone (bench_sound --switches, 200 switches) 0.5 ms took
// fewer switches past 12 ms to the old chord's end (0 of 100 on a quiet
// machine, 10 of 200 on a loaded one, against 7-14 at 1 ms) but clicked in 3
// of those 200, up to 4.6 x the chord's step; where the server reads in small
// steps it let a slow answer click.
constexpr auto overwrite_arrival = std::chrono::microseconds(1000);
// PipeWire's request comes 0.03-0.45 ms after the cycle that made it (its
// read index asked every 0.25 ms): the median of the last few sets the phase.
constexpr auto request_lag = std::chrono::microseconds(250);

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
    answered_read_ = -1; // the read index's next move is not a read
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
    const auto at = now();
    last_request_ = at.time_since_epoch().count();
    last_request_frames_ = frames;
    requests_[requests_next_++ % std::size(requests_)] = at;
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

void StreamOutput::note_answer(const ServerTiming& timing)
{
    sink_[sink_next_++ % std::size(sink_)] = timing.sink;
    unread_[unread_next_++ % std::size(unread_)] = timing.write_index - timing.read_index;
    if (answered_read_ >= 0 && timing.read_index > answered_read_)
        moves_[moves_next_++ % std::size(moves_)] = timing.read_index - answered_read_;
    answered_read_ = timing.read_index;
}

void StreamOutput::on_timing(bool switching, bool answered)
{
    if (!switching) {
        if (answered)
            if (const auto timing = link_->timing())
                note_answer(*timing);
        return;
    }
    switch_waiting_ = false;
    renderer_.role.claim(); // the audio thread renders
    overwrite(answered);
}

// The last request's time, moved to where the requests of the last few
// cycles put it at the median: on a busy machine one request comes late, and
// the server's cycles keep time.
Clock::time_point StreamOutput::cycle_phase(Clock::duration period) const
{
    const auto last = last_request();
    Clock::duration offsets[std::size(requests_)];
    std::size_t count = 0;
    for (const auto request : requests_) {
        if (request == Clock::time_point{} || last - request > 8 * period)
            continue;
        auto offset = (request - last) % period; // in (-period, 0]
        if (offset < -period / 2)
            offset += period;
        offsets[count++] = offset;
    }
    if (count == 0)
        return last;
    std::nth_element(offsets, offsets + count / 2, offsets + count);
    return last + offsets[count / 2];
}

// On the audio thread, with the server's answer: the chord's commands are
// taken by the render of the overwrite, which starts at what the server will
// not yet have read when it arrives. The answer says what it held unread
// then; it reads on meanwhile, in one of three ways. PulseAudio alone on the
// sink reads a request's block at a time, once the sink has played what it
// holds (which the answer says), and asks for as much right after. When
// another program holds the sink at a lower latency the sink holds far less
// than a block, and the server reads a step of that latency at a time, as it
// plays: by the time the overwrite arrives it has read as much as has been
// played since it answered and one step more. PipeWire reads a cycle of its
// graph at a time (256 frames at 48 kHz at the least for our kind of
// client, with or without another program at a lower latency) and asks for
// as much right after: its next cycle is one cycle after its last request,
// and its answers say the sink holds nothing.
void StreamOutput::overwrite(bool answered)
{
    queue_.let_take(switch_through_);
    const auto timing = answered ? link_->timing() : std::nullopt;
    if (!timing)
        return; // the next request takes the chord
    note_answer(*timing);
    const auto at = now();
    const double rate = renderer_.sample_rate();
    auto frames_in = [&](Clock::duration d) {
        return std::int64_t(std::ceil(std::chrono::duration<double>(d).count() * rate));
    };
    auto length_of = [&](std::int64_t frames) {
        return std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(double(frames) / rate));
    };
    const std::int64_t unread = timing->write_index - timing->read_index;
    const auto most_sink = *std::max_element(std::begin(sink_), std::end(sink_));
    std::int64_t read_meanwhile = 0;
    if (timing->reads_in_cycles) {
        // A cycle is the least the read index moved by; until it has moved,
        // a request's block.
        std::int64_t cycle = 0;
        for (const std::int64_t move : moves_)
            if (move > 0 && (cycle == 0 || move < cycle))
                cycle = move;
        if (cycle == 0)
            cycle = std::max<std::int64_t>(last_request_frames_, buffer_.request_frames);
        // A cycle whose request has not come yet is in the answer already:
        // the next one is a cycle after it.
        const bool unrequested =
            unread + cycle / 2 <= *std::max_element(std::begin(unread_), std::end(unread_));
        const auto period = length_of(cycle);
        const auto next_read = cycle_phase(period) + period * (unrequested ? 2 : 1) - request_lag;
        const auto arrival = at + overwrite_arrival;
        if (arrival > next_read)
            read_meanwhile = cycle * (1 + (arrival - next_read) / length_of(cycle));
    } else if (frames_in(most_sink) < last_request_frames_ / 2) {
        read_meanwhile = frames_in(at + overwrite_arrival - switch_asked_) + frames_in(most_sink);
    } else if (at + overwrite_arrival > switch_asked_ + timing->sink) {
        // The sink reads its next block once what it holds has run out (as
        // of the answer, given at the earliest when it was asked).
        read_meanwhile = last_request_frames_;
    }
    const int given =
        renderer_.rewind(int(std::clamp<std::int64_t>(unread - read_meanwhile, 0, 1 << 20)));
    if (given > 0)
        write(given, -std::int64_t(given));
}

} // namespace sound
