# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright (C) 2026 The Созвучник authors
# The chord files, the sequencer with the real FluidSynth and the sound module.
set(_soz_sound_env
  "SOZ_CHORD_FOLDER=\"${SOZ_STAGE_DATA}/midi\""
  "SOZ_SOUND_MODULE=\"${SOZ_STAGE_MODULE}/sozvuchnik-sound.so\"")

soz_add_test(test_sound_chord_files SOURCES test_sound_chord_files.cpp
  LIBS sozvuchnik_sound_engine LABELS sound)
soz_add_test(test_sound_render SOURCES test_sound_render.cpp
  LIBS sozvuchnik_sound_engine LABELS sound TIMEOUT 300)
# The parser and the command queue between the threads.
soz_add_test(test_sound_queue SOURCES test_sound_queue.cpp
  LIBS sozvuchnik_sound_engine LABELS "sound;tsan")
foreach(t test_sound_chord_files test_sound_render test_sound_queue)
  target_compile_definitions(${t} PRIVATE ${_soz_sound_env})
  add_dependencies(${t} chord_files sozvuchnik-sound)
endforeach()

# The real audio path: a sound server of the test's own, recorded at the null
# sink's monitor; PulseAudio, and PipeWire with pipewire-pulse.
soz_add_test(test_sound_pulse SOURCES test_sound_pulse.cpp
  LIBS sozvuchnik_sound_engine LABELS sound TIMEOUT 300)
target_compile_definitions(test_sound_pulse PRIVATE ${_soz_sound_env})
add_dependencies(test_sound_pulse chord_files)
soz_add_test(test_sound_pipewire COMMAND test_sound_pulse LABELS sound TIMEOUT 300
  ENVIRONMENT SOZ_SOUND_SERVER=pipewire)
# They judge dropouts under a load of their own making: alone, not beside other tests.
set_tests_properties(test_sound_pulse test_sound_pipewire PROPERTIES RUN_SERIAL ON)

# Chord switches against a running audio thread: through the real driver, and
# against a render thread of the test's own, which the ThreadSanitizer stage
# runs ("tsan").
soz_add_test(test_sound_switches SOURCES test_sound_switches.cpp
  LIBS sozvuchnik_sound_engine LABELS sound TIMEOUT 600)
soz_add_test(test_sound_switches_tsan COMMAND test_sound_switches LABELS "sound;tsan" TIMEOUT 900
  ENVIRONMENT SOZ_SWITCH_OUTPUT=thread)
target_compile_definitions(test_sound_switches PRIVATE ${_soz_sound_env})
add_dependencies(test_sound_switches chord_files)

# libFuzzer: any bytes as a chord file through the real sequencer and
# FluidSynth, a bounded search from the committed seeds.
if(SOZ_FUZZ)
  # The engine's sources are built into the fuzzer itself, with coverage, so
  # that the engine library (and the module the program loads) stays plain.
  set(_soz_fuzz_sound_sources)
  foreach(unit chord_file command_text command_queue command_sender chord_renderer library_log)
    list(APPEND _soz_fuzz_sound_sources ${PROJECT_SOURCE_DIR}/src/sound/${unit}.cpp)
  endforeach()
  add_executable(fuzz_chord_file fuzz/fuzz_chord_file.cpp ${_soz_fuzz_sound_sources})
  target_include_directories(fuzz_chord_file PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(fuzz_chord_file PRIVATE PkgConfig::FLUIDSYNTH Threads::Threads ${CMAKE_DL_LIBS})
  target_compile_options(fuzz_chord_file PRIVATE -fsanitize=fuzzer)
  target_link_options(fuzz_chord_file PRIVATE -fsanitize=fuzzer)
  set_target_properties(fuzz_chord_file PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
  set(_corpus "${CMAKE_CURRENT_BINARY_DIR}/corpus-chord_file")
  add_test(NAME fuzz_chord_file
    COMMAND sh -c "mkdir -p \"$1\" && exec \"$0\" -max_total_time=60 -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 \"$1\" \"$2\""
      $<TARGET_FILE:fuzz_chord_file> "${_corpus}" "${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/chord_file")
  set_tests_properties(fuzz_chord_file PROPERTIES LABELS fuzz TIMEOUT 180)
endif()

# FluidSynth comes in with the module only: the executable must not need it.
add_test(NAME sozvuchnik_loads_no_fluidsynth
  COMMAND sh -c "ldd \"$0\" > /dev/null && ! ldd \"$0\" | grep -i fluidsynth" $<TARGET_FILE:sozvuchnik>)
set_tests_properties(sozvuchnik_loads_no_fluidsynth PROPERTIES LABELS sound)

# A sound server that never answers holds up neither the caller nor the exit.
soz_add_test(test_sound_hung_server SOURCES test_sound_hung_server.cpp
  LIBS sozvuchnik_sound_engine LABELS sound TIMEOUT 120)
target_compile_definitions(test_sound_hung_server PRIVATE ${_soz_sound_env})
add_dependencies(test_sound_hung_server chord_files)

# The live output against a scripted sound server, on the test's thread, and
# with the worker and an audio thread running ("tsan").
soz_add_test(test_sound_output SOURCES test_sound_output.cpp
  LIBS sozvuchnik_sound_engine LABELS "sound;tsan" TIMEOUT 300)
target_compile_definitions(test_sound_output PRIVATE ${_soz_sound_env})
add_dependencies(test_sound_output chord_files)
