# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright (C) 2026 The Созвучник authors
"""Runs the real program on a real X server and a real audio server of its own.

A Session starts Xvfb on a free display, openbox, a sound server with a null
sink (PulseAudio, or PipeWire with pipewire-pulse and WirePlumber when
SOZ_E2E_AUDIO_SERVER=pipewire), a recorder on the sink's monitor and the
program with an empty configuration home, each as a child process that is
stopped by its PID. The
program is driven only through the X server (xdotool), and what it does is read
back from what a user could see or hear: windows, screenshots, the settings
files and the recording.
"""

import array
import contextlib
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time

import audio
import screen

SCREEN = (1024, 768)
# An open menu of the main window is a window of the program lower than this;
# every secondary window is taller («Тест» holds two items and a separator).
MENU_POPUP_HEIGHT = 100
# At 96 dpi 15 twips make one pixel.
TWIPS_PER_PIXEL = 15


def px(twips):
    return twips // TWIPS_PER_PIXEL


class Failure(AssertionError):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def wait_for(what, probe, timeout, interval=0.02):
    """Polls probe() until it returns something true; fails after timeout."""
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure(f"timed out after {timeout:.1f} s waiting for {what}")
        time.sleep(interval)


class Window:
    def __init__(self, wid, title, x, y, width, height):
        self.wid = wid
        self.title = title
        self.x, self.y, self.width, self.height = x, y, width, height

    def __repr__(self):
        return f"<window {self.wid} {self.title!r} {self.width}x{self.height}+{self.x}+{self.y}>"


