# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright (C) 2026 The Созвучник authors
# The floor window, the start-up timer (an X client) and the in-process
# sustained-use benchmark; bench/run.sh runs them and prints one table.
add_executable(floor_window floor_window.cpp)
target_link_libraries(floor_window PRIVATE Qt6::Widgets)

if(TARGET PkgConfig::XCB)
  add_executable(bench_startup bench_startup.cpp)
  target_link_libraries(bench_startup PRIVATE PkgConfig::XCB)
endif()

add_executable(bench_rounds bench_rounds.cpp)
target_link_libraries(bench_rounds PRIVATE sozvuchnik_core)
