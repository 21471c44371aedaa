// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

// The queue between libpulse's thread and the consumer: order kept across
// the wrap, what does not fit dropped and counted, and the two threads at
// full speed losing and inventing nothing (the ThreadSanitizer stage runs it).

#include "hearing/capture_ring.h"

#include <QTest>

#include <numeric>
#include <thread>

using hearing::CaptureRing;

class TestCaptureRing : public QObject {
    Q_OBJECT

private slots:
    void keeps_order_across_the_wrap_and_drops_what_does_not_fit()
    {
        CaptureRing ring(6);
        QCOMPARE(ring.capacity(), std::size_t(8));
        std::vector<float> in(12);
        std::iota(in.begin(), in.end(), 1.0f);
        QCOMPARE(ring.write(in.data(), 5), std::size_t(5)); // 1..5
        std::vector<float> out(12);
        QCOMPARE(ring.read(out.data(), 3), std::size_t(3)); // 1..3
        QCOMPARE(out[2], 3.0f);
        // 2 wait; room for 6 of these 7, across the end of the buffer.
        QCOMPARE(ring.write(in.data() + 5, 7), std::size_t(6)); // 6..11, 12 dropped
        QCOMPARE(ring.dropped(), 1LL);
        QCOMPARE(ring.available(), std::size_t(8));
        QCOMPARE(ring.read(out.data(), 12), std::size_t(8));
        const std::vector<float> expected{4, 5, 6, 7, 8, 9, 10, 11};
        QCOMPARE(std::vector<float>(out.begin(), out.begin() + 8), expected);
        QCOMPARE(ring.read(out.data(), 12), std::size_t(0));
    }

    // The writer counts up in deliveries of uneven sizes; the reader takes
    // uneven pieces. Every frame read came in order, and what was read and
    // what was dropped add up to what was written.
    void two_threads_lose_and_invent_nothing()
    {
        constexpr std::size_t total = 2'000'000; // floats count exactly to 2^24
        CaptureRing ring(4096);
        std::atomic<bool> done{false};
        std::thread writer([&] {
            std::vector<float> chunk(480);
            std::size_t next = 0, size = 1;
            while (next < total) {
                const std::size_t n = std::min(size, total - next);
                for (std::size_t i = 0; i < n; ++i)
                    chunk[i] = float(next + i);
                ring.write(chunk.data(), n);
                next += n;
                size = size * 13 % 479 + 1;
            }
            done = true;
        });
        std::vector<float> piece(1000);
        double last = -1;
        std::size_t taken = 0, gaps = 0, size = 7;
        bool in_order = true;
        while (true) {
            const bool finished = done.load();
            const std::size_t n = ring.read(piece.data(), size);
            for (std::size_t i = 0; i < n; ++i) {
                if (double(piece[i]) <= last)
                    in_order = false;
                gaps += std::size_t(double(piece[i]) - last - 1);
                last = piece[i];
            }
            taken += n;
            size = size * 7 % 997 + 1;
            if (finished && n == 0 && ring.available() == 0)
                break;
        }
        writer.join();
        QVERIFY(in_order);
        QCOMPARE(taken + std::size_t(ring.dropped()), total);
        // Drops are of the newest frames: gaps in what was read, never the end.
        QCOMPARE(gaps + (total - 1 - std::size_t(last)), std::size_t(ring.dropped()));
    }
};

QTEST_GUILESS_MAIN(TestCaptureRing)
#include "test_capture_ring.moc"
