# The chord files, the sequencer with the real FluidSynth and the sound module.
set(_soz_sound_env
  "SOZ_CHORD_FOLDER=\"${SOZ_STAGE_DATA}/midi\""
  "SOZ_SOUND_MODULE=\"${SOZ_STAGE_MODULE}/sozvuchnik-sound.so\"")

soz_add_test(test_sound_chord_files SOURCES test_sound_chord_files.cpp
  LIBS sozvuchnik_sound_engine LABELS sound)
soz_add_test(test_sound_render SOURCES test_sound_render.cpp
  LIBS sozvuchnik_sound_engine LABELS sound TIMEOUT 300)
foreach(t test_sound_chord_files test_sound_render)
  target_compile_definitions(${t} PRIVATE ${_soz_sound_env})
  add_dependencies(${t} chord_files sozvuchnik-sound)
endforeach()

# The real audio path: a PulseAudio server of the test's own, recorded at the
# null sink's monitor.
soz_add_test(test_sound_pulse SOURCES test_sound_pulse.cpp
  LIBS sozvuchnik_sound_engine LABELS sound TIMEOUT 300)
target_compile_definitions(test_sound_pulse PRIVATE ${_soz_sound_env})
add_dependencies(test_sound_pulse chord_files)
