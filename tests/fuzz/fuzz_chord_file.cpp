// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

// Any bytes as a chord file: written to disk, opened, played and rendered a
// little by the real sequencer and FluidSynth. Open must agree with the file
// check, and nothing may crash, hang or touch memory it does not own.

#include "sound/chord_file.h"
#include "sound/rendered_sequencer.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

sound::RenderedSequencer& sequencer()
{
    static sound::RenderedSequencer* instance = [] {
        auto* s = new sound::RenderedSequencer();
        if (!s->wait_ready(std::chrono::seconds(60))) {
            std::fprintf(stderr, "no soundfont: set SOZVUCHNIK_SOUNDFONT\n");
            std::abort();
        }
        return s;
    }();
    return *instance;
}

char chord_file_name[] = "/tmp/fuzz_chord_file_XXXXXX";

void remove_chord_file()
{
    std::remove(chord_file_name);
}

const std::string& chord_path()
{
    static const std::string path = [] {
        const int fd = ::mkstemp(chord_file_name);
        if (fd < 0)
            std::abort();
        ::close(fd);
        // libFuzzer ends through exit(): the file goes with the run.
        std::atexit(remove_chord_file);
        return std::string(chord_file_name);
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto& s = sequencer();
    const std::string& path = chord_path();
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        if (size)
            std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    const bool valid = sound::check_chord_file({data, data + size}).has_value();
    s.send("close akk");
    const int opened = s.send("open sequencer!" + path + " alias akk");
    if ((opened == platform::sequencer_ok) != valid)
        std::abort(); // open and the file check disagree
    s.send("play akk");
    std::vector<float> left(512), right(512);
    for (int i = 0; i < 8; ++i)
        s.render(left.data(), right.data(), 512);
    return 0;
}
