#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright (C) 2026 The Созвучник authors
# Fails, naming them, when clang-format would change any of the tree's C++
# files (the committed .clang-format). To mend: clang-format -i FILE...
# Usage: scripts/check-format.sh
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

command -v clang-format >/dev/null || {
  echo "check-format: clang-format is needed (scripts/install-deps.sh test)" >&2
  exit 1
}
# The files under version control, so that generated and untracked ones (a
# build tree inside the checkout) are left out.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -d '' files < <(git ls-files -z -- '*.cpp' '*.h')
else
  mapfile -d '' files < <(find src tests midi bench -name '*.cpp' -print0 -o -name '*.h' -print0)
fi

# Each file with the first place clang-format would change (or its error).
drifted=()
where=()
for f in "${files[@]}"; do
  if ! said="$(clang-format --dry-run --Werror "$f" 2>&1)"; then
    drifted+=("$f")
    where+=("${said%%$'\n'*}")
  fi
done
if ((${#drifted[@]})); then
  echo "check-format: ${#drifted[@]} of ${#files[@]} files differ from .clang-format ($(clang-format --version)):" >&2
  printf '  %s\n' "${where[@]}" >&2
  echo "check-format: mend with: clang-format -i ${drifted[*]}" >&2
  exit 1
fi
echo "check-format: ${#files[@]} files match .clang-format"
