# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright (C) 2026 The Созвучник authors
# Sourced by the benchmark scripts: a private desktop for the program (Xvfb
# and a PulseAudio server on a null sink, each stopped at exit), settings as
# after a first run, and the small measures the scripts share.
# Needs $startup (bench_startup) before start_timed is called.

work="$(mktemp -d)"
pids=()
started_pid=""
cleanup() {
  [[ -z $started_pid ]] || kill "$started_pid" 2>/dev/null || true
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# X server: black root, so an unpainted window is a single colour.
Xvfb -displayfd 3 -screen 0 1024x768x24 -br -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.05; done
export DISPLAY=":$(cat "$work/display")"
unset QT_QPA_PLATFORM WAYLAND_DISPLAY

# Sound server: a null sink, reached through its own socket only.
export XDG_RUNTIME_DIR="$work/run" PULSE_RUNTIME_PATH="$work/pulse" HOME="$work/home"
export XDG_DATA_HOME="$work/data"
mkdir -p "$XDG_RUNTIME_DIR" "$PULSE_RUNTIME_PATH" "$HOME" "$XDG_DATA_HOME"
chmod 700 "$XDG_RUNTIME_DIR"
# Suspended when idle, as every desktop's server is (module-suspend-on-idle):
# else a corked stream's latency keeps the null sink rendering silence.
pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --disable-shm=no \
  -L "module-null-sink sink_name=bench" -L "module-suspend-on-idle timeout=1" \
  -L "module-native-protocol-unix socket=$work/pulse.sock auth-anonymous=1" \
  >"$work/pulse.log" 2>&1 &
pulse_pid=$!
pids+=("$pulse_pid")
for _ in $(seq 100); do [[ -S $work/pulse.sock ]] && break; sleep 0.05; done
export PULSE_SERVER="unix:$work/pulse.sock"

# Every run of the program starts from stored settings, as after a first run.
export XDG_CONFIG_HOME="$work/config"
mkdir -p "$XDG_CONFIG_HOME/Software/sozvuchnik/config"
printf 10 >"$XDG_CONFIG_HOME/Software/sozvuchnik/config/sounds"
printf 1 >"$XDG_CONFIG_HOME/Software/sozvuchnik/config/dif"

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
peak_rss_kib() { awk '/^VmHWM:/ {print $2}' "/proc/$1/status"; }
# The programs are not this shell's children (bench_startup spawned them).
stop() {
  kill "$1" 2>/dev/null || return 0
  for _ in $(seq 100); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.02; done
  kill -9 "$1" 2>/dev/null || true
}
median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
maximum() { sort -g | tail -1; }

# Starts a program under the start-up timer; sets started_ms and started_pid.
start_timed() {
  local line
  line="$("$startup" "$@")"
  started_ms="${line#startup_ms=}"
  started_ms="${started_ms%% *}"
  started_pid="${line##*pid=}"
}
