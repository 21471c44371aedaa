# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright (C) 2026 The Созвучник authors
"""The guitar window on the real program with a virtual microphone: its own X
server, window manager, sound server (PulseAudio, or PipeWire with
SOZ_E2E_AUDIO_SERVER=pipewire), session bus and AT-SPI bus.

Usage: guitar_window.py --program PATH --artifacts DIR [--keep]

A second null sink is the microphone (its monitor the default source); the
program plays into the first, as into headphones. Strums are rendered here
with the fluidsynth command on MuseScore General, a soundfont the detector was
never tuned on, in voicings other than the program's own chord files. With
the lowest list (it holds "a" alone) the window always plays "a": a barre A
is judged right, an open A minor wrong, a burst of noise asks again; then the
chosen input vanishes (its sink's module unloaded) and the window says so.
Every verdict is read through AT-SPI, as a screen reader reads it, with the
focus left where it was; each comes within 0.5 s of the strum.
"""

import argparse
import os
import struct
import subprocess
import sys
import time

import harness
import screen_reader
from harness import check
from screen_reader import AccessibleSession, ScreenReader, describe, find_all, states

SOUNDFONT = "/usr/share/sounds/sf3/MuseScore_General.sf3"
LEAD = 0.3  # seconds of silence before each strum in its file
# The detector answers within 0.3 s of the onset; the window shows it within
# 0.5 s. The player's own start (a new stream on the server) comes on top and
# is measured separately (played_at).
VERDICT_LIMIT = 0.5



# --- strums ---

def vlq(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.insert(0, 0x80 | (value & 0x7F))
        value >>= 7
    return bytes(out)


def strum_midi(path, notes, program=25, step_ms=15, hold=1.4):
    """One strum on a GM guitar, low string first, after LEAD seconds."""
    ticks_per_quarter = 480  # at 120 bpm a tick is 1/960 s
    tick = lambda seconds: int(round(seconds * 960))
    events = [(0, bytes([0xC0, program]))]
    for i, key in enumerate(notes):
        events.append((tick(LEAD + i * step_ms / 1000), bytes([0x90, key, 96 - 3 * i])))
    for key in notes:
        events.append((tick(LEAD + hold), bytes([0x80, key, 64])))
    track, now = b"", 0
    for at, data in sorted(events, key=lambda e: e[0]):
        track += vlq(at - now) + data
        now = at
    track += vlq(tick(0.3)) + b"\xff\x2f\x00"
    with open(path, "wb") as f:
        f.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, ticks_per_quarter))
        f.write(b"MTrk" + struct.pack(">I", len(track)) + track)


def render(session, name, notes=None, noise=False):
    """A mono 48 kHz WAV of a strum (or of a burst of noise) for the microphone."""
    out = os.path.join(session.dir, name + ".wav")
    if noise:
        session.run(["sox", "-n", "-r", "48000", "-c", "1", "-b", "16", out, "synth", "1.2",
                     "pinknoise", "vol", "0.4", "fade", "0.005", "1.2", "0.2", "pad", str(LEAD)])
        return out
    midi = os.path.join(session.dir, name + ".mid")
    stereo = os.path.join(session.dir, name + "-stereo.wav")
    strum_midi(midi, notes)
    session.run(["fluidsynth", "-ni", "-q", "-g", "0.6", "-r", "48000", "-F", stereo,
                 SOUNDFONT, midi])
    session.run(["sox", stereo, "-c", "1", "-b", "16", out])
    return out


# --- the window ---

def labels(window):
    return [a.name for a in find_all(window, "label")]


def play_into_microphone(session, wav):
    """Starts the strum; returns when its stream runs on the server, and that
    moment (the strum's onset is LEAD after it)."""
    player = subprocess.Popen(["paplay", "--device=mic", "--latency-msec=20", wav],
                              env=session.env, stdout=session.log, stderr=session.log)
    harness.wait_for("the strum's stream", lambda: "paplay" in session.run(
        ["pactl", "list", "sink-inputs"], check_rc=False) or player.poll() is not None, 5,
        interval=0.005)
    return player, time.monotonic()


