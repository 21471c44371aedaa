// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

// hear_chords [--after SECONDS] [--detail] [--cpu] FILE.wav...
//
// Runs the chord detector over each file as a stream, in 10 ms pieces as a
// capture stream would bring them, and prints one line per file:
// PATH<TAB>ANSWER, the answer being one of the ten chord names, "none",
// "unsure", or "error" (the reason on stderr). A file in which no strum is
// heard is "none". --after answers at exactly that many seconds after the
// onset instead of trying at 0.2 and 0.3 s and answering at 0.4 s; --detail adds the
// onset, confidence, tuning and profile; --cpu reports on stderr the
// detector's own CPU time against the audio's duration.

#include "hearing/chord_detector.h"
#include "hearing/wav_reader.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <string>

namespace {

double thread_seconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

} // namespace

int main(int argc, char** argv)
{
    hearing::DetectorOptions options;
    bool detail = false;
    bool cpu = false;
    int first_file = 1;
    for (; first_file < argc; ++first_file) {
        const std::string arg = argv[first_file];
        if (arg == "--after" && first_file + 1 < argc) {
            char* end = nullptr;
            const double after = std::strtod(argv[++first_file], &end);
            if (*end != '\0' || !(after >= 0.05 && after <= 2.0)) {
                std::fprintf(stderr, "hear_chords: --after takes 0.05..2 seconds\n");
                return 2;
            }
            options.attempts = {after};
        } else if (arg == "--detail") {
            detail = true;
        } else if (arg == "--cpu") {
            cpu = true;
        } else if (arg == "--") {
            ++first_file;
            break;
        } else {
            break;
        }
    }
    if (first_file >= argc) {
        std::fprintf(stderr,
                     "usage: hear_chords [--after SECONDS] [--detail] [--cpu] FILE.wav...\n");
        return 2;
    }

    std::map<int, std::unique_ptr<hearing::ChordDetector>> detectors;
    double busy = 0, audio_seconds = 0, worst = 0;
    for (int i = first_file; i < argc; ++i) {
        const char* path = argv[i];
        auto read = hearing::read_wav(path);
        if (auto* failed = std::get_if<hearing::WavError>(&read)) {
            std::fprintf(stderr, "%s: %s\n", path, failed->reason.c_str());
            std::printf("%s\terror\n", path);
            continue;
        }
        auto& audio = std::get<hearing::WavAudio>(read);
        auto& detector = detectors[audio.sample_rate];
        if (!detector)
            detector = std::make_unique<hearing::ChordDetector>(audio.sample_rate, options);
        else
            detector->reset();
        // The stream goes on after the file ends, as a microphone's would.
        audio.mono.resize(audio.mono.size() + std::size_t(audio.sample_rate) / 2, 0.0f);
        const std::size_t piece = std::size_t(audio.sample_rate) / 100;
        std::optional<hearing::Verdict> verdict;
        const double started = thread_seconds();
        for (std::size_t at = 0; at < audio.mono.size() && !verdict; at += piece) {
            const std::size_t count = std::min(piece, audio.mono.size() - at);
            detector->push(std::span<const float>(audio.mono.data() + at, count));
            verdict = detector->next_verdict();
        }
        const double spent = thread_seconds() - started;
        const double seconds = double(audio.mono.size()) / audio.sample_rate;
        busy += spent;
        audio_seconds += seconds;
        worst = std::max(worst, spent / seconds);

        const std::string_view answer = verdict ? hearing::answer_name(*verdict) : "none";
        std::printf("%s\t%.*s", path, int(answer.size()), answer.data());
        if (detail && verdict) {
            std::printf(
                "\tonset=%.3f listened=%.2f conf=%.2f tuning=%+.2f tonal=%.2f peaks=%d flat=%.4f",
                verdict->onset, verdict->listened, verdict->confidence, verdict->profile.tuning,
                verdict->profile.tonal, verdict->profile.peaks, verdict->profile.flat);
            const auto m = hearing::match(verdict->profile);
            std::printf(" chord=%s:%.3f second=%.3f other=%s:%.3f |",
                        std::string(hearing::chord_name(m.chord)).c_str(), m.chord_score,
                        m.second_chord_score,
                        m.other >= 0 ? hearing::chord_templates()[std::size_t(m.other)].name.c_str()
                                     : "-",
                        m.other_score);
            for (float value : verdict->profile.classes)
                std::printf(" %.2f", value);
        } else if (detail) {
            std::printf("\tno strum heard");
        }
        std::printf("\n");
    }
    if (cpu && audio_seconds > 0)
        std::fprintf(stderr,
                     "cpu: %.4f s for %.1f s of audio: %.3f %% of one core; worst file %.3f %%\n",
                     busy, audio_seconds, 100 * busy / audio_seconds, 100 * worst);
    return 0;
}
