# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright (C) 2026 The Созвучник authors
"""What a listener would notice in a recording of the null sink's monitor.

The recording is 16-bit mono at RATE. The null sink delivers exact zeros while
nothing plays, so "silent" here means digital silence (or within a hair of it),
and a chord is a stretch of sound between such silences.
"""

import array
import math
import wave

RATE = 44100

# |sample| at or below this is silence; above LOUD is unmistakably sound.
SILENT = 8
LOUD = 300
# Silence this long (2 ms) separates two sounds; a shorter gap inside a chord is
# still a dropout, found by dropouts() below.
GAP = RATE * 2 // 1000
# A run of exact zeros this long (0.36 ms) where the chord is well above the
# noise floor does not happen in a plucked string: it is a dropout.
ZERO_RUN = 16

PITCH_CLASSES = ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"]


def load_wav(path):
    with wave.open(path, "rb") as w:
        assert w.getsampwidth() == 2 and w.getnchannels() == 1
        samples = array.array("h")
        samples.frombytes(w.readframes(w.getnframes()))
        return samples


def save_wav(path, samples):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(samples.tobytes())


def peak(samples, start=0, end=None):
    part = samples[start:end]
    return max((abs(x) for x in part), default=0)


def sounds(samples):
    """The stretches of sound as (start, end) sample indices, end exclusive.

    Stretches separated by less than GAP of silence are one sound; a stretch
    that never gets LOUD (a click of a few quantisation steps) is ignored.
    """
    found = []
    start = None
    last_loud_enough = -1
    quiet_run = GAP
    peak_here = 0
    for i, x in enumerate(samples):
        a = -x if x < 0 else x
        if a > SILENT:
            if start is None:
                start = i
                peak_here = 0
            quiet_run = 0
            last_loud_enough = i
            if a > peak_here:
                peak_here = a
        else:
            quiet_run += 1
            if start is not None and quiet_run >= GAP:
                if peak_here > LOUD:
                    found.append((start, last_loud_enough + 1))
                start = None
    if start is not None and peak_here > LOUD:
        found.append((start, last_loud_enough + 1))
    return found


def dropouts(samples, start, end):
    """Runs of exact zeros (start, length) inside [start, end) where the sound
    around them is well above the noise floor."""
    window = RATE // 100
    top = peak(samples, start, end)
    floor = max(top // 30, LOUD)
    found = []
    run = 0
    for i in range(start, end):
        if samples[i] == 0:
            run += 1
            continue
        if run >= ZERO_RUN:
            before = peak(samples, max(start, i - run - window), i - run)
            after = peak(samples, i, min(end, i + window))
            if before > floor and after > floor:
                found.append((i - run, run))
        run = 0
    return found


def _goertzel_power(xs, rate, freq):
    coeff = 2.0 * math.cos(2.0 * math.pi * freq / rate)
    s1 = s2 = 0.0
    for x in xs:
        s0 = x + coeff * s1 - s2
        s2 = s1
        s1 = s0
    return s1 * s1 + s2 * s2 - coeff * s1 * s2


def chroma(samples, start, seconds=0.4, skip=0.05):
    """Energy per pitch class over MIDI notes E2..C6 of the sound from
    `skip` seconds after `start`, for `seconds`."""
    factor = 4
    rate = RATE / factor
    first = start + int(skip * RATE)
    count = int(seconds * rate)
    xs = []
    for k in range(count):
        i = first + k * factor
        if i + factor > len(samples):
            break
        xs.append(sum(samples[i : i + factor]) / factor)
    n = len(xs)
    if n < 256:
        return {pc: 0.0 for pc in PITCH_CLASSES}
    windowed = [x * (0.5 - 0.5 * math.cos(2 * math.pi * k / (n - 1))) for k, x in enumerate(xs)]
    energy = {pc: 0.0 for pc in PITCH_CLASSES}
    for note in range(40, 85):
        centre = 440.0 * 2 ** ((note - 69) / 12)
        # A slightly detuned sample still counts as its note.
        power = max(_goertzel_power(windowed, rate, centre * 2 ** (c / 1200)) for c in (-20, 0, 20))
        energy[PITCH_CLASSES[note % 12]] += power
    return energy


def strongest_pitch_classes(energy, count=3):
    return sorted(energy, key=energy.get, reverse=True)[:count]


def holds_chord(samples, start, pitch_classes):
    """True when the chord's pitch classes are the strongest in the sound."""
    energy = chroma(samples, start)
    return set(strongest_pitch_classes(energy, len(pitch_classes))) == set(pitch_classes)
