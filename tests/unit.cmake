# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright (C) 2026 The Созвучник authors
soz_add_test(test_catalogue SOURCES test_catalogue.cpp LABELS unit)
soz_add_test(test_chord_player SOURCES test_chord_player.cpp LABELS unit)
soz_add_test(test_answer_log SOURCES test_answer_log.cpp support/windows_support.h LABELS unit windows)
