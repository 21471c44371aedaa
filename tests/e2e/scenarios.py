# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright (C) 2026 The Созвучник authors
"""End-to-end scenarios: the real sozvuchnik on its own X and audio servers.

Usage: scenarios.py --program PATH --artifacts DIR SCENARIO

Each scenario drives the program as a user would (keys and mouse through the X
server) and judges it by what a user sees or hears. Exit code 0 is a pass, 1 a
failure (screenshots, recording and logs are kept and their folder printed),
77 a pass of everything that could be checked while the sound module is
missing, so that the audio checks are reported as not run rather than passed.
"""

import argparse
import os
import subprocess
import sys
import time

import audio
import harness
from harness import check, px, wait_for
from listener import expect_chord, expect_cut_and_replaced
from screen import ink, same_text

SKIPPED = 77
# Share of a core the program may use while no chord sounds.
IDLE_CPU = 0.02
# The notes of "a", the one chord a test on the lowest list can draw.
A_MAJOR = ("A", "C#", "E")
# A major as a guitarist strums it, x02220: A2 E3 A3 C#4 E4.
A_MAJOR_GUITAR = (45, 52, 57, 61, 64)
SOUNDFONT = "/usr/share/sounds/sf2/default-GM.sf2"

# Client-area rectangles of the main window's controls, in twips.
LIST1 = (3240, 0, 1215, 3180)
LABEL3 = (1080, 120, 1095, 255)
LABEL4 = (1080, 480, 1095, 255)
LABEL5 = (480, 1920, 930, 360)
COMMAND1 = (1920, 1680, 1215, 495)
COMMAND2 = (1920, 2160, 1215, 495)
TRY = (0, 2760, 3135, 495)
MAIN_CLIENT = (4485, 3270)
RESULTS_CLIENT = (1890, 2805)
RESULTS_PLAYED = (960, 960, 480, 195)
RESULTS_GUESSED = (960, 1200, 480, 195)
ABOUT_CLIENT = (4680, 3390)
SETTINGS_CLIENT = (4440, 2700)


class SoundMissing(Exception):
    pass


