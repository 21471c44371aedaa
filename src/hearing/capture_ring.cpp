// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#include "hearing/capture_ring.h"

#include <algorithm>
#include <bit>

namespace hearing {

// A circular queue of samples for one writer and one reader. written_ and read_ only count up, and
// the mask turns them into positions, which needs a power-of-two size: 1000 becomes 1024. Each
// side stores only its own count, after its copies are done, and acquires the other's.
CaptureRing::CaptureRing(std::size_t capacity)
    : buffer_(std::bit_ceil(std::max<std::size_t>(capacity, 1))), mask_(buffer_.size() - 1)
{
}

std::size_t CaptureRing::write(const float* frames, std::size_t count)
{
    const std::size_t written = written_.load(std::memory_order_relaxed);
    // Unsigned subtraction stays right even when the counts wrap around. The acquire makes sure
    // the reader has finished copying out of the slots reused here.
    const std::size_t room = buffer_.size() - (written - read_.load(std::memory_order_acquire));
    const std::size_t n = std::min(count, room);
    const std::size_t at = written & mask_;
    const std::size_t first = std::min(n, buffer_.size() - at);
    std::copy(frames, frames + first, buffer_.begin() + std::ptrdiff_t(at));
    // What runs past the end goes to the front: with size 8, at 6 and n 5, two frames are copied
    // above and three here.
    std::copy(frames + first, frames + n, buffer_.begin());
    written_.store(written + n, std::memory_order_release);
    if (n < count)
        dropped_.fetch_add((long long)(count - n), std::memory_order_relaxed);
    return n;
}

std::size_t CaptureRing::read(float* out, std::size_t max)
{
    const std::size_t taken = read_.load(std::memory_order_relaxed);
    const std::size_t waiting = written_.load(std::memory_order_acquire) - taken;
    const std::size_t n = std::min(max, waiting);
    const std::size_t at = taken & mask_;
    const std::size_t first = std::min(n, buffer_.size() - at);
    std::copy(buffer_.begin() + std::ptrdiff_t(at), buffer_.begin() + std::ptrdiff_t(at + first),
              out);
    std::copy(buffer_.begin(), buffer_.begin() + std::ptrdiff_t(n - first), out + first);
    read_.store(taken + n, std::memory_order_release);
    return n;
}

std::size_t CaptureRing::available() const
{
    return written_.load(std::memory_order_acquire) - read_.load(std::memory_order_relaxed);
}

} // namespace hearing
