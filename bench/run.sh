#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright (C) 2026 The Созвучник authors
# Benchmarks of the program, run on demand (never by CTest). Builds what they
# need in BUILD_DIR, starts its own Xvfb and a PulseAudio server on a null
# sink, and prints one table:
#   start-up     process start -> main window mapped and painted, sozvuchnik
#                vs the bare Qt floor window: the median of the ratios of
#                STARTUP_SERIES interleaved series of alternating runs
#   memory       peak RSS after start-up and after 100 chords, vs the floor
#   idle CPU     program + PulseAudio server over 10 s, nothing sounding
#   sustained    10,000 Listen -> Check rounds in one process
# Usage: bench/run.sh [BUILD_DIR]
#        (default: build; STARTUP_SERIES=5, STARTUP_RUNS=11 a series, ROUNDS=10000)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-${SOZ_BUILD_DIR:-$root/build}}"
runs="${STARTUP_RUNS:-11}"
series_count="${STARTUP_SERIES:-5}"
rounds="${ROUNDS:-10000}"
idle_seconds=10

cmake -S "$root" -B "$build" -DSOZ_BUILD_BENCH=ON >/dev/null
targets=(sozvuchnik floor_window bench_startup bench_rounds)
available="$(cmake --build "$build" --target help)"
for optional in sozvuchnik-sound chord_files; do
  grep -q "\.\.\. $optional\$" <<<"$available" && targets+=("$optional")
done
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}" >/dev/null

program="$build/stage/bin/sozvuchnik"
floor="$build/bench/floor_window"
startup="$build/bench/bench_startup"

# shellcheck source=bench/desktop.sh
source "$root/bench/desktop.sh"

# Start-up: SERIES series of alternating runs, so that neither side always
# runs warm; the ratio is the median of the series' own ratios (one series
# alone wandered from 1.06 to 1.19 between runs of the benchmark).
: >"$work/program.ms"
: >"$work/floor.ms"
: >"$work/ratios"
start_timed "$floor" && stop "$started_pid"  # first touch of the libraries
for series in $(seq "$series_count"); do
  : >"$work/series-program.ms"
  : >"$work/series-floor.ms"
  for i in $(seq "$runs"); do
    order=(program floor)
    (((i + series) % 2)) || order=(floor program)
    for which in "${order[@]}"; do
      if [[ $which == program ]]; then start_timed "$program"; else start_timed "$floor"; fi
      echo "$started_ms" | tee -a "$work/$which.ms" >>"$work/series-$which.ms"
      stop "$started_pid"
      sleep 0.2
    done
  done
  awk -v a="$(median <"$work/series-program.ms")" -v b="$(median <"$work/series-floor.ms")" \
    'BEGIN {printf "%.3f\n", a / b}' >>"$work/ratios"
done
program_ms="$(median <"$work/program.ms")"
floor_ms="$(median <"$work/floor.ms")"

# Presses the space bar in the program's window (Listen has the focus).
press_space() {
  local window
  window="$(xdotool search --pid "$1" --onlyvisible --class sozvuchnik 2>/dev/null | head -1)"
  [[ -n $window ]] || window="$(xdotool search --pid "$1" --onlyvisible 2>/dev/null | head -1)"
  xdotool windowfocus --sync "$window" key --delay "${3:-60}" $(printf 'space %.0s' $(seq "$2"))
}

# Streams that play; the program keeps its stream corked while nothing sounds.
streams() { pactl list sink-inputs 2>/dev/null | grep -c 'Corked: no' || true; }

# Idle CPU of the program and the sound server over idle_seconds, in % of one core.
idle_cpu() {
  local p0 s0 p1 s1 hz
  hz="$(getconf CLK_TCK)"
  p0="$(cpu_ticks "$1")"
  s0="$(cpu_ticks "$pulse_pid")"
  sleep "$idle_seconds"
  p1="$(cpu_ticks "$1")"
  s1="$(cpu_ticks "$pulse_pid")"
  awk -v p=$((p1 - p0)) -v s=$((s1 - s0)) -v hz="$hz" -v t="$idle_seconds" \
    'BEGIN {printf "%.2f %.2f\n", 100 * p / hz / t, 100 * s / hz / t}'
}

# Memory and idle cost: one run of each.
start_timed "$floor"
sleep 3
floor_rss="$(peak_rss_kib "$started_pid")"
stop "$started_pid"

