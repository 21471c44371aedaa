// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#pragma once

// The plain C entry points of the sound module, which the program loads at run
// time so that the synthesizer's libraries stay off the start-up path.
extern "C" {

typedef struct soz_sound soz_sound;

// Starts the sound engine (soundfont and audio output come up in the
// background). Returns null if the engine cannot be made at all.
typedef soz_sound* (*soz_sound_create_fn)(void);
// One command string; returns a platform::SequencerResult code. Never blocks
// on the audio output.
typedef int (*soz_sound_send_fn)(soz_sound* sound, const char* command);
typedef void (*soz_sound_destroy_fn)(soz_sound* sound);
}

#define SOZ_SOUND_CREATE "soz_sound_create"
#define SOZ_SOUND_SEND "soz_sound_send"
#define SOZ_SOUND_DESTROY "soz_sound_destroy"
