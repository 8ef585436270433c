#!/usr/bin/env python3
"""Runs the switches of the real quorvellane.exe that open a window or a file dialog, under Wine +
Xvfb, answers (or cancels) what they show with xdotool, and checks the exact standard output and
error, the exit status, the files written and what the store holds afterwards.
Needs the Wine environment of scripts/wine-env.sh (WINEPREFIX, DISPLAY).

usage: run_switch_dialogs.py BUILD_DIR
"""
import json
import os
import shutil
import sqlite3
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
sys.argv = [sys.argv[0], sys.argv[1]]
import run_e2e as e2e  # noqa: E402  (shares its Wine, xdotool and seeding helpers)

xdo = e2e.xdo
PREFIX = os.environ["WINEPREFIX"]
# Files the dialogs are answered with: C:\qvsw\... is this folder inside the prefix.
DRIVE_DIR = os.path.join(PREFIX, "drive_c", "qvsw")
WIN_DIR = "C:\\qvsw\\"
# The primary button's fill (the theme's accent): the only blue-filled area of the PIN windows.
ACCENT = (37, 99, 235)
# The fill of the danger button ("Reset PIN ...").
DANGER = (220, 38, 38)

SECRET = "S3cret!"
TRIGGERS = [
    {"trigger": "omw", "replacement": "On my way!"},
    {"trigger": "pw1", "replacement": SECRET, "sensitive": True},
]


class Switch:
    """The program started with one switch; its standard output and error go to files of their own."""

    def __init__(self, *args):
        name = "sw_%d" % time.time_ns()
        self.out_path = os.path.join(e2e.WORK, name + ".out")
        self.err_path = os.path.join(e2e.WORK, name + ".err")
        with open(self.out_path, "wb") as out, open(self.err_path, "wb") as err:
            self.proc = subprocess.Popen(["wine", e2e.EXE] + list(args), stdin=subprocess.DEVNULL, stdout=out,
                                         stderr=err, env=e2e.ENV)

    def running(self):
        return self.proc.poll() is None

    def finish(self, timeout=30):
        """Exit status, standard output, standard error (lines Wine itself prints left out)."""
        try:
            rc = self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            rc = "still running after %ds" % timeout
        with open(self.out_path, "rb") as f:
            out = f.read().decode("utf-8", "replace")
        with open(self.err_path, "rb") as f:
            err = "".join(l for l in f.read().decode("utf-8", "replace").splitlines(True) if not l.startswith("wine: "))
        return rc, out, err


def expect(name, switch, rc, out, err, timeout=30):
    got = switch.finish(timeout)
    e2e.check(name, got, (rc, out, err))


def focus(win):
    xdo("windowactivate", "--sync", win, check=False)
    subprocess.run(["timeout", "10", "xdotool", "windowfocus", "--sync", win], capture_output=True)
    time.sleep(0.3)


def keys(*names):
    for k in names:
        xdo("key", "--delay", "40", k)
        time.sleep(0.1)


def type_text(text):
    xdo("type", "--delay", "40", text)
    time.sleep(0.1)


def gone(win, timeout=10.0):
    return e2e.wait_until(lambda: xdo("getwindowname", win, check=False) == "", timeout)


# ---- file dialogs (Wine's common dialogs)

def answer_file_dialog(title, path):
    """Types `path` into the file-name field of the dialog titled `title` and presses Enter;
    with no path, cancels it with Escape."""
    win = e2e.wait_for_window(title)
    e2e.wait_for_drawing(win)
    focus(win)
    if path is None:
        keys("Escape")
    else:
        # The "File name" label's mnemonic puts the focus into the field.
        keys("alt+n", "End", "shift+Home")
        type_text(path)
        keys("Return")
    gone(win)


# ---- the program's own windows (Dear ImGui)

def window_pixels(win):
    """The window's picture as (width, height, RGB bytes)."""
    return e2e.window_pixels(win)


def click_at(win, x, y):
    xdo("mousemove", "--window", win, str(x), str(y))
    time.sleep(0.2)
    # Held across a frame: a press and release inside one frame can be lost.
    xdo("mousedown", "1")
    time.sleep(0.25)
    xdo("mouseup", "1")
    time.sleep(0.4)


