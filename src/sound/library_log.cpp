// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#include "sound/library_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fluidsynth.h>
#include <mutex>

namespace sound {

namespace {

void drop_log(int, const char*, void*) {}

void print_log(int level, const char* message, void*)
{
    std::fprintf(stderr, "sozvuchnik sound [%d]: %s\n", level, message);
}

// alsa-lib's error handler takes printf-style arguments.
extern "C" void drop_alsa_error(const char*, int, const char*, int, const char*, ...) {}

} // namespace

bool sound_log_wanted()
{
    const char* wanted = std::getenv("SOZVUCHNIK_SOUND_LOG");
    return wanted && *wanted;
}

void sound_log(const char* format, ...)
{
    static const bool wanted = sound_log_wanted();
    if (!wanted)
        return;
    char line[256];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    std::fprintf(stderr, "sozvuchnik sound: %s\n", line);
}

void route_library_logs()
{
    static std::once_flag once;
    std::call_once(once, [] {
        const bool show = sound_log_wanted();
        const fluid_log_function_t sink = show ? print_log : drop_log;
        for (int level : {FLUID_PANIC, FLUID_ERR, FLUID_WARN, FLUID_INFO, FLUID_DBG})
            fluid_set_log_function(level, sink, nullptr);
        // alsa-lib comes in with FluidSynth; it is looked up rather than
        // linked, so that a FluidSynth without ALSA needs nothing more.
        using set_handler = int (*)(void (*)(const char*, int, const char*, int, const char*, ...));
        if (auto* set =
                reinterpret_cast<set_handler>(::dlsym(RTLD_DEFAULT, "snd_lib_error_set_handler"));
            set && !show)
            set(drop_alsa_error);
    });
}

} // namespace sound
