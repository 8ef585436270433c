#!/usr/bin/env python3
"""Cloud sync of the real program under Wine + Xvfb, against the fake services on 127.0.0.1.

The store holds a sign-in of the fake's user and two triggers: "omw" (local only) and "dup" (edited
just now); the fake's document store holds "cld1" (cloud only) and "dup" with other text, edited
twenty minutes ago, and refuses writes to the conflict log, so the conflict on "dup" stays pending.
- The signed-in start syncs: "cld1" comes down and expands in a real EDIT control, "omw" goes up.
- A trigger added in the triggers editor (driven by clicks and typed keys) reaches the cloud after
  the sync that its Save starts.
- "Backup Triggers to Cloud" creates a backup document.
- "Resolve Conflict (1 pending)" opens the conflict window (screenshot "conflict_window.png"); once
  the conflict log takes writes again, its "Use Cloud" is applied by the next sync.
- "Exit" runs the final sync and ends with status 0; the program's output and debug log hold none
  of the tokens' texts.

usage: run_sync.py BUILD_DIR
"""
import os
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # no caches in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import common  # noqa: E402
from common import e2e, tray  # noqa: E402

CONFLICT_TITLE = "Resolve Sync Conflicts"
EDITOR_TITLE = "Triggers"
HEADER_BAND = (199, 222, 250)  # the triggers table's header row
TRIGGER_COLUMN, REPLACEMENT_COLUMN, ACTIONS_COLUMN = 0, 128, 420  # from the header's left edge


def window_gone(title):
    return not e2e.xdo("search", "--onlyvisible", "--name", title, check=False).split()


