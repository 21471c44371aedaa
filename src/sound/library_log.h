// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#pragma once

namespace sound {

// FluidSynth and alsa-lib write to stderr by default (alsa-lib on every failed
// open of an output, that is on every chord on a machine without sound); the
// program keeps no log, so their messages go nowhere unless
// SOZVUCHNIK_SOUND_LOG asks for them on stderr. Once per process; any thread.
void route_library_logs();

// Whether SOZVUCHNIK_SOUND_LOG asks for the sound's messages.
bool sound_log_wanted();

// One message of our own about the output, on stderr when asked for.
void sound_log(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace sound
