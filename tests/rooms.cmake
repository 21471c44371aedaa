# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright (C) 2026 The Созвучник authors
# The rooms of src/: no file includes a folder that the map draws above it
# (rooms/rooms.txt), and the check itself names faults planted in a copy.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
soz_add_test(rooms_includes LABELS unit
  COMMAND Python3::Interpreter "${CMAKE_CURRENT_SOURCE_DIR}/rooms/check_includes.py"
    --src "${PROJECT_SOURCE_DIR}/src")
soz_add_test(rooms_includes_planted LABELS unit
  COMMAND Python3::Interpreter "${CMAKE_CURRENT_SOURCE_DIR}/rooms/check_includes.py" --planted
    --src "${PROJECT_SOURCE_DIR}/src")
