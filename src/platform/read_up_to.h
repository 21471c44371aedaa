// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#pragma once

#include <cerrno>
#include <cstddef>
#include <optional>
#include <unistd.h>

namespace platform {

// Reads from an open file until `size` bytes are in or the file ends, going on
// after an interrupted read; the number of bytes read, or nothing on a read
// error. The settings store and the chord file reader both read small files
// this way, one byte beyond what they accept, to notice a file too large.
inline std::optional<std::size_t> read_up_to(int fd, void* into, std::size_t size)
{
    auto* bytes = static_cast<unsigned char*>(into);
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, bytes + got, size - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

} // namespace platform