start_timed "$program"
pid="$started_pid"
sleep 3  # the sound module and the soundfont come in after the window shows
rss_start="$(peak_rss_kib "$pid")"
# The statistics' libraries come in only with their window or a kept history.
stats_mapped="$(grep -ciE 'Qt6Charts|Qt6Sql|sqlite|sozvuchnik-statistics' "/proc/$pid/maps" || true)"
read -r idle_program idle_server < <(idle_cpu "$pid")
press_space "$pid" 1
sleep 0.5
streams_sounding="$(streams)"
# The chord dies away; then the program should cork its sound stream.
quarters=2  # quarter seconds since the chord began, up to 20 s
while ((quarters < 80)) && (($(streams) > 0)); do
  sleep 0.25
  quarters=$((quarters + 1))
done
waited="$(awk -v q="$quarters" 'BEGIN {printf "%.2f", q / 4}')"
streams_after="$(streams)"
read -r after_program after_server < <(idle_cpu "$pid")
press_space "$pid" 100 60
sleep 2
rss_chords="$(peak_rss_kib "$pid")"
stop "$pid"

sustained="$(QT_QPA_PLATFORM=offscreen "$build/bench/bench_rounds" "$rounds")"
field() { sed -n "s/.*$1=\([^ ]*\).*/\1/p" <<<"$sustained"; }

verdict() { awk -v v="$1" -v limit="$2" 'BEGIN {print (v <= limit) ? "ok" : "OVER"}'; }
mib() { awk -v k="$1" 'BEGIN {printf "%.1f", k / 1024}'; }
ratio="$(median <"$work/ratios")"
ratio_range="$(sort -g "$work/ratios" | sed -n '1p;$p' | paste -sd- -)"
rss_limit=$((floor_rss + 25 * 1024))
idle_sum="$(awk -v a="$idle_program" -v b="$idle_server" 'BEGIN {print a + b}')"
after_sum="$(awk -v a="$after_program" -v b="$after_server" 'BEGIN {print a + b}')"
round_ratio="$(field ratio)"

echo
echo "machine: $(nproc) cores, $(lscpu | sed -n 's/^Model name: *//p'); Qt $(qtpaths6 --qt-version 2>/dev/null || echo 6)"
printf '%-44s %14s %12s %16s %s\n' "measure" "sozvuchnik" "floor" "target" "result"
row() { printf '%-44s %14s %12s %16s %s\n' "$@"; }
row "start-up to painted window, $series_count series of $runs" "$program_ms ms" "$floor_ms ms" "ratio <= 1.15" "$ratio (series $ratio_range) $(verdict "$ratio" 1.15)"
row "peak RSS after start-up" "$(mib "$rss_start") MiB" "$(mib "$floor_rss") MiB" "<= $(mib $rss_limit) MiB" "$(verdict "$rss_start" $rss_limit)"
row "peak RSS after 100 chords" "$(mib "$rss_chords") MiB" "$(mib "$floor_rss") MiB" "<= $(mib $rss_limit) MiB" "$(verdict "$rss_chords" $rss_limit)"
row "statistics libraries mapped after start-up" "$stats_mapped" "" "0" "$( ((stats_mapped == 0)) && echo ok || echo LOADED)"
row "idle CPU ${idle_seconds} s, nothing played (prog+server)" "$idle_program+$idle_server %" "" "< 0.5 %" "$(awk -v v="$idle_sum" 'BEGIN {print (v < 0.5) ? "ok" : "OVER"}')"
row "idle CPU ${idle_seconds} s, chord died away (prog+server)" "$after_program+$after_server %" "" "< 0.5 %" "$(awk -v v="$after_sum" 'BEGIN {print (v < 0.5) ? "ok" : "OVER"}')"
row "playing streams: sounding / ${waited} s after" "$streams_sounding / $streams_after" "" "- / 0" "$( ((streams_after == 0)) && echo ok || echo OPEN)"
row "round time, first vs last 1000 (median)" "$(field first1000_median_us) / $(field last1000_median_us) us" "" "flat" "ratio $round_ratio $(verdict "$round_ratio" 1.10)"
row "memory growth over $rounds rounds (RSS/heap)" "$(field rss_growth_kib) / $(field heap_growth_kib) KiB" "" "< 1024 KiB" "$(verdict "$(field rss_growth_kib)" 1024)"
