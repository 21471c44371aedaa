# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright (C) 2026 The Созвучник authors
# What listening costs: capture_cost [--seconds N] [--runs R] [pulseaudio|pipewire ...]
if(NOT TARGET sozvuchnik_capture) # until src/hearing/ builds it
  include(${PROJECT_SOURCE_DIR}/src/hearing/capture.cmake)
endif()
add_executable(capture_cost capture_cost.cpp)
target_link_libraries(capture_cost PRIVATE sozvuchnik_capture Qt6::Core)
target_include_directories(capture_cost PRIVATE ${PROJECT_SOURCE_DIR}/tests)
