#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright (C) 2026 The Созвучник authors
"""Scores the chord detector on a corpus written by scripts/make-chord-corpus.sh.

    score_chords.py HEAR_CHORDS CORPUS_DIR [--split dev|held|both] [--misses N]

Runs hear_chords over every file of the manifest three times (as the window
would: try at 0.2 and 0.3 s, answer at 0.4 s at the latest; and answering at exactly 0.2 s and
0.3 s), then prints the targets table per split, and the CPU cost of the
detector from hear_chords --cpu. --misses lists up to N files per split
that were answered wrongly, for a look at the dev corpus (never tune to the
held-out one).
"""

import argparse
import concurrent.futures
import csv
import os
import re
import subprocess
import sys


def hear(tool, paths, extra, jobs):
    chunks = [paths[i::jobs] for i in range(jobs)]

    def one(chunk):
        if not chunk:
            return {}, ""
        out = subprocess.run([tool, *extra, "--cpu", *chunk], capture_output=True, text=True)
        answers = {}
        for line in out.stdout.splitlines():
            path, answer = line.split("\t")[:2]
            answers[path] = answer
        return answers, out.stderr

    answers, cpu_lines = {}, []
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for got, err in pool.map(one, chunks):
            answers.update(got)
            cpu_lines += [line for line in err.splitlines() if line.startswith("cpu:")]
    return answers, cpu_lines


def rate(hits, total):
    return f"{100 * hits / total:6.2f} % ({hits}/{total})" if total else "     - (0)"


def cpu_cost(cpu_lines):
    busy = sum(float(re.search(r"cpu: ([0-9.]+) s", l).group(1)) for l in cpu_lines)
    audio = sum(float(re.search(r"for ([0-9.]+) s", l).group(1)) for l in cpu_lines)
    worst = max(float(re.search(r"worst file ([0-9.]+)", l).group(1)) for l in cpu_lines)
    print(f"\ndetector CPU, % of one core in real time, over {audio:.0f} s of audio:"
          f" {100 * busy / audio:.3f} % in all, {worst:.3f} % in the worst file (target <= 3 %)")


def table(rows, answers, early, late, split, misses):
    chords = [r for r in rows if r["kind"] == "chord"]
    nonchords = [r for r in rows if r["kind"] != "chord"]
    ext = [r for r in rows if r["kind"] == "ext"]
    # The seventh, sus and add chords on the five roots have a bound of their own.
    others = [r for r in nonchords if r["kind"] != "ext"]

    def right(subset, got=answers):
        return sum(1 for r in subset if got.get(r["path"]) == r["expected"])

    def wrong_chord(subset):
        return sum(1 for r in subset
                   if answers.get(r["path"]) not in (r["expected"], "none", "unsure", "error"))

    def named(subset):
        return sum(1 for r in subset if answers.get(r["path"]) not in ("none", "unsure", "error"))

    by = lambda name: [r for r in chords if r["condition"] == name]
    print(f"\n{split}: {len(rows)} files ({len(chords)} chords, {len(nonchords)} not the ten)")
    print(f"  {'what':44} {'measured':>22}  target")
    lines = [
        ("chords right, dry", rate(right(by("dry")), len(by("dry"))), ">= 99 %"),
        ("chords right, whole corpus", rate(right(chords), len(chords)), ">= 98 %"),
        ("chords right, 5 dB SNR", rate(right(by("snr5")), len(by("snr5"))), ">= 95 %"),
        ("chords right, everything at once", rate(right(by("all")), len(by("all"))), ">= 95 %"),
        ("a wrong chord named", rate(wrong_chord(chords), len(chords)), "<= 0.1 %"),
        ("not the ten, named as one of them", rate(named(nonchords), len(nonchords)), ""),
        ("  other chords, power chords, notes, speech...", rate(named(others), len(others)),
         "<= 1 %"),
        ("  7th/sus/add on the same roots", rate(named(ext), len(ext)), "<= 5 %"),
        ("chords right from 0.3 s", rate(right(chords, late), len(chords)), ">= 98 %"),
        ("chords right from 0.2 s", rate(right(chords, early), len(chords)), ">= 90 %"),
    ]
    for what, measured, target in lines:
        print(f"  {what:44} {measured:>22}  {target}")
    print("  chords right by condition:")
    for condition in sorted({r["condition"] for r in chords}):
        subset = by(condition)
        print(f"    {condition:14} {rate(right(subset), len(subset))}"
              f"   none {sum(1 for r in subset if answers.get(r['path']) == 'none')}"
              f"   unsure {sum(1 for r in subset if answers.get(r['path']) == 'unsure')}"
              f"   wrong {wrong_chord(subset)}")
    # Where the seventh, sus and add chords pass as one of the ten: a mend
    # for chords in one condition often costs these in the same condition.
    print("  7th/sus/add named as one of the ten, by condition:")
    for condition in sorted({r["condition"] for r in ext}):
        subset = [r for r in ext if r["condition"] == condition]
        print(f"    {condition:14} {rate(named(subset), len(subset))}")
    print("  chords right by source:")
    for source in sorted({r["source"] for r in chords}):
        subset = [r for r in chords if r["source"] == source]
        print(f"    {source:14} {rate(right(subset), len(subset))}   wrong {wrong_chord(subset)}")
    if misses:
        bad = [r for r in rows if answers.get(r["path"]) != r["expected"]
               and not (r["kind"] != "chord" and answers.get(r["path"]) == "unsure")]
        for r in bad[:misses]:
            print(f"  miss: {r['path']}  expected {r['expected']}, heard {answers.get(r['path'])}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("hear_chords")
    parser.add_argument("corpus")
    parser.add_argument("--split", choices=("dev", "held", "both"), default="both")
    parser.add_argument("--misses", type=int, default=0)
    parser.add_argument("--jobs", type=int, default=min(6, os.cpu_count() or 1))
    args = parser.parse_args()
    with open(os.path.join(args.corpus, "manifest.tsv")) as f:
        rows = list(csv.DictReader(f, delimiter="\t"))
    splits = ("dev", "held") if args.split == "both" else (args.split,)
    rows = [r for r in rows if r["split"] in splits]
    if not rows:
        sys.exit("score_chords: no files of that split in the manifest")
    paths = [r["path"] for r in rows]
    answers, cpu = hear(args.hear_chords, paths, [], args.jobs)
    early, _ = hear(args.hear_chords, paths, ["--after", "0.2"], args.jobs)
    late, _ = hear(args.hear_chords, paths, ["--after", "0.3"], args.jobs)
    for split in splits:
        subset = [r for r in rows if r["split"] == split]
        table(subset, answers, early, late, split, args.misses)
    if cpu:
        cpu_cost(cpu)


if __name__ == "__main__":
    main()
