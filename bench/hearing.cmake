# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright (C) 2026 The Созвучник authors
# The chord detector on WAV files (bench/README.md, "Hearing chords").
add_executable(hear_chords hear_chords.cpp)
target_link_libraries(hear_chords PRIVATE sozvuchnik_detector)
set_target_properties(hear_chords PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
