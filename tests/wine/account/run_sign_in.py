#!/usr/bin/env python3
"""Browser sign-in of the real program under Wine + Xvfb, against the fake services on 127.0.0.1
(the three service variables point at them; no browser is involved: the link the sign-in page would
hand back is given to a second instance, as the browser would through the "qvell" scheme).

- A qvell://auth link given to a first instance, and one handed to a running program while no
  sign-in is pending, store nothing and are never validated.
- The tray's "Sign in / Sign up" opens the sign-in window (screenshot "sign_in_window.png"); its
  "Sign In" starts the wait, and the window's title, read from outside, says so; the link handed to
  a second instance completes the sign-in: the stored record holds the fake's user, and the tray
  menu shows it (screenshot "tray_signed_in.png").
- Right after that sign-in, on a store that already has a trigger of its own, a trigger that exists
  only in the cloud expands in a real EDIT control, and the local trigger reaches the cloud.
- Account > "Account Dashboard" refreshes the nearly expired token, then asks for the single
  sign-on address; the Account menu's "Sign out" empties the record.
- The program's output and its debug log hold none of the tokens' texts.

usage: run_sign_in.py BUILD_DIR
"""
import os
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # no caches in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import common  # noqa: E402
from common import e2e, tray  # noqa: E402

ID_TOKEN = "eyJhbGciOiJSUzI1NiJ9.eyJ1aWQiOiJ1c2VyLTEifQ.qv_E2e-s1gnature_Xk9Lm2Pq"
REFRESH_TOKEN = "AMf-vBx_e2e_Refresh_7Kp2Qw9Zr4Ty"
UNSOLICITED_TOKEN = "eyJhbGciOiJSUzI1NiJ9.eyJ1aWQiOiJtYWxsb3J5In0.Unasked_f0r-Token_Zz81"
SIGN_IN_TITLE = "Sign In to Quorvellane"
WAITING_TITLE = "Signing into Quorvellane"
# The sign-in window under any of its titles (an xdotool name pattern).
ANY_SIGN_IN_TITLE = "^(Sign In to|Signing into|Signed into) Quorvellane$"
CLOUD_TRIGGER, CLOUD_TEXT = "cld2", "Straight from the cloud!"


def link(token, refresh):
    return "qvell://auth?token=%s&refresh_token=%s" % (token, refresh)


def hand_over(url):
    """A second instance started the way the browser starts the scheme's handler."""
    return e2e.run_wine([e2e.EXE, url], timeout=60)


def handover_files():
    prefix = os.environ.get("WINEPREFIX", os.path.expanduser("~/.wine"))
    return subprocess.run(["find", prefix, "-name", "quorvellane_deep_link.txt*"], capture_output=True,
                          text=True).stdout.split()


def signed_in():
    return common.probe("dump")["signed_in"]


