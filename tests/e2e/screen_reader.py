# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright (C) 2026 The Созвучник authors
"""A whole test taken as a screen-reader user takes it: the real program on
its own X server, session bus and accessibility (AT-SPI) bus, driven and read
only through AT-SPI, as Orca does.

Usage: screen_reader.py --program PATH --artifacts DIR [--keep]

Three chords with right and wrong answers, the results window, New test, the
settings window through its scroll bar's value and Apply, and the About window
with its mail link. Every step is judged by what the accessibility layer
reports: roles, names, descriptions, relations, states and focus events.
Exit code 0 is a pass, 1 a failure (screenshots and logs are kept and their
folder printed).
"""

import argparse
import os
import subprocess
import sys
import time

import harness
from harness import check

# The accessibility layer is read with Debian's python3-pyatspi, imported once
# the session's buses are up (libatspi finds its bus at import).
pyatspi = Atspi = GLib = None


class AccessibleSession(harness.Session):
    """A harness session with a private D-Bus session bus and the AT-SPI bus
    launcher on it, and the program's accessibility switched on."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.session_bus = self.bus_launcher = None
        self.env.pop("AT_SPI_BUS_ADDRESS", None)
        # Opening the mail link runs xdg-open: this one writes down the link.
        self.opened_links = os.path.join(self.dir, "opened-links")
        tools = os.path.join(self.dir, "tools")
        os.makedirs(tools)
        with open(os.path.join(tools, "xdg-open"), "w") as f:
            f.write(f'#!/bin/sh\nprintf "%s\\n" "$*" >> "{self.opened_links}"\n')
        os.chmod(os.path.join(tools, "xdg-open"), 0o755)
        self.env["PATH"] = tools + os.pathsep + self.env.get("PATH", "/usr/bin:/bin")

    def start(self):
        super().start()
        # On PipeWire the harness has made the session bus already (WirePlumber
        # needs one): the AT-SPI bus launcher joins it rather than a second one.
        if self.audio_kind != "pipewire":
            self.start_session_bus()
        self.bus_launcher = subprocess.Popen(
            ["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
            env=self.env, stdout=self.log, stderr=self.log)
        # Until the launcher owns its name, the program asking for the bus
        # would have the session bus start a second one.
        harness.wait_for("the AT-SPI bus launcher", lambda: "true" in self.run(
            ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/",
             "org.freedesktop.DBus.NameHasOwner", "string:org.a11y.Bus"], check_rc=False), 10,
            interval=0.05)
        self.env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        for name in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS"):
            os.environ[name] = self.env[name]
        os.environ.pop("AT_SPI_BUS_ADDRESS", None)
        return self

    def start_session_bus(self):
        read_end, write_end = os.pipe()
        self.session_bus = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", f"--print-address={write_end}",
             f"--address=unix:path={os.path.join(self.env['XDG_RUNTIME_DIR'], 'bus')}"],
            pass_fds=(write_end,), env=self.env, stdout=self.log, stderr=self.log)
        os.close(write_end)
        with os.fdopen(read_end) as addresses:
            address = addresses.readline().strip()
        check(address, "the session bus did not report its address")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address

    def links_opened(self):
        if not os.path.exists(self.opened_links):
            return []
        with open(self.opened_links) as f:
            return f.read().split()

    def stop(self, failed):
        try:
            super().stop(failed)
        finally:
            # The launcher takes its accessibility bus and registry with it.
            for process in (self.bus_launcher, self.session_bus):
                harness.stop_process(process)


def import_atspi():
    global pyatspi, Atspi, GLib
    try:
        import pyatspi as atspi_module
        from gi.repository import Atspi as atspi, GLib as glib
    except ImportError as e:
        raise harness.Failure(f"cannot import pyatspi ({e}): scripts/install-deps.sh test "
                              "installs python3-pyatspi and gir1.2-atspi-2.0")
    pyatspi, Atspi, GLib = atspi_module, atspi, glib


# --- reading the accessibility tree ---

def role(acc):
    return acc.getRoleName()


def states(acc):
    return {pyatspi.stateToString(s) for s in acc.getState().getStates()}


def related(acc, relation):
    """Names of the objects that acc has the given relation to."""
    names = []
    for r in acc.getRelationSet():
        if r.getRelationType() == relation:
            names += [r.getTarget(i).name for i in range(r.getNTargets())]
    return names


def children(acc):
    return [c for c in acc if c is not None]


def descendants(acc):
    for c in children(acc):
        yield c
        yield from descendants(c)


def find_all(root, role_name, name=None):
    return [a for a in descendants(root)
            if role(a) == role_name and (name is None or a.name == name)]


def describe(acc):
    return f"{role(acc)} {acc.name!r} ({acc.description!r}, {sorted(states(acc))})"


class ScreenReader:
    """What the test knows of the program: only what AT-SPI tells."""

    def __init__(self, session):
        self.s = session
        self.focus_events = []
        self.window_events = []
        # Focus checks that failed; the test goes on and reports them at the end.
        self.focus_lost = []
        import_atspi()
        desktop = pyatspi.Registry.getDesktop(0)
        # Read every value afresh from the program rather than from libatspi's
        # cache, which follows events only as fast as they are handled here.
        desktop.set_cache_mask(Atspi.Cache.NONE)
        self.desktop = desktop
        pyatspi.Registry.registerEventListener(self._on_focus, "object:state-changed:focused")
        pyatspi.Registry.registerEventListener(self._on_window, "window:activate")
        # Labels added to a window: the reveal of the right chord.
        self.reveal_events = []
        pyatspi.Registry.registerEventListener(self._on_added, "object:children-changed:add")

    def _on_focus(self, event):
        try:
            self.focus_events.append((event.detail1, role(event.source), event.source.name))
        except GLib.GError:
            self.focus_events.append((event.detail1, "gone", ""))

    def _on_added(self, event):
        try:
            added = event.any_data
            if added is not None and role(added) == "label":
                self.reveal_events.append(added)
        except GLib.GError:
            pass

    def _on_window(self, event):
        try:
            self.window_events.append((role(event.source), event.source.name))
        except GLib.GError:
            pass

    def pump(self):
        """Handles the events that have arrived."""
        context = GLib.MainContext.default()
        while context.pending():
            context.iteration(False)

    def wait(self, what, probe, timeout=5):
        """Polls probe() (events handled between polls) until it returns
        something true; an object that vanished while read counts as not yet."""
        def attempt():
            self.pump()
            try:
                return probe()
            except GLib.GError:
                return None
        return harness.wait_for(what, attempt, timeout, interval=0.02)

    # --- the program's objects ---

    def application(self):
        pid = self.s.app.pid
        return next((a for a in children(self.desktop) if a.get_process_id() == pid), None)

    def window(self, role_name, name):
        app = self.application()
        if app is None:
            return None
        return next((w for w in children(app) if role(w) == role_name and w.name == name
                     and "showing" in states(w)), None)

    def wait_window(self, role_name, name, timeout=5):
        return self.wait(f"the {role_name} {name!r}", lambda: self.window(role_name, name), timeout)

    def wait_gone(self, role_name, name):
        self.wait(f"the {role_name} {name!r} to close",
                  lambda: self.window(role_name, name) is None or None)

    def one(self, root, role_name, name=None):
        found = find_all(root, role_name, name)
        check(len(found) == 1, f"wanted one {role_name} {name!r} in {root.name!r}, found "
              f"{[describe(a) for a in find_all(root, role_name)]}")
        return found[0]

    def focused(self, root):
        return next((a for a in descendants(root) if "focused" in states(a)), None)

    def press(self, acc, action=None):
        """Carries out the object's action (the first one, or the named one)."""
        actions = acc.queryAction()
        names = [actions.getName(i) for i in range(actions.nActions)]
        check(names, f"{describe(acc)} offers no action")
        index = 0 if action is None else names.index(action) if action in names else -1
        check(index >= 0, f"{describe(acc)} offers {names}, not {action!r}")
        actions.doAction(index)

    def expect_focus_back(self, main, after):
        """The main window is active again and one of its controls has the
        keyboard focus: without it a screen-reader user is stuck."""
        try:
            self.wait(f"the main window to be active with a focused control after {after}",
                      lambda: "active" in states(main) and self.focused(main))
        except harness.Failure as e:
            focused = self.focused(main)
            self.focus_lost.append(f"{e} (main window {sorted(states(main))}, focus on "
                                   f"{describe(focused) if focused else 'nothing in it'})")


