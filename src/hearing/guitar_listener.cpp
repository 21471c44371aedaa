// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#include "hearing/guitar_listener.h"

#include <chrono>
#include <vector>

namespace hearing {

namespace {

constexpr int capture_rate = 48000;
// Two seconds of frames: the detector's thread is never that far behind.
constexpr std::size_t ring_frames = 2 * capture_rate;
// How often the detector's thread drains the queue. With the capture's 20 ms
// fragments a verdict is at most this much later than the detector could give it.
constexpr auto drain_period = std::chrono::milliseconds(10);

} // namespace

GuitarListener::GuitarListener() : ring_(ring_frames) {}

GuitarListener::~GuitarListener()
{
    close();
}

bool GuitarListener::open(std::string source, ListenerEvents events)
{
    if (is_open())
        return false;
    events_ = std::move(events);
    CaptureOptions options;
    options.source = std::move(source);
    options.rate = capture_rate;
    // libpulse's thread: copy and return; what does not fit is counted by the ring.
    options.on_frames = [this](const float* frames, std::size_t count) {
        ring_.write(frames, count);
    };
    options.on_state = [this](CaptureState state) {
        if (events_.on_state)
            events_.on_state(state);
    };
    options.on_sources = [this] {
        if (events_.on_sources)
            events_.on_sources();
    };
    {
        const std::lock_guard lock(stop_mutex_);
        stop_ = false;
    }
    detector_thread_ = std::thread([this] { run_detector(); });
    if (!capture_.open(std::move(options))) {
        close();
        return false;
    }
    return true;
}

void GuitarListener::close()
{
    // The capture first: after it no frame and no state arrives.
    capture_.close();
    if (detector_thread_.joinable()) {
        {
            const std::lock_guard lock(stop_mutex_);
            stop_ = true;
        }
        stop_wake_.notify_all();
        detector_thread_.join();
    }
    accepting_.store(0);
}

unsigned GuitarListener::accept()
{
    if (++rounds_ == 0)
        ++rounds_;
    accepting_.store(rounds_);
    return rounds_;
}

void GuitarListener::stop_accepting()
{
    accepting_.store(0);
}

void GuitarListener::run_detector()
{
    ChordDetector detector(capture_rate);
    std::vector<float> frames(ring_.capacity());
    unsigned fed_round = 0;
    std::unique_lock lock(stop_mutex_);
    while (!stop_wake_.wait_for(lock, drain_period, [this] { return stop_; })) {
        lock.unlock();
        const std::size_t count = ring_.read(frames.data(), frames.size());
        const unsigned round = accepting_.load();
        if (round != fed_round) {
            // A new round hears only what comes after it began.
            detector.reset();
            fed_round = round;
        }
        if (round != 0 && count > 0) {
            detector.push(std::span<const float>(frames.data(), count));
            while (auto verdict = detector.next_verdict()) {
                if (events_.on_verdict)
                    events_.on_verdict(*verdict, round);
            }
        }
        lock.lock();
    }
}

} // namespace hearing