def main():
    fake = common.Fake()
    common.seed_store([("omw", "On my way!")])
    fake.call("PATCH", common.mappings_path(fake_uid()) + "/" + CLOUD_TRIGGER,
              {"fields": common.trigger_fields(CLOUD_TRIGGER, CLOUD_TEXT, 3600)}, "seeding")
    common.clear_debug_log(common.probe("dump"))
    outputs = []

    # A link given to a first instance: nothing pending, so it is ignored and nothing is stored.
    rc, out = hand_over(link(UNSOLICITED_TOKEN, "unasked-refresh-0001"))
    outputs.append(out)
    e2e.check("a first instance given a link ends with status 0", rc, 0)
    e2e.check("an unsolicited link at start-up stores nothing", signed_in(), False)

    engine = e2e.Engine()
    try:
        # The same while the program runs: the hand-over file is read, then ignored.
        rc, out = hand_over(link(UNSOLICITED_TOKEN, "unasked-refresh-0002"))
        outputs.append(out)
        e2e.check("the second instance hands the link over", rc, 0)
        e2e.wait_for("the running program to finish with the handed-over link", lambda: any(
            line in engine.output() for line in ("Deep link processed successfully!",
                                                 "Failed to handle deep link in running instance")), 30)
        e2e.check("an unsolicited handed-over link stores nothing", signed_in(), False)
        e2e.check("an unsolicited link is never validated", fake.requests("/auth/tokens/validate"), [])
        e2e.check("the ignored link's hand-over file is deleted", handover_files(), [])

        tray.open_menu()
        # From the top: Enabled, Show Pop-Up, Define Triggers (greyed), Options, "Sign in / Sign up"
        # (counted from the top: an update offer left in the store adds an item near the bottom).
        tray.choose("Down", "Down", "Down", "Down", "Down", "Return")
        win = e2e.wait_for_window(SIGN_IN_TITLE, 20)
        e2e.wait_for("the sign-in window's Sign In button", lambda: e2e.colour_count(win, common.ACCENT) >= 400)
        e2e.wait_for_drawing(win)
        e2e.check("sign-in window screenshot not blank", common.screenshot("sign_in_window.png"), True)

        buttons = common.filled_buttons(win)
        button = buttons[0] if buttons else None
        e2e.check("the sign-in window shows its Sign In button", button is not None, True)
        waiting = False
        for _ in range(3):  # the first click on a new window may only activate it
            if button is None:
                break
            common.click(win, *button)
            waiting = common.wait_until(lambda: "waiting for authentication callback" in engine.output(), 4)
            if waiting:
                break
        e2e.check("Sign In starts the wait for the browser", bool(waiting), True)
        common.wait_until(lambda: e2e.xdo("getwindowname", win, check=False) == WAITING_TITLE, 5, 0.1)
        e2e.check("the window's title says it waits for the browser",
                  e2e.xdo("getwindowname", win, check=False), WAITING_TITLE)

        # Validation reports an expiry two minutes ahead: the next account call refreshes first.
        fake.call("POST", "/_config", {"token_lifetime_seconds": 120})
        rc, out = hand_over(link(ID_TOKEN, REFRESH_TOKEN))
        outputs.append(out)
        e2e.check("the second instance hands the sign-in link over", rc, 0)
        dump = common.wait_until(lambda: (lambda d: d if d["signed_in"] else None)(common.probe("dump")), 30, 1.0)
        e2e.check("the handed-over link completes the sign-in",
                  dump and (dump["email"], dump["uid"], dump["has_refresh_token"]),
                  (fake_email(), fake_uid(), True))
        e2e.check("the link's token was validated with the maker's API",
                  len(fake.requests("/auth/tokens/validate")) >= 1, True)

        gone = common.wait_until(
            lambda: not e2e.xdo("search", "--onlyvisible", "--name", ANY_SIGN_IN_TITLE, check=False).split(), 15)
        e2e.check("the sign-in window closes after success", bool(gone), True)

        # The sign-in's full sync merges both sides at once, not at the next scheduled sync.
        pulled = common.wait_until(lambda: common.probe("dump")["triggers"].get(CLOUD_TRIGGER), 20)
        e2e.check("the sign-in brings the cloud-only trigger into a store with triggers of its own",
                  pulled, CLOUD_TEXT)
        target = e2e.Target()
        try:
            # After the tray and the sign-in window nothing may hold the keyboard: a click gives it.
            common.click(target.win, 40, 40)
            e2e.xdo("type", "--delay", "30", CLOUD_TRIGGER)
            e2e.xdo("key", "--delay", "30", "space")
            # A loaded machine may hold the target's text back past read()'s settling time.
            want = CLOUD_TEXT + " "
            common.wait_until(lambda: target.read(settle=0.2, timeout=1.0) == want, 15, 0.2)
            e2e.check("the cloud-only trigger expands right after the sign-in", target.read(), want)
        finally:
            target.close()
        e2e.check("the sign-in's sync uploads the local trigger",
                  bool(common.wait_until(lambda: fake.documents("/mappings/omw"), 20)), True)
        e2e.wait_for("the target window to close", lambda: not e2e.xdo(
            "search", "--onlyvisible", "--name", "QvTarget", check=False).split(), 10)
        tray.open_menu()
        e2e.check("signed-in menu screenshot not blank", common.screenshot("tray_signed_in.png"), True)
        e2e.xdo("key", "Escape")
        time.sleep(0.5)

        # Account > "Account Dashboard": a refresh of the nearly expired token, then the single sign-on
        # address (opened with the system's handler; Wine finds no browser, which is fine here).
        tray.open_menu()
        tray.choose("Down", "Down", "Down", "Down", "Down", "Right", "Return")
        e2e.check("Account Dashboard asks the maker's API for a sign-on address",
                  bool(common.wait_until(lambda: fake.requests("/api/v1/auth/sso"), 20)), True)
        e2e.check("a token expiring within five minutes is refreshed first",
                  len(fake.requests("/v1/token")) >= 1, True)

        # The Account submenu (fifth from the top), its last item.
        tray.open_menu()
        tray.choose("Down", "Down", "Down", "Down", "Down", "Right", "Down", "Down", "Return")
        still = common.wait_until(lambda: not signed_in(), 30, 1.0)
        e2e.check("Sign out empties the stored sign-in", bool(still), True)

        tray.open_menu()
        tray.choose("Up", "Return")  # Exit
        try:
            rc = engine.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            rc = "still running"
        e2e.check("Exit ends the program with status 0", rc, 0)
    finally:
        if engine.proc.poll() is None:
            engine.stop()
        outputs.append(engine.output())

    log = common.debug_log(common.probe("dump"))
    e2e.check("the debug log was written", len(log) > 0, True)
    fs = common.fake_services
    tokens = [ID_TOKEN, REFRESH_TOKEN, UNSOLICITED_TOKEN, fs.API_REFRESH_TOKEN, fs.REFRESHED_ID_TOKEN, fs.SESSION_TOKEN]
    e2e.check("no token text in the output or the debug log", common.tokens_found(outputs + [log], tokens), [])
    if e2e.failures:
        print(outputs[-1][-4000:])
    fake.stop()
    return common.finish(None)


def fake_email():
    return common.fake_services.USER["email"]


def fake_uid():
    return common.fake_services.USER["uid"]


if __name__ == "__main__":
    e2e.run_harness(main)
