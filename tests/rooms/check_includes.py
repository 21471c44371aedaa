#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright (C) 2026 The Созвучник authors
"""Holds every file of src/ to the rooms' table (rooms.txt): a file includes
only files of its own room and of the rooms (or the single headers) that its
room may include.

  check_includes.py [--src DIR] [--rules FILE]   check a source tree
  check_includes.py --planted                    check that faults planted in a
                                                 copy of the tree are caught
"""
import argparse
import fnmatch
import os
import re
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
SOURCE_SUFFIXES = ('.h', '.hpp', '.cpp', '.cc')


class TableError(Exception):
    pass


def read_rules(path):
    """Returns ([(room, [pattern...])...], {room: set of rooms or headers})."""
    rooms, allowed = [], {}
    with open(path, encoding='utf-8') as f:
        for number, raw in enumerate(f, 1):
            line = raw.split('#', 1)[0].rstrip()
            if not line.strip():
                continue
            words = line.split()
            if raw[0].isspace():
                if not rooms:
                    raise TableError(f'{path}:{number}: a continuation with no room before it')
                rooms[-1][1].extend(words)
            elif words[0] == 'room' and len(words) >= 3:
                rooms.append((words[1], words[2:]))
            elif words[1:3] == ['may', 'include']:
                allowed[words[0]] = set(words[3:])
            else:
                raise TableError(f'{path}:{number}: neither a room nor a "may include" line')
    names = {name for name, _ in rooms}
    for name in names - allowed.keys():
        raise TableError(f'{path}: room {name} has no "may include" line')
    for name, targets in allowed.items():
        if name not in names:
            raise TableError(f'{path}: "{name} may include" names no room')
        for target in targets:
            if '/' not in target and target not in names:
                raise TableError(f'{path}: {name} may include {target}, which is no room')
    return rooms, allowed


def room_of(path, rooms):
    for name, patterns in rooms:
        if any(fnmatch.fnmatchcase(path, p) for p in patterns):
            return name
    return None


def source_files(src):
    for folder, dirs, files in os.walk(src):
        dirs.sort()
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.relpath(os.path.join(folder, name), src).replace(os.sep, '/')


def resolve(src, including, written):
    """The path under src/ that an include names, or None when it is not ours
    (a library's header, a form's generated header)."""
    top = written.split('/', 1)[0]
    if '/' in written and os.path.isdir(os.path.join(src, top)) and top != '..':
        return os.path.normpath(written).replace(os.sep, '/')
    beside = os.path.normpath(os.path.join(os.path.dirname(including), written))
    if not beside.startswith('..') and os.path.isfile(os.path.join(src, beside)):
        return beside.replace(os.sep, '/')
    return None


def check(src, rules):
    """Returns the faults found, one line each."""
    rooms, allowed = read_rules(rules)
    faults = []
    files = list(source_files(src))
    for name, _ in rooms:
        if not any(room_of(f, rooms) == name for f in files):
            faults.append(f'{rules}: room {name} has no file in {src}')
    for path in files:
        room = room_of(path, rooms)
        if room is None:
            faults.append(f'{path}: in no room of {os.path.basename(rules)}: put it on the map')
            continue
        with open(os.path.join(src, path), encoding='utf-8', errors='replace') as f:
            for number, line in enumerate(f, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                target = resolve(src, path, match.group(2))
                if target is None:
                    continue
                target_room = room_of(target, rooms)
                if target_room == room or target_room in allowed[room] or target in allowed[room]:
                    continue
                faults.append(f'{path}:{number}: includes {target} (room {target_room}), '
                              f'which room {room} may not include')
    return faults


# Each case plants one line in a copy of the tree; the check must name it.
PLANTED = [
    ('upward: ui includes training', 'ui/placement.cpp', '#include "training/form1.h"'),
    ('sideways: settings includes about', 'settings/module1.cpp', '#include "about/form3.h"'),
    ('the program part of statistics includes its module part', 'statistics/answer_log.cpp',
     '#include "statistics/kept_history.h"'),
    ('sound includes ui', 'sound/command_text.cpp', '#include "ui/message_box.h"'),
    ('the detector includes the guitar window', 'hearing/chord_detector.cpp',
     '#include "hearing/guitar_window.h"'),
    ('a module part includes a header of training other than the catalogue',
     'statistics/statistics_window.cpp', '#include "training/form1.h"'),
    ('through a relative path', 'platform/config_key.cpp', '#include "../settings/module1.h"'),
    ('in angle brackets', 'ui/taskbar.cpp', '#include <training/catalogue.h>'),
    ('a file in a folder the map does not know', 'newroom/thing.cpp', '#include "ui/taskbar.h"'),
]


def check_planted(src, rules):
    failures = []
    clean = check(src, rules)
    if clean:
        return ['the tree itself is not clean:'] + clean
    with tempfile.TemporaryDirectory() as work:
        for what, path, line in PLANTED:
            copy = os.path.join(work, 'src')
            shutil.rmtree(copy, ignore_errors=True)
            shutil.copytree(src, copy)
            target = os.path.join(copy, path)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            with open(target, 'a', encoding='utf-8') as f:
                f.write('\n' + line + '\n')
            faults = check(copy, rules)
            named = [f for f in faults if f.startswith(path + ':')]
            if len(faults) != 1 or not named:
                failures.append(f'{what}: expected one fault in {path}, got {faults}')
            else:
                print(f'caught ({what}): {named[0]}')
    return failures


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('--src', default=os.path.join(HERE, '..', '..', 'src'))
    parser.add_argument('--rules', default=os.path.join(HERE, 'rooms.txt'))
    parser.add_argument('--planted', action='store_true')
    args = parser.parse_args()
    src = os.path.normpath(args.src)
    try:
        faults = check_planted(src, args.rules) if args.planted else check(src, args.rules)
    except TableError as error:
        faults = [str(error)]
    for fault in faults:
        print(fault, file=sys.stderr)
    if not faults and not args.planted:
        print(f'{sum(1 for _ in source_files(src))} files of {src} keep to the rooms')
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
