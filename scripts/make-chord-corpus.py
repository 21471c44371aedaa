#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright (C) 2026 The Созвучник authors
"""Writes the chord detector's benchmark corpus: guitar strums and things
that are not the ten chords, as 16-bit WAV files, with a manifest.

    make-chord-corpus.py OUT_DIR [--jobs N] [--quick]

Everything is generated here: the strums are MIDI files written by this
script (one channel per string, so that one string can be detuned alone),
rendered with the fluidsynth command on Debian's soundfonts, with TiMidity++
on freepats, or plucked by sox; the rooms, microphones and noise are sox
effects. Python 3's standard library only.

The corpus is split (bench/README.md): "dev" is what the detector was tuned
on (FluidR3_GM and TimGM6mb through FluidSynth); "held" (MuseScore General
through FluidSynth, TiMidity++ with freepats, sox's pluck, and every third
voicing of each chord) is only ever scored.

OUT_DIR/manifest.tsv: path, expected answer (a chord name or none), kind
(chord; ext for a seventh, sus or add chord on one of the five roots; other),
condition, split, source.
"""

import argparse
import concurrent.futures
import hashlib
import os
import random
import shutil
import struct
import subprocess
import sys

TUNING = [40, 45, 50, 55, 59, 64]  # E2 A2 D3 G3 B3 E4
PC = {"c": 0, "c#": 1, "d": 2, "d#": 3, "e": 4, "f": 5, "f#": 6, "g": 7, "g#": 8,
      "a": 9, "a#": 10, "b": 11}
KINDS = {"": [0, 4, 7], "m": [0, 3, 7], "7": [0, 4, 7, 10], "maj7": [0, 4, 7, 11],
         "m7": [0, 3, 7, 10], "sus2": [0, 2, 7], "sus4": [0, 5, 7], "add9": [0, 2, 4, 7],
         "5": [0, 7]}
TEN = ["a", "d", "e", "c", "g", "am", "dm", "em", "cm", "gm"]
ROOTS = ["a", "d", "e", "c", "g"]
# The shapes every guitarist knows first, low E string first, None = not struck.
OPEN = {
    "a": [None, 0, 2, 2, 2, 0], "d": [None, None, 0, 2, 3, 2], "e": [0, 2, 2, 1, 0, 0],
    "c": [None, 3, 2, 0, 1, 0], "g": [3, 2, 0, 0, 0, 3], "am": [None, 0, 2, 2, 1, 0],
    "dm": [None, None, 0, 2, 3, 1], "em": [0, 2, 2, 0, 0, 0],
}

CLIP = 1.6       # seconds of each file
SLOT = 3.0       # seconds between clips in a rendered MIDI file
RATES = [16000, 22050, 44100, 48000, 96000]


def parse_chord(name):
    root = name[:2] if len(name) > 1 and name[1] == "#" else name[:1]
    return PC[root], KINDS[name[len(root):]]


def pitch_classes(name):
    root, intervals = parse_chord(name)
    return {(root + i) % 12 for i in intervals}


def voicings(name):
    """Playable voicings up the neck: each string sounded from the lowest
    struck one up, within four frets (a barre on the lowest), the root in the
    bass, every note of the chord present."""
    root, _ = parse_chord(name)
    pcs = pitch_classes(name)
    found = []
    seen = set()
    for pos in range(0, 13):
        window = list(range(max(pos, 1), pos + 4))
        for lowest in (0, 1, 2):
            choices = []
            for s in range(lowest, 6):
                options = [f for f in window if (TUNING[s] + f) % 12 in pcs]
                if pos <= 2 and TUNING[s] % 12 in pcs:
                    options.append(0)
                choices.append(options)
            if any(not c for c in choices):
                continue
            best = None

            def walk(s, frets):
                nonlocal best
                if s == len(choices):
                    notes = [TUNING[lowest + i] + f for i, f in enumerate(frets)]
                    if notes[0] % 12 != root or {n % 12 for n in notes} != pcs:
                        return
                    fretted = [f for f in frets if f > 0]
                    if fretted and max(fretted) - min(fretted) > 3:
                        return
                    # A barre covers the lowest fret; at most three fingers above it.
                    above = [f for f in fretted if f > min(fretted)] if fretted else []
                    if len(above) > 3:
                        return
                    cost = len(above) + len(set(fretted)) + (0 if pos == 0 else 1)
                    if best is None or cost < best[0]:
                        best = (cost, [None] * lowest + list(frets))
                    return
                for f in choices[s]:
                    walk(s + 1, frets + [f])

            walk(0, [])
            if best and tuple(best[1]) not in seen:
                seen.add(tuple(best[1]))
                found.append(best[1])
    return found


