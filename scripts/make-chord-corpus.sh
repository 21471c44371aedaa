#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright (C) 2026 The Созвучник authors
# Writes the chord detector's benchmark corpus (bench/README.md, "Hearing
# chords"): installs the tools it renders with, then generates every file.
# Usage: scripts/make-chord-corpus.sh [OUT_DIR] [--quick] [--split dev|held|both] [--jobs N]
# OUT_DIR defaults to build/chord-corpus; the audio never goes into the sources.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="${1:-$root/build/chord-corpus}"
shift || true
"$root/scripts/install-deps.sh" corpus
exec python3 "$root/scripts/make-chord-corpus.py" "$out" "$@"
