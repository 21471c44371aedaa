# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright (C) 2026 The Созвучник authors
"""The statistics window on the real program: its own X server, window
manager, sound server, session bus and AT-SPI bus.

Usage: statistics_window.py --program PATH --artifacts DIR [--keep]

Two short tests with known answers (the lowest list holds "a" alone; the last
chord is answered "d" from the list of «Средне»), then the window opened from
the menu with the keyboard (Alt+Т, С): the table, the matrix and the chart's
points read through AT-SPI, the matrix's colours on the screen. With the
history off nothing is written under XDG_DATA_HOME; turned on, the history is
found again after a restart under «Сегодня», and the CSV of it is read back.
"""

import argparse
import csv
import os
import sqlite3
import subprocess
import sys
import time

import harness
import screen_reader
from harness import check
from screen_reader import (AccessibleSession, ScreenReader, children, counter, describe, find_all,
                           related, role, states)



def files_under(folder):
    return sorted(os.path.join(d, f) for d, _, names in os.walk(folder) for f in names)


def answer(sr, main, choice, switch_level=False):
    """Listen, (switch the list to «Средне»), choose, Check, close the box."""
    listen = sr.one(main, "push button", "Слушать")
    played = int(counter(sr, main, "Аккордов"))
    sr.press(listen)
    sr.wait("Слушать to count the chord", lambda: counter(sr, main, "Аккордов") == str(played + 1))
    chords = sr.one(main, "list", "Аккорд")
    if switch_level:
        # «Мало» is selected already by the window's design.
        sr.press(sr.one(main, "radio button", "Средне"), "Toggle")
        sr.wait("the list of «Средне»", lambda: len(children(chords)) == 8)
    item = next(i for i in children(chords) if i.name == choice)
    if "selected" not in states(item):
        sr.press(item, "Toggle")
    check_button = sr.one(main, "push button", "Проверить")
    sr.wait("Проверить to become usable", lambda: "sensitive" in states(check_button))
    sr.press(check_button)
    # The answer's box is named by its verdict («Верно», «Неверно. Правильный
    # аккорд …»), whichever it is here.
    def answer_box():
        app = sr.application()
        return next((w for w in children(app) if role(w) == "alert" and "showing" in states(w)
                     and w.name.startswith(("Верно", "Неверно"))), None) if app else None
    box = sr.wait("the answer's box", answer_box)
    sr.press(sr.one(box, "push button", "OK"))
    sr.wait("the answer's box to close", lambda: answer_box() is None or None)


def close_results(sr):
    results = sr.wait_window("dialog", "Результаты")
    sr.press(sr.one(results, "push button", "Закрыть"))
    sr.wait_gone("dialog", "Результаты")


def menu_keys(session, *keys):
    """Keys to the main window, as a user types them."""
    session.activate(session.main_window())
    session.key(*keys)


def open_statistics(sr, session):
    menu_keys(session, "alt+Cyrillic_te", "Cyrillic_es")
    return sr.wait_window("dialog", "Статистика", timeout=10)


def table_of(sr, window, name):
    table = sr.one(window, "table", name)
    return table, table.queryTable()


def chord_rows(sr, window):
    """{chord: [played, answered, right, per cent]} as AT-SPI reads the table."""
    _, t = table_of(sr, window, "Аккорды")
    check((t.nRows, t.nColumns) == (10, 4), f"the chords' table is {t.nRows} × {t.nColumns}")
    columns = [t.getColumnDescription(c) for c in range(4)]
    check(columns == ["Сыграно", "Отвечено", "Верно", "Верно, %"],
          f"the chords' table's columns read {columns}")
    return {t.getRowDescription(r): [t.getAccessibleAt(r, c).name for c in range(4)]
            for r in range(10)}