class Recorder:
    """parec on the null sink's monitor; keeps the samples and, for each chunk,
    when it arrived, so that a moment on the wall clock maps onto the stream."""

    def __init__(self, env, log):
        self.samples = array.array("h")
        self._arrivals = []
        self._lock = threading.Lock()
        self.process = subprocess.Popen(
            ["parec", "-d", "null.monitor", "--format=s16le", f"--rate={audio.RATE}",
             "--channels=1", "--raw", "--latency-msec=10"],
            env=env, stdout=subprocess.PIPE, stderr=log, bufsize=0)
        self._thread = threading.Thread(target=self._read, daemon=True)
        self._thread.start()

    def _read(self):
        pending = b""
        while True:
            chunk = self.process.stdout.read(4096)
            if not chunk:
                return
            now = time.monotonic()
            pending += chunk
            whole = len(pending) // 2 * 2
            with self._lock:
                self.samples.frombytes(pending[:whole])
                self._arrivals.append((now, len(self.samples)))
            pending = pending[whole:]

    def count(self):
        with self._lock:
            return len(self.samples)

    def wait_started(self, timeout=5):
        wait_for("the recording to start", lambda: self.count() > audio.RATE // 10, timeout)

    def snapshot(self):
        with self._lock:
            return array.array("h", self.samples), list(self._arrivals)

    def time_of(self, index, arrivals):
        """Wall-clock time at which sample `index` sounded, as late as it could
        have been: each chunk arrives after its last sample sounded, and the
        earliest-arriving chunk bounds the delay best."""
        offset = min(t - n / audio.RATE for t, n in arrivals)
        return offset + index / audio.RATE

    def index_at(self, moment, arrivals):
        offset = min(t - n / audio.RATE for t, n in arrivals)
        return max(0, int((moment - offset) * audio.RATE))

    def stop(self):
        stop_process(self.process)
        self._thread.join(timeout=2)


class HungServer:
    """A sound server that accepts every connection and never answers: what a
    client meets when the real one is stuck."""

    def __init__(self, path):
        self.path = path
        os.makedirs(os.path.dirname(path))
        self._socket = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self._socket.bind(path)
        self._socket.listen(16)
        self._clients = []
        self._thread = threading.Thread(target=self._accept, daemon=True)
        self._thread.start()

    def _accept(self):
        while True:
            try:
                client, _ = self._socket.accept()
            except OSError:
                return
            self._clients.append(client)

    def connections(self):
        return len(self._clients)

    def stop(self):
        self._socket.close()
        for client in self._clients:
            client.close()


def stop_process(process, grace=5):
    """Stops one child by its PID: SIGTERM, then SIGKILL after `grace` seconds."""
    if process is None or process.poll() is not None:
        return
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(timeout=grace)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait(timeout=grace)


class Session:
    def __init__(self, name, program, artifacts_root, audio_server=True, keep=False,
                 hung_audio_server=False):
        self.name = name
        self.hung_audio_server = hung_audio_server
        self.hung = None
        self.program = program
        self.artifacts_root = artifacts_root
        self.audio_server = audio_server
        self.keep = keep
        self.dir = tempfile.mkdtemp(prefix=f"soz-e2e-{name}-")
        self.config_home = os.path.join(self.dir, "config")
        self.settings_dir = os.path.join(self.config_home, "Software", "sozvuchnik", "config")
        self.log = open(os.path.join(self.dir, "servers.log"), "wb")
        self.xvfb = self.wm = self.pulse = self.app = None
        # PipeWire's daemon, session manager and session bus, when it serves.
        self.audio_helpers = []
        self.audio_kind = os.environ.get("SOZ_E2E_AUDIO_SERVER", "pulseaudio")
        self.recorder = None
        self.env = dict(os.environ)
        for var in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "PULSE_SERVER",
                    "XDG_CONFIG_HOME", "SESSION_MANAGER", "DBUS_SESSION_BUS_ADDRESS"):
            self.env.pop(var, None)
        self.env["HOME"] = os.path.join(self.dir, "home")
        self.env["XDG_RUNTIME_DIR"] = os.path.join(self.dir, "run")
        os.makedirs(self.env["HOME"])
        os.makedirs(self.env["XDG_RUNTIME_DIR"], mode=0o700)
        self.shots = 0
        self.closed_in = None

    # --- servers ---

    def start(self):
        self._start_x()
        self._start_wm()
        if self.audio_server:
            self._start_pulse()
            self.recorder = Recorder(self.env, self.log)
            self.recorder.wait_started()
        elif self.hung_audio_server:
            self.hung = HungServer(os.path.join(self.dir, "hung", "native"))
            self.env["PULSE_SERVER"] = "unix:" + self.hung.path
        else:
            # Nothing listens there, and this machine has no sound card.
            self.env["PULSE_SERVER"] = "unix:" + os.path.join(self.dir, "no-server", "native")
        return self

    def _start_x(self):
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{SCREEN[0]}x{SCREEN[1]}x24",
             "-dpi", "96", "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_end,), stdout=self.log, stderr=self.log)
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + 10
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            chunk = os.read(read_end, 16)
            if not chunk:
                break
            number += chunk
        os.close(read_end)
        check(number.strip().isdigit(), "Xvfb did not report its display")
        self.env["DISPLAY"] = ":" + number.strip().decode()
        # A Russian keyboard, as the program's users have: the menus' access
        # keys are Cyrillic letters, and xdotool remapping a spare key for each
        # one races with the program reading the new keymap.
        self.run(["setxkbmap", "-layout", "ru"])

    def _start_wm(self):
        self.wm = subprocess.Popen(["openbox", "--sm-disable"], env=self.env,
                                   stdout=self.log, stderr=self.log)
        wait_for("openbox to manage the screen",
                 lambda: "_NET_SUPPORTING_WM_CHECK(WINDOW)" in self.run(
                     ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], check_rc=False), 10)

    @contextlib.contextmanager
    def window_manager_lagging(self, limit=1.5, stopped=0.01, running=0.0015):
        """While the body runs, for at most `limit` seconds, the window manager
        is held stopped for `stopped` of every `stopped + running` seconds, as
        on a busy desktop: the steps by which it takes in a new window are
        spread out, with the other clients' requests coming between them."""
        done = threading.Event()

        def lag():
            end = time.monotonic() + limit
            while not done.is_set() and time.monotonic() < end:
                self.wm.send_signal(signal.SIGSTOP)
                try:
                    time.sleep(stopped)
                finally:
                    self.wm.send_signal(signal.SIGCONT)
                done.wait(running)

        thread = threading.Thread(target=lag, daemon=True)
        thread.start()
        try:
            yield
        finally:
            done.set()
            thread.join()

    def _start_pulse(self):
        if self.audio_kind == "pipewire":
            self._start_pipewire()
            return
        socket = os.path.join(self.dir, "pulse", "native")
        os.makedirs(os.path.dirname(socket))
        self.pulse = subprocess.Popen(
            ["pulseaudio", "-n", "--daemonize=no", "--system=no", "--exit-idle-time=-1",
             "--disable-shm=yes", "--log-target=stderr",
             "-L", f"module-native-protocol-unix socket={socket} auth-anonymous=1",
             "-L", "module-null-sink sink_name=null",
             # As on every desktop: else a corked stream keeps the sink going.
             "-L", "module-suspend-on-idle timeout=1"],
            env=self.env, stdout=self.log, stderr=self.log)
        self.env["PULSE_SERVER"] = "unix:" + socket
        wait_for("the PulseAudio server", lambda: subprocess.run(
            ["pactl", "info"], env=self.env, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL).returncode == 0, 10, interval=0.05)

    def _start_pipewire(self):
        """PipeWire with its PulseAudio front on a private runtime folder; the
        null sink is made through the front, as a desktop's would be."""
        run = self.env["XDG_RUNTIME_DIR"]
        bus = os.path.join(run, "bus")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + bus
        self.env["PULSE_SERVER"] = "unix:" + os.path.join(run, "pulse", "native")
        # WirePlumber, which links streams to the sink, needs a session bus.
        self.audio_helpers.append(subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--address=unix:path=" + bus],
            env=self.env, stdout=self.log, stderr=self.log))
        wait_for("the session bus", lambda: os.path.exists(bus), 10)
        self.audio_helpers.append(subprocess.Popen(["pipewire"], env=self.env, stdout=self.log,
                                                   stderr=self.log))
        wait_for("PipeWire", lambda: os.path.exists(os.path.join(run, "pipewire-0")), 10)
        self.audio_helpers.append(subprocess.Popen(["wireplumber"], env=self.env, stdout=self.log,
                                                   stderr=self.log))
        self.pulse = subprocess.Popen(["pipewire-pulse"], env=self.env, stdout=self.log,
                                      stderr=self.log)
        quiet = dict(stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for("pipewire-pulse", lambda: subprocess.run(
            ["pactl", "info"], env=self.env, **quiet).returncode == 0, 10, interval=0.05)
        self.run(["pactl", "load-module", "module-null-sink", "sink_name=null"])
        wait_for("the null sink's monitor", lambda: "null.monitor" in self.run(
            ["pactl", "list", "short", "sources"], check_rc=False), 10, interval=0.05)

    def uncorked_streams(self):
        """The program's streams to the sound server that are playing; a
        corked one is not pulled and costs nothing."""
        out = self.run(["pactl", "list", "sink-inputs"], check_rc=False)
        return sum(1 for line in out.splitlines() if line.strip() == "Corked: no")

    def streams(self):
        return sum(1 for line in self.run(["pactl", "list", "sink-inputs"],
                                          check_rc=False).splitlines()
                   if line.strip().startswith("Corked:"))

    # --- the program ---

    def seed_settings(self, **values):
        """Writes stored settings as a previous run would have left them."""
        os.makedirs(self.settings_dir, exist_ok=True)
        for name, text in values.items():
            with open(os.path.join(self.settings_dir, name), "wb") as f:
                f.write(text.encode())

    def setting(self, name):
        path = os.path.join(self.settings_dir, name)
        if not os.path.exists(path):
            return None
        with open(path, "rb") as f:
            return f.read()

    def launch(self, program=None):
        self.app_log = open(os.path.join(self.dir, "program.log"), "ab")
        env = dict(self.env, XDG_CONFIG_HOME=self.config_home)
        self.app = subprocess.Popen([program or self.program], env=env, cwd=self.dir,
                                    stdout=self.app_log, stderr=self.app_log)
        return self.app

    def cpu_share(self, seconds):
        """Share of one core the program used over the next `seconds`."""
        def ticks():
            with open(f"/proc/{self.app.pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            return int(fields[11]) + int(fields[12])  # utime + stime
        hz = os.sysconf("SC_CLK_TCK")
        before, start = ticks(), time.monotonic()
        time.sleep(seconds)
        return (ticks() - before) / hz / (time.monotonic() - start)

    def main_window(self, timeout=15):
        return wait_for('the window "Созвучник"', lambda: self._main_window(), timeout)

    def _main_window(self):
        for w in self.windows():
            if w.title == "Созвучник" and w.height >= px(3270):
                return w
        return None

    def close_program(self, timeout=10):
        """Closes the main window as a user would (Alt+F4) and expects a clean exit."""
        check(self.app.poll() is None, f"the program is gone (exit code {self.app.returncode})")
        main = self.main_window()
        self.activate(main)
        pressed = time.monotonic()
        self.key("alt+F4")
        try:
            code = self.app.wait(timeout=3)
            # From the key to the end of the process.
            self.closed_in = time.monotonic() - pressed
        except subprocess.TimeoutExpired:
            # The window manager can miss a key; a user would press it again.
            shown = any(w.wid == main.wid for w in self.windows())
            state = "gone"
            if shown:
                # A window that still opens its menu was not asked to close;
                # one that does not is stuck.
                self.activate(main)
                self.key("alt+Cyrillic_te")
                time.sleep(0.5)
                answers = any(w.wid != main.wid and w.height < MENU_POPUP_HEIGHT
                              for w in self.windows())
                self.key("Escape")
                state = "still shown and " + ("answering keys" if answers else "NOT answering keys")
            print(f"the program had not ended 3 s after Alt+F4; its window is {state}", flush=True)
            self.activate(main)
            self.key("alt+F4")
            try:
                code = self.app.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                raise Failure(f"the program did not end within {timeout} s of closing its window")
        check(code == 0, f"the program ended with exit code {code}")

    # --- what a user sees ---

    def run(self, argv, check_rc=True):
        result = subprocess.run(argv, env=self.env, capture_output=True, text=True, timeout=20)
        if check_rc and result.returncode != 0:
            raise Failure(f"{argv[0]} failed: {result.stderr.strip()}")
        return result.stdout

    def windows(self):
        """The program's mapped top-level windows, as (client) geometry and title."""
        if self.app is None:
            return []
        ids = self.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.app.pid)],
                       check_rc=False).split()
        found = []
        for wid in ids:
            # xdotool's own geometry counts a reparenting window manager's
            # frame twice; xwininfo gives the client area where it is.
            info = self.run(["xwininfo", "-id", wid], check_rc=False)
            fields = {}
            for line in info.splitlines():
                name, _, value = line.strip().partition(": ")
                fields[name] = value
            if "Width" not in fields or fields.get("Map State") != "IsViewable":
                continue
            title = self.run(["xdotool", "getwindowname", wid], check_rc=False).rstrip("\n")
            found.append(Window(wid, title, int(fields["Absolute upper-left X"]),
                                int(fields["Absolute upper-left Y"]), int(fields["Width"]),
                                int(fields["Height"])))
        return found

    def wait_window(self, what, match, timeout=5):
        return wait_for(what, lambda: next((w for w in self.windows() if match(w)), None),
                        timeout)

    def wait_gone(self, what, window, timeout=5):
        wait_for(f"{what} to close",
                 lambda: all(w.wid != window.wid for w in self.windows()), timeout)

    def screenshot(self, label):
        """Saves the whole screen as PNG (kept on failure) and returns it as pixels."""
        self.shots += 1
        path = os.path.join(self.dir, f"{self.shots:02d}-{label}.png")
        ppm = subprocess.run(["import", "-window", "root", "-depth", "8", "ppm:-"], env=self.env,
                             capture_output=True, timeout=20, check=True).stdout
        subprocess.run(["convert", "ppm:-", path], input=ppm, timeout=20, check=True)
        return screen.Image.from_ppm(ppm)

    def frame_extents(self, window):
        out = self.run(["xprop", "-id", window.wid, "_NET_FRAME_EXTENTS"], check_rc=False)
        if "=" not in out:
            return (0, 0, 0, 0)
        left, right, top, bottom = (int(v) for v in out.split("=", 1)[1].split(","))
        return left, right, top, bottom

    def save_window_image(self, window, path):
        """Saves the window with its frame, cropped from the screen."""
        left, right, top, bottom = self.frame_extents(window)
        width = window.width + left + right
        height = window.height + top + bottom
        subprocess.run(["import", "-window", "root", "-crop",
                        f"{width}x{height}+{window.x - left}+{window.y - top}", "+repage", path],
                       env=self.env, timeout=20, check=True)

    # --- what a user does ---

    def key(self, *keys):
        self.run(["xdotool", "key", "--clearmodifiers", "--delay", "30", *keys])

    def click(self, x, y):
        self.move(x, y)
        self.run(["xdotool", "click", "1"])

    def move(self, x, y):
        # xdotool's --sync waits for a motion event, which never comes when
        # the pointer is already there.
        where = self.run(["xdotool", "getmouselocation", "--shell"])
        fields = dict(line.split("=", 1) for line in where.splitlines() if "=" in line)
        if (int(fields["X"]), int(fields["Y"])) != (x, y):
            self.run(["xdotool", "mousemove", "--sync", str(x), str(y)])

    def activate(self, window):
        self.run(["xdotool", "windowactivate", "--sync", window.wid], check_rc=False)

    # --- the end ---

    def stop(self, failed):
        if failed and self.xvfb is not None and self.xvfb.poll() is None:
            # Whatever goes wrong here, the servers below must still be stopped.
            try:
                self.screenshot("at-failure")
            except Exception:  # noqa: BLE001
                pass
        if self.app is not None and self.app.poll() is None:
            stop_process(self.app)
        if self.recorder is not None:
            samples, _ = self.recorder.snapshot()
            self.recorder.stop()
            audio.save_wav(os.path.join(self.dir, "recording.wav"), samples)
        for process in [self.pulse, *reversed(self.audio_helpers), self.wm, self.xvfb]:
            stop_process(process)
        if self.hung is not None:
            self.hung.stop()
        self.log.close()
        if failed or self.keep:
            target = os.path.join(self.artifacts_root, self.name)
            shutil.rmtree(target, ignore_errors=True)
            shutil.copytree(self.dir, target, ignore=shutil.ignore_patterns("run", "pulse", "hung"),
                            symlinks=True)
            print(f"screenshots, recording and logs of {self.name}: {target}", flush=True)
        shutil.rmtree(self.dir, ignore_errors=True)