class MainWindow:
    """The main window as the screen shows it: where its controls lie."""

    def __init__(self, session):
        self.session = session
        self.window = session.main_window()
        # The menu bar sits above the client area of the design.
        self.menu_height = self.window.height - px(MAIN_CLIENT[1])

    def rect(self, twips):
        left, top, width, height = twips
        return (self.window.x + px(left), self.window.y + self.menu_height + px(top),
                px(width), px(height))

    def centre(self, twips):
        x, y, w, h = self.rect(twips)
        return x + w // 2, y + h // 2

    def click(self, twips):
        self.session.click(*self.centre(twips))

    def list_row(self, row):
        """Centre of a text row of the chord list, found on the screen."""
        rows = self.text_rows(self.session.screenshot("list"))
        check(row < len(rows), f"the chord list shows {len(rows)} rows, wanted row {row + 1}")
        x, _, w, _ = self.rect(LIST1)
        top, bottom = rows[row]
        return x + w // 2, (top + bottom) // 2

    def text_rows(self, image):
        """(top, bottom) screen lines of each text row in the chord list: runs
        of lines that hold dark (text) pixels."""
        x, y, w, h = self.rect(LIST1)
        # Keep clear of the list's frame; the bottom line inside it is empty
        # in every list the program fills.
        background = image.pixel(x + w // 2, y + h - 4)
        rows = []
        start = None
        for line in range(y + 2, y + h - 3):
            dark = any(image.pixel(i, line) != background for i in range(x + 3, x + w - 3))
            if dark and start is None:
                start = line
            elif not dark and start is not None:
                rows.append((start, line))
                start = None
        if start is not None:
            rows.append((start, y + h - 2))
        return rows

    def region(self, image, twips):
        return image.region(*self.rect(twips))

    def ink(self, image, twips):
        return ink(image, self.rect(twips))

    def shows_region_like(self, image, other, twips):
        return self.region(image, twips) == self.region(other, twips)


class Scenario:
    def __init__(self, session, sound_module, helper=None):
        self.s = session
        self.helper = helper
        self.sound_expected = os.path.exists(sound_module)

    # --- steps a user takes ---

    def start_program(self, **settings):
        if settings:
            self.s.seed_settings(**settings)
        self.s.launch()
        self.main = MainWindow(self.s)
        self.s.activate(self.main.window)
        # The sound module comes in after the window shows; give it its moment
        # so that the first click meets a program that is fully up.
        time.sleep(0.5)
        return self.main

    def click_timed(self, twips):
        """Clicks a control and returns the wall-clock moment of the click."""
        x, y = self.main.centre(twips)
        self.s.move(x, y)
        moment = time.monotonic()
        self.s.run(["xdotool", "click", "1"])
        return moment

    def message_box(self):
        main = self.main.window
        return self.s.wait_window(
            "the message box",
            lambda w: w.wid != main.wid and w.title.startswith("Созвучник")
            and w.width < main.width * 2 and w.height < main.height
            and (w.width, w.height) != (px(RESULTS_CLIENT[0]), px(RESULTS_CLIENT[1])))

    def close_message_box(self):
        box = self.message_box()
        self.s.activate(box)
        self.s.key("Return")
        self.s.wait_gone("the message box", box)

    def results_window(self):
        return self.s.wait_window(
            "the results window",
            lambda w: (w.width, w.height) == (px(RESULTS_CLIENT[0]), px(RESULTS_CLIENT[1])))

    def menu(self, *keys):
        self.s.activate(self.main.window)
        self.s.key(*keys)

    def expect_keyboard_focus(self, what):
        """The main window has the keyboard: its menu opens from it."""
        main = self.main.window
        self.s.key("alt+Cyrillic_te")
        popup = self.s.wait_window(
            f"the main window's menu to open from the keyboard after {what}",
            lambda w: w.wid != main.wid and w.height < harness.MENU_POPUP_HEIGHT, timeout=3)
        self.s.key("Escape")
        self.s.wait_gone("the menu", popup)

    def close_results_and_start_anew(self):
        """Esc closes the results window; New test gives a usable main window."""
        results = self.results_window()
        self.s.activate(results)
        self.s.key("Escape")
        self.s.wait_gone("the results window", results)
        self.menu("alt+Cyrillic_te", "Cyrillic_en")
        self.expect_main_usable("New test")

    def expect_main_usable(self, what):
        """After a secondary window: the main window has the keyboard and a
        click on Listen counts a chord."""
        self.expect_keyboard_focus(what)
        before = self.s.screenshot(f"before-listen-{what}")
        self.main.click(COMMAND1)
        wait_for(f"Listen to count a chord after {what}",
                 lambda: not self.main.shows_region_like(
                     self.s.screenshot(f"after-listen-{what}"), before, LABEL3), 3, interval=0.2)

    # --- what a user hears ---

    def need_sound(self):
        if not self.sound_expected:
            raise SoundMissing()

    def recording_after(self, moment, seconds):
        """Waits until `seconds` after `moment` have been recorded; returns the
        samples, the index of `moment` and the arrival times."""
        rec = self.s.recorder
        _, arrivals = rec.snapshot()
        target = rec.index_at(moment + seconds, arrivals)
        wait_for("the recording to catch up", lambda: rec.count() > target, seconds + 5)
        samples, arrivals = rec.snapshot()
        return samples, rec.index_at(moment, arrivals), arrivals

    def expect_chord(self, moment, samples, arrivals, notes, what):
        return expect_chord(self.s.recorder, moment, samples, arrivals, notes, what)


# --- the scenarios ---

def first_run(sc):
    """A fresh configuration: the window comes up, the defaults are stored and
    the list offers the five chords of the lowest level."""
    main = sc.start_program()
    w = main.window
    # The height holds the menu bar as well, whose height is the style's.
    check(w.width == px(MAIN_CLIENT[0]) and 15 <= main.menu_height <= 40,
          f"the main window is {w.width}x{w.height}, wanted {px(MAIN_CLIENT[0])} wide and "
          f"{px(MAIN_CLIENT[1])} high below a menu bar")
    check(sc.s.setting("sounds") == b"10", f"sounds holds {sc.s.setting('sounds')!r}")
    check(sc.s.setting("dif") == b"1", f"dif holds {sc.s.setting('dif')!r}")
    rows = main.text_rows(sc.s.screenshot("first-run"))
    check(len(rows) == 5, f"the chord list shows {len(rows)} rows of text, wanted 5")
    sc.s.close_program()


def short_test(sc):
    """A whole two-chord test on the one-chord list "a": Listen is heard,
    Check answers, the results window ends the test, Esc closes it and New test
    starts again."""
    main = sc.start_program(sounds="2", dif="0")
    start = sc.s.screenshot("start")
    rows = main.text_rows(start)
    check(len(rows) == 1, f"the chord list shows {len(rows)} rows, wanted the single chord a")

    listened = sc.click_timed(COMMAND1)
    wait_for("Listen to count the chord", lambda: not main.shows_region_like(
        sc.s.screenshot("listened"), start, LABEL3), 3, interval=0.2)
    sound_checked = False
    if sc.sound_expected:
        samples, _, arrivals = sc.recording_after(listened, 1.0)
        sc.expect_chord(listened, samples, arrivals, A_MAJOR, "Listen")
        sound_checked = True

    # The right answer: the message box, and one more chord guessed.
    before_check = sc.s.screenshot("before-check")
    sc.s.click(*main.list_row(0))
    main.click(TRY)
    sc.close_message_box()
    after_right = sc.s.screenshot("after-right")
    check(not main.shows_region_like(after_right, before_check, LABEL4),
          "the guessed counter did not change after a right answer")
    check(main.shows_region_like(after_right, before_check, LABEL5),
          "the answer was shown after a right answer")

    # The second chord ends the test at its Check, and the results window
    # shows the two counters as the main window did: 2 played, 2 guessed.
    main.click(COMMAND1)
    two = main.ink(sc.s.screenshot("two-played"), LABEL3)
    check(not same_text(main.ink(after_right, LABEL4), two),
          "the counters' text cannot be told apart on the screen: 1 looks like 2")
    main.click(TRY)
    sc.close_message_box()
    results = sc.results_window()
    shown = sc.s.screenshot("results")
    for what, (left, top, width, height) in (("played", RESULTS_PLAYED), ("guessed", RESULTS_GUESSED)):
        value = ink(shown, (results.x + px(left), results.y + px(top), px(width), px(height)))
        check(same_text(value, two), f"the results window does not show 2 {what}")
    sc.s.activate(results)
    sc.s.key("Escape")
    sc.s.wait_gone("the results window", results)
    sc.expect_keyboard_focus("the results window")

    # Listen is off until New test; New test resets the counters.
    ended = sc.s.screenshot("ended")
    main.click(COMMAND1)
    time.sleep(0.5)
    check(main.shows_region_like(sc.s.screenshot("listen-after-end"), ended, LABEL3),
          "Listen counted a chord after the test had ended")
    sc.menu("alt+Cyrillic_te", "Cyrillic_en")
    wait_for("New test to reset the counters", lambda: main.shows_region_like(
        sc.s.screenshot("new-test"), start, LABEL3), 3, interval=0.2)
    check(main.shows_region_like(sc.s.screenshot("new-test"), start, LABEL4),
          "New test left the guessed counter as it was")
    sc.expect_main_usable("New test")
    sc.s.close_program()
    if not sound_checked:
        raise SoundMissing()


def listen_twice(sc):
    """Listen twice in quick succession, then Repeat: each chord cuts the one
    before and plays on its own; one onset for each click."""
    sc.need_sound()
    sc.start_program(sounds="2", dif="0")
    clicks = []
    for button in (COMMAND1, COMMAND1, COMMAND2):
        clicks.append(sc.click_timed(button))
        time.sleep(0.3)
    samples, _, arrivals = sc.recording_after(clicks[-1], 1.0)
    for what, (first, second), first_judged in (("Listen after Listen", clicks[0:2], False),
                                                ("Repeat after Listen", clicks[1:3], True)):
        print(f"{what}:", flush=True)
        following = next((c for c in clicks if c > second), None)
        expect_cut_and_replaced(sc.s.recorder, first, second, samples, arrivals, A_MAJOR,
                                next_click=following, first_judged=first_judged)
    sc.s.close_program()


def idle_is_silent(sc):
    """No chord sounding costs nothing: the program's stream to the sound
    server is corked before the first chord and again once a chord has died
    away, and the program uses no processor time."""
    sc.need_sound()
    sc.start_program(sounds="2", dif="0")
    wait_for("the program's stream to the sound server", sc.s.streams, 5)
    time.sleep(0.5)
    check(not sc.s.uncorked_streams(), "a stream plays before any chord")
    busy = sc.s.cpu_share(2.0)
    check(busy < IDLE_CPU, f"the program used {busy:.1%} of a core before any chord")
    sc.click_timed(COMMAND1)
    wait_for("the chord's stream to play", sc.s.uncorked_streams, 3)
    wait_for("the stream to be corked after the chord died away",
             lambda: not sc.s.uncorked_streams(), 15, interval=0.2)
    busy = sc.s.cpu_share(2.0)
    check(busy < IDLE_CPU, f"the program used {busy:.1%} of a core after the chord")
    print(f"idle: {busy:.1%} of a core after the chord", flush=True)
    sc.s.close_program()


def no_audio_server(sc):
    """With no sound server at all, the short test runs silently to its end."""
    main = sc.start_program(sounds="2", dif="0")
    start = sc.s.screenshot("start")
    for _ in range(2):
        main.click(COMMAND1)
        main.click(COMMAND2)
        sc.s.click(*main.list_row(0))
        main.click(TRY)
        sc.close_message_box()
    check(not main.shows_region_like(sc.s.screenshot("counted"), start, LABEL3),
          "Listen counted nothing")
    sc.close_results_and_start_anew()
    sc.s.close_program()


def hung_audio_server(sc):
    """A sound server that takes the connection and never answers: the program
    stays responsive, runs the test silently and ends when closed."""
    main = sc.start_program(sounds="2", dif="0")
    main.click(COMMAND1)
    wait_for("the program to connect to the sound server", lambda: sc.s.hung.connections(), 5)
    main.click(COMMAND1)
    sc.s.click(*main.list_row(0))
    main.click(TRY)
    sc.close_message_box()
    sc.close_results_and_start_anew()
    sc.s.close_program()
    # The sound worker may still wait for the server: the process ends anyway.
    check(sc.s.closed_in is not None and sc.s.closed_in < 1.0,
          f"the program took {sc.s.closed_in or 3:.1f} s to end after Alt+F4 (limit 1 s)")
    print(f"ended {sc.s.closed_in * 1000:.0f} ms after Alt+F4", flush=True)


def settings_window(sc):
    """The settings window from the keyboard: Apply stores the new length, the
    next start uses it; Cancel and Esc change nothing."""
    main = sc.start_program()

    def open_settings():
        sc.menu("alt+Cyrillic_a", "Cyrillic_o")
        return sc.s.wait_window(
            "the settings window",
            lambda w: (w.width, w.height) == (px(SETTINGS_CLIENT[0]), px(SETTINGS_CLIENT[1])))

    # Esc, the Cancel button from the keyboard and the window manager's close
    # write nothing.
    for how, keys in (("Esc", ["Escape"]), ("Cancel", ["Tab", "space"]), ("Alt+F4", ["alt+F4"])):
        form = open_settings()
        sc.s.activate(form)
        sc.s.key(*keys)
        sc.s.wait_gone("the settings window", form)
        check(sc.s.setting("sounds") == b"10" and sc.s.setting("dif") == b"1",
              f"{how} changed the settings to {sc.s.setting('sounds')!r}, {sc.s.setting('dif')!r}")
        sc.expect_main_usable(how)

    # Apply: from the keyboard, the length three steps up (Tab twice from
    # Apply reaches the scroll bar) and "Много" (Tab on into the options, Down
    # twice); then a click on Apply.
    form = open_settings()
    sc.s.activate(form)
    sc.s.key("Tab", "Tab", "Right", "Right", "Right", "Tab", "Down", "Down")
    sc.s.screenshot("settings-changed")
    sc.s.click(form.x + px(3120 + 1215 // 2), form.y + px(1680 + 495 // 2))
    sc.s.wait_gone("the settings window", form)
    check((sc.s.setting("sounds"), sc.s.setting("dif")) == (b"13", b"3"),
          f"Apply stored {sc.s.setting('sounds')!r}, {sc.s.setting('dif')!r}, wanted b'13', b'3'")
    # The running program keeps the level it started with.
    check(len(main.text_rows(sc.s.screenshot("after-apply"))) == 5,
          "Apply changed the running program's chord list")
    sc.expect_main_usable("Apply")
    sc.s.close_program()

    # The next start uses them: all ten chords, and the settings window shows
    # 13 (Apply right away, over a removed file, writes back what it shows).
    main = sc.start_program()
    rows = main.text_rows(sc.s.screenshot("next-start"))
    check(len(rows) == 10, f"the next start shows {len(rows)} chords in the list, wanted 10")
    os.remove(os.path.join(sc.s.settings_dir, "sounds"))
    form = open_settings()
    sc.s.activate(form)
    sc.s.key("space")
    sc.s.wait_gone("the settings window", form)
    check((sc.s.setting("sounds"), sc.s.setting("dif")) == (b"13", b"3"),
          f"the next start's settings window showed {sc.s.setting('sounds')!r}, "
          f"{sc.s.setting('dif')!r}, wanted b'13', b'3'")
    sc.s.close_program()


def about_window(sc):
    """The About window opens from the keyboard and closes with Esc."""
    sc.start_program()
    sc.menu("alt+Cyrillic_pe")
    about = sc.s.wait_window(
        "the About window",
        lambda w: (w.width, w.height) == (px(ABOUT_CLIENT[0]), px(ABOUT_CLIENT[1])))
    sc.s.screenshot("about")
    sc.s.activate(about)
    sc.s.key("Escape")
    sc.s.wait_gone("the About window", about)
    sc.expect_main_usable("About")
    sc.s.close_program()


def package_smoke(sc):
    """For the installed package: the window comes up and Listen is heard."""
    main = sc.start_program(sounds="2", dif="0")
    check(len(main.text_rows(sc.s.screenshot("start"))) == 1, "the list does not show the chord a")
    listened = sc.click_timed(COMMAND1)
    sc.need_sound()
    samples, _, arrivals = sc.recording_after(listened, 1.0)
    sc.expect_chord(listened, samples, arrivals, A_MAJOR, "Listen")
    sc.s.close_program()


def harness_selfcheck(sc):
    """The judgements above, proved on chords of known notes and timing played
    by a small FluidSynth helper: they pass what is right and catch what is
    wrong."""
    helper = subprocess.Popen([sc.helper, SOUNDFONT], env=sc.s.env, stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, stderr=sc.s.log, text=True, bufsize=1)
    rec = sc.s.recorder

    def say(line):
        moment = time.monotonic()
        helper.stdin.write(line + "\n")
        check(helper.stdout.readline().strip() == "ok", f"the helper did not play {line!r}")
        return moment

    def expect_failure(what, judge):
        try:
            judge()
        except harness.Failure as e:
            print(f"caught as it should be ({what}): {e}", flush=True)
            return
        raise harness.Failure(f"the judgement passed {what}")

    def attempt():
        strum = " ".join(str(n) for n in A_MAJOR_GUITAR)
        say("")
        time.sleep(0.3)
        first = say(strum)
        time.sleep(0.3)
        second = say(strum)
        samples, _, arrivals = sc.recording_after(second, 1.0)
        expect_chord(rec, first, samples, arrivals, A_MAJOR, "a known chord")
        expect_failure("C major for A major", lambda: expect_chord(
            rec, first, samples, arrivals, ("C", "E", "G"), "a known chord"))
        expect_cut_and_replaced(rec, first, second, samples, arrivals, A_MAJOR)

        say("")
        time.sleep(0.3)
        first = say(strum)
        time.sleep(0.3)
        second = say("+" + strum)
        samples, _, arrivals = sc.recording_after(second, 1.0)
        expect_failure("a chord struck over the one before", lambda: expect_cut_and_replaced(
            rec, first, second, samples, arrivals, A_MAJOR))

        say("")
        time.sleep(0.3)
        late = time.monotonic() - 0.2
        say(strum)
        samples, _, arrivals = sc.recording_after(late, 1.2)
        expect_failure("a chord 200 ms late", lambda: expect_chord(
            rec, late, samples, arrivals, A_MAJOR, "a late chord"))

    try:
        check(helper.stdout.readline().strip() == "ready", "the helper did not start")
        # The helper's own output can drop out when the machine is very busy,
        # and then its sound is no longer the known one: try again.
        for tries_left in reversed(range(3)):
            try:
                attempt()
                break
            except harness.Failure as e:
                if not tries_left:
                    raise
                print(f"the helper's sound was not as played, trying again: {e}", flush=True)
    finally:
        helper.stdin.close()
        harness.stop_process(helper)


# --- the keyboard and the window manager ---

def active_wid(sc):
    """The window the window manager has given the keyboard, as xdotool names it."""
    return sc.s.run(["xdotool", "getactivewindow"], check_rc=False).strip()


def stacking(sc):
    """The managed windows, bottom to top, as decimal ids."""
    out = sc.s.run(["xprop", "-root", "_NET_CLIENT_LIST_STACKING"], check_rc=False)
    if "#" not in out:
        return []
    return [str(int(v.strip(), 16)) for v in out.split("#", 1)[1].split(",") if v.strip()]


def open_secondary(sc, which):
    """Opens the settings or About window from the keyboard, or ends a one-chord
    test into the results window; returns the window."""
    if which == "settings":
        sc.menu("alt+Cyrillic_a", "Cyrillic_o")
        size = SETTINGS_CLIENT
    elif which == "about":
        sc.menu("alt+Cyrillic_pe")
        size = ABOUT_CLIENT
    else:
        sc.s.activate(sc.main.window)
        sc.main.click(COMMAND1)
        sc.main.click(TRY)
        sc.close_message_box()
        size = RESULTS_CLIENT
    window = sc.s.wait_window(f"the {which} window",
                              lambda w: (w.width, w.height) == (px(size[0]), px(size[1])))
    wait_for(f"the {which} window to have the keyboard", lambda: active_wid(sc) == window.wid, 3)
    return window


def expect_in_front(sc, window, what):
    main = sc.main.window
    wait_for(f"{what}: the window to have the keyboard again",
             lambda: active_wid(sc) == window.wid, 3)
    order = stacking(sc)
    check(window.wid in order and main.wid in order
          and order.index(window.wid) > order.index(main.wid),
          f"{what}: the window lies under the greyed main window (stacking {order})")


def enter_on_buttons(sc):
    """Enter and the keypad's Enter click the focused button, as the space bar
    does: Listen counts a chord, Check answers."""
    main = sc.start_program(sounds="30", dif="0")
    shown = sc.s.screenshot("start")
    for key in ("Return", "KP_Enter"):
        sc.s.key(key)
        wait_for(f"{key} on Listen to count a chord", lambda: not main.shows_region_like(
            sc.s.screenshot(f"after-{key}"), shown, LABEL3), 3, interval=0.2)
        shown = sc.s.screenshot(f"counted-{key}")
    # Tab goes on to Check, now enabled; Enter there answers with a box.
    sc.s.key("Tab", "Return")
    sc.close_message_box()
    sc.s.close_program()


def message_box_gives_back_the_keyboard(sc):
    """However the answer's box is closed, the next key reaches the main
    window, with no click to wake it."""
    sc.start_program(sounds="30", dif="0")
    for how in ("Return", "space", "Escape", "alt+F4", "a click on OK"):
        sc.s.activate(sc.main.window)
        sc.main.click(COMMAND1)
        sc.main.click(TRY)
        box = sc.message_box()
        sc.s.activate(box)
        if how == "a click on OK":
            # The box's one button sits in its bottom right corner.
            sc.s.click(box.x + box.width - 45, box.y + box.height - 17)
        else:
            sc.s.key(how)
        sc.s.wait_gone("the message box", box)
        wait_for(f"the main window to have the keyboard after {how} on the box",
                 lambda: active_wid(sc) == sc.main.window.wid, 3)
        sc.expect_keyboard_focus(f"{how} on the box")
    sc.s.close_program()


def click_on_greyed_main_window(sc):
    """While a secondary window holds the main window disabled, a click on the
    main window brings that window forward with the keyboard, so Esc reaches it."""
    sc.start_program(sounds="1", dif="0")
    for which in ("settings", "about", "results"):
        window = open_secondary(sc, which)
        # On the main window's title bar, which no secondary window covers.
        main = sc.main.window
        top = sc.s.frame_extents(main)[2]
        sc.s.click(main.x + 30, main.y - max(top // 2, 1))
        expect_in_front(sc, window, f"a click on the main window over the {which} window")
        sc.s.key("Escape")
        sc.s.wait_gone(f"the {which} window", window)
        if which == "results":
            # Listen stays off until New test.
            sc.menu("alt+Cyrillic_te", "Cyrillic_en")
        sc.expect_main_usable(f"the {which} window")
    sc.s.close_program()


def close_box_of_greyed_main_window(sc):
    """The greyed main window's close box: refused while the settings or About
    window is open (that window comes forward and still answers Esc); with the
    results window open it ends the program."""
    sc.start_program(sounds="1", dif="0")
    main = sc.main.window
    left, right, top, _ = sc.s.frame_extents(main)
    # openbox puts the close button at the right end of the title bar.
    close_box = (main.x + main.width + right - max(top // 2, 6), main.y - top // 2)
    for which in ("settings", "about"):
        window = open_secondary(sc, which)
        sc.s.click(*close_box)
        time.sleep(1.0)
        check(sc.s.app.poll() is None,
              f"the close box ended the program while the {which} window was open")
        expect_in_front(sc, window, f"the close box with the {which} window open")
        sc.s.key("Escape")
        sc.s.wait_gone(f"the {which} window", window)
        sc.expect_main_usable(f"the {which} window")
    window = open_secondary(sc, "results")
    sc.s.click(*close_box)
    try:
        code = sc.s.app.wait(timeout=10)
    except subprocess.TimeoutExpired:
        raise harness.Failure("the close box did not end the program with the results open")
    check(code == 0, f"the program ended with exit code {code}")


def terminated_with_settings_open(sc):
    """SIGTERM ends the program while the settings window holds the main one."""
    sc.start_program()
    open_secondary(sc, "settings")
    sc.s.app.terminate()
    try:
        sc.s.app.wait(timeout=5)
    except subprocess.TimeoutExpired:
        raise harness.Failure("SIGTERM did not end the program with the settings window open")


def session_end_with_settings_open(sc):
    """Logging out of the desktop ends the program even while the settings
    window holds the main window: a session manager of the test's own asks
    the program to save for a shutdown and then to die. Nothing unapplied is
    written."""
    manager = subprocess.Popen([os.path.join(os.path.dirname(sc.helper), "e2e_session_manager")],
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=sc.s.log,
                               text=True, bufsize=1)
    try:
        first = manager.stdout.readline().strip()
        check(first.startswith("SESSION_MANAGER="), f"the session manager said {first!r}")
        sc.s.env["SESSION_MANAGER"] = first.split("=", 1)[1]
        sc.start_program()
        check(manager.stdout.readline().strip() == "registered",
              "the program did not register with the session manager")
        window = open_secondary(sc, "settings")
        sc.s.key("Tab", "Tab", "Right")
        manager.stdin.write("shutdown\n")
        try:
            code = sc.s.app.wait(timeout=10)
        except subprocess.TimeoutExpired:
            raise harness.Failure("the end of the session did not end the program")
        check(code == 0, f"the program ended with exit code {code}")
        check(manager.stdout.readline().strip() == "died", "the session manager did not end it")
        check(sc.s.setting("sounds") == b"10", f"sounds holds {sc.s.setting('sounds')!r}")
        check(all(w.wid != window.wid for w in sc.s.windows()), "the settings window stayed")
    finally:
        manager.stdin.close()
        harness.stop_process(manager)


def settings_window_unnamed(sc):
    """The settings window's taskbar button has no text: the window carries no
    name the window manager or a taskbar could show."""
    sc.start_program()
    window = open_secondary(sc, "settings")
    def name(prop):
        out = sc.s.run(["xprop", "-id", window.wid, prop], check_rc=False).strip()
        return out.split(" = ", 1)[1] if " = " in out else None

    for prop in ("_NET_WM_NAME", "WM_NAME", "_NET_WM_ICON_NAME", "WM_ICON_NAME"):
        check(name(prop) in (None, '""'), f"the settings window's {prop} is {name(prop)}")
    # openbox calls a window with no name of its own "Unnamed Window" in its
    # lists; what it shows is reported, not judged.
    print(f"the window manager shows the settings window as {name('_NET_WM_VISIBLE_NAME')}",
          flush=True)
    sc.s.key("Escape")
    sc.s.wait_gone("the settings window", window)
    sc.s.close_program()


def key_failure_box_over_settings(sc):
    """The key cannot be opened (a file stands where its folder should be):
    the box of the failed open and the box of the failed Apply each appear over
    the settings window."""
    main = sc.start_program()
    folder = os.path.dirname(sc.s.settings_dir)
    subprocess.run(["rm", "-rf", folder], check=True)
    with open(folder, "w") as f:
        f.write("x")
    known = {main.window.wid}
    # Away from the screen's centre, where a box with no place of its own lands.
    sc.s.run(["xdotool", "windowmove", "--sync", main.window.wid, "660", "470"], check_rc=False)
    main.window = sc.s.main_window()

    def box_over(settings, what):
        box = sc.s.wait_window(f"the box of {what}", lambda w: w.wid not in known and (
            settings is None or w.wid != settings.wid) and w.title.startswith("Созвучник")
            and (w.width, w.height) != (px(SETTINGS_CLIENT[0]), px(SETTINGS_CLIENT[1])))
        return box

    sc.menu("alt+Cyrillic_a", "Cyrillic_o")
    box = box_over(None, "the failed open")
    settings_size = (px(SETTINGS_CLIENT[0]), px(SETTINGS_CLIENT[1]))
    # The settings window comes up once its load has run: where the box was
    # shown is judged against it.
    box_centre = (box.x + box.width // 2, box.y + box.height // 2)
    sc.s.activate(box)
    sc.s.key("Return")
    sc.s.wait_gone("the box of the failed open", box)
    settings = sc.s.wait_window("the settings window",
                                lambda w: (w.width, w.height) == settings_size)
    print(f"settings {settings}, first box centre {box_centre}", flush=True)
    for what, centre in (("the failed open", box_centre), ("the failed Apply", None)):
        if centre is None:
            sc.s.activate(settings)
            sc.s.key("Return")
            box = box_over(settings, what)
            centre = (box.x + box.width // 2, box.y + box.height // 2)
            print(f"box of {what}: {box}", flush=True)
            sc.s.activate(box)
            sc.s.key("Return")
            sc.s.wait_gone(f"the box of {what}", box)
        check(settings.x <= centre[0] <= settings.x + settings.width
              and settings.y <= centre[1] <= settings.y + settings.height,
              f"the box of {what} is centred at {centre}, not over the settings window "
              f"{settings}")
    sc.s.activate(settings)
    sc.s.key("Escape")
    sc.s.wait_gone("the settings window", settings)
    sc.s.close_program()


def apply_failure_box_over_settings(sc):
    """Apply fails (a folder stands where the stored number should be) in
    24 openings of the settings window: every box appears over the settings
    window, so that chance cannot pass it.

    Each settings window opens while the window manager lags, as on a busy
    desktop. The window system's record of where the new window is (Qt's)
    can then be left at the screen's corner, where openbox holds a window it
    is taking in, although the window shows where it asked to be; a box placed
    by that record landed in the corner in about half of these openings.
    A move by the user puts the record right, so only every third window is
    moved before Apply."""
    main = sc.start_program()
    os.remove(os.path.join(sc.s.settings_dir, "sounds"))
    os.makedirs(os.path.join(sc.s.settings_dir, "sounds", "in-the-way"))
    settings_size = (px(SETTINGS_CLIENT[0]), px(SETTINGS_CLIENT[1]))
    misplaced = []
    tries = 24
    for attempt in range(1, tries + 1):
        with sc.s.window_manager_lagging():
            sc.menu("alt+Cyrillic_a", "Cyrillic_o")
            settings = sc.s.wait_window("the settings window",
                                        lambda w: (w.width, w.height) == settings_size)
        wait_for("the settings window to have the keyboard",
                 lambda: active_wid(sc) == settings.wid, 3)
        if attempt % 3 == 0:
            # Wherever the user has put the window.
            sc.s.run(["xdotool", "windowmove", "--sync", settings.wid, str(30 * attempt),
                      str(500 - 20 * attempt)], check_rc=False)
            settings = sc.s.wait_window("the settings window", lambda w: w.wid == settings.wid)
        sc.s.activate(settings)
        sc.s.key("Return")
        box = sc.s.wait_window(f"the box of failed Apply {attempt}", lambda w: w.wid not in (
            main.window.wid, settings.wid) and w.title.startswith("Созвучник"))
        x, y = box.x + box.width // 2, box.y + box.height // 2
        if not (settings.x <= x <= settings.x + settings.width
                and settings.y <= y <= settings.y + settings.height):
            misplaced.append(f"{attempt}: {box} for {settings}")
        sc.s.activate(box)
        sc.s.key("Return")
        sc.s.wait_gone(f"the box of failed Apply {attempt}", box)
        sc.s.activate(settings)
        sc.s.key("Escape")
        sc.s.wait_gone("the settings window", settings)
    print(f"{tries - len(misplaced)} of {tries} boxes over the settings window", flush=True)
    check(not misplaced, f"{len(misplaced)} of {tries} boxes of a failed Apply lay outside the "
          "settings window: " + "; ".join(misplaced))
    sc.s.close_program()


def minimised_window_comes_back(sc):
    """A secondary window minimised (as a taskbar does with the active window)
    comes back when the user turns to the greyed main window: a click on it,
    or its activation from a window list, restores the window with the
    keyboard, so Esc reaches it again."""
    sc.start_program(sounds="1", dif="0")
    for which in ("settings", "about", "results"):
        window = open_secondary(sc, which)
        sc.s.run(["xdotool", "windowminimize", "--sync", window.wid], check_rc=False)
        main = sc.main.window
        if any(w.wid == main.wid for w in sc.s.windows()):
            top = sc.s.frame_extents(main)[2]
            sc.s.click(main.x + 30, main.y - max(top // 2, 1))
        else:
            # The window manager took the main window along (the About and
            # results windows are its transients): it comes back from the
            # window manager's list of windows.
            sc.s.activate(main)
        sc.s.wait_window(f"the minimised {which} window to come back",
                         lambda w: w.wid == window.wid, timeout=3)
        expect_in_front(sc, window, f"a click on the main window over the minimised {which} "
                        "window")
        sc.s.key("Escape")
        sc.s.wait_gone(f"the {which} window", window)
        if which == "results":
            sc.menu("alt+Cyrillic_te", "Cyrillic_en")
        sc.expect_main_usable(f"the minimised {which} window")
    sc.s.close_program()


SCENARIOS = {
    "first_run": (first_run, True),
    "short_test": (short_test, True),
    "listen_twice": (listen_twice, True),
    "idle_is_silent": (idle_is_silent, True),
    "no_audio_server": (no_audio_server, False),
    "hung_audio_server": (hung_audio_server, "hung"),
    "settings_window": (settings_window, False),
    "about_window": (about_window, False),
    "package_smoke": (package_smoke, True),
    "harness_selfcheck": (harness_selfcheck, True),
    "enter_on_buttons": (enter_on_buttons, False),
    "message_box_gives_back_the_keyboard": (message_box_gives_back_the_keyboard, False),
    "click_on_greyed_main_window": (click_on_greyed_main_window, False),
    "close_box_of_greyed_main_window": (close_box_of_greyed_main_window, False),
    "terminated_with_settings_open": (terminated_with_settings_open, False),
    "settings_window_unnamed": (settings_window_unnamed, False),
    "key_failure_box_over_settings": (key_failure_box_over_settings, False),
    "session_end_with_settings_open": (session_end_with_settings_open, False),
    "apply_failure_box_over_settings": (apply_failure_box_over_settings, False),
    "minimised_window_comes_back": (minimised_window_comes_back, False),
}


def run_scenario(name, program, module, artifacts, scenario, audio_server=True, helper=None,
                 keep=False):
    """Runs one scenario in a session of its own; returns the exit code."""
    session = harness.Session(name, program, artifacts, audio_server=audio_server is True,
                              keep=keep, hung_audio_server=audio_server == "hung")
    failed = True
    try:
        session.start()
        scenario(Scenario(session, module, helper))
        failed = False
        return 0
    except SoundMissing:
        failed = False
        print(f"no sound module at {module}: the audio checks did not run", flush=True)
        return SKIPPED
    except harness.Failure as e:
        print(f"FAILED {name}: {e}", flush=True)
        return 1
    finally:
        session.stop(failed)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--sound-module", help="where the program's sound module should be")
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("--helper", help="the chord-playing helper, for harness_selfcheck")
    parser.add_argument("--keep", action="store_true", help="keep the artifacts of a pass too")
    parser.add_argument("scenario", choices=sorted(SCENARIOS))
    args = parser.parse_args()

    scenario, audio_server = SCENARIOS[args.scenario]
    program = os.path.abspath(args.program)
    module = args.sound_module or os.path.join(
        os.path.dirname(program), "..", "lib", "sozvuchnik", "sozvuchnik-sound.so")
    return run_scenario(args.scenario, program, module, args.artifacts, scenario,
                        audio_server=audio_server, helper=args.helper, keep=args.keep)


if __name__ == "__main__":
    sys.exit(main())