def chord_voicings(name, count):
    """The open shape first (if there is one), then barres further up the
    neck, then partial strums of the top strings."""
    pcs = pitch_classes(name)
    full = []
    if name in OPEN:
        full.append(("open", OPEN[name]))
    for frets in voicings(name):
        if frets in [f for _, f in full]:
            continue
        lowest_fret = min([f for f in frets if f] or [0])
        full.append((f"fret{lowest_fret}-{6 - frets.count(None)}s", frets))
    if not full:
        return []
    chosen = [full[0]]
    # Spread the rest over the neck.
    rest = full[1:]
    if rest:
        step = max(1, len(rest) // max(1, count - 1))
        chosen += rest[::step][:count - 1]
    partial = []
    for label, frets in full:
        for top in (3, 4):
            cut = [None] * (6 - top) + frets[6 - top:]
            notes = {(TUNING[s] + f) % 12 for s, f in enumerate(cut) if f is not None}
            if notes == pcs and cut not in [c for _, c in partial]:
                partial.append((f"{label}-top{top}", cut))
    return chosen + partial[:2]


# --- MIDI -----------------------------------------------------------------

def vlq(value):
    out = [value & 0x7f]
    value >>= 7
    while value:
        out.insert(0, 0x80 | (value & 0x7f))
        value >>= 7
    return bytes(out)


class Midi:
    """One track at 1000 ticks a second (480 ticks a quarter at 125 bpm,
    tempo 480000 µs: 1 tick = 1 ms)."""

    def __init__(self, program):
        self.events = []  # (ms, order, bytes)
        for ch in range(6):
            self.events.append((0, 0, bytes([0xc0 | ch, program])))
            # Pitch bend range: 2 semitones (the default, said outright).
            for data in ((101, 0), (100, 0), (6, 2), (38, 0)):
                self.events.append((0, 1, bytes([0xb0 | ch, *data])))

    def bend(self, ms, channel, cents):
        value = max(0, min(16383, 8192 + round(cents / 200 * 8192)))
        self.events.append((ms, 2, bytes([0xe0 | channel, value & 0x7f, value >> 7])))

    def note(self, ms, channel, key, velocity, length_ms):
        self.events.append((ms, 3, bytes([0x90 | channel, key, velocity])))
        self.events.append((ms + length_ms, 1, bytes([0x80 | channel, key, 0])))

    def write(self, path):
        track = bytearray()
        track += b"\x00\xff\x51\x03" + (480000).to_bytes(3, "big")
        now = 0
        for ms, _, data in sorted(self.events, key=lambda e: (e[0], e[1])):
            track += vlq(ms - now) + data
            now = ms
        track += vlq(1000) + b"\xff\x2f\x00"
        with open(path, "wb") as f:
            f.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, 480))
            f.write(b"MTrk" + struct.pack(">I", len(track)) + track)


