# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright (C) 2026 The Созвучник authors
soz_add_test(test_form1 SOURCES test_form1.cpp support/windows_support.h LABELS windows)
soz_add_test(test_form3 SOURCES test_form3.cpp support/mail_program.h support/windows_support.h LABELS windows)
# The statistics window: this run's figures, the history kept and forgotten,
# the CSV, and a history that cannot be used.
soz_add_test(test_statistics_window SOURCES test_statistics_window.cpp
  LIBS sozvuchnik_statistics_window LABELS windows ENVIRONMENT SOZVUCHNIK_QT_FILE_DIALOG=1)
# The module as the program loads it. Like the program, the test exports its
# own copy of the program's code for the module to use.
soz_add_test(test_statistics_module SOURCES test_statistics_module.cpp LABELS windows)
soz_export_core_to_modules(test_statistics_module)
target_compile_definitions(test_statistics_module PRIVATE
  SOZ_TEST_STATISTICS_MODULE="${SOZ_STAGE_MODULE}/sozvuchnik-statistics.so")
add_dependencies(test_statistics_module sozvuchnik-statistics)
# Qt Charts, Qt SQL and SQLite come in with the statistics module only.
soz_add_test(sozvuchnik_loads_no_charts_or_sqlite
  COMMAND sh -c "ldd \"$0\" > /dev/null && ! ldd \"$0\" | grep -iE 'Qt6Charts|Qt6OpenGLWidgets|Qt6Sql|sqlite'"
    $<TARGET_FILE:sozvuchnik>
  LABELS windows)
