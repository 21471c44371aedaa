# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright (C) 2026 The Созвучник authors
# End-to-end tests: the real executable on an X server and a PulseAudio server
# of their own (tests/e2e/harness.py), and the installed tree's metadata.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

add_executable(e2e_play_chord e2e/play_chord.cpp)
target_link_libraries(e2e_play_chord PRIVATE PkgConfig::FLUIDSYNTH)

set(_soz_e2e_dir "${CMAKE_CURRENT_SOURCE_DIR}/e2e")
set(_soz_e2e_artifacts "${CMAKE_CURRENT_BINARY_DIR}/e2e-artifacts")

# Each scenario is one test; 77 means it passed all but the audio checks,
# which need the sound module.
function(soz_add_e2e scenario timeout)
  add_test(NAME e2e_${scenario}
    COMMAND Python3::Interpreter "${_soz_e2e_dir}/scenarios.py"
      --program "$<TARGET_FILE:sozvuchnik>"
      --sound-module "${SOZ_STAGE_MODULE}/sozvuchnik-sound.so"
      --helper "$<TARGET_FILE:e2e_play_chord>"
      --artifacts "${_soz_e2e_artifacts}"
      ${scenario})
  set_tests_properties(e2e_${scenario} PROPERTIES
    LABELS e2e TIMEOUT ${timeout} SKIP_RETURN_CODE 77
    # Timing is judged to 100 ms: keep the machine's other tests off the cores.
    RUN_SERIAL TRUE)
endfunction()

soz_add_e2e(harness_selfcheck 60)
soz_add_e2e(first_run 60)
soz_add_e2e(short_test 90)
soz_add_e2e(listen_twice 60)
soz_add_e2e(idle_is_silent 60)
soz_add_e2e(no_audio_server 90)
soz_add_e2e(hung_audio_server 90)
soz_add_e2e(settings_window 120)
soz_add_e2e(about_window 60)

# The sound scenarios again with PipeWire and pipewire-pulse serving the sound.
foreach(scenario harness_selfcheck short_test listen_twice idle_is_silent)
  add_test(NAME e2e_${scenario}_pipewire
    COMMAND Python3::Interpreter "${_soz_e2e_dir}/scenarios.py"
      --program "$<TARGET_FILE:sozvuchnik>"
      --sound-module "${SOZ_STAGE_MODULE}/sozvuchnik-sound.so"
      --helper "$<TARGET_FILE:e2e_play_chord>"
      --artifacts "${_soz_e2e_artifacts}/pipewire"
      ${scenario})
  set_tests_properties(e2e_${scenario}_pipewire PROPERTIES
    LABELS e2e TIMEOUT 120 SKIP_RETURN_CODE 77 RUN_SERIAL TRUE
    ENVIRONMENT "SOZ_E2E_AUDIO_SERVER=pipewire")
endforeach()

# A whole test taken through the accessibility layer only, as a screen reader
# takes it: its own session bus and AT-SPI bus. Debian's pyatspi is built for
# Debian's own interpreter, which may not be the first python3 on the PATH.
find_program(SOZ_DEBIAN_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT SOZ_DEBIAN_PYTHON)
  set(SOZ_DEBIAN_PYTHON "${Python3_EXECUTABLE}")
endif()
add_test(NAME e2e_screen_reader
  COMMAND "${SOZ_DEBIAN_PYTHON}" "${_soz_e2e_dir}/screen_reader.py"
    --program "$<TARGET_FILE:sozvuchnik>" --artifacts "${_soz_e2e_artifacts}")
set_tests_properties(e2e_screen_reader PROPERTIES LABELS e2e TIMEOUT 120)

# The install tree: files in place and valid, and the installed program runs
# with its chord files and sound module found from its own folder.
add_test(NAME e2e_install
  COMMAND Python3::Interpreter "${_soz_e2e_dir}/install_check.py"
    --build "${CMAKE_BINARY_DIR}" --artifacts "${_soz_e2e_artifacts}")
set_tests_properties(e2e_install PROPERTIES
  LABELS e2e TIMEOUT 120 SKIP_RETURN_CODE 77 RUN_SERIAL TRUE)

add_test(NAME e2e_desktop_entry_valid
  COMMAND desktop-file-validate "${PROJECT_SOURCE_DIR}/packaging/org.sozvuchnik.Sozvuchnik.desktop")
add_test(NAME e2e_metainfo_valid
  COMMAND appstreamcli validate --no-net
    "${CMAKE_BINARY_DIR}/packaging/org.sozvuchnik.Sozvuchnik.metainfo.xml")
set_tests_properties(e2e_desktop_entry_valid e2e_metainfo_valid PROPERTIES LABELS e2e TIMEOUT 30)

# The keyboard and the window manager: Enter on buttons, the focus after a
# message box, the greyed main window while a secondary window is open.
soz_add_e2e(enter_on_buttons 60)
soz_add_e2e(message_box_gives_back_the_keyboard 90)
soz_add_e2e(click_on_greyed_main_window 120)
soz_add_e2e(close_box_of_greyed_main_window 120)
soz_add_e2e(terminated_with_settings_open 60)
soz_add_e2e(settings_window_unnamed 60)
soz_add_e2e(key_failure_box_over_settings 90)

# A small X session manager, so that a test can end the desktop session.
pkg_check_modules(SESSION_MANAGEMENT REQUIRED IMPORTED_TARGET sm ice)
add_executable(e2e_session_manager e2e/session_manager.cpp)
target_link_libraries(e2e_session_manager PRIVATE PkgConfig::SESSION_MANAGEMENT)
soz_add_e2e(session_end_with_settings_open 60)

# The statistics window over two runs, read through AT-SPI and the screen;
# the history kept across them and the CSV read back.
add_test(NAME e2e_statistics_window
  COMMAND "${SOZ_DEBIAN_PYTHON}" "${_soz_e2e_dir}/statistics_window.py"
    --program "$<TARGET_FILE:sozvuchnik>" --artifacts "${_soz_e2e_artifacts}")
set_tests_properties(e2e_statistics_window PROPERTIES LABELS e2e TIMEOUT 180 RUN_SERIAL TRUE)
add_test(NAME e2e_statistics_window_pipewire
  COMMAND "${SOZ_DEBIAN_PYTHON}" "${_soz_e2e_dir}/statistics_window.py"
    --program "$<TARGET_FILE:sozvuchnik>" --artifacts "${_soz_e2e_artifacts}/pipewire")
set_tests_properties(e2e_statistics_window_pipewire PROPERTIES LABELS e2e TIMEOUT 180 RUN_SERIAL TRUE
  ENVIRONMENT "SOZ_E2E_AUDIO_SERVER=pipewire")
