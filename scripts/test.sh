#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright (C) 2026 The Созвучник authors
# Installs what is missing, checks the C++ files' format, builds Созвучник
# with its tests, warnings as errors, and runs every test.
# SOZ_BUILD_DIR (default: build), SOZ_JOBS (default: all cores) and SOZ_WERROR
# (default ON) reach the stages below too.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${SOZ_BUILD_DIR:-$root/build}"
export SOZ_JOBS="${SOZ_JOBS:-$(nproc)}"
export SOZ_WERROR="${SOZ_WERROR:-ON}"
jobs="$SOZ_JOBS"

"$root/scripts/install-deps.sh" test
bash "$root/scripts/check-format.sh"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSOZ_BUILD_TESTS=ON \
  -DSOZ_WERROR="$SOZ_WERROR"
cmake --build "$build" -j"$jobs"
ctest --test-dir "$build" --output-on-failure -j"$jobs"

# Further stages, each a script of its own that builds into its own tree: the
# Debian package installed and run, then the sanitizer builds and the fuzz
# runs. Every stage runs even when one before it failed.
failed=()
for stage in package sanitizers; do
  bash "$root/scripts/test-$stage.sh" "$build" || failed+=("$stage")
done
if ((${#failed[@]})); then
  echo "== failed stages: ${failed[*]}" >&2
  exit 1
fi
