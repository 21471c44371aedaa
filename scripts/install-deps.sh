#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright (C) 2026 The Созвучник authors
# Installs the Debian 12 packages that building, running and testing Созвучник need.
# Usage: scripts/install-deps.sh [run|test|corpus]   (default: run)
#   corpus: what scripts/make-chord-corpus.sh renders the chord detector's
#   benchmark corpus with (on demand, not in CI)
set -euo pipefail

build_pkgs=(
  cmake g++ make pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libgl-dev libxcb1-dev
  libfluidsynth-dev fluid-soundfont-gm fonts-liberation
  libpulse-dev
  libsqlite3-dev
  libfftw3-dev
  # Qt Charts for the statistics window; its CMake package needs Qt OpenGL's.
  qt6-charts-dev libqt6opengl6-dev
)
test_pkgs=(
  xvfb xauth x11-utils xdotool imagemagick openbox librsvg2-bin libsm-dev
  # The click-to-sound benchmark clicks through the X server's XTest.
  libxtst-dev
  pulseaudio pulseaudio-utils
  pipewire pipewire-pulse wireplumber dbus
  clang libclang-rt-14-dev clang-format
  desktop-file-utils appstream dpkg-dev file
  python3
  at-spi2-core dbus python3-pyatspi gir1.2-atspi-2.0
  # The guitar window's end-to-end test renders its strums with these.
  sox fluidsynth musescore-general-soundfont
)

corpus_pkgs=(
  python3 sox fluidsynth fluid-soundfont-gm musescore-general-soundfont timgm6mb-soundfont
  timidity freepats espeak-ng
)

pkgs=("${build_pkgs[@]}")
case "${1:-run}" in
  test) pkgs+=("${test_pkgs[@]}") ;;
  corpus) pkgs+=("${corpus_pkgs[@]}") ;;
esac

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]} == 0)); then
  exit 0
fi

sudo=()
if [[ $(id -u) -ne 0 ]]; then sudo=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
# Another apt-get (a second checkout being set up) may hold the lock for a while.
apt_opts=(-o DPkg::Lock::Timeout=600)
"${sudo[@]}" apt-get "${apt_opts[@]}" update -qq
"${sudo[@]}" apt-get "${apt_opts[@]}" install -y -qq --no-install-recommends "${missing[@]}"