# --- the test ---

def main_window_reads_right(sr, main):
    for name in ("Слушать", "Повторить", "Проверить"):
        sr.one(main, "push button", name)
    check("sensitive" not in states(sr.one(main, "push button", "Проверить")),
          "Проверить is usable before the first chord")
    chords = sr.one(main, "list", "Аккорд")
    check([role(i) for i in children(chords)] == ["list item"] * 5,
          f"the chord list holds {[describe(i) for i in children(chords)]}, wanted 5 items")

    # The counters are read with their captions.
    for caption in ("Аккордов", "Угадано"):
        label = sr.one(main, "label", caption)
        check(related(label, pyatspi.RELATION_LABEL_FOR) == ["0"],
              f"{caption!r} labels {related(label, pyatspi.RELATION_LABEL_FOR)}, wanted ['0']")
    captions = sorted(related(a, pyatspi.RELATION_LABELLED_BY) for a in find_all(main, "label", "0"))
    check(captions == [["Аккордов"], ["Угадано"]], f"the counters are labelled by {captions}")

    # The level buttons: one group of radio buttons under «Выбор».
    check(not find_all(main, "check box"),
          f"check boxes in the main window: {[describe(a) for a in find_all(main, 'check box')]}")
    levels = find_all(main, "radio button")
    check([b.name for b in levels] == ["Мало", "Средне", "Много"],
          f"the level buttons read as {[describe(b) for b in levels]}")
    check(["checked" in states(b) for b in levels] == [True, False, False],
          f"the level buttons' states: {[describe(b) for b in levels]}")
    expect_group(sr.one(main, "panel", "Выбор"), levels)
    # Choosing a level is a radio button's toggle; the list follows.
    for chosen, count in ((1, 8), (0, 5)):
        sr.press(levels[chosen], "Toggle")
        sr.wait(f"the level {levels[chosen].name!r} to be chosen",
                lambda: ["checked" in states(b) for b in levels] == [i == chosen for i in range(3)]
                and len(children(chords)) == count)


