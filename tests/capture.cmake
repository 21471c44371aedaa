# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright (C) 2026 The Созвучник authors
# The capture: the level meter on its own, and the record stream against a
# sound server of the test's own with a null sink's monitor as its microphone;
# PulseAudio, and PipeWire with pipewire-pulse.
if(NOT TARGET sozvuchnik_capture) # until src/hearing/ builds it
  include(${PROJECT_SOURCE_DIR}/src/hearing/capture.cmake)
endif()

soz_add_test(test_capture_level SOURCES test_capture_level.cpp
  LIBS sozvuchnik_capture LABELS capture)
# The queue to the consumer's thread, also under ThreadSanitizer.
soz_add_test(test_capture_ring SOURCES test_capture_ring.cpp
  LIBS sozvuchnik_capture LABELS "capture;tsan")
# Under ThreadSanitizer too: libpulse's thread hands frames and states to the
# owner's. (The guitar window's test is not: Debian's Qt is not instrumented,
# so the sanitizer cannot see the locks of Qt's event queue and reports them.)
soz_add_test(test_capture_stream SOURCES test_capture_stream.cpp
  LIBS sozvuchnik_capture LABELS "capture;tsan" TIMEOUT 180)
soz_add_test(test_capture_stream_pipewire COMMAND test_capture_stream LABELS "capture;tsan" TIMEOUT 180
  ENVIRONMENT SOZ_SOUND_SERVER=pipewire)
# They judge gaps and waits: alone, not beside other tests.
set_tests_properties(test_capture_stream test_capture_stream_pipewire PROPERTIES RUN_SERIAL ON)

# The capture comes in with the guitar window's module only: the executable
# must not need libpulse.
add_test(NAME sozvuchnik_loads_no_libpulse
  COMMAND sh -c "ldd \"$0\" > /dev/null && ! ldd \"$0\" | grep -i libpulse" $<TARGET_FILE:sozvuchnik>)
set_tests_properties(sozvuchnik_loads_no_libpulse PROPERTIES LABELS capture)
