// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#include "sound/chord_file.h"

#include "platform/read_up_to.h"

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sound {

namespace {

// Validates a MIDI file held in memory and turns it into channel messages timed in seconds.
// Reading from a path only adds file checks and then hands the bytes to the same validation. Each
// track chunk is parsed through its own bounded reader, and all tracks append to shared lists of
// events and tempo changes, still in ticks. Only when every track is read are both lists sorted
// and the ticks converted in one forward pass, because a tempo change in one track applies to the
// others too. The first malformed item refuses the whole file.
constexpr std::uint32_t default_microseconds_per_quarter = 500000;
constexpr std::uint32_t max_tracks = 64;

struct Tempo {
    std::uint64_t tick;
    std::uint32_t microseconds_per_quarter;
};

// The event's seconds stay 0 until all tracks are read, since a later track may still change the
// tempo before this tick.
struct TimedEvent {
    std::uint64_t tick;
    ChordEvent event;
};

// Reads big-endian numbers, variable-length quantities and bytes from a
// bounded range; every read fails once the range is exhausted.
class Reader {
public:
    Reader(const std::uint8_t* begin, const std::uint8_t* end) : at_(begin), end_(end) {}

    bool at_end() const { return at_ == end_; }
    std::size_t left() const { return static_cast<std::size_t>(end_ - at_); }

    bool byte(std::uint8_t& out)
    {
        if (at_ == end_)
            return false;
        out = *at_++;
        return true;
    }

    bool peek(std::uint8_t& out) const
    {
        if (at_ == end_)
            return false;
        out = *at_;
        return true;
    }

    bool big_endian(int count, std::uint32_t& out)
    {
        out = 0;
        for (int i = 0; i < count; ++i) {
            std::uint8_t b;
            if (!byte(b))
                return false;
            out = (out << 8) | b;
        }
        return true;
    }

    // At most four bytes, as the file format allows.
    bool variable_length(std::uint32_t& out)
    {
        out = 0;
        for (int i = 0; i < 4; ++i) {
            std::uint8_t b;
            if (!byte(b))
                return false;
            // Seven bits per byte, highest first, with the top bit set on all but the last: 0x81
            // 0x48 gives (1 << 7) | 0x48 = 200.
            out = (out << 7) | (b & 0x7f);
            if (!(b & 0x80))
                return true;
        }
        return false;
    }

    bool skip(std::size_t count)
    {
        // Compared with what is left before moving, so at_ never passes end_, even for a huge
        // length taken from the file.
        if (count > left())
            return false;
        at_ += count;
        return true;
    }

    // Five chars are a four-letter literal and its terminating zero, which is not compared. The
    // position moves only on a match.
    bool tag(const char (&name)[5])
    {
        if (left() < 4 || !std::equal(name, name + 4, at_))
            return false;
        at_ += 4;
        return true;
    }

    const std::uint8_t* position() const { return at_; }

private:
    const std::uint8_t* at_;
    const std::uint8_t* end_;
};

// Program change (0xc) and channel pressure (0xd) carry one data byte, the other channel messages
// two. The caller passes only 0x80 to 0xef.
int data_bytes_of(std::uint8_t status)
{
    const int kind = status >> 4;
    return kind == 0xc || kind == 0xd ? 1 : 2;
}

// Succeeds only through an end-of-track event; running out of bytes first is a failure. Ticks
// count from the start of the track, and events and tempi already gathered from earlier tracks are
// kept.
bool read_track(Reader& track, std::vector<TimedEvent>& events, std::vector<Tempo>& tempi,
                std::uint64_t& end_tick)
{
    std::uint64_t tick = 0;
    std::uint8_t running = 0;
    while (true) {
        std::uint32_t delta;
        if (!track.variable_length(delta))
            return false;
        tick += delta;
        std::uint8_t first;
        // Only peeked at: under running status this byte is already the first data byte and must
        // still be there for the read below.
        if (!track.peek(first))
            return false;
        if (first == 0xff) {
            track.byte(first);
            std::uint8_t type;
            std::uint32_t length;
            if (!track.byte(type) || !track.variable_length(length) || length > track.left())
                return false;
            const std::uint8_t* data = track.position();
            track.skip(length);
            if (type == 0x2f) {
                // End of track: nothing may follow it inside the chunk.
                end_tick = tick;
                return length == 0 && track.at_end();
            }
            if (type == 0x51) {
                if (length != 3)
                    return false;
                // Three bytes, big-endian: 0x07 0xa1 0x20 is 500000 microseconds per quarter, the
                // same as the default.
                const std::uint32_t tempo =
                    (std::uint32_t(data[0]) << 16) | (std::uint32_t(data[1]) << 8) | data[2];
                if (tempo == 0)
                    return false;
                tempi.push_back({tick, tempo});
            }
            // Meta and system exclusive events cancel running status, so the next channel message
            // must bring its own status byte.
            running = 0;
            continue;
        }
        if (first == 0xf0 || first == 0xf7) {
            track.byte(first);
            std::uint32_t length;
            if (!track.variable_length(length) || !track.skip(length))
                return false;
            running = 0;
            continue;
        }
        if (first >= 0xf0)
            return false; // system common and real-time messages have no place in a file
        if (first & 0x80) {
            track.byte(first);
            running = first;
        }
        if (!running)
            return false; // data byte without a status to run on
        ChordEvent event;
        event.status = running;
        const int count = data_bytes_of(running);
        if (!track.byte(event.data1) || (event.data1 & 0x80))
            return false;
        // For a one-byte message data2 keeps its initial 0.
        if (count == 2 && (!track.byte(event.data2) || (event.data2 & 0x80)))
            return false;
        events.push_back({tick, event});
    }
}

} // namespace

std::optional<ChordFile> check_chord_file(std::vector<std::uint8_t> bytes)
{
    if (bytes.size() > max_chord_file_bytes)
        return std::nullopt;
    Reader file(bytes.data(), bytes.data() + bytes.size());
    std::uint32_t header_length, format, track_count, division;
    // The order matters: the length is known to be at least 6 before 6 is subtracted from it, so
    // the skip over a longer header cannot wrap around.
    if (!file.tag("MThd") || !file.big_endian(4, header_length) || header_length < 6 ||
        header_length > file.left() || !file.big_endian(2, format) ||
        !file.big_endian(2, track_count) || !file.big_endian(2, division) ||
        !file.skip(header_length - 6))
        return std::nullopt;
    // A set top bit in division means SMPTE time instead of ticks per quarter. Zero must go as
    // well, because seconds_at divides by it.
    if (format > 1 || track_count == 0 || track_count > max_tracks ||
        (format == 0 && track_count != 1) || division == 0 || (division & 0x8000))
        return std::nullopt;

    std::vector<TimedEvent> events;
    std::vector<Tempo> tempi;
    std::uint64_t last_tick = 0;
    for (std::uint32_t t = 0; t < track_count; ++t) {
        std::uint32_t length;
        if (!file.tag("MTrk") || !file.big_endian(4, length) || length > file.left())
            return std::nullopt;
        // Bounded to its own chunk, so a wrong length inside one track cannot run into the next.
        Reader track(file.position(), file.position() + length);
        file.skip(length);
        std::uint64_t end_tick = 0;
        if (!read_track(track, events, tempi, end_tick))
            return std::nullopt;
        last_tick = std::max(last_tick, end_tick);
    }

    // Ticks to seconds through the tempo map of all tracks.
    std::stable_sort(tempi.begin(), tempi.end(),
                     [](const Tempo& a, const Tempo& b) { return a.tick < b.tick; });
    // Stable, so messages on the same tick keep their order within a track, and earlier tracks
    // come first. Likewise, of several tempi on one tick the last one read takes effect.
    std::stable_sort(events.begin(), events.end(),
                     [](const TimedEvent& a, const TimedEvent& b) { return a.tick < b.tick; });
    std::size_t next_tempo = 0;
    std::uint64_t tempo_tick = 0;
    double tempo_seconds = 0;
    std::uint32_t tempo = default_microseconds_per_quarter;
    // Moves through the tempo map and never back, so it must be called with ticks that do not
    // decrease. With division 480 and a change from 500000 to 250000 at tick 960, tick 1440 is 1.0
    // + 0.25 = 1.25 seconds.
    auto seconds_at = [&](std::uint64_t tick) {
        while (next_tempo < tempi.size() && tempi[next_tempo].tick <= tick) {
            tempo_seconds += double(tempi[next_tempo].tick - tempo_tick) * tempo / division / 1e6;
            tempo_tick = tempi[next_tempo].tick;
            tempo = tempi[next_tempo].microseconds_per_quarter;
            ++next_tempo;
        }
        return tempo_seconds + double(tick - tempo_tick) * tempo / division / 1e6;
    };

    ChordFile chord;
    chord.events.reserve(events.size());
    for (auto& timed : events) {
        timed.event.seconds = seconds_at(timed.tick);
        chord.events.push_back(timed.event);
    }
    // No event lies beyond last_tick, as each track's end comes after its events, so this call
    // still moves forward.
    chord.seconds = seconds_at(last_tick);
    if (!(chord.seconds <= max_chord_seconds))
        return std::nullopt;
    // Moved only now that the readers, which point into this buffer, are done with it.
    chord.bytes = std::move(bytes);
    return chord;
}

std::optional<ChordFile> read_chord_file(const std::string& path)
{
    // Non-blocking, so that a pipe or device at the path cannot hold the caller.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return std::nullopt;
    std::vector<std::uint8_t> bytes;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
        static_cast<std::uint64_t>(info.st_size) <= max_chord_file_bytes) {
        // One byte more than allowed, to notice a file that grew since fstat.
        bytes.resize(max_chord_file_bytes + 1);
        // A read error refuses the file as one that is too large.
        bytes.resize(platform::read_up_to(fd, bytes.data(), bytes.size()).value_or(bytes.size()));
    }
    ::close(fd);
    // Empty also stands for a failed fstat, a non-regular file or one already too large; a failed
    // read or a file that grew arrives as one byte over the limit.
    if (bytes.empty() || bytes.size() > max_chord_file_bytes)
        return std::nullopt;
    return check_chord_file(std::move(bytes));
}

} // namespace sound