def expect_group(group, options):
    """The options lie inside their caption's group, which a screen reader
    names once as the focus enters it; none is labelled by the caption, which
    would be said before every option."""
    inside = [describe(c) for c in children(group)]
    for o in options:
        check(o.parent is not None and o.parent.name == group.name
              and role(o.parent) == "panel",
              f"{describe(o)} lies in {describe(o.parent) if o.parent else None}, wanted "
              f"the group {group.name!r}")
        check(describe(o) in inside, f"the group {group.name!r} holds {inside}, not {o.name!r}")
        check(not related(o, pyatspi.RELATION_LABELLED_BY),
              f"{o.name!r} is labelled by {related(o, pyatspi.RELATION_LABELLED_BY)}")


def counter(sr, main, caption):
    targets = related(sr.one(main, "label", caption), pyatspi.RELATION_LABEL_FOR)
    return targets[0] if targets else None


def play_one_chord(sr, main, number, answer_right):
    """Listen, choose a right or a wrong chord, Check, and close the box."""
    listen = sr.one(main, "push button", "Слушать")
    sr.pump()
    sr.focus_events.clear()
    had_focus = "focused" in states(listen)
    sr.press(listen)
    sr.wait(f"Слушать to count chord {number}",
            lambda: counter(sr, main, "Аккордов") == str(number))
    sr.pump()
    # The focus stays where it is: no focus moves, announced over the chord.
    check(not sr.focus_events, f"pressing Слушать moved the focus: {sr.focus_events}")
    check(("focused" in states(listen)) == had_focus,
          f"Слушать {'lost' if had_focus else 'took'} the focus: {describe(listen)}")

    # The answer is drawn at random; the hidden answer label already holds it.
    answer = next(a for a in find_all(main, "label") if a.description == "Правильный аккорд")
    check("showing" not in states(answer), f"the answer shows before Check: {describe(answer)}")
    chord = answer.name
    chords = sr.one(main, "list", "Аккорд")
    names = [i.name for i in children(chords)]
    check(chord in names, f"the chord played, {chord!r}, is not in the list {names}")
    choice = chord if answer_right else next(n for n in names if n != chord)
    item = next(i for i in children(chords) if i.name == choice)
    if "selected" not in states(item):
        sr.press(item, "Toggle")
    # Entering the list says which chord is chosen.
    sr.wait(f"the list's description to name {choice!r}",
            lambda: chords.description == f"Выбран {choice}")
    check_button = sr.one(main, "push button", "Проверить")
    sr.wait("Проверить to become usable after choosing",
            lambda: "sensitive" in states(check_button))

    guessed = int(counter(sr, main, "Угадано"))
    sr.press(check_button)
    # What is said first, the box's name, holds the verdict and the right
    # chord; its description holds the score with this answer counted.
    wanted_name = "Верно" if answer_right else f"Неверно. Правильный аккорд {chord}"
    box = sr.wait_window("alert", wanted_name)
    text = [a.name for a in find_all(box, "label")]
    wanted_text = "rules" if answer_right else "wrong "
    wanted_description = f"Угадано {guessed + answer_right} из {number}"
    check(wanted_text in text, f"the box shows {text}, wanted {wanted_text!r}")
    check(box.description == wanted_description,
          f"the box's description is {box.description!r}, wanted {wanted_description!r}")
    ok = sr.one(box, "push button", "OK")
    sr.reveal_events.clear()
    sr.press(ok)
    sr.wait_gone("alert", wanted_name)
    if answer_right:
        sr.wait("Угадано to count the right answer",
                lambda: counter(sr, main, "Угадано") == str(guessed + 1))
    else:
        # A screen reader keeps what it has read of an object: the hidden
        # label it read as invisible. The reveal must come as a new object of
        # the window, read afresh, or the reader's review leaves it out.
        def revealed():
            # One object that is gone already (the hidden label's, say) must
            # not hide the others from the search.
            for added in sr.reveal_events:
                try:
                    if {"showing", "visible"} <= states(added) and added.name == chord:
                        return added
                except GLib.GError:
                    pass
            return None
        shown = sr.wait("the right chord to be shown", revealed)
        check(shown.description == "Правильный аккорд",
              f"the revealed label reads as {describe(shown)}")
        check(counter(sr, main, "Угадано") == str(guessed), "a wrong answer was counted")
    return answer_right


