# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright (C) 2026 The Созвучник authors
# The guitar window over the real main window (verdicts given by the test, a
# real sound server where the capture is judged), and the executable that
# never needs FFTW or the capture before the window is opened.
soz_add_test(test_guitar_window SOURCES test_guitar_window.cpp support/windows_support.h
  LIBS sozvuchnik_guitar_window LABELS "windows;capture" TIMEOUT 120)
soz_add_test(test_guitar_window_pipewire COMMAND test_guitar_window LABELS "windows;capture"
  TIMEOUT 120 ENVIRONMENT SOZ_SOUND_SERVER=pipewire)
set_tests_properties(test_guitar_window test_guitar_window_pipewire PROPERTIES RUN_SERIAL ON)
soz_add_test(sozvuchnik_loads_no_fftw_or_capture
  COMMAND sh -c "ldd \"$0\" > /dev/null && ! ldd \"$0\" | grep -iE 'fftw|libpulse'"
    $<TARGET_FILE:sozvuchnik>
  LABELS windows)

# End to end: the real program with a virtual microphone into which the test
# plays rendered strums, read through AT-SPI (tests/e2e/guitar_window.py), on
# PulseAudio and on PipeWire.
foreach(server pulseaudio pipewire)
  add_test(NAME e2e_guitar_window_${server}
    COMMAND "${SOZ_DEBIAN_PYTHON}" "${_soz_e2e_dir}/guitar_window.py"
      --program "$<TARGET_FILE:sozvuchnik>" --artifacts "${_soz_e2e_artifacts}")
  # The server has no source when the window opens; a microphone comes later.
  add_test(NAME e2e_guitar_window_no_source_${server}
    COMMAND "${SOZ_DEBIAN_PYTHON}" "${_soz_e2e_dir}/guitar_window.py" --no-source
      --program "$<TARGET_FILE:sozvuchnik>" --artifacts "${_soz_e2e_artifacts}")
  set_tests_properties(e2e_guitar_window_${server} e2e_guitar_window_no_source_${server}
    PROPERTIES LABELS e2e TIMEOUT 120 RUN_SERIAL TRUE
    ENVIRONMENT "SOZ_E2E_AUDIO_SERVER=${server}")
endforeach()
