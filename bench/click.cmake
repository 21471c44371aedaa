# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright (C) 2026 The Созвучник authors
# From the X click to the chord heard, on the real program under Xvfb with
# openbox, on PulseAudio and PipeWire. Run: bench_click build/stage/bin/sozvuchnik
pkg_check_modules(BENCH_CLICK IMPORTED_TARGET x11 xtst libpulse)
if(BENCH_CLICK_FOUND)
  add_executable(bench_click bench_click.cpp)
  target_link_libraries(bench_click PRIVATE PkgConfig::BENCH_CLICK Qt6::Core)
  target_include_directories(bench_click PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  add_dependencies(bench_click sozvuchnik chord_files)
  if(TARGET sozvuchnik-sound)
    add_dependencies(bench_click sozvuchnik-sound)
  endif()
endif()