def results_read_right(sr, main, played, guessed):
    results = sr.wait_window("dialog", "Результаты")
    check("sensitive" not in states(main), "the main window is usable under the results")
    close = sr.one(results, "push button", "Закрыть")
    wanted = f"Сыграно {played}, угадано {guessed}"
    check(close.description == wanted, f"«Закрыть» is described as {close.description!r}, "
          f"wanted {wanted!r}")
    sr.wait("the results window's button to have the focus", lambda: "focused" in states(close))
    for caption, value in (("Сыграно", played), ("Угадано", guessed)):
        targets = related(sr.one(results, "label", caption), pyatspi.RELATION_LABEL_FOR)
        check(targets == [str(value)], f"{caption!r} labels {targets}, wanted [{str(value)!r}]")
    sr.wait("the results window's activation to be reported",
            lambda: ("dialog", "Результаты") in sr.window_events)
    sr.press(close)
    sr.wait_gone("dialog", "Результаты")
    sr.expect_focus_back(main, "the results window")
    check("sensitive" not in states(sr.one(main, "push button", "Слушать")),
          "Слушать is usable after the end of the test")


def new_test(sr, main):
    sr.press(sr.one(main, "menu item", "Новый"))
    listen = sr.one(main, "push button", "Слушать")
    sr.wait("New test to make Слушать usable", lambda: "sensitive" in states(listen))
    check((counter(sr, main, "Аккордов"), counter(sr, main, "Угадано")) == ("0", "0"),
          "New test left the counters at "
          f"{counter(sr, main, 'Аккордов')}, {counter(sr, main, 'Угадано')}")


def settings_through_value(sr, main):
    sr.press(sr.one(main, "menu item", "Общие"))
    form = sr.wait_window("dialog", "Настройки")
    bar = sr.one(form, "scroll bar", "Играть аккордов")
    value = bar.queryValue()
    check((value.minimumValue, value.currentValue, value.maximumValue) == (2, 3, 30),
          f"the scroll bar offers {value.currentValue} in {value.minimumValue}.."
          f"{value.maximumValue}, wanted 3 in 2..30")
    number = next(a for a in find_all(form, "label")
                  if related(a, pyatspi.RELATION_LABELLED_BY) == ["Играть аккордов"])
    check(number.name == "3", f"the number reads {describe(number)}")
    options = find_all(form, "radio button")
    check([o.name for o in options] == ["Мало", "Средне", "Много"],
          f"the settings' options read as {[describe(o) for o in options]}")
    expect_group(sr.one(form, "panel", "Стартовый уровень сложности"), options)

    value.currentValue = 5
    sr.wait("the number to follow the scroll bar's value", lambda: number.name == "5")
    sr.press(options[2])
    sr.wait("«Много» to be chosen",
            lambda: ["checked" in states(o) for o in options] == [False, False, True])
    sr.press(sr.one(form, "push button", "Применить"))
    sr.wait_gone("dialog", "Настройки")
    stored = (sr.s.setting("sounds"), sr.s.setting("dif"))
    check(stored == (b"5", b"3"), f"Apply stored {stored}, wanted (b'5', b'3')")
    sr.expect_focus_back(main, "the settings window")


