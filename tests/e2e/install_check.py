# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright (C) 2026 The Созвучник authors
"""Installs the build into a fresh prefix and runs the installed program.

Usage: install_check.py --build DIR --artifacts DIR

Checks that `cmake --install` lays out what the program and a desktop need,
that the desktop entry and the AppStream metainfo validate, and that the
installed executable finds its chord files and sound module: its window shows
the list and Listen is heard. Exit code 77 as in scenarios.py when the sound
module was not built.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

import harness
import scenarios
from harness import check

APP_ID = "org.sozvuchnik.Sozvuchnik"
CHORDS = ["a", "d", "e", "c", "g", "am", "dm", "em", "cm", "gm"]


def installed_files(prefix):
    expected = ["bin/sozvuchnik",
                f"share/applications/{APP_ID}.desktop",
                f"share/metainfo/{APP_ID}.metainfo.xml",
                f"share/icons/hicolor/32x32/apps/{APP_ID}.png",
                f"share/icons/hicolor/scalable/apps/{APP_ID}.svg"]
    expected += [f"share/sozvuchnik/midi/{name}.mid" for name in CHORDS]
    missing = [path for path in expected if not os.path.isfile(os.path.join(prefix, path))]
    check(not missing, "not installed: " + ", ".join(missing))
    check(os.access(os.path.join(prefix, "bin/sozvuchnik"), os.X_OK),
          "bin/sozvuchnik is not executable")
    png = open(os.path.join(prefix, f"share/icons/hicolor/32x32/apps/{APP_ID}.png"), "rb").read(24)
    check(png[:8] == b"\x89PNG\r\n\x1a\n" and png[16:24] == (32).to_bytes(4, "big") * 2,
          "the 32x32 icon is not a 32x32 PNG")


def validate(prefix):
    for argv in (["desktop-file-validate", f"share/applications/{APP_ID}.desktop"],
                 ["appstreamcli", "validate", "--no-net", f"share/metainfo/{APP_ID}.metainfo.xml"]):
        result = subprocess.run(argv, cwd=prefix, capture_output=True, text=True)
        check(result.returncode == 0,
              f"{argv[0]} rejects the installed file:\n{result.stdout}{result.stderr}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--artifacts", required=True)
    args = parser.parse_args()

    prefix = tempfile.mkdtemp(prefix="soz-install-")
    try:
        result = subprocess.run(["cmake", "--install", args.build, "--prefix", prefix],
                                capture_output=True, text=True)
        check(result.returncode == 0, f"cmake --install failed:\n{result.stderr}")
        installed_files(prefix)
        validate(prefix)
        module = os.path.join(prefix, "lib", "sozvuchnik", "sozvuchnik-sound.so")
        built = os.path.join(args.build, "stage", "lib", "sozvuchnik", "sozvuchnik-sound.so")
        check(os.path.isfile(module) or not os.path.isfile(built),
              "the sound module was built but not installed in lib/sozvuchnik")
        # The program finds its files from where it lies; run it from
        # elsewhere so that nothing is found by accident in the build tree.
        return scenarios.run_scenario("installed", os.path.join(prefix, "bin", "sozvuchnik"),
                                      module, args.artifacts, scenarios.package_smoke)
    except harness.Failure as e:
        print(f"FAILED install: {e}", flush=True)
        return 1
    finally:
        shutil.rmtree(prefix, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
