#!/usr/bin/env python3
"""Drives the real program's tray icon under Wine + Xvfb: the icon appears in Wine's own tray
window, a right-click opens the menu (screenshot "tray_menu.png" in the build folder, checked not
blank), "Enabled" turns expansion off and on again in a real EDIT control, and "Exit" ends the
program with status 0 and takes the icon away. Needs the Wine environment of scripts/wine-env.sh.

usage: run_tray.py BUILD_DIR
"""
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
sys.argv = [sys.argv[0], sys.argv[1]]
import run_e2e as e2e  # noqa: E402  (shares its Wine, xdotool, seeding and target helpers)

TRAY_WINDOW = "Wine System Tray"


def tray_window(timeout=20.0):
    return e2e.wait_for_window(TRAY_WINDOW, timeout)


def open_menu():
    win = tray_window()
    # The first icon sits at the tray window's left end.
    e2e.xdo("mousemove", "--window", win, "10", "10")
    time.sleep(0.2)
    e2e.xdo("click", "3")
    time.sleep(1.0)


def choose(*keys):
    for k in keys:
        e2e.xdo("key", k)
        time.sleep(0.15)
    time.sleep(0.8)  # the main loop takes the event on its next turn


def not_blank(png):
    r = subprocess.run(["convert", png, "-format", "%k", "info:"], capture_output=True, text=True)
    try:
        return int(r.stdout.strip() or "0") > 2
    except ValueError:
        return False


def main():
    e2e.seed(enabled=True, show_popup=False)
    engine = e2e.Engine()
    try:
        try:
            tray_window()
            e2e.check("tray icon shown", "shown", "shown")
        except RuntimeError as exc:
            e2e.check("tray icon shown", str(exc), "shown")
            return 1

        e2e.typing_case("enabled at start", ["omw", "key:space"], "On my way! ")

        open_menu()
        shot = os.path.join(e2e.BUILD, "tray_menu.png")
        subprocess.run(["import", "-window", "root", shot], capture_output=True)
        e2e.check("menu screenshot not blank", os.path.exists(shot) and not_blank(shot), True)
        choose("Down", "Return")  # the first item: "Enabled"
        e2e.typing_case("Enabled off stops expansion", ["omw", "key:space"], "omw ")

        open_menu()
        choose("Down", "Return")
        e2e.typing_case("Enabled on expands again", ["omw", "key:space"], "On my way! ")

        open_menu()
        choose("Up", "Return")  # the last item: "Exit"
        try:
            rc = engine.proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            rc = "still running"
        e2e.check("Exit ends the program with status 0", rc, 0)
        time.sleep(1.0)
        icons_left = e2e.xdo("search", "--onlyvisible", "--name", TRAY_WINDOW, check=False).split()
        e2e.check("Exit takes the icon away", "gone" if not icons_left else "still shown", "gone")
    finally:
        if engine.proc.poll() is None:
            engine.stop()
        out = engine.output()
        if e2e.failures:
            print(out[-3000:])
    print("%d passed, %d failed" % (e2e.passes, len(e2e.failures)))
    return 1 if e2e.failures else 0


if __name__ == "__main__":
    e2e.run_harness(main)
