#!/usr/bin/env python3
"""Types into a real window under Wine + Xvfb with the real program running, and reads back what
the window holds. Needs the Wine environment of scripts/wine-env.sh (WINEPREFIX, DISPLAY).

usage: run_e2e.py BUILD_DIR
"""
import json
import os
import re
import subprocess
import sys
import tempfile
import time

BUILD = os.path.abspath(sys.argv[1])
EXE = os.path.join(BUILD, "quorvellane.exe")
TARGET = os.path.join(BUILD, "tests", "wine", "e2e", "qv_e2e_target.exe")
SEED = os.path.join(BUILD, "tests", "wine", "e2e", "qv_e2e_seed.exe")
WORK = tempfile.mkdtemp(prefix="qv_e2e_")
ENV = dict(os.environ, WINEDEBUG="-all")
# A run never reaches the real services: until a run points them at its own fake, every service
# address is a loopback port where nothing listens (the connection is refused at once).
for _var in ("QUORVELLANE_SITE_URL", "QUORVELLANE_SECURETOKEN_URL", "QUORVELLANE_FIRESTORE_URL"):
    ENV[_var] = "http://127.0.0.1:9"

RTF = r"{\rtf1\ansi\ansicpg1252{\fonttbl{\f0\fswiss Arial;}}{\colortbl;\red255\green0\blue0;}" \
      r"\f0 Dear {\b team},\par caf\'e9 {\i ready}}"
TRIGGERS = [
    {"trigger": "omw", "replacement": "On my way!"},
    {"trigger": "sig", "replacement": "Best regards,\nAda\nLovelace"},
    {"trigger": "smile", "replacement": "Hi \U0001F600 there"},
    {"trigger": "rtfx", "replacement": RTF},
    {"trigger": "pw1", "replacement": "S3cret!", "sensitive": True},
]

failures = []
passes = 0


def wine(args, **kw):
    return subprocess.Popen(["wine"] + args, stdin=subprocess.DEVNULL, stdout=kw.pop("stdout", subprocess.DEVNULL),
                            stderr=subprocess.STDOUT, env=ENV, **kw)


def run_wine(args, timeout=60):
    out = os.path.join(WORK, "out.txt")
    with open(out, "wb") as f:
        p = wine(args, stdout=f)
        rc = p.wait(timeout=timeout)
    with open(out, "rb") as f:
        return rc, f.read().decode("utf-8", "replace")


def xdo(*args, check=True):
    r = subprocess.run(["xdotool"] + list(args), capture_output=True, text=True)
    if check and r.returncode != 0:
        raise RuntimeError("xdotool %s failed: %s" % (" ".join(args), r.stderr))
    return r.stdout.strip()


def wait_for_window(name, timeout=20.0):
    end = time.time() + timeout
    while time.time() < end:
        ids = xdo("search", "--onlyvisible", "--name", name, check=False).split()
        if ids:
            return ids[0]
        time.sleep(0.1)
    raise RuntimeError("window %r did not appear" % name)


def wait_until(condition, timeout, step=0.1):
    """Looks at `condition` every `step` seconds until it answers something true, and returns that
    answer; after `timeout` seconds, its last (false) one. For what the program does in its own time:
    a request reaching a fake, a window, a log line, a file."""
    end = time.time() + timeout
    while True:
        value = condition()
        if value or time.time() >= end:
            return value
        time.sleep(step)


def wait_for(what, condition, timeout=20.0, step=0.1):
    """wait_until for a step the run cannot go on without: a RuntimeError naming `what` when it does
    not come about in time."""
    value = wait_until(condition, timeout, step)
    if not value:
        raise RuntimeError("gave up after %g s waiting for %s" % (timeout, what))
    return value


def colour_count(win, colour):
    """How many pixels of the window have exactly `colour` (r, g, b)."""
    _w, _h, px = window_pixels(win)
    return sum(1 for m in re.finditer(b"(?=%s)" % re.escape(bytes(colour)), px) if m.start() % 3 == 0)


def wait_for_drawing(win, timeout=20.0):
    """Waits until the window is drawn (its picture holds more than one colour) and its picture is
    the same in two looks in a row (Dear ImGui's first frames have laid it out); returns the picture."""
    last = [None]

    def settled():
        picture = window_pixels(win)
        px = picture[2]
        same, last[0] = picture == last[0], picture
        return picture if same and px and px.count(px[:3]) * 3 != len(px) else None

    return wait_for("window %s to be drawn" % win, settled, timeout, 0.05)


def seed_spec(spec):
    """Replaces the store's settings, triggers and sign-in with those of spec (see seed.cpp)."""
    path = os.path.join(WORK, "seed.json")
    with open(path, "w", encoding="utf-8") as f:
        json.dump(spec, f)
    rc, out = run_wine([SEED, path])
    if rc != 0:
        raise RuntimeError("seeding the store failed: " + out)


def seed(enabled=True, show_popup=False):
    seed_spec({"enabled": enabled, "show_popup": show_popup, "uid": "e2e-user-0001", "email": "e2e@example.com",
               "triggers": TRIGGERS})


def window_pixels(win):
    """The picture of an X window as (width, height, RGB bytes), taken with ImageMagick's import."""
    ppm = subprocess.run(["import", "-window", win, "-depth", "8", "ppm:-"], capture_output=True, check=True).stdout
    fields, pos = [], 0
    while len(fields) < 4:  # binary PPM: magic, width, height, maximum, then the samples
        while ppm[pos:pos + 1].isspace():
            pos += 1
        start = pos
        while not ppm[pos:pos + 1].isspace():
            pos += 1
        fields.append(ppm[start:pos])
    width, height = int(fields[1]), int(fields[2])
    return width, height, ppm[pos + 1:pos + 1 + width * height * 3]