def read_first_run(sr, session, window):
    rows = chord_rows(sr, window)
    check(list(rows) == ["a", "d", "e", "c", "g", "am", "dm", "em", "cm", "gm"],
          f"the table's rows are {list(rows)}, wanted the catalogue's order")
    wanted = ["a, сыграно 4", "a, отвечено 4", "a, верно 3", "a, верно 75 %"]
    check(rows["a"] == wanted, f"the row of a reads {rows['a']}, wanted {wanted}")
    check(rows["d"][0] == "d, сыграно 0", f"the row of d reads {rows['d']}")

    matrix, m = table_of(sr, window, "Путаница: строка — сыгранный аккорд, столбец — ответ")
    check((m.nRows, m.nColumns) == (10, 10), f"the matrix is {m.nRows} × {m.nColumns}")
    check((m.getRowDescription(0), m.getColumnDescription(1)) == ("a", "d"),
          f"the matrix's headers read {m.getRowDescription(0)!r}, {m.getColumnDescription(1)!r}")
    cells = {(r, c): m.getAccessibleAt(r, c).name for r in range(10) for c in range(10)}
    for where, wanted in (((0, 0), "a, ответ a, 3"), ((0, 1), "a, ответ d, 1"),
                          ((1, 0), "d, ответ a, 0")):
        check(cells[where] == wanted, f"the matrix's cell {where} reads {cells[where]!r}, "
              f"wanted {wanted!r}")
    confused = [a.name for a in find_all(window, "label") if "принимаете за" in a.name]
    check(confused and confused[0].startswith("a принимаете за d: 1 раз из 4"),
          f"the most-confused line reads {confused}")

    # The screen: the right answers' cell green, the confusion red, by share.
    image = session.screenshot("statistics")
    def colour(row, column):
        x, y, w, h = m.getAccessibleAt(row, column).queryComponent().getExtents(0)
        return image.pixel(x + 3, y + 3)
    right, wrong, empty = colour(0, 0), colour(0, 1), colour(1, 1)
    check(right[1] > right[0] and wrong[0] > wrong[1] and right != empty and wrong != empty,
          f"the matrix's cells are coloured {right} (a as a), {wrong} (a as d), {empty} (none)")

    chart = next((a for a in find_all(window, "scroll pane") + find_all(window, "panel")
                  + find_all(window, "filler")
                  if a.name == "Прогресс: верно по тестам, в процентах"), None)
    if chart is None:
        chart = next((a for a in screen_reader.descendants(window)
                      if a.name == "Прогресс: верно по тестам, в процентах"), None)
    check(chart is not None, "the progress chart has no name a screen reader reads")
    points = chart.description.split(";\n")
    check(len(points) == 2 and points[0].startswith("Тест 1, ")
          and points[0].endswith("Один аккорд: верно 2 из 2, 100 %")
          and points[1].endswith("верно 1 из 2, 50 %"),
          f"the chart's points read {points}")
    # Every control is named.
    for a in screen_reader.descendants(window):
        if role_needs_name(a):
            check(a.name, f"a control without a name: {describe(a)}")


def pyatspi_relation(name):
    return getattr(screen_reader.pyatspi, "RELATION_" + name)


def role_needs_name(acc):
    return acc.getRoleName() in ("push button", "check box", "combo box", "table")


