# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright (C) 2026 The Созвучник authors
# The capture: a record stream from the sound server (libpulse's asynchronous
# API), its live level, the server's list of sources, and the queue that takes
# the frames to the consumer's thread. No Qt. Built
# position-independent for the module the guitar window loads on demand; never
# linked into the executable or sozvuchnik_core.
find_package(Threads REQUIRED)
pkg_check_modules(SOZ_CAPTURE_PULSE REQUIRED IMPORTED_TARGET libpulse)

add_library(sozvuchnik_capture STATIC
  ${CMAKE_CURRENT_LIST_DIR}/capture_level.cpp
  ${CMAKE_CURRENT_LIST_DIR}/capture_ring.cpp
  ${CMAKE_CURRENT_LIST_DIR}/capture_stream.cpp)
target_include_directories(sozvuchnik_capture PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(sozvuchnik_capture PUBLIC PkgConfig::SOZ_CAPTURE_PULSE Threads::Threads)
set_target_properties(sozvuchnik_capture PROPERTIES
  POSITION_INDEPENDENT_CODE ON
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON
  AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
