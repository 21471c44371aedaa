# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright (C) 2026 The Созвучник authors
"""The judge of what a listener hears: a chord after a click, in time, with the
right notes and no dropout, and the cut of one chord by the next."""

import math

import audio
from harness import check

# A chord must start sounding this soon after the click that asks for it.
ONSET_LIMIT = 0.100
# The old chord must be cut as soon as the new one may start: it comes down the
# same path.
CUT_LIMIT_MS = 100
# Cut means its level falls to this share of the ringing chord's (in 2 ms
# frames) before the new chord starts.
CUT_DIP = 0.1


def expect_chord(rec, moment, samples, arrivals, notes, what, search_from=None, until=None):
    """The chord heard after the click at `moment`: onset in time, the right
    notes, no dropout (up to `until`). Returns the index of its onset."""
    if search_from is None:
        search_from = max(0, rec.index_at(moment, arrivals) - audio.RATE // 20)
    heard = audio.sounds(samples[search_from:])
    check(heard, f"{what}: the recording is silent after the click")
    start, end = heard[0][0] + search_from, heard[0][1] + search_from
    onset = rec.time_of(start, arrivals) - moment
    check(onset <= ONSET_LIMIT,
          f"{what}: the chord started {onset * 1000:.0f} ms after the click "
          f"(limit {ONSET_LIMIT * 1000:.0f} ms)")
    check(onset > -0.005, f"{what}: sound began {-onset * 1000:.0f} ms before the click")
    strongest = audio.strongest_pitch_classes(audio.chroma(samples, start), len(notes))
    check(set(strongest) == set(notes),
          f"{what}: the strongest notes are {strongest}, wanted {list(notes)}")
    last = min(end, start + audio.RATE, until if until is not None else end)
    drops = audio.dropouts(samples, start, last)
    check(not drops, f"{what}: digital silence inside the chord at "
          + ", ".join(f"{(i - start) * 1000 // audio.RATE} ms ({n} samples)"
                      for i, n in drops[:5]))
    print(f"{what}: sounding {onset * 1000:.0f} ms after the click, strongest notes "
          f"{' '.join(strongest)}", flush=True)
    return start


def envelope(samples, start, end, frame):
    """Root-mean-square level of each `frame` samples from start to end."""
    levels = []
    for i in range(start, end - frame + 1, frame):
        part = samples[i : i + frame]
        levels.append(math.sqrt(sum(x * x for x in part) / frame))
    return levels


def expect_cut_and_replaced(rec, first_click, second_click, samples, arrivals, notes,
                            next_click=None, first_judged=False):
    """Two chords asked for in quick succession: the first sounds until the
    second click and is cut there, then the second starts on its own.

    The cut shows as a dip: the level falls well below that of the ringing
    chord before the new strum builds up. A chord struck over the old one only
    ever adds to the level."""
    ms = audio.RATE // 1000
    frame = 2 * ms
    at_second = rec.index_at(second_click, arrivals)
    if not first_judged:
        expect_chord(rec, first_click, samples, arrivals, notes, "the first chord",
                     until=at_second - 5 * ms)
    ringing = envelope(samples, at_second - 30 * ms, at_second - 5 * ms, frame)
    ringing_level = sorted(ringing)[len(ringing) // 2]
    check(ringing_level > audio.LOUD,
          "the first chord had faded before the second click: nothing to cut")
    after = envelope(samples, at_second, at_second + (CUT_LIMIT_MS + 2) * ms, frame)
    dip = min(range(len(after)), key=lambda k: after[k])
    ratio = after[dip] / ringing_level
    check(ratio <= CUT_DIP,
          f"the first chord was not cut within {CUT_LIMIT_MS} ms of the second click: "
          f"its level fell at most to {ratio:.2f} of the ringing chord's (limit {CUT_DIP})")
    print(f"the first chord fell to {ratio:.2f} of its level {dip * 2} ms after the second click",
          flush=True)
    second = expect_chord(rec, second_click, samples, arrivals, notes, "the second chord",
                          search_from=at_second + dip * frame)
    # One onset per click: the second chord does not break off and start again.
    end = rec.index_at(min(second_click + 0.8, next_click or second_click + 0.8), arrivals)
    breaks = [g for g in silences(samples, second, end, 2 * ms) if g[1] < end]
    check(not breaks, "the second chord drops out and starts again: silence "
          + ", ".join(f"{(a - second) / ms:.0f} ms after its onset for {(b - a) / ms:.1f} ms"
                      for a, b in breaks[:5]))
    return second


def silences(samples, start, end, shortest):
    """Runs of silence at least `shortest` samples long, as (start, end)."""
    found = []
    run = 0
    for i in range(start, end):
        if abs(samples[i]) <= audio.SILENT:
            run += 1
            continue
        if run >= shortest:
            found.append((i - run, i))
        run = 0
    if run >= shortest:
        found.append((end - run, end))
    return found