def statistics_window(session):
    data = os.path.join(session.dir, "data")
    session.env["XDG_DATA_HOME"] = data
    history = os.path.join(data, "sozvuchnik", "history.sqlite")
    session.seed_settings(sounds="2", dif="0")
    session.launch()
    sr = ScreenReader(session)
    main = sr.wait_window("frame", "Созвучник", timeout=15)
    sr.wait("the main window to be active", lambda: "active" in states(main))

    answer(sr, main, "a")
    answer(sr, main, "a")
    close_results(sr)
    menu_keys(session, "alt+Cyrillic_te", "Cyrillic_en")  # «Новый»
    sr.wait("a new test", lambda: counter(sr, main, "Аккордов") == "0")
    answer(sr, main, "a")
    answer(sr, main, "d", switch_level=True)  # "a" played, "d" answered
    close_results(sr)

    window = open_statistics(sr, session)
    check("sensitive" not in states(main), "the main window is usable under the statistics")
    # A combo box reads as its choice, with its label beside it.
    period = sr.one(window, "combo box")
    check(period.name == "Этот запуск"
          and related(period, pyatspi_relation("LABELLED_BY")) == ["Период:"],
          f"the period reads as {describe(period)}")
    read_first_run(sr, session, window)
    check(files_under(data) == [], f"with the history off the program wrote {files_under(data)}")

    # «Запоминать между запусками» on: the history is made with this run in it.
    session.key("alt+Cyrillic_ze")
    keep = sr.one(window, "check box", "Запоминать между запусками")
    sr.wait("the history to be kept", lambda: "checked" in states(keep) and os.path.exists(history))
    session.key("Escape")
    sr.wait_gone("dialog", "Статистика")
    sr.expect_focus_back(main, "the statistics window")
    session.close_program()

    # The next run: the first run's records under «Сегодня».
    session.launch()
    main = sr.wait_window("frame", "Созвучник", timeout=15)
    sr.wait("the main window to be active", lambda: "active" in states(main))
    window = open_statistics(sr, session)
    keep = sr.one(window, "check box", "Запоминать между запусками")
    check("checked" in states(keep), f"the history is not kept after a restart: {describe(keep)}")
    rows = chord_rows(sr, window)
    check(rows["a"][0] == "a, сыграно 0", f"this run shows {rows['a']} before any chord")
    session.key("Down")  # the period, which has the focus: «Сегодня»
    sr.wait("«Сегодня» to show the first run",
            lambda: chord_rows(sr, window)["a"] == ["a, сыграно 4", "a, отвечено 4", "a, верно 3",
                                                    "a, верно 75 %"])

    # «Сохранить как CSV…»: the Qt file dialog, the path typed in, Enter.
    out = os.path.join(session.dir, "answers.csv")
    session.key("alt+Cyrillic_es")
    dialog = sr.wait_window("dialog", "Сохранить как CSV", timeout=10)
    entry = sr.wait("the file name's field to have the focus",
                    lambda: next((a for a in find_all(dialog, "text") if "focused" in states(a)),
                                 None))
    entry.queryEditableText().setTextContents(out)
    sr.wait("the path in the field", lambda: entry.queryText().getText(0, -1) == out)
    session.key("Return")
    sr.wait("the CSV to be written", lambda: os.path.exists(out), timeout=10)
    with open(out, newline="", encoding="utf-8") as f:
        lines = list(csv.DictReader(f))
    got = [(r["played"], r["answered"], r["right"]) for r in lines]
    check(got == [("a", "a", "1"), ("a", "a", "1"), ("a", "a", "1"), ("a", "d", "0")],
          f"the CSV holds {got}")
    check([r["test"] for r in lines] == ["1", "1", "2", "2"], f"the CSV's tests: {lines}")
    session.key("Escape")
    sr.wait_gone("dialog", "Статистика")
    session.close_program()
    db = sqlite3.connect(f"file:{history}?mode=ro", uri=True)
    check(db.execute("PRAGMA integrity_check").fetchone()[0] == "ok", "the history is damaged")
    db.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("--keep", action="store_true", help="keep the artifacts of a pass too")
    args = parser.parse_args()
    session = AccessibleSession("statistics_window", os.path.abspath(args.program),
                                args.artifacts, audio_server=True, keep=args.keep)
    session.env["SOZVUCHNIK_QT_FILE_DIALOG"] = "1"
    failed = True
    started = time.monotonic()
    try:
        session.start()
        statistics_window(session)
        failed = False
        print(f"the statistics window over two runs in {time.monotonic() - started:.1f} s",
              flush=True)
        return 0
    except harness.Failure as e:
        print(f"FAILED statistics_window: {e}", flush=True)
        return 1
    finally:
        session.stop(failed)


if __name__ == "__main__":
    sys.exit(main())
