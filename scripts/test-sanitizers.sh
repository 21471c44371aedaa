#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright (C) 2026 The Созвучник authors
# The sanitizer stages of the test run, each in a build tree of its own beside
# the main one (BUILD_DIR-asan, -tsan, -fuzz):
#   asan  every test but the e2e and package ones, under ASan, LSan and UBSan
#   tsan  the tests labelled "tsan", under TSan
#   fuzz  the libFuzzer targets (label "fuzz"), a bounded run of each
# The tsan and fuzz stages build only what their tests run: CMake's target
# tests-LABEL (tests/CMakeLists.txt).
# Every sanitizer report goes to a file; the stage fails on any report, also
# one from a child process whose exit code no test looked at. Run as a
# condition, a stage checks each step itself (set -e does not reach inside).
# Usage: scripts/test-sanitizers.sh BUILD_DIR [asan|tsan|fuzz ...]
# SOZ_JOBS (default: all cores) bounds the build and test jobs; SOZ_WERROR
# (default ON) makes compiler warnings errors.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:?usage: $0 BUILD_DIR [asan|tsan|fuzz ...]}"
shift
stages=("$@")
((${#stages[@]})) || stages=(asan tsan fuzz)
jobs="${SOZ_JOBS:-$(nproc)}"
werror="${SOZ_WERROR:-ON}"
supp="$root/scripts/sanitizers"

cxx=g++
command -v clang++ >/dev/null && cxx=clang++

declare -A took
failed=()

# Any report file means the stage failed; print them all.
check_reports() {
  local dir="$1" stage="$2"
  if compgen -G "$dir/*" >/dev/null; then
    echo "== $stage: sanitizer reports:" >&2
    for f in "$dir"/*; do
      echo "-- $f" >&2
      cat "$f" >&2
    done
    return 1
  fi
}

configure() {
  local dir="$1"
  shift
  cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="$1" \
    -DSOZ_BUILD_TESTS=ON -DSOZ_BUILD_BENCH=OFF -DSOZ_WERROR="$werror" "${@:2}" >/dev/null
}

run_stage() {
  local stage="$1" dir="$build-$1"
  local reports="$dir/sanitizer-reports"
  rm -rf "$reports"
  mkdir -p "$reports"
  # Tests may run children as another user; they must be able to report too.
  chmod 1777 "$reports"
  local common="log_path=$reports/report:print_suppressions=0"
  export ASAN_OPTIONS="$common:detect_leaks=1:strict_string_checks=1:check_initialization_order=1:detect_stack_use_after_return=1"
  export LSAN_OPTIONS="$common:suppressions=$supp/lsan.supp"
  export UBSAN_OPTIONS="$common:print_stacktrace=1:halt_on_error=1:suppressions=$supp/ubsan.supp"
  # die_after_fork=0: the capture tests start their servers with QProcess from a
  # process that already has threads.
  export TSAN_OPTIONS="$common:halt_on_error=1:second_deadlock_stack=1:die_after_fork=0:suppressions=$supp/tsan.supp"

  local ok=1
  case "$stage" in
  asan)
    configure "$dir" "$cxx" -DSOZ_SANITIZE="address;undefined" -DSOZ_FUZZ=OFF || return 1
    cmake --build "$dir" -j"$jobs" || return 1
    ctest --test-dir "$dir" -LE 'e2e|package' --output-on-failure -j"$jobs" || ok=0
    ;;
  tsan | fuzz)
    if [[ $stage == fuzz ]]; then
      command -v clang++ >/dev/null || { echo "fuzz: clang++ is needed" >&2; return 1; }
      configure "$dir" clang++ -DSOZ_SANITIZE= -DSOZ_FUZZ=ON || return 1
    else
      # g++: clang 14's runtime fails its own check when Qt starts a process
      # through clone() (the capture tests start their servers so). The
      # thread-safety annotations are checked by the clang build above.
      configure "$dir" g++ -DSOZ_SANITIZE=thread -DSOZ_FUZZ=OFF || return 1
    fi
    cmake --build "$dir" -j"$jobs" --target "tests-$stage" || return 1
    # A stage that finds no test of its label has lost them: it fails.
    ctest --test-dir "$dir" -L "$stage" --no-tests=error --output-on-failure -j"$jobs" || ok=0
    ;;
  *)
    echo "unknown stage $stage" >&2
    return 1
    ;;
  esac
  check_reports "$reports" "$stage" || ok=0
  ((ok))
}

for stage in "${stages[@]}"; do
  echo "== sanitizer stage $stage in $build-$stage"
  start=$SECONDS
  run_stage "$stage" || failed+=("$stage")
  took[$stage]=$((SECONDS - start))
done

for stage in "${stages[@]}"; do
  printf '== %-5s %5s s\n' "$stage" "${took[$stage]:-?}"
done
if ((${#failed[@]})); then
  echo "== sanitizer stages failed: ${failed[*]}" >&2
  exit 1
fi