def listen(sr, window):
    sr.press(sr.one(window, "push button", "Слушать"))
    sr.wait("«Слушайте аккорд…»", lambda: "Слушайте аккорд…" in labels(window))
    # The chord files last 2.5 s; the microphone hears silence, so the
    # window listens right after them.
    sr.wait("«Сыграйте этот аккорд»", lambda: "Сыграйте этот аккорд" in labels(window),
            timeout=8)


class Announcements:
    """The names the program announces as they change, as Orca hears them."""

    def __init__(self):
        self.names = []
        screen_reader.pyatspi.Registry.registerEventListener(
            self._on_name, "object:property-change:accessible-name")

    def _on_name(self, event):
        try:
            self.names.append(event.source.name)
        except screen_reader.GLib.GError:
            pass


def strum(session, sr, window, wav, expected):
    focused = sr.focused(window)
    announced = len(sr.announcements.names)
    player, started = play_into_microphone(session, wav)
    found = sr.wait(f"the verdict {expected!r}",
                    lambda: next((t for t in labels(window) if t == expected), None), timeout=5)
    took = time.monotonic() - started - LEAD
    player.wait(timeout=10)
    check(found, f"the window shows {labels(window)}")
    check(took < VERDICT_LIMIT, f"{expected!r} came {took:.2f} s after the strum")
    sr.wait(f"{expected!r} to be announced", lambda: expected in sr.announcements.names[announced:])
    now = sr.focused(window)
    check(now is not None and focused is not None and now.name == focused.name
          and now.get_role() == focused.get_role(),
          f"the focus moved from {describe(focused)} to {describe(now)}")
    return took


def counters(sr, window):
    """The numbers the captions «Сыграно» and «Верно» label."""
    return tuple(screen_reader.counter(sr, window, name) for name in ("Сыграно", "Верно"))


def maps_of(session):
    with open(f"/proc/{session.app.pid}/maps") as f:
        return f.read()


def source_outputs(session):
    """The program's record streams, as the source each is on (its index)."""
    out = session.run(["pactl", "list", "source-outputs"], check_rc=False)
    found = []
    for block in out.split("\n\n"):
        source = next((line.split(":", 1)[1].strip() for line in block.splitlines()
                       if line.strip().startswith("Source:")), None)
        if f'application.process.id = "{session.app.pid}"' in block:
            found.append(source)
    return found


def recorded_source(session):
    """The name of the source the program's record stream is on."""
    sources = {line.split("\t")[0]: line.split("\t")[1] for line in session.run(
        ["pactl", "list", "short", "sources"], check_rc=False).splitlines() if "\t" in line}
    outputs = source_outputs(session)
    return sources.get(outputs[0]) if len(outputs) == 1 else None


def close_with_escape(session, sr, main):
    """Esc closes the window: the main window has the focus back, the record
    stream is closed, and the program then exits cleanly."""
    session.key("Escape")
    sr.wait_gone("dialog", "На гитаре")
    sr.expect_focus_back(main, "the guitar window")
    harness.wait_for("the record stream to close", lambda: not source_outputs(session), 5)
    check(not sr.focus_lost, "; ".join(sr.focus_lost))
    session.close_program()


