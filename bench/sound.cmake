# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright (C) 2026 The Созвучник authors
# The sound path with the real FluidSynth: latency, calling-thread cost,
# soundfont load, memory and idle cost. Run: bench_sound CHORD_FOLDER
add_executable(bench_sound bench_sound.cpp)
target_link_libraries(bench_sound PRIVATE sozvuchnik_sound_engine Qt6::Core)
target_include_directories(bench_sound PRIVATE ${PROJECT_SOURCE_DIR}/tests)
add_dependencies(bench_sound chord_files)
