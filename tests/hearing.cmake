# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright (C) 2026 The Созвучник authors
# The chord detector on strums rendered by the real FluidSynth, and the WAV
# reader of the benchmark tool.
soz_add_test(test_chord_detector SOURCES test_chord_detector.cpp
  LIBS sozvuchnik_detector PkgConfig::FLUIDSYNTH LABELS hearing)