def add_in_editor(trigger, text):
    """Define Triggers, then on the table's add line: "Add", the trigger, the replacement, "Add"
    (the row is stored at once) and the window's "Save". Places are found from the table's header
    row and the accent colour of the line's "Add"; "added" or what went wrong."""
    tray.open_menu()
    tray.choose("Down", "Down", "Down", "Return")
    win = e2e.wait_for_window(EDITOR_TITLE, 20)
    time.sleep(2.0)  # the pull on open, the first frames
    band = common.colour_box(win, HEADER_BAND, min_run=200)
    if not band:
        return "no table header found"
    left, line = band[0], band[3] + 1
    add = common.colour_box(win, common.ACCENT, x_from=left + ACTIONS_COLUMN, y_from=line, y_to=line + 40)
    if not add:
        return "no Add button found"
    common.click(win, left + 250, line + 150)  # an empty spot: the first click may only activate
    common.click(win, (add[0] + add[2]) // 2, (add[1] + add[3]) // 2)
    time.sleep(0.5)
    common.click(win, left + TRIGGER_COLUMN + 50, line + 15)
    e2e.xdo("type", "--delay", "60", trigger)
    common.click(win, left + REPLACEMENT_COLUMN + 90, line + 15)
    e2e.xdo("type", "--delay", "60", text)
    time.sleep(0.5)
    add = common.colour_box(win, common.ACCENT, x_from=left + ACTIONS_COLUMN, y_from=line, y_to=line + 60)
    if not add:
        return "no Add button on the open add line"
    # The line's "Add" is its left button; its outline is the accent box's left part.
    common.click(win, add[0] + 12, (add[1] + add[3]) // 2)
    if not common.wait_until(lambda: common.probe("dump")["triggers"].get(trigger), 10, 1.0):
        return "the add line stored nothing"
    save = common.filled_buttons(win)
    if not save:
        return "no Save button found"
    common.click(win, *save[-1])
    if not common.wait_until(lambda: window_gone(EDITOR_TITLE), 10):
        return "Save did not close the editor"
    return "added"


def main():
    fake = common.Fake()
    uid, email = common.fake_services.USER["uid"], common.fake_services.USER["email"]
    mappings = common.mappings_path(uid)
    fake.call("PATCH", mappings + "/cld1", {"fields": common.trigger_fields("cld1", "From the cloud!", 3600)}, "seeding")
    fake.call("PATCH", mappings + "/dup", {"fields": common.trigger_fields("dup", "Cloud wording", 1200)}, "seeding")
    fake.call("POST", "/_fail", {"contains": "/conflict_log/", "status": 403, "code": "PERMISSION_DENIED"})
    common.seed_store([("omw", "On my way!"), ("dup", "Local wording")], uid=uid, email=email)
    common.clear_debug_log(common.probe("dump"))

    engine = e2e.Engine()
    try:
        def cloud_text(trigger):
            doc = fake.documents("/mappings/" + trigger).get(
                "projects/ruxo-solutions/databases/(default)/documents/users/%s/apps/quorvellane/mappings/%s"
                % (uid, trigger))
            return doc and doc["fields"].get("replacement_plaintext", {}).get("stringValue")

        synced = common.wait_until(lambda: cloud_text("omw"), 40, 1.0)
        e2e.check("the signed-in start uploads the local-only trigger", synced, "On my way!")
        local = common.wait_until(lambda: common.probe("dump")["triggers"].get("cld1"), 20, 1.0)
        e2e.check("the signed-in start pulls the cloud-only trigger", local, "From the cloud!")
        e2e.typing_case("a pulled cloud trigger expands", ["cld1", "key:space"], "From the cloud! ")
        e2e.check("the conflict on both sides' edit was reported to the conflict log",
                  len(fake.requests("/conflict_log/")) >= 1, True)
        e2e.check("the conflicting trigger keeps its local text until the user decides",
                  common.probe("dump")["triggers"].get("dup"), "Local wording")

        e2e.check("the triggers editor adds a trigger", add_in_editor("brb", "Be right back"), "added")
        e2e.check("the editor stores the added trigger", common.probe("dump")["triggers"].get("brb"), "Be right back")
        e2e.check("a trigger added in the editor reaches the cloud after the sync its Save starts",
                  common.wait_until(lambda: cloud_text("brb"), 40, 1.0), "Be right back")

        tray.open_menu()
        tray.choose("Down", "Down", "Down", "Down", "Right", "Return")  # Options > "Backup Triggers to Cloud"
        backups = common.wait_until(lambda: fake.documents("/apps/quorvellane/backups/"), 40, 1.0)
        e2e.check("Backup Triggers to Cloud creates a backup document", len(backups or {}), 1)

        tray.open_menu()
        time.sleep(0.5)
        tray.choose("Down", "Down", "Down", "Down", "Down", "Return")  # "Resolve Conflict (1 pending)"
        try:
            win = e2e.wait_for_window(CONFLICT_TITLE, 20)
        except RuntimeError:
            win = None
        e2e.check("Resolve Conflicts opens the conflict window", win is not None, True)
        time.sleep(1.5)  # first frames
        e2e.check("conflict window screenshot not blank", bool(win) and common.screenshot("conflict_window.png"), True)
        if not win:
            return common.finish(None)

        # "Use Cloud" (the second filled button); the conflict log takes writes again, so the next
        # sync applies the decision.
        fake.call("POST", "/_fail", {})
        buttons = common.filled_buttons(win)
        e2e.check("the conflict window offers Use Local and Use Cloud", len(buttons), 2)
        closed = False
        for _ in range(3):  # the first click on a new window may only activate it
            if len(buttons) < 2:
                break
            common.click(win, *buttons[1])
            closed = common.wait_until(
                lambda: not e2e.xdo("search", "--onlyvisible", "--name", CONFLICT_TITLE, check=False).split(), 4)
            if closed:
                break
        e2e.check("answering the only conflict closes the window", bool(closed), True)
        tray.open_menu()
        tray.choose("Down", "Down", "Return")  # a toggle starts the sync that applies the decision
        tray.open_menu()
        tray.choose("Down", "Down", "Return")
        e2e.check("the next sync applies Use Cloud locally",
                  common.wait_until(lambda: common.probe("dump")["triggers"].get("dup") == "Cloud wording", 40, 1.0),
                  True)
        logged = [d for d in fake.documents("/apps/quorvellane/conflict_log/").values() if "user_cloud" in str(d)]
        e2e.check("the decision is recorded in the conflict log", len(logged), 1)
        e2e.check("the cloud keeps its version", cloud_text("dup"), "Cloud wording")

        listings = len(fake.requests("/apps/quorvellane/mappings"))
        tray.open_menu()
        tray.choose("Up", "Return")  # Exit
        try:
            rc = engine.proc.wait(timeout=40)
        except subprocess.TimeoutExpired:
            rc = "still running"
        e2e.check("Exit ends the program with status 0", rc, 0)
        e2e.check("Exit runs a final sync", len(fake.requests("/apps/quorvellane/mappings")) > listings, True)
    finally:
        if e2e.failures:
            print(engine.output()[-5000:])
        if engine.proc.poll() is None:
            engine.stop()
        fake.stop()
    # The seeded ID token and the refresh token the program fetched stay out of what it wrote.
    tokens = ["e2e-id-token", common.fake_services.API_REFRESH_TOKEN]
    texts = [engine.output(), common.debug_log(common.probe("dump"))]
    e2e.check("no token text in the output or the debug log", common.tokens_found(texts, tokens), [])
    return common.finish(None)


if __name__ == "__main__":
    e2e.run_harness(main)
