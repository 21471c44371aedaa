#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright (C) 2026 The Созвучник authors
# Builds the Debian package from a finished build tree, installs it with apt,
# runs the installed /usr/bin/sozvuchnik (window seen, chord heard) and removes
# the package again.
# Usage: scripts/test-package.sh BUILD_DIR
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:?usage: test-package.sh BUILD_DIR}" && pwd)"

if [[ $(id -u) -ne 0 ]]; then
  echo "test-package: skipped: installing a package needs root (CI runs as root)"
  exit 0
fi
if dpkg-query -W -f='${Status}' sozvuchnik 2>/dev/null | grep -q "install ok installed"; then
  echo "test-package: skipped: sozvuchnik is installed already and is left alone"
  exit 0
fi

out="$build/package"
rm -rf "$out"
mkdir -p "$out"
(cd "$build" && cpack -G DEB -B "$out" >"$out/cpack.log") || { cat "$out/cpack.log"; exit 1; }
deb="$(find "$out" -maxdepth 1 -name 'sozvuchnik_*.deb' | head -n1)"
[[ -n "$deb" ]] || { echo "test-package: cpack wrote no .deb"; exit 1; }
echo "test-package: built $deb"

depends="$(dpkg-deb -f "$deb" Depends)"
echo "test-package: Depends: $depends"
for needed in fluid-soundfont-gm libfluidsynth3 libqt6widgets6; do
  [[ "$depends" == *"$needed"* ]] || { echo "test-package: Depends lacks $needed"; exit 1; }
done

remove() {
  DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq sozvuchnik >/dev/null || true
  dpkg --purge sozvuchnik >/dev/null 2>&1 || true
}
trap remove EXIT
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb" >/dev/null

module=/usr/lib/sozvuchnik/sozvuchnik-sound.so
for f in /usr/bin/sozvuchnik /usr/share/sozvuchnik/midi/a.mid \
  /usr/share/applications/org.sozvuchnik.Sozvuchnik.desktop \
  /usr/share/metainfo/org.sozvuchnik.Sozvuchnik.metainfo.xml \
  /usr/share/icons/hicolor/32x32/apps/org.sozvuchnik.Sozvuchnik.png \
  /usr/share/icons/hicolor/scalable/apps/org.sozvuchnik.Sozvuchnik.svg \
  /usr/share/doc/sozvuchnik/copyright; do
  [[ -f "$f" ]] || { echo "test-package: the package does not install $f"; exit 1; }
done
if [[ -f "$build/stage/lib/sozvuchnik/sozvuchnik-sound.so" && ! -f "$module" ]]; then
  echo "test-package: the sound module was built but the package lacks $module"
  exit 1
fi

artifacts="$build/package/e2e-artifacts"
for scenario in first_run package_smoke; do
  rc=0
  python3 "$root/tests/e2e/scenarios.py" --program /usr/bin/sozvuchnik \
    --sound-module "$module" --artifacts "$artifacts" "$scenario" || rc=$?
  if [[ $rc -eq 77 && ! -f "$build/stage/lib/sozvuchnik/sozvuchnik-sound.so" ]]; then
    echo "test-package: $scenario: no sound module was built; the window was checked, the sound not"
  elif [[ $rc -ne 0 ]]; then
    echo "test-package: $scenario failed against /usr/bin/sozvuchnik"
    exit 1
  fi
  echo "test-package: $scenario passed against /usr/bin/sozvuchnik"
done