def click_primary_button(win):
    """Clicks the middle of the window's primary (accent-filled) button."""
    width, height, rgb = window_pixels(win)
    xs, ys = [], []
    colour = bytes(ACCENT)
    for y in range(height):
        row = rgb[y * width * 3:(y + 1) * width * 3]
        x = row.find(colour)
        while x != -1:
            if x % 3 == 0:
                xs.append(x // 3)
                ys.append(y)
            x = row.find(colour, x + 1)
    if len(xs) < 200:
        raise RuntimeError("no primary button found in window %s" % win)
    click_at(win, (min(xs) + max(xs)) // 2, (min(ys) + max(ys)) // 2)


def open_program_window(title):
    """Waits for the program's window, gives it the keyboard and activates it with a click on an
    empty corner (the first click on a new Wine window may only activate it)."""
    win = e2e.wait_for_window("^%s$" % title)
    e2e.wait_for_drawing(win)
    focus(win)
    click_at(win, 4, 4)
    return win


def changed(win, before, rows=60):
    """The window's picture differs from `before` in more than `rows` rows (more than a blinking
    caret or a typed character does)."""
    w, _h, px = window_pixels(win)
    old = before[2]
    line = 3 * w
    if len(old) != len(px):
        return True
    return sum(1 for y in range(0, len(px), line) if px[y:y + line] != old[y:y + line]) > rows


def fill_fields(*texts):
    """Tab moves the keyboard focus to the next text field (the first one when none has it)."""
    for t in texts:
        keys("Tab")
        type_text(t)


def enter_pin(pin):
    """The PIN prompt of the plain-text backup: its field has the focus, Enter submits."""
    win = open_program_window("Enter PIN")
    type_text(pin)
    keys("Return")
    return win


# ---- the store and the files

def store_path():
    users = os.path.join(PREFIX, "drive_c", "users")
    for root, _dirs, files in os.walk(users):
        if "config.db" in files and "Quorvellane" in root:
            return os.path.join(root, "config.db")
    raise RuntimeError("config.db not found under " + users)


def stored_triggers(path=None):
    """{trigger: (is_sensitive, replacement bytes as stored)}"""
    conn = sqlite3.connect("file:%s?mode=ro" % (path or store_path()), uri=True)
    try:
        rows = conn.execute("SELECT trigger, is_sensitive, replacement_data FROM mappings").fetchall()
    finally:
        conn.close()
    return {t: (bool(s), bytes(d) if isinstance(d, (bytes, bytearray)) else d.encode()) for t, s, d in rows}


def pin_is(pin):
    """0: the stored PIN is `pin`; 3: another PIN is stored; 4: none is stored."""
    rc, out = e2e.run_wine([e2e.SEED, "--check-pin", pin])
    if rc not in (0, 3, 4):
        raise RuntimeError("PIN check failed: " + out)
    return rc


def seed(pin=None):
    spec = {"enabled": True, "show_popup": False, "uid": "e2e-user-0001", "email": "e2e@example.com",
            "triggers": TRIGGERS}
    if pin:
        spec["pin"] = pin
    e2e.seed_spec(spec)


# ---- the cases

def pin_windows():
    seed()
    s = Switch("--pin-setup")
    win = open_program_window("PIN Setup")
    keys("alt+F4")
    expect("--pin-setup closed: nothing printed, status 0", s, 0, "", "")
    e2e.check("--pin-setup closed: no PIN stored", pin_is("2468"), 4)

    s = Switch("--pin-setup")
    win = open_program_window("PIN Setup")
    fill_fields("2468", "2468")
    click_primary_button(win)
    expect("--pin-setup answered: nothing printed, status 0", s, 0, "", "")
    e2e.check("--pin-setup answered: the PIN is stored", pin_is("2468"), 0)

    # A stored PIN is replaced only by someone who knows it.
    s = Switch("--pin-setup")
    win = open_program_window("PIN Setup")
    fill_fields("9999", "1357", "1357")
    click_primary_button(win)
    time.sleep(1.0)
    e2e.check("--pin-setup with a wrong current PIN: the window stays open", s.running(), True)
    focus(win)
    keys("alt+F4")
    expect("--pin-setup with a wrong current PIN: status 0 once closed", s, 0, "", "")
    e2e.check("--pin-setup with a wrong current PIN: the PIN is unchanged", pin_is("2468"), 0)

    s = Switch("--pin-setup")
    win = open_program_window("PIN Setup")
    fill_fields("2468", "1357", "1357")
    click_primary_button(win)
    expect("--pin-setup with the current PIN: status 0", s, 0, "", "")
    e2e.check("--pin-setup with the current PIN: the new PIN is stored", pin_is("1357"), 0)

    s = Switch("--pin-reset")
    open_program_window("PIN Reset")
    keys("alt+F4")
    expect("--pin-reset closed: nothing printed, status 0", s, 0, "", "")
    e2e.check("--pin-reset closed: the PIN is unchanged", pin_is("1357"), 0)

    s = Switch("--pin-reset")
    win = open_program_window("PIN Reset")
    fill_fields("1357")
    click_primary_button(win)  # "Verify"
    # The next step has no "Reset PIN (Delete Sensitive Triggers)" button.
    e2e.wait_for("the new PIN's step", lambda: e2e.colour_count(win, DANGER) < 100, 10)
    e2e.wait_for_drawing(win)
    fill_fields("8642", "8642")
    click_primary_button(win)  # "Set New PIN"
    expect("--pin-reset verified and answered: status 0", s, 0, "", "")
    e2e.check("--pin-reset: the new PIN is stored", pin_is("8642"), 0)
    e2e.check("--pin-reset: the triggers stay", sorted(stored_triggers()), ["omw", "pw1"])


def about_and_editor():
    s = Switch("--about")
    open_program_window("About Quorvellane")
    keys("Escape")
    expect("--about as the only instance: its line once closed", s, 0, "About window closed successfully\n", "")

    # A PIN is stored and a sensitive trigger exists: the editor opens behind its PIN gate.
    s = Switch("--triggers-editor")
    win = open_program_window("Triggers")
    gate = window_pixels(win)
    type_text("8642")
    typed = window_pixels(win)
    keys("Return")
    e2e.wait_until(lambda: changed(win, typed), 10)
    e2e.wait_for_drawing(win)
    e2e.check("--triggers-editor: the PIN opens the gate", window_pixels(win) != gate, True)
    shot = os.path.join(e2e.BUILD, "switch_triggers_editor.png")
    subprocess.run(["import", "-window", win, shot], capture_output=True)
    e2e.check("--triggers-editor: the window is still open after the PIN", s.running(), True)
    focus(win)
    keys("alt+F4")
    expect("--triggers-editor closed: nothing printed, status 0", s, 0, "", "")
    e2e.check("--triggers-editor closed: the triggers stay", sorted(stored_triggers()), ["omw", "pw1"])


def backups():
    os.makedirs(DRIVE_DIR, exist_ok=True)
    enc, plain = os.path.join(DRIVE_DIR, "enc.db"), os.path.join(DRIVE_DIR, "plain.json")

    s = Switch("--backup-encrypted")
    answer_file_dialog("Save Encrypted Config Backup", None)
    expect("--backup-encrypted cancelled", s, 0, "", "Encrypted backup cancelled - no file selected\n")

    s = Switch("--backup-encrypted")
    answer_file_dialog("Save Encrypted Config Backup", WIN_DIR + "enc.db")
    line = "Encrypted config backed up successfully to: C:\\qvsw\\enc.db\n"
    expect("--backup-encrypted answered", s, 0, line, "SUCCESS: " + line)
    with open(enc, "rb") as f:
        data = f.read()
    e2e.check("--backup-encrypted: the file is a SQLite database", data[:16], b"SQLite format 3\x00")
    copy = stored_triggers(enc)
    e2e.check("--backup-encrypted: it holds every trigger", sorted(copy), ["omw", "pw1"])
    e2e.check("--backup-encrypted: the secret only sealed", SECRET.encode() in data, False)

    # A PIN is stored: the plain-text backup asks for it first; a wrong one writes nothing.
    s = Switch("--backup-plaintext")
    win = enter_pin("0000")
    time.sleep(1.0)
    e2e.check("--backup-plaintext with a wrong PIN: the prompt stays", s.running(), True)
    focus(win)
    keys("Escape")
    text = "Failed to backup plaintext config: PIN not verified - no file written"
    expect("--backup-plaintext with a wrong PIN: refused", s, 1, "", "ERROR: %s\nError: %s\n" % (text, text))
    e2e.check("--backup-plaintext with a wrong PIN: no file", os.path.exists(plain), False)

    s = Switch("--backup-plaintext")
    enter_pin("8642")
    answer_file_dialog("Save Plaintext Config Backup", None)
    expect("--backup-plaintext cancelled", s, 0, "", "Plaintext backup cancelled - no file selected\n")

    s = Switch("--backup-plaintext")
    enter_pin("8642")
    answer_file_dialog("Save Plaintext Config Backup", WIN_DIR + "plain.json")
    line = "Plaintext config backed up successfully to: C:\\qvsw\\plain.json\n"
    expect("--backup-plaintext answered", s, 0, line, "SUCCESS: " + line)
    with open(plain, "rb") as f:
        backup = json.loads(f.read().decode("utf-8"))
    e2e.check("--backup-plaintext: keys in order", list(backup), ["version", "mappings", "enabled", "show_popup"])
    e2e.check("--backup-plaintext: every trigger, the secret opened",
              sorted((m["trigger"], m["replacement"], m["is_sensitive"]) for m in backup["mappings"]),
              [("omw", "On my way!", False), ("pw1", SECRET, True)])
    return backup


def restores(backup):
    s = Switch("--restore-config")
    answer_file_dialog("Restore Config from Backup", None)
    expect("--restore-config cancelled", s, 0, "", "Restore cancelled - no file selected\n")

    # A file the restore refuses leaves the store exactly as it was.
    before = stored_triggers()
    bad = dict(backup, mappings=[{"trigger": "brb", "replacement": "a", "is_sensitive": False},
                                 {"trigger": "brb", "replacement": "b", "is_sensitive": False}])
    with open(os.path.join(DRIVE_DIR, "bad.json"), "w", encoding="utf-8") as f:
        json.dump(bad, f, indent=2)
    s = Switch("--restore-config")
    answer_file_dialog("Restore Config from Backup", WIN_DIR + "bad.json")
    text = "Failed to restore config: Duplicate trigger 'brb' found in mappings 0 and 1"
    expect("--restore-config of a refused file", s, 1, "", "ERROR: %s\nError: %s\n" % (text, text))
    e2e.check("--restore-config of a refused file: the store is unchanged", stored_triggers(), before)

    # The backup, edited: one trigger gone, one new, the secret changed.
    edited = dict(backup, show_popup=True, mappings=[
        {"trigger": "brb", "replacement": "Be right back", "is_sensitive": False},
        {"trigger": "pw1", "replacement": "N3w-secret", "is_sensitive": True}])
    with open(os.path.join(DRIVE_DIR, "restore.json"), "w", encoding="utf-8") as f:
        json.dump(edited, f, indent=2)
    s = Switch("--restore-config")
    answer_file_dialog("Restore Config from Backup", WIN_DIR + "restore.json")
    line = "Config restored successfully from: C:\\qvsw\\restore.json\nLoaded 2 mappings\n"
    expect("--restore-config answered", s, 0, line, "SUCCESS: " + line)
    after = stored_triggers()
    e2e.check("--restore-config: the store holds the file's triggers", sorted(after), ["brb", "pw1"])
    e2e.check("--restore-config: a plain replacement stored as given", after.get("brb"), (False, b"Be right back"))
    e2e.check("--restore-config: the secret stored sealed",
              (after["pw1"][0], b"N3w-secret" in after["pw1"][1]) if "pw1" in after else None, (True, False))

    # What was restored reads back whole through a new plain-text backup.
    s = Switch("--backup-plaintext")
    enter_pin("8642")
    answer_file_dialog("Save Plaintext Config Backup", WIN_DIR + "again.json")
    line = "Plaintext config backed up successfully to: C:\\qvsw\\again.json\n"
    expect("--backup-plaintext after the restore", s, 0, line, "SUCCESS: " + line)
    with open(os.path.join(DRIVE_DIR, "again.json"), "rb") as f:
        again = json.loads(f.read().decode("utf-8"))
    e2e.check("restore then backup: the same configuration",
              (sorted((m["trigger"], m["replacement"], m["is_sensitive"]) for m in again["mappings"]),
               again["show_popup"]),
              ([("brb", "Be right back", False), ("pw1", "N3w-secret", True)], True))


def main():
    shutil.rmtree(DRIVE_DIR, ignore_errors=True)
    started = time.time()
    try:
        pin_windows()
        about_and_editor()
        restores(backups())
    finally:
        shutil.rmtree(DRIVE_DIR, ignore_errors=True)
        try:
            seed()  # later runs find the store without a PIN, as after any other seeding
        except RuntimeError as e:
            print("could not reset the store: %s" % e)
    print("took %.1f s" % (time.time() - started))
    print("%d passed, %d failed" % (e2e.passes, len(e2e.failures)))
    return 1 if e2e.failures else 0


if __name__ == "__main__":
    e2e.run_harness(main)
