# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright (C) 2026 The Созвучник authors
# The statistics' store on real files and a real SQLite: the summary, the
# history database and its writer, the CSV export, and their faults (a child
# process of the store's own code that tests kill, run twice at once or start
# as another user).
add_executable(history_child history_child.cpp)
target_link_libraries(history_child PRIVATE sozvuchnik_history)

soz_add_test(test_history_summary SOURCES test_history_summary.cpp LIBS sozvuchnik_history
  LABELS statistics)
# With the writer's thread: the ThreadSanitizer stage runs it too ("tsan").
soz_add_test(test_history_database SOURCES test_history_database.cpp LIBS sozvuchnik_history
  LABELS "statistics;tsan")
soz_add_test(test_history_csv SOURCES test_history_csv.cpp LIBS sozvuchnik_history
  LABELS "statistics;reliability")
soz_add_test(test_history_faults SOURCES test_history_faults.cpp LIBS sozvuchnik_history
  LABELS "statistics;reliability")
soz_add_test(test_history_kill SOURCES test_history_kill.cpp LIBS sozvuchnik_history
  LABELS "statistics;reliability" TIMEOUT 300)
foreach(t test_history_csv test_history_faults test_history_kill)
  add_dependencies(${t} history_child)
  target_compile_definitions(${t} PRIVATE SOZ_HISTORY_CHILD="$<TARGET_FILE:history_child>")
endforeach()
