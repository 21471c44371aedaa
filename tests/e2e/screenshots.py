# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright (C) 2026 The Созвучник authors
"""Takes the README's pictures of the four windows from the real program.

Usage: screenshots.py PROGRAM OUTPUT_DIR

Writes main.png (mid-test, after a wrong answer revealed the chord),
results.png, settings.png and about.png, each cropped to its window and frame.
"""

import os
import sys
import time

import harness
import scenarios
from harness import px


def take(program, out):
    session = harness.Session("screenshots", program, out)
    failed = True
    try:
        session.start()
        sc = scenarios.Scenario(session, "", None)

        # The main window mid-test: a chord played, a wrong answer, the right
        # chord revealed. "Много" offers all ten chords.
        main = sc.start_program(sounds="2", dif="3")
        main.click(scenarios.COMMAND1)
        main.click(scenarios.TRY)
        sc.close_message_box()
        time.sleep(0.3)
        session.save_window_image(main.window, os.path.join(out, "main.png"))

        # The results window at the end of the test.
        main.click(scenarios.COMMAND1)
        main.click(scenarios.TRY)
        sc.close_message_box()
        results = sc.results_window()
        time.sleep(0.3)
        session.save_window_image(results, os.path.join(out, "results.png"))
        session.activate(results)
        session.key("Escape")
        session.wait_gone("the results window", results)

        sc.menu("alt+Cyrillic_a", "Cyrillic_o")
        settings = session.wait_window(
            "the settings window", lambda w: (w.width, w.height) == (
                px(scenarios.SETTINGS_CLIENT[0]), px(scenarios.SETTINGS_CLIENT[1])))
        time.sleep(0.3)
        session.save_window_image(settings, os.path.join(out, "settings.png"))
        session.activate(settings)
        session.key("Escape")
        session.wait_gone("the settings window", settings)

        sc.menu("alt+Cyrillic_pe")
        about = session.wait_window(
            "the About window", lambda w: (w.width, w.height) == (
                px(scenarios.ABOUT_CLIENT[0]), px(scenarios.ABOUT_CLIENT[1])))
        time.sleep(0.3)
        session.save_window_image(about, os.path.join(out, "about.png"))
        session.activate(about)
        session.key("Escape")
        session.wait_gone("the About window", about)
        session.close_program()
        failed = False
    finally:
        session.stop(failed)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: screenshots.py PROGRAM OUTPUT_DIR")
    os.makedirs(sys.argv[2], exist_ok=True)
    take(os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]))
