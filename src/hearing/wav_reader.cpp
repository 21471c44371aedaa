// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#include "hearing/wav_reader.h"

#include "hearing/chord_detector.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

namespace hearing {

namespace {

std::uint32_t le32(const std::uint8_t* p)
{
    // Each byte is widened before its shift: as a plain int, a top byte of 0x80 or more would not
    // fit after moving up 24 bits.
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

std::uint16_t le16(const std::uint8_t* p)
{
    return std::uint16_t(p[0] | p[1] << 8);
}

bool tag(const std::uint8_t* p, const char* name)
{
    // Compares four bytes and no terminator, so the caller must have checked that four bytes can
    // be read at p.
    return std::equal(p, p + 4, name);
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(std::uint8_t(v >> (8 * i)));
}

void put16(std::vector<std::uint8_t>& out, std::uint16_t v)
{
    out.push_back(std::uint8_t(v));
    out.push_back(std::uint8_t(v >> 8));
}

WavError error(std::string reason)
{
    return WavError{std::move(reason)};
}

} // namespace

std::variant<WavAudio, WavError> parse_wav(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() > largest_wav_bytes)
        return error("too large for a strum recording");
    // The RIFF size in bytes 4 to 7 is not looked at; the chunk walk is bounded by the real length
    // instead.
    if (bytes.size() < 12 || !tag(bytes.data(), "RIFF") || !tag(bytes.data() + 8, "WAVE"))
        return error("not a RIFF WAVE file");

    bool have_format = false;
    WavAudio audio;
    std::size_t at = 12;
    while (at < bytes.size()) {
        // The loop condition keeps at below the length, so this subtraction cannot wrap.
        if (bytes.size() - at < 8)
            return error("truncated chunk header");
        const std::uint8_t* header = bytes.data() + at;
        const std::size_t size = le32(header + 4);
        const std::size_t body = at + 8;
        // Compared with what is left rather than by adding size to body, a sum that could wrap
        // where size_t has 32 bits.
        if (size > bytes.size() - body)
            return error(tag(header, "data") ? "truncated data chunk" : "truncated chunk");
        if (tag(header, "fmt ")) {
            if (size < 16)
                return error("format chunk too short");
            const std::uint8_t* f = bytes.data() + body;
            const std::uint16_t format = le16(f);
            const int channels = le16(f + 2);
            const std::uint32_t rate = le32(f + 4);
            const int bits = le16(f + 14);
            const int block_align = le16(f + 12);
            // WAVE_FORMAT_EXTENSIBLE carries the same PCM in a longer chunk.
            const bool pcm = format == 1 || (format == 0xfffe && size >= 40 && le16(f + 24) == 1);
            if (!pcm)
                return error("not PCM");
            if (bits != 16)
                return error("not 16-bit samples");
            if (channels < 1 || channels > 2)
                return error(channels == 0 ? "no channels" : "more than two channels");
            // Compared unsigned, so a rate too big for int is refused before the conversion below.
            if (rate < std::uint32_t(lowest_rate) || rate > std::uint32_t(highest_rate))
                return error("sample rate outside 16000..96000 Hz");
            if (block_align != channels * 2)
                return error("inconsistent block size");
            audio.sample_rate = int(rate);
            audio.channels = channels;
            have_format = true;
        } else if (tag(header, "data")) {
            // Until a format chunk is accepted channels is 0, and the division below would be by
            // zero.
            if (!have_format)
                return error("data before the format chunk");
            // Rounds down: 10 bytes of stereo give 2 frames, and the last 2 bytes are ignored.
            const std::size_t frames = size / std::size_t(audio.channels * 2);
            if (frames == 0)
                return error("no samples");
            audio.mono.reserve(frames);
            const std::uint8_t* d = bytes.data() + body;
            for (std::size_t frame = 0; frame < frames; ++frame) {
                float sum = 0;
                for (int c = 0; c < audio.channels; ++c) {
                    // The int16_t cast brings back the sign: bytes ff ff become -1, not 65535.
                    // Dividing by 32768 maps -32768 to exactly -1.
                    sum += float(std::int16_t(le16(d))) / 32768.0f;
                    d += 2;
                }
                audio.mono.push_back(sum / float(audio.channels));
            }
            return audio;
        }
        // Chunks are padded to an even length.
        at = body + size + (size & 1);
    }
    return error(have_format ? "no data chunk" : "no format chunk");
}

std::variant<WavAudio, WavError> read_wav(const std::string& path)
{
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                         std::fclose);
    if (!file)
        return error("cannot open");
    std::vector<std::uint8_t> bytes;
    std::uint8_t buffer[65536];
    while (true) {
        const std::size_t got = std::fread(buffer, 1, sizeof buffer, file.get());
        bytes.insert(bytes.end(), buffer, buffer + got);
        // Checked after each block, so an oversized or endless source is dropped at most one
        // buffer past the limit.
        if (bytes.size() > largest_wav_bytes)
            return error("too large for a strum recording");
        // A short read means either the end or a failure, and only ferror tells them apart.
        if (got < sizeof buffer) {
            if (std::ferror(file.get()))
                return error("read error");
            break;
        }
    }
    return parse_wav(bytes);
}

std::vector<std::uint8_t> wav_bytes(std::span<const float> samples, int sample_rate, int channels)
{
    std::vector<std::uint8_t> out{'R', 'I', 'F', 'F'};
    const auto data_size = std::uint32_t(samples.size() * 2);
    // 36 is "WAVE" (4), the format chunk (8 + 16) and the data header (8): 100 samples give 200
    // data bytes and 236 here.
    put32(out, 36 + data_size);
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put32(out, 16);
    put16(out, 1);
    put16(out, std::uint16_t(channels));
    put32(out, std::uint32_t(sample_rate));
    put32(out, std::uint32_t(sample_rate * channels * 2));
    put16(out, std::uint16_t(channels * 2));
    put16(out, 16);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    put32(out, data_size);
    // Clamping first keeps the rounded value within 16 bits: 1.5 is stored as 32767, which
    // parse_wav reads back as just under 1.
    for (float s : samples)
        put16(out, std::uint16_t(std::int16_t(std::lround(std::clamp(s, -1.0f, 1.0f) * 32767))));
    return out;
}

} // namespace hearing
