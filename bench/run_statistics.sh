#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright (C) 2026 The Созвучник authors
# What the statistics cost while their window is never opened, against a
# build of the program without them, and what opening the window costs over a
# long history. Starts its own Xvfb and PulseAudio server (as bench/run.sh)
# and prints one table:
#   start-up     process start -> main window painted, interleaved runs of
#                this build and the other, medians and maxima
#   memory       peak RSS 3 s after start-up, median and max of the runs
#   idle CPU     the program over 10 s after start-up, nothing played
#   loaded       whether Qt Charts, Qt SQL or SQLite are mapped 3 s after
#                start-up (they must not be until the window opens)
#   window       bench_statistics_window over 100,000 stored answers, in
#                WINDOW_RUNS processes: the first opening (the module comes
#                in), later openings, and switching to all time
# Usage: bench/run_statistics.sh BUILD_DIR OTHER_BUILD_DIR
#        (STARTUP_RUNS=21, WINDOW_RUNS=5; both builds have stage/bin/sozvuchnik)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:?usage: $0 BUILD_DIR OTHER_BUILD_DIR}"
other="${2:?usage: $0 BUILD_DIR OTHER_BUILD_DIR}"
runs="${STARTUP_RUNS:-21}"
window_runs="${WINDOW_RUNS:-5}"
idle_seconds=10

cmake --build "$build" -j"${JOBS:-4}" --target sozvuchnik sozvuchnik-sound sozvuchnik-statistics \
  bench_startup bench_statistics_window chord_files >/dev/null
startup="$build/bench/bench_startup"
new_program="$build/stage/bin/sozvuchnik"
old_program="$other/stage/bin/sozvuchnik"
[[ -x $old_program ]] || { echo "no program at $old_program" >&2; exit 2; }

# shellcheck source=bench/desktop.sh
source "$root/bench/desktop.sh"

# Interleaved: each pair in alternating order, so neither side always runs warm.
for which in new old; do : >"$work/$which.ms"; : >"$work/$which.rss"; : >"$work/$which.cpu"; done
: >"$work/new.maps"
start_timed "$old_program" && stop "$started_pid"
start_timed "$new_program" && stop "$started_pid"
for i in $(seq "$runs"); do
  order=(new old)
  ((i % 2)) || order=(old new)
  for which in "${order[@]}"; do
    program="$new_program"
    [[ $which == old ]] && program="$old_program"
    start_timed "$program"
    echo "$started_ms" >>"$work/$which.ms"
    # Memory, mapped libraries and idle CPU on every fifth run (they take time).
    if ((i % 5 == 1)); then
      sleep 3
      awk '/^VmHWM:/ {print $2}' "/proc/$started_pid/status" >>"$work/$which.rss"
      if [[ $which == new ]]; then
        grep -ciE 'Qt6Charts|Qt6Sql|sqlite|sozvuchnik-statistics' "/proc/$started_pid/maps" \
          >>"$work/new.maps" || true
      fi
      t0="$(cpu_ticks "$started_pid")"
      sleep "$idle_seconds"
      t1="$(cpu_ticks "$started_pid")"
      awk -v t=$((t1 - t0)) -v hz="$(getconf CLK_TCK)" -v s="$idle_seconds" \
        'BEGIN {printf "%.3f\n", 100 * t / hz / s}' >>"$work/$which.cpu"
    fi
    stop "$started_pid"
    started_pid=""
    sleep 0.2
  done
done

# The window over 100,000 stored answers, one process a run (the first
# opening in each is the cold one); the history is generated once.
mkdir -p "$work/history"
: >"$work/window.txt"
for _ in $(seq "$window_runs"); do
  BENCH_DATA_HOME="$work/history" "$build/bench/bench_statistics_window" \
    "$build/stage/lib/sozvuchnik/sozvuchnik-statistics.so" 5 2>/dev/null >>"$work/window.txt"
done
figure() { grep "^$1" "$work/window.txt" | sed -n "s/.* $2 *\([0-9.]*\) ms.*/\1/p"; }

mib() { awk '{printf "%.1f\n", $1 / 1024}'; }
echo
echo "machine: $(nproc) cores, $(lscpu | sed -n 's/^Model name: *//p')"
printf '%-52s %16s %16s\n' "measure" "this build" "other build"
row() { printf '%-52s %16s %16s\n' "$@"; }
row "start-up to painted window, median of $runs" "$(median <"$work/new.ms") ms" "$(median <"$work/old.ms") ms"
row "start-up to painted window, max of $runs" "$(maximum <"$work/new.ms") ms" "$(maximum <"$work/old.ms") ms"
row "peak RSS 3 s after start-up, median" "$(median <"$work/new.rss" | mib) MiB" "$(median <"$work/old.rss" | mib) MiB"
row "peak RSS 3 s after start-up, max" "$(maximum <"$work/new.rss" | mib) MiB" "$(maximum <"$work/old.rss" | mib) MiB"
row "idle CPU over ${idle_seconds} s, max" "$(maximum <"$work/new.cpu") %" "$(maximum <"$work/old.cpu") %"
row "statistics libraries mapped after start-up, max" "$(maximum <"$work/new.maps")" "-"
row "window, first opening to first paint (median/max)" "$(figure cold median | median)/$(figure cold max | maximum) ms" ""
row "window, later openings (median/max)" "$(figure warm median | median)/$(figure warm max | maximum) ms" ""
row "switch to all time, 100,000 answers (median/max)" "$(figure switch median | median)/$(figure switch max | maximum) ms" ""
row "recording an answer, GUI thread (median/max)" "$(figure recording median | median)/$(figure recording max | maximum) ms" ""
