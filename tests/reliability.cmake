# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright (C) 2026 The Созвучник authors
# The settings code run in a child process that tests kill or start as
# another user.
add_executable(settings_child settings_child.cpp)
target_link_libraries(settings_child PRIVATE sozvuchnik_core)

soz_add_test(test_settings_kill SOURCES test_settings_kill.cpp LABELS "settings;reliability" TIMEOUT 600)
soz_add_test(test_faults_settings SOURCES test_faults_settings.cpp LABELS "settings;reliability")
soz_add_test(test_faults_form4 SOURCES test_faults_form4.cpp LABELS "settings;reliability")
foreach(t test_settings_kill test_faults_settings)
  add_dependencies(${t} settings_child)
  target_compile_definitions(${t} PRIVATE SOZ_SETTINGS_CHILD="$<TARGET_FILE:settings_child>")
endforeach()

# libFuzzer targets, built only with SOZ_FUZZ (clang). Each CTest run is a
# bounded search from the committed seeds; new inputs go to a corpus folder in
# the build tree, never into the sources.
if(SOZ_FUZZ)
  add_executable(fuzz_setting_value fuzz/fuzz_setting_value.cpp)
  target_link_libraries(fuzz_setting_value PRIVATE sozvuchnik_core)
  target_link_options(fuzz_setting_value PRIVATE -fsanitize=fuzzer)
  set(_corpus "${CMAKE_CURRENT_BINARY_DIR}/corpus-setting_value")
  soz_add_test(fuzz_setting_value LABELS fuzz TIMEOUT 180
    COMMAND sh -c "mkdir -p \"$1\" && exec \"$0\" -max_total_time=60 -timeout=10 -print_final_stats=1 \"$1\" \"$2\""
      $<TARGET_FILE:fuzz_setting_value> "${_corpus}" "${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/setting_value")
endif()
