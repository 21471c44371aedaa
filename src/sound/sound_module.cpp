// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

// The sound module's C entry points: the program loads this library at run
// time and talks to the sequencer only through them.

#include "platform/sound_module_abi.h"
#include "sound/synth_sequencer.h"

#include <new>

struct soz_sound {
    sound::SynthSequencer sequencer{sound::EngineOptions{}};
};

#define SOZ_EXPORT extern "C" __attribute__((visibility("default")))

SOZ_EXPORT soz_sound* soz_sound_create(void)
{
    try {
        return new soz_sound();
    } catch (...) {
        return nullptr;
    }
}

SOZ_EXPORT int soz_sound_send(soz_sound* sound, const char* command)
{
    if (!sound || !command)
        return platform::sequencer_bad_command;
    try {
        return sound->sequencer.send(command);
    } catch (...) {
        return platform::sequencer_no_device;
    }
}

SOZ_EXPORT void soz_sound_destroy(soz_sound* sound)
{
    delete sound;
}