def guitar_window(session, sr):
    pulse = session.audio_kind != "pipewire"
    # The microphone: a mono sink that (on PulseAudio) does not rewind, so its
    # monitor gives back the whole strum; the program keeps playing into "null".
    session.run(["pactl", "load-module", "module-null-sink", "sink_name=mic", "channels=1",
                 "sink_properties=device.description=Guitar-mic"]
                + (["norewinds=1"] if pulse else []))
    harness.wait_for("the microphone", lambda: "mic.monitor" in session.run(
        ["pactl", "list", "short", "sources"], check_rc=False), 10, interval=0.05)
    session.run(["pactl", "set-default-source", "mic.monitor"])
    session.run(["pactl", "set-default-sink", "null"])
    right = render(session, "barre-a", [45, 52, 57, 61, 64, 69])  # A, barre at the 5th fret
    wrong = render(session, "open-am", [45, 52, 57, 60, 64])      # Am, open
    noise = render(session, "noise", noise=True)

    session.seed_settings(sounds="10", dif="0")
    session.launch()
    main = sr.wait_window("frame", "Созвучник", timeout=15)
    sr.wait("the main window to be active", lambda: "active" in states(main))
    time.sleep(1)  # past the first paint and the sound module's load
    check("fftw" not in maps_of(session) and "sozvuchnik-hearing" not in maps_of(session),
          "the detector is loaded before the guitar window was opened")
    check(not source_outputs(session), "something records before the window is open")

    # «Тест» → «На гитаре…» with the keyboard.
    session.activate(session.main_window())
    session.key("alt+Cyrillic_te", "Cyrillic_ghe")
    window = sr.wait_window("dialog", "На гитаре", timeout=10)
    check("libfftw3f" in maps_of(session), "the window is open without the detector")
    harness.wait_for("the window's record stream", lambda: len(source_outputs(session)) == 1, 5)
    for name in ("Слушать", "Повторить", "Сравнить", "Закрыть"):
        sr.one(window, "push button", name)
    inputs = sr.one(window, "combo box")
    labelled = screen_reader.related(inputs, screen_reader.pyatspi.RELATION_LABELLED_BY)
    check(labelled == ["Вход:"], f"the input's choice is labelled by {labelled}")
    meter = sr.one(window, "progress bar", "Уровень входа")

    listen(sr, window)
    took = [strum(session, sr, window, right, "Верно: a")]
    check(counters(sr, window) == ("1", "1"), f"the counters read {counters(sr, window)}")

    listen(sr, window)
    took.append(strum(session, sr, window, wrong, "Неверно: вы сыграли am, а звучал a"))
    compare = sr.one(window, "push button", "Сравнить")
    check("sensitive" in states(compare), "«Сравнить» is not usable after a wrong chord")
    check(counters(sr, window) == ("2", "1"), f"the counters read {counters(sr, window)}")

    listen(sr, window)
    player, _ = play_into_microphone(session, noise)
    sr.wait("the level meter to show the noise",
            lambda: meter.queryValue().currentValue > -40, timeout=3)
    sr.wait("«Сыграйте ещё раз» for noise", lambda: any(
        t.endswith("Сыграйте ещё раз") for t in labels(window)), timeout=5)
    player.wait(timeout=10)
    check(counters(sr, window) == ("2", "1"), f"noise was counted: {counters(sr, window)}")

    # The microphone chosen by name, then its sink's module unloaded.
    # «Вход» is reached by its access key; the microphone is the last input.
    session.key("alt+Cyrillic_ve", "End")
    harness.wait_for("the window to record from the microphone by name",
                     lambda: recorded_source(session) == "mic.monitor", 5)
    modules = [line.split("\t")[0] for line in session.run(
        ["pactl", "list", "short", "modules"]).splitlines() if "sink_name=mic" in line]
    check(len(modules) == 1, f"the microphone's module: {modules}")
    session.run(["pactl", "unload-module", modules[0]])
    sr.wait("the window to tell the input has gone", lambda: any(
        t.startswith("Вход пропал") for t in labels(window)), timeout=5)
    # The window works on, and closes at once with Esc, the main window back.
    sr.press(sr.one(window, "push button", "Слушать"))
    sr.wait("«Слушайте аккорд…»", lambda: "Слушайте аккорд…" in labels(window))
    close_with_escape(session, sr, main)
    return took