def about_with_link(sr, main):
    about = sr.wait_window("dialog", "О программе")
    check(about.description == "Созвучник 1.1",
          f"the About window is described as {about.description!r}, wanted the version")
    close = sr.one(about, "push button", "Закрыть")
    sr.wait("«Закрыть» to have the focus in the About window", lambda: "focused" in states(close))
    link = sr.one(about, "link")
    check("@" in link.name and "focusable" in states(link),
          f"the mail address reads as {describe(link)}")
    sr.press(link)
    sr.wait("the mail link to be opened", lambda: sr.s.links_opened())
    check(sr.s.links_opened() == [f"mailto:{link.name}"],
          f"the link opened {sr.s.links_opened()}, wanted mailto:{link.name}")
    check(sr.window("dialog", "О программе") is not None, "the About window closed with the link")
    sr.press(close)
    sr.wait_gone("dialog", "О программе")
    sr.expect_focus_back(main, "the About window")


def about_from_the_keyboard(sr, main, keys):
    """The keys open the About window from the menu bar (Alt with its letter,
    or Alt or F10 to enter the menu and the arrows and Enter), and Esc closes
    it: the focus comes back to the control that had it before the
    menu was entered, not to the menu bar, where Space and the arrows would do
    nothing. Слушать is where the window starts, so the test starts elsewhere."""
    listen = sr.one(main, "push button", "Слушать")
    sr.s.activate(sr.s.main_window())
    for _ in range(3):
        focused = sr.wait("a control of the main window to have the focus",
                          lambda: sr.focused(main))
        if focused.name != listen.name:
            break
        sr.s.key("Tab")
        time.sleep(0.2)
    before = describe(sr.focused(main))
    check(sr.focused(main).name != listen.name, f"Tab did not leave Слушать: {before}")
    for key in keys:
        sr.s.key(key)
        if key in ("F10", "alt"):
            bar = sr.one(main, "menu bar")
            sr.wait(f"{key} to give the menu bar the focus", lambda: "focused" in states(bar))
    about = sr.wait_window("dialog", "О программе")
    sr.wait("the About window to have the focus",
            lambda: "focused" in states(sr.one(about, "push button", "Закрыть")))
    sr.s.key("Escape")
    sr.wait_gone("dialog", "О программе")
    sr.expect_focus_back(main, "the About window opened from the keyboard")
    after = sr.focused(main)
    check(after is not None and describe(after) == before,
          f"after the About window the focus is on {describe(after) if after else None}, "
          f"wanted {before}")


def take_whole_test(session):
    session.seed_settings(sounds="3", dif="1")
    session.launch()
    sr = ScreenReader(session)
    main = sr.wait_window("frame", "Созвучник", timeout=15)
    sr.wait("the main window to be active with the focus on Слушать",
            lambda: "active" in states(main)
            and "focused" in states(sr.one(main, "push button", "Слушать")))
    main_window_reads_right(sr, main)

    right = 0
    for number, answer_right in enumerate((True, False, True), start=1):
        right += play_one_chord(sr, main, number, answer_right)
        if number < 3:
            sr.expect_focus_back(main, f"the answer box of chord {number}")
    results_read_right(sr, main, 3, right)
    new_test(sr, main)
    settings_through_value(sr, main)
    sr.press(sr.one(main, "menu item", "О  программе"))
    about_with_link(sr, main)
    for keys in (["alt+Cyrillic_pe"], ["alt", "Right", "Right", "Return"],
                 ["F10", "Right", "Right", "Return"]):
        about_from_the_keyboard(sr, main, keys)
    session.close_program()
    check(not sr.focus_lost, "the keyboard focus was lost: " + "; ".join(sr.focus_lost))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("--keep", action="store_true", help="keep the artifacts of a pass too")
    args = parser.parse_args()
    # The chords are not listened to here: the program runs without a sound
    # server, silently.
    session = AccessibleSession("screen_reader", os.path.abspath(args.program), args.artifacts,
                                audio_server=False, keep=args.keep)
    failed = True
    started = time.monotonic()
    try:
        session.start()
        take_whole_test(session)
        failed = False
        print(f"a whole test over AT-SPI in {time.monotonic() - started:.1f} s", flush=True)
        return 0
    except harness.Failure as e:
        print(f"FAILED screen_reader: {e}", flush=True)
        return 1
    finally:
        session.stop(failed)


if __name__ == "__main__":
    sys.exit(main())
