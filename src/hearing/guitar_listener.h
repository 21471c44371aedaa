// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#pragma once

#include "hearing/capture_ring.h"
#include "hearing/capture_stream.h"
#include "hearing/chord_detector.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

// What the guitar window listens with: the capture stream, the queue from its
// thread, and the detector on a thread of its own. No Qt.
//
// Threads: libpulse's thread copies each fragment into the queue; the
// detector's thread drains it every few milliseconds and, while the owner
// accepts strums, feeds the detector and hands on its verdicts; open(),
// close() and accept() belong to the owner's thread. The callbacks run on
// those two threads and never after close() has returned: they must only hand
// the news on (the window posts it to the GUI thread).
namespace hearing {

struct ListenerEvents {
    // Detector's thread: a verdict on a strum heard while accepting; the
    // number is the accept() call it belongs to.
    std::function<void(const Verdict&, unsigned round)> on_verdict;
    // libpulse's thread: the capture's state and its list of sources.
    std::function<void(CaptureState)> on_state;
    std::function<void()> on_sources;
};

class GuitarListener {
public:
    GuitarListener();
    ~GuitarListener();
    GuitarListener(const GuitarListener&) = delete;
    GuitarListener& operator=(const GuitarListener&) = delete;

    // Starts recording from the source (empty: the server's default) and the
    // detector's thread. Never waits for the server. False when already open.
    bool open(std::string source, ListenerEvents events);
    // Stops both; returns within a callback's length whatever the server does.
    void close();
    bool is_open() const { return detector_thread_.joinable(); }

    // From now on strums are judged, afresh; returns the round's number,
    // which its verdicts carry. stop_accepting() drops what comes in.
    unsigned accept();
    void stop_accepting();

    void choose_source(std::string name) { capture_.choose_source(std::move(name)); }
    const CaptureStream& capture() const { return capture_; }

private:
    void run_detector();

    CaptureStream capture_;
    CaptureRing ring_;
    ListenerEvents events_;
    // The round the owner accepts strums for; 0 while it accepts none.
    std::atomic<unsigned> accepting_{0};
    unsigned rounds_ = 0; // owner's thread

    std::mutex stop_mutex_;
    std::condition_variable stop_wake_;
    bool stop_ = false;
    std::thread detector_thread_;
};

} // namespace hearing
