#!/usr/bin/env python3
"""Prints how long the real program's keyboard hook callback takes under Wine + Xvfb, from the
debug log of "quorvellane.exe --debug" while xdotool types into a real EDIT control:
  - committed replacements of 100, 1,000 and 10,000 bytes ("[TYPING]" lines: the whole commit
    inside the callback, the 50 + 20 ms pauses included), each checked to arrive whole;
  - with the pop-up on, the longest handling of a key that commits nothing ("[HOOK]" lines),
    typing keys that complete a trigger (the pop-up shows), keys that break it, and commits.
Figures only, no pass or fail on time (QV_TIMING_ROUNDS repeats, QV_TIMING_ONLY=commits|popup,
QV_TIMING_WORDS: the triggers typed with the pop-up on, "omw" plain and "pw1" sensitive). Needs the Wine environment of scripts/wine-env.sh.

usage: measure_hook_times.py BUILD_DIR
"""
import os
import re
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
sys.argv = [sys.argv[0], sys.argv[1]]
import run_e2e as e2e  # noqa: E402  (shares its Wine, xdotool, seeding and target helpers)

# Trigger -> bytes of its replacement; QV_TIMING_SIZES="2000 4000" measures other sizes.
SIZES = {"zq" + chr(ord("a") + i): int(n)
         for i, n in enumerate(os.environ.get("QV_TIMING_SIZES", "100 1000 10000").split())}


def text_of(size):
    return "".join(" " if i % 60 == 59 else chr(ord("a") + i % 26) for i in range(size))


def seed(show_popup, triggers):
    e2e.seed_spec({"enabled": True, "show_popup": show_popup, "uid": "e2e-user-0001", "email": "e2e@example.com",
                   "triggers": triggers})


def wait_for_length(target, length, timeout=60.0):
    end = time.time() + timeout
    text = ""
    while time.time() < end:
        text = target.read(settle=0.3, timeout=1.0)
        if len(text) >= length:
            return text
    return text


def commits():
    seed(False, [{"trigger": t, "replacement": text_of(n)} for t, n in SIZES.items()])
    engine = e2e.Engine()
    try:
        for trigger, size in SIZES.items():
            for _ in range(int(os.environ.get("QV_TIMING_ROUNDS", "3"))):
                t = e2e.Target()
                try:
                    started = time.time()
                    e2e.xdo("type", "--delay", "30", trigger)
                    e2e.xdo("key", "space")
                    text = wait_for_length(t, size + 1)
                    arrived = time.time() - started
                    whole = text == text_of(size) + " "
                    e2e.check("%d bytes arrive whole" % size, "whole" if whole else "%d characters, begins %r"
                              % (len(text), text[:40]), "whole")
                    print("  %d bytes: in the window after %.2f s" % (size, arrived))
                finally:
                    t.close()
    finally:
        engine.stop()
    lines = [l for l in engine.output().splitlines() if "[TYPING]" in l]
    print("commit timings (callback):")
    for l in lines:
        print("  " + l[l.index("[TYPING]"):])
    return lines


def popup_keys():
    seed(True, [{"trigger": "omw", "replacement": "On my way!"},
                {"trigger": "pw1", "replacement": "S3cret!", "sensitive": True}])
    engine = e2e.Engine()
    try:
        t = e2e.Target()
        try:
            for _ in range(int(os.environ.get("QV_TIMING_ROUNDS", "3")) * 3):
                for word in os.environ.get("QV_TIMING_WORDS", "omw pw1").split():
                    e2e.xdo("type", "--delay", "30", word)  # the last key completes a trigger
                    time.sleep(0.4)                          # the pop-up is shown
                    e2e.xdo("key", "--delay", "30", "x", "BackSpace")  # breaks it, then completes it again
                    time.sleep(0.4)
                    e2e.xdo("key", "--delay", "30", "BackSpace", "BackSpace", "BackSpace")
                    time.sleep(0.2)
            e2e.xdo("type", "--delay", "30", "omw")
            time.sleep(0.4)
            e2e.xdo("key", "space")
            e2e.check("the commit with the pop-up shown", t.read(), "On my way! ")
        finally:
            t.close()
    finally:
        engine.stop()
    lines = [l for l in engine.output().splitlines() if "[HOOK]" in l and "longest" in l]
    print("pop-up on, key handling without a commit:")
    for l in lines:
        print("  " + l[l.index("[HOOK]"):])
    return lines


def main():
    only = os.environ.get("QV_TIMING_ONLY", "")  # "commits" or "popup" runs one part
    if only != "popup":
        commits()
    if only != "commits":
        popup_keys()
    print("%d passed, %d failed" % (e2e.passes, len(e2e.failures)))
    return 1 if e2e.failures else 0


if __name__ == "__main__":
    sys.exit(main())
