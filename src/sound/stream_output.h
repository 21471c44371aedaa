// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#pragma once

#include "sound/chord_renderer.h"
#include "sound/server_link.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace sound {

class CommandQueue;

// The live output's stream to the sound server, over a ServerLink: made once
// and kept corked while nothing sounds (a corked stream is not rendered and
// the server does not pull it), uncorked for a chord, and at a switch it
// overwrites what the server has not read yet.
//
// Threads: the worker makes, plays, quiets and destroys it; the link's audio
// thread calls the renderer from the server's requests and answers, holding
// the link's lock, which the worker also takes around every call into the
// link.
class StreamOutput final : private ServerEvents {
public:
    using Clock = std::chrono::steady_clock;
    using Outcome = ServerLink::Outcome;

    // Connects and makes the stream, corked. Waits at most `limit`, and
    // returns early once `stop()` is true. `clock` tells the time (tests
    // script it).
    static Outcome open(std::unique_ptr<ServerLink> link, CommandQueue& queue,
                        ChordRenderer& renderer, const PulseBuffer& buffer,
                        std::function<Clock::time_point()> clock, std::chrono::milliseconds limit,
                        const std::function<bool()>& stop, std::unique_ptr<StreamOutput>& made);
    ~StreamOutput();
    StreamOutput(const StreamOutput&) = delete;
    StreamOutput& operator=(const StreamOutput&) = delete;

    // Drops what the server still holds (the silence left from the last
    // chord), and uncorks: the first request renders the new chord.
    void play();
    // Corks: once the server has taken it, it asks for nothing more and we
    // render nothing.
    void quiet();
    // A chord asked for while another sounds (its commands pushed up to push
    // count `through`): asks the server where it is. Its answer, on the audio
    // thread, lets the render take the chord's commands and overwrites what
    // the server holds of the old chord and will not have read when the
    // overwrite arrives with the same sound again, fading out from there
    // under the next chord, so that the new chord does not wait behind it
    // and the server never runs dry meanwhile.
    void switch_chord(std::uint64_t through);
    bool corked() const { return corked_; }
    // The server went away or broke the stream; a new stream is needed.
    bool broken() const { return broken_; }
    // Time of the last request from the server.
    Clock::time_point last_request() const;
    Clock::time_point uncorked_at() const { return uncorked_at_; }
    long underflows() const { return underflows_; }

private:
    StreamOutput(std::unique_ptr<ServerLink> link, CommandQueue& queue, ChordRenderer& renderer,
                 const PulseBuffer& buffer, std::function<Clock::time_point()> clock);
    Clock::time_point now() const { return clock_ ? clock_() : Clock::now(); }
    void on_request(int frames) override;
    void on_timing(bool switching, bool answered) override;
    void on_underflow() override;
    void on_broken() override;
    void note_answer(const ServerTiming& timing);
    Clock::time_point cycle_phase(Clock::duration period) const;
    void write(int frames, std::int64_t offset) SOZ_REQUIRES(renderer_.role);
    void overwrite(bool answered) SOZ_REQUIRES(renderer_.role);

    std::unique_ptr<ServerLink> link_;
    CommandQueue& queue_;
    ChordRenderer& renderer_;
    const PulseBuffer buffer_;
    const std::function<Clock::time_point()> clock_;
    bool corked_ = true; // worker only
    Clock::time_point uncorked_at_{};

    std::atomic<bool> broken_{false};
    std::atomic<long> underflows_{0};
    std::atomic<Clock::rep> last_request_{0};

    // Under the link's lock (the audio thread, or the worker holding it).
    std::vector<float> left_, right_, interleaved_;
    std::int64_t last_request_frames_ = 0;
    // When the last requests came, for the phase of the server's cycles.
    Clock::time_point requests_[8]{};
    std::size_t requests_next_ = 0;
    // The sink's latency in the server's last answers: the most of it is
    // the step in which the server reads us. Until it has said, a block.
    std::chrono::microseconds sink_[8]{std::chrono::microseconds(std::int64_t(1) << 40)};
    std::size_t sink_next_ = 0;
    // How far the read index moved between the last answers, and the most
    // the server held unread in them: a server that reads in cycles moves a
    // cycle at a time, and holds the most right after we have answered its
    // request.
    std::int64_t moves_[8]{};
    std::int64_t unread_[8]{};
    std::size_t moves_next_ = 0, unread_next_ = 0;
    std::int64_t answered_read_ = -1;
    // The switch waiting for the server's answer: its last command, when it
    // was asked, and whether the question is on its way.
    std::uint64_t switch_through_ = 0;
    Clock::time_point switch_asked_{};
    bool switch_waiting_ = false;
};

} // namespace sound