def run_harness(main_function):
    """Ends the process with main_function's status. A broken harness is a failure, not a crash:
    it is printed and counted, and the summary line still ends the output."""
    try:
        sys.exit(main_function())
    except Exception as exc:  # noqa: BLE001
        import traceback
        traceback.print_exc()
        print("FAIL harness: %s" % exc)
        print("%d passed, %d failed" % (passes, len(failures) + 1))
        sys.exit(1)


class Engine:
    def __init__(self):
        self.log = open(os.path.join(WORK, "engine.log"), "wb")
        self.proc = wine([EXE, "--debug"], stdout=self.log)
        # The overlay window exists (hidden) once the hook thread is ready; give start-up its time.
        time.sleep(float(os.environ.get("QV_E2E_START_WAIT", "4")))
        if self.proc.poll() is not None:
            raise RuntimeError("the program ended at start-up: " + self.output())

    def output(self):
        if not self.log.closed:
            self.log.flush()
        with open(self.log.name, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
        self.log.close()


class Target:
    def __init__(self, password=False):
        self.out = os.path.join(WORK, "target_%d.txt" % time.time_ns())
        self.proc = wine([TARGET, "password" if password else "multi", self.out])
        self.win = wait_for_window("QvTarget")
        xdo("windowactivate", "--sync", self.win, check=False)
        xdo("windowfocus", "--sync", self.win)
        time.sleep(0.3)

    def read(self, settle=0.6, timeout=8.0):
        """The target's text once it has stopped changing."""
        end = time.time() + timeout
        last, stable_since = None, time.time()
        while time.time() < end:
            cur = self._read_raw()
            if cur != last:
                last, stable_since = cur, time.time()
            elif time.time() - stable_since >= settle:
                break
            time.sleep(0.05)
        return (last or (None, ""))[1]

    def caret(self):
        return (self._read_raw() or ((0, 0), ""))[0]

    def _read_raw(self):
        try:
            with open(self.out, "rb") as f:
                data = f.read().decode("utf-8")
        except (OSError, UnicodeDecodeError):
            return None
        head, _, text = data.partition("\n")
        parts = head.split()
        return (int(parts[1]), int(parts[2])), text

    def close(self):
        self.proc.terminate()
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()


def check(name, got, want):
    global passes
    if got == want:
        passes += 1
        print("PASS %s" % name)
    else:
        failures.append(name)
        print("FAIL %s\n  want %r\n  got  %r" % (name, want, got))


def typing_case(name, keys, want, password=False):
    t = Target(password=password)
    try:
        for k in keys:
            if k.startswith("key:"):
                xdo("key", "--delay", "30", k[4:])
            else:
                xdo("type", "--delay", "30", k)
        check(name, t.read(), want)
    finally:
        t.close()


def main():
    seed(enabled=True, show_popup=False)
    engine = Engine()
    try:
        typing_case("space commits", ["omw", "key:space"], "On my way! ")
        typing_case("tab commits", ["omw", "key:Tab"], "On my way!\t")
        typing_case("enter commits", ["omw", "key:Return"], "On my way!\r\n")
        t = Target()
        try:
            xdo("type", "--delay", "12", "omw and more words")
            check("fast typing keeps order", t.read(), "On my way! and more words")
        finally:
            t.close()
        typing_case("line breaks arrive as stored", ["sig", "key:space"], "Best regards,\r\nAda\r\nLovelace ")
        typing_case("emoji arrives whole", ["smile", "key:space"], "Hi \U0001F600 there ")
        typing_case("rich text arrives converted", ["rtfx", "key:space"], "Dear team,\r\ncaf\u00e9 ready ")
        typing_case("password field: plain trigger not expanded", ["omw", "key:space"], "omw ", password=True)
        typing_case("password field: sensitive trigger expanded", ["pw1", "key:space"], "S3cret! ", password=True)
        typing_case("sensitive trigger expands in a plain field", ["pw1", "key:space"], "S3cret! ")
    finally:
        engine.stop()
    hook_times = [l for l in engine.output().splitlines() if "[HOOK]" in l and "longest" in l]
    for l in hook_times:
        print(l)

    # The pop-up near the caret.
    seed(enabled=True, show_popup=True)
    engine = Engine()
    try:
        t = Target()
        try:
            xdo("type", "--delay", "30", "omw")
            time.sleep(1.0)
            caret = t.caret()
            ids = xdo("search", "--onlyvisible", "--name", "Quorvellane Overlay", check=False).split()
            shot = os.path.join(BUILD, "e2e_popup.png")
            subprocess.run(["import", "-window", "root", shot], capture_output=True)
            if not ids:
                check("pop-up shown", "not visible", "visible")
            else:
                geo = xdo("getwindowgeometry", ids[0])
                pos = [l for l in geo.splitlines() if "Position" in l][0].split()[1].split(",")
                x, y = int(pos[0]), int(pos[1])
                near = abs(x - caret[0]) < 400 and abs(y - caret[1]) < 200
                check("pop-up shown near the caret", "near" if near else "far: popup %d,%d caret %s" % (x, y, caret),
                      "near")
            xdo("key", "space")
            check("commit with the pop-up shown", t.read(), "On my way! ")
        finally:
            t.close()
    finally:
        engine.stop()

    seed(enabled=False, show_popup=False)
    engine = Engine()
    try:
        typing_case("disabled: nothing changes", ["omw", "key:space"], "omw ")
    finally:
        engine.stop()

    print("%d passed, %d failed" % (passes, len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    run_harness(main)