def no_source_at_first(session, sr):
    """The server has no source at all when the window opens: the window says
    so, records nothing and stays usable; a microphone plugged in afterwards
    is taken without reopening the window and a strum on it is judged."""
    session.seed_settings(sounds="10", dif="0")
    session.launch()
    main = sr.wait_window("frame", "Созвучник", timeout=15)
    sr.wait("the main window to be active", lambda: "active" in states(main))
    time.sleep(1)  # past the first paint and the sound module's load
    # Every sink's monitor is a source: no source means no sink either
    # (pipewire-pulse makes a sink of its own whenever there is none).
    if session.audio_kind == "pipewire":
        session.run(["pactl", "unload-module", "module-always-sink"])
    session.run(["pactl", "unload-module", "module-null-sink"])
    harness.wait_for("the server to have no source", lambda: not session.run(
        ["pactl", "list", "short", "sources"], check_rc=False).strip(), 10, interval=0.05)

    session.activate(session.main_window())
    session.key("alt+Cyrillic_te", "Cyrillic_ghe")
    window = sr.wait_window("dialog", "На гитаре", timeout=10)
    sr.wait("the window to tell there is no input", lambda: any(
        t.startswith("Нет входа для записи") for t in labels(window)), timeout=5)
    check(not source_outputs(session), "the window records with no source on the server")

    # The speakers and then the microphone come.
    session.run(["pactl", "load-module", "module-null-sink", "sink_name=null"])
    session.run(["pactl", "load-module", "module-null-sink", "sink_name=mic", "channels=1",
                 "sink_properties=device.description=Guitar-mic"]
                + (["norewinds=1"] if session.audio_kind != "pipewire" else []))
    harness.wait_for("the microphone", lambda: "mic.monitor" in session.run(
        ["pactl", "list", "short", "sources"], check_rc=False), 10, interval=0.05)
    session.run(["pactl", "set-default-sink", "null"])
    session.run(["pactl", "set-default-source", "mic.monitor"])
    harness.wait_for("the window to record from the microphone",
                     lambda: recorded_source(session) == "mic.monitor", 5)
    sr.wait("the message of no input to go", lambda: not any(
        t.startswith("Нет входа для записи") for t in labels(window)), timeout=5)
    right = render(session, "barre-a", [45, 52, 57, 61, 64, 69])
    listen(sr, window)
    took = [strum(session, sr, window, right, "Верно: a")]
    check(counters(sr, window) == ("1", "1"), f"the counters read {counters(sr, window)}")

    close_with_escape(session, sr, main)
    return took


def listening_cost(session, sr, seconds):
    """The program's CPU over `seconds` with the main window alone, then with
    the guitar window open and listening to a silent microphone (a benchmark,
    run by hand: --listening-cost SECONDS)."""
    session.run(["pactl", "load-module", "module-null-sink", "sink_name=mic", "channels=1"])
    harness.wait_for("the microphone", lambda: "mic.monitor" in session.run(
        ["pactl", "list", "short", "sources"], check_rc=False), 10, interval=0.05)
    session.run(["pactl", "set-default-source", "mic.monitor"])
    session.seed_settings(sounds="10", dif="0")
    session.launch()
    sr.wait_window("frame", "Созвучник", timeout=15)
    time.sleep(2)
    closed = session.cpu_share(seconds)
    session.activate(session.main_window())
    session.key("alt+Cyrillic_te", "Cyrillic_ghe")
    window = sr.wait_window("dialog", "На гитаре", timeout=10)
    listen(sr, window)
    time.sleep(1)
    listening = session.cpu_share(seconds)
    print(f"program CPU over {seconds:.0f} s: {100 * closed:.2f} % of a core with the window "
          f"never opened, {100 * listening:.2f} % with it listening to silence", flush=True)
    session.key("Escape")
    sr.wait_gone("dialog", "На гитаре")
    session.close_program()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--listening-cost", type=float, metavar="SECONDS",
                        help="measure the program's CPU while the window listens, and stop")
    parser.add_argument("--no-source", action="store_true",
                        help="the server has no source when the window opens")
    parser.add_argument("--program", required=True)
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("--keep", action="store_true", help="keep the artifacts of a pass too")
    args = parser.parse_args()
    kind = os.environ.get("SOZ_E2E_AUDIO_SERVER", "pulseaudio")
    name = f"guitar_window_{'no_source_' if args.no_source else ''}{kind}"
    session = AccessibleSession(name, os.path.abspath(args.program),
                            args.artifacts, audio_server=True, keep=args.keep)
    failed = True
    started = time.monotonic()
    try:
        session.start()
        sr = ScreenReader(session)
        sr.announcements = Announcements()
        if args.listening_cost:
            listening_cost(session, sr, args.listening_cost)
            failed = False
            return 0
        took = (no_source_at_first if args.no_source else guitar_window)(session, sr)
        failed = False
        print(f"the guitar window on {kind} in {time.monotonic() - started:.1f} s; verdicts "
              f"{', '.join(f'{t:.2f}' for t in took)} s after the strum", flush=True)
        return 0
    except harness.Failure as e:
        print(f"FAILED guitar_window on {kind}: {e}", flush=True)
        return 1
    finally:
        session.stop(failed)


if __name__ == "__main__":
    sys.exit(main())
