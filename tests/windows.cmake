# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright (C) 2026 The Созвучник authors
soz_add_test(test_form1 SOURCES test_form1.cpp support/windows_support.h LABELS windows)
soz_add_test(test_form3 SOURCES test_form3.cpp support/mail_program.h support/windows_support.h LABELS windows)
# The statistics window: this run's figures, the history kept and forgotten,
# the CSV, and a history that cannot be used.
soz_add_test(test_statistics_window SOURCES test_statistics_window.cpp
  LIBS sozvuchnik_statistics_window LABELS windows ENVIRONMENT SOZVUCHNIK_QT_FILE_DIALOG=1)