def strum_notes(frets, direction, rng, variant):
    """(delay ms, string, key, velocity, length ms) of one strum."""
    strings = [s for s in range(6) if frets[s] is not None]
    if direction == "up":
        strings.reverse()
    gap = rng.uniform(8, 28)
    length = 1300
    # Damped: every string stopped early by the palm, and one string that the
    # chord can spare (another string sounds its note) only a dead thud.
    dead = None
    if variant == "damped":
        keys = {s: (TUNING[s] + frets[s]) % 12 for s in strings}
        spare = [s for s in strings if sum(1 for t in strings if keys[t] == keys[s]) > 1]
        dead = rng.choice(spare) if spare else None
    notes = []
    for i, s in enumerate(strings):
        velocity = max(30, min(127, int(rng.gauss(95, 10))))
        key = TUNING[s] + frets[s]
        this_length = length
        if variant == "damped":
            this_length = 40 if s == dead else 380
        notes.append((int(i * gap + rng.uniform(0, 3)), s, key, velocity, this_length))
    return notes


# --- the clip list --------------------------------------------------------

def clip_list(split, quick):
    """Every clip of one split: (id, expected, kind, variant, frets or note, direction)."""
    rng = random.Random("clips-" + split)
    clips = []
    for name in TEN:
        found = chord_voicings(name, 6)
        used = set()
        for index, (label, frets) in enumerate(found):
            if (index % 3 == 2) != (split == "held"):
                continue
            # Two shapes may start on the same fret with as many strings;
            # each clip needs a file of its own.
            unique, n = label, 1
            while unique in used:
                n += 1
                unique = f"{label}-{n}"
            used.add(unique)
            for direction in ("down", "up"):
                variants = ["plain", "detune", "string", "restrum", "damped", "all"]
                for variant in variants:
                    clips.append((f"{name}-{unique}-{direction}", name, "chord", variant, frets,
                                  direction))
    ext = [r + k for r in ROOTS for k in ("7", "maj7", "m7", "sus2", "sus4", "add9")]
    others = ["f", "bm", "f#m", "a#", "b", "f#", "c#m", "g#m", "fm", "d#m", "a5", "d5", "e5",
              "c5", "g5", "f5"]
    for name, kind in [(n, "ext") for n in ext] + [(n, "other") for n in others]:
        found = chord_voicings(name, 3)
        for index, (label, frets) in enumerate(found[:4]):
            if (index % 2 == 1) != (split == "held"):
                continue
            for direction in ("down", "up"):
                for variant in ("plain", "all"):
                    clips.append((f"{name}-{label}-{direction}", "none", kind, variant, frets,
                                  direction))
    for key in range(40, 77, 3):
        if (key % 2 == 1) != (split == "held"):
            continue
        string = max(s for s in range(6) if TUNING[s] <= key)
        frets = [None] * 6
        frets[string] = key - TUNING[string]
        for variant in ("plain", "all"):
            clips.append((f"note{key}", "none", "other", variant, frets, "down"))
    if quick:
        rng.shuffle(clips)
        clips = clips[: len(clips) // 8]
    return clips


# --- rendering ------------------------------------------------------------

def run(command):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def stat(path, key, trim=None):
    command = ["sox", path, "-n"]
    if trim:
        command += ["trim", str(trim[0]), str(trim[1])]
    command += ["stats"]
    out = subprocess.run(command, capture_output=True, text=True).stderr
    for line in out.splitlines():
        if line.startswith(key):
            value = line.split()[-1]
            return float(value) if value not in ("-inf", "inf") else -120.0
    return -120.0


def lead_of(clip_id, variant, source):
    digest = hashlib.sha256(f"{clip_id}/{variant}/{source}".encode()).digest()
    return 0.08 + digest[0] / 255 * 0.82, digest[1]


def midi_for(clips, program, seed):
    """One MIDI file holding every clip, one every SLOT seconds."""
    rng = random.Random(seed)
    midi = Midi(program)
    for n, (clip_id, _, _, variant, frets, direction) in enumerate(clips):
        start = int((n * SLOT + 1.0) * 1000)
        notes = strum_notes(frets, direction, rng, variant)
        detune = 0
        if variant in ("detune", "all"):
            detune = rng.choice((-30, 30))
        odd = None
        if variant in ("string", "all"):
            odd = rng.choice([s for s in range(6) if frets[s] is not None])
        for ch in range(6):
            cents = detune + (rng.choice((-20, 20)) if ch == odd else 0)
            midi.bend(start - 200, ch, cents)
        for delay, s, key, velocity, length in notes:
            midi.note(start + delay, s, key, velocity, length)
        if variant in ("restrum", "all"):
            again = int(rng.uniform(220, 420))
            for delay, s, key, velocity, length in strum_notes(frets, direction, rng, "plain"):
                midi.note(start + again + delay, s, key, velocity, max(1, length - again))
    return midi


def render_synth(kind, font, program, clips, work, seed):
    mid = os.path.join(work, f"all-{seed}.mid")
    wav = os.path.join(work, f"all-{seed}.wav")
    midi_for(clips, program, seed).write(mid)
    if kind == "fluidsynth":
        run(["fluidsynth", "-ni", "-q", "-R", "0", "-C", "0", "-g", "0.6", "-r", "44100",
             "-F", wav, font, mid])
    else:
        # TiMidity++ drops the silence before the first note unless told not
        # to, which would shift every clip.
        run(["timidity", "-c", font, "--preserve-silence", "-Ow", "-o", wav, "-s", "44100", "-A", "120", "--reverb=d",
             "--chorus=d", mid])
    return wav


def pluck_clip(frets, direction, variant, out, seed):
    """A strum by sox's pluck: one channel per string, delayed, mixed."""
    rng = random.Random(seed)
    notes = strum_notes(frets, direction, rng, variant)
    detune = rng.choice((-30, 30)) if variant in ("detune", "all") else 0
    odd = rng.choice([n[1] for n in notes]) if variant in ("string", "all") else None
    tones, delays = [], []
    for delay, s, key, velocity, length in notes:
        cents = detune + (rng.choice((-20, 20)) if s == odd else 0)
        hz = 440 * 2 ** ((key - 69 + cents / 100) / 12)
        tones += ["pluck", f"{hz:.3f}"]
        delays.append(f"{1.0 + delay / 1000:.3f}")
    if variant in ("restrum", "all"):
        again = rng.uniform(0.22, 0.42)
        for delay, s, key, velocity, length in notes:
            hz = 440 * 2 ** ((key - 69 + detune / 100) / 12)
            tones += ["pluck", f"{hz:.3f}"]
            delays.append(f"{1.0 + again + delay / 1000:.3f}")
    run(["sox", "-r", "44100", "-c", str(len(delays)), "-n", out, "synth", "2.6", *tones,
         "delay", *delays, "remix", "-", "norm", "-6"])


NOISES = ["whitenoise", "pinknoise", "brownnoise"]


def degrade(source_wav, start, out, condition, variant, seed):
    """Cuts one clip from a rendering and applies its condition."""
    rng = random.Random(seed)
    lead, _ = lead_of(out, variant, condition)
    rate = RATES[seed % len(RATES)]
    channels = 2 if seed % 3 == 0 else 1
    tmp = out + ".tmp.wav"
    run(["sox", source_wav, "-c", "1", tmp, "trim", f"{start - lead:.4f}", str(CLIP)])
    peak = stat(tmp, "Pk lev dB")
    if peak < -90:
        os.remove(tmp)
        return False
    effects = []
    noise_snr = None
    if condition == "room":
        effects += ["reverb", "40", "50", "80"]
        noise_snr = 25
    elif condition == "laptop":
        effects += ["sinc", "250-6000", "compand", "0.02,0.2", "-60,-60,-30,-15,0,-8", "0"]
        noise_snr = 30
    elif condition == "quiet":
        effects += ["gain", "-n", "-40"]
    elif condition == "clipped":
        effects += ["gain", "-n", "0", "gain", "12"]
    elif condition == "snr5":
        noise_snr = 5
    elif condition == "all":
        effects += ["reverb", "40", "50", "80", "sinc", "250-6000", "gain", "-n", "-20"]
        noise_snr = 5
    stage = tmp
    if effects:
        stage = out + ".fx.wav"
        run(["sox", "-V1", tmp, stage, *effects])
    if noise_snr is not None:
        signal = stat(stage, "RMS lev dB", (lead, 0.5))
        noise = out + ".noise.wav"
        run(["sox", "-r", "44100", "-n", noise, "synth", str(CLIP), rng.choice(NOISES)])
        level = stat(noise, "RMS lev dB")
        gain = signal - noise_snr - level
        mixed = out + ".mix.wav"
        run(["sox", "-V1", "-m", stage, "-v", f"{10 ** (gain / 20):.6f}", noise, mixed])
        if stage != tmp:
            os.remove(stage)
        os.remove(noise)
        stage = mixed
    run(["sox", "-V1", stage, "-b", "16", "-c", str(channels), out, "rate", str(rate), "dither"])
    for f in {tmp, stage}:
        if os.path.exists(f):
            os.remove(f)
    return True


CHORD_CONDITIONS = {"plain": ["dry", "room", "laptop", "quiet", "clipped", "snr5"],
                    "detune": ["dry"], "string": ["dry"], "restrum": ["dry"],
                    "damped": ["dry"], "all": ["all"]}
OTHER_CONDITIONS = {"plain": ["dry", "room", "snr5"], "all": ["all"]}


def sources(split):
    sf2 = "/usr/share/sounds/sf2"
    if split == "dev":
        return ([("fluidsynth", f"{sf2}/FluidR3_GM.sf2", p, f"fluidr3-{p}") for p in (24, 25, 26, 27)] +
                [("fluidsynth", f"{sf2}/TimGM6mb.sf2", p, f"timgm6mb-{p}") for p in (24, 25)])
    muse = "/usr/share/sounds/sf3/MuseScore_General.sf3"
    return ([("fluidsynth", muse, p, f"musescore-{p}") for p in (24, 25, 26, 27)] +
            [("timidity", "/etc/timidity/freepats.cfg", p, f"freepats-{p}") for p in (24, 25, 27)] +
            [("pluck", None, 0, "pluck")])


def speech_and_noise(split, out_dir, rows):
    """What is no chord at all: speech, noise, knocks; each after a pause."""
    folder = os.path.join(out_dir, split, "other")
    os.makedirs(folder, exist_ok=True)
    rng = random.Random("noise-" + split)
    phrases = {"dev": ["сыграйте ещё раз", "ля минор", "раз два три", "hello there"],
               "held": ["до мажор", "не слышу", "проверка связи", "one two three"]}[split]
    voices = {"dev": ["ru", "en", "ru+f3"], "held": ["ru+m3", "en-us", "ru+f2"]}[split]
    n = 0
    if shutil.which("espeak-ng"):
        for phrase in phrases:
            for voice in voices:
                n += 1
                raw = os.path.join(folder, f"speech{n}.raw.wav")
                path = os.path.join(folder, f"speech{n}.wav")
                run(["espeak-ng", "-v", voice, "-s", str(rng.randint(130, 190)), "-w", raw, phrase])
                run(["sox", "-V1", raw, "-b", "16", path, "rate", "44100", "pad",
                     f"{rng.uniform(0.1, 0.8):.2f}", "0.5", "trim", "0", "2"])
                os.remove(raw)
                rows.append((path, "none", "other", "speech", split, "espeak-ng"))
    for i in range(12):
        noise = NOISES[i % 3]
        path = os.path.join(folder, f"noise{i}.wav")
        pre = rng.uniform(0.1, 0.8)
        length = rng.choice((0.05, 0.3, 1.0))
        run(["sox", "-V1", "-r", "44100", "-n", "-b", "16", path, "synth", f"{length}", noise,
             "fade", "0", f"{length}", f"{length * 0.8:.3f}", "gain", "-n", f"{-rng.uniform(3, 30):.1f}",
             "pad", f"{pre:.2f}", "0.8"])
        rows.append((path, "none", "other", "noise" if length > 0.1 else "knock", split, "sox"))
    path = os.path.join(folder, "silence.wav")
    run(["sox", "-r", "44100", "-n", "-b", "16", path, "trim", "0", "1.6"])
    rows.append((path, "none", "other", "silence", split, "sox"))


def build_split(split, out_dir, jobs, quick):
    clips = clip_list(split, quick)
    work = os.path.join(out_dir, "render", split)
    os.makedirs(work, exist_ok=True)
    rows = []
    tasks = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        renders = {}
        for n, (kind, font, program, source) in enumerate(sources(split)):
            if kind != "pluck":
                renders[source] = pool.submit(render_synth, kind, font, program, clips, work,
                                              f"{split}-{source}")
        for kind, font, program, source in sources(split):
            for n, (clip_id, expected, ckind, variant, frets, direction) in enumerate(clips):
                conditions = (CHORD_CONDITIONS if ckind == "chord" else OTHER_CONDITIONS)[variant]
                folder = os.path.join(out_dir, split, source, ckind)
                os.makedirs(folder, exist_ok=True)
                for condition in conditions:
                    name = f"{clip_id}-{variant}-{condition}.wav" if variant != "plain" or condition != "dry" else f"{clip_id}-dry.wav"
                    if variant != "plain" and condition == "dry":
                        name = f"{clip_id}-{variant}.wav"
                    path = os.path.join(folder, name)
                    seed = int(hashlib.sha256(path.encode()).hexdigest()[:8], 16)
                    label = condition if variant == "plain" else (variant if condition == "dry" else condition)
                    tasks.append((kind, source, n, frets, direction, variant, path, condition, seed,
                                  (path, expected, ckind, label, split, source)))

        def one(task):
            kind, source, n, frets, direction, variant, path, condition, seed, row = task
            if kind == "pluck":
                raw = path + ".pluck.wav"
                pluck_clip(frets, direction, variant, raw, seed)
                ok = degrade(raw, 1.0, path, condition, variant, seed)
                os.remove(raw)
            else:
                ok = degrade(renders[source].result(), n * SLOT + 1.0, path, condition, variant, seed)
            return row if ok else None

        for row in pool.map(one, tasks):
            if row:
                rows.append(row)
    speech_and_noise(split, out_dir, rows)
    shutil.rmtree(work)
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out_dir")
    parser.add_argument("--jobs", type=int, default=min(6, os.cpu_count() or 1))
    parser.add_argument("--quick", action="store_true", help="an eighth of the clips")
    parser.add_argument("--split", choices=("dev", "held", "both"), default="both")
    args = parser.parse_args()
    for tool in ("sox", "fluidsynth", "timidity"):
        if not shutil.which(tool):
            sys.exit(f"make-chord-corpus: {tool} is missing (scripts/install-deps.sh corpus)")
    rows = []
    for split in (("dev", "held") if args.split == "both" else (args.split,)):
        rows += build_split(split, args.out_dir, args.jobs, args.quick)
        print(f"{split}: {sum(1 for r in rows if r[4] == split)} files", file=sys.stderr)
    manifest = os.path.join(args.out_dir, "manifest.tsv")
    old = []
    if args.split != "both" and os.path.exists(manifest):
        with open(manifest) as f:
            old = [line for line in f.read().splitlines()[1:] if line.split("\t")[4] != args.split]
    with open(manifest, "w") as f:
        f.write("path\texpected\tkind\tcondition\tsplit\tsource\n")
        for line in old:
            f.write(line + "\n")
        for row in rows:
            f.write("\t".join(row) + "\n")


if __name__ == "__main__":
    main()
