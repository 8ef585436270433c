#!/usr/bin/env python3
"""Cloud sync of the real program under Wine + Xvfb, against the fake services on 127.0.0.1.

The store holds a sign-in of the fake's user and two triggers: "omw" (local only) and "dup" (edited
just now); the fake's document store holds "cld1" (cloud only) and "dup" with other text, edited
twenty minutes ago, and refuses writes to the conflict log, so the conflict on "dup" stays pending.
- The signed-in start syncs: "cld1" comes down and expands in a real EDIT control, "omw" goes up.
- A trigger added to the store while the program runs (by the probe: driving the triggers editor's
  table by keys is not practical) reaches the cloud after the sync that a tray toggle starts.
- "Backup Triggers to Cloud" creates a backup document.
- "Resolve Conflict (1 pending)" opens the conflict window (screenshot "conflict_window.png").

usage: run_sync.py BUILD_DIR
"""
import datetime
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import common  # noqa: E402
from common import e2e, tray  # noqa: E402

CONFLICT_TITLE = "Resolve Sync Conflicts"


def rfc3339(seconds_ago):
    t = datetime.datetime.now(datetime.timezone.utc) - datetime.timedelta(seconds=seconds_ago)
    return t.strftime("%Y-%m-%dT%H:%M:%SZ")


def trigger_fields(trigger, text, seconds_ago):
    return {"trigger": {"stringValue": trigger}, "replacement_plaintext": {"stringValue": text},
            "replacement_encrypted": {"stringValue": ""}, "replacement_format": {"integerValue": "0"},
            "is_sensitive": {"booleanValue": False}, "updated_at": {"stringValue": rfc3339(seconds_ago)},
            "updated_by_source": {"stringValue": "Quorvellane (other-device)"}}


def main():
    fake = common.Fake()
    uid, email = common.fake_services.USER["uid"], common.fake_services.USER["email"]
    mappings = "/v1/projects/ruxo-solutions/databases/(default)/documents/users/%s/apps/quorvellane/mappings" % uid
    fake.call("PATCH", mappings + "/cld1", {"fields": trigger_fields("cld1", "From the cloud!", 3600)}, "seeding")
    fake.call("PATCH", mappings + "/dup", {"fields": trigger_fields("dup", "Cloud wording", 1200)}, "seeding")
    fake.call("POST", "/_fail", {"contains": "/conflict_log/", "status": 403, "code": "PERMISSION_DENIED"})
    common.seed_store([("omw", "On my way!"), ("dup", "Local wording")], uid=uid, email=email)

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

        common.probe("add", "brb", "Be right back")
        tray.open_menu()
        tray.choose("Down", "Down", "Return")  # "Show Pop-Up" on: starts a background sync
        tray.open_menu()
        tray.choose("Down", "Down", "Return")  # and off again
        e2e.check("a trigger added locally reaches the cloud after a sync",
                  common.wait_until(lambda: cloud_text("brb"), 40, 1.0), "Be right back")

        tray.open_menu()
        tray.choose("Down", "Down", "Down", "Down", "Right", "Return")  # Options > "Backup Triggers to Cloud"
        backups = common.wait_until(lambda: fake.documents("/apps/quorvellane/backups/"), 40, 1.0)
        e2e.check("Backup Triggers to Cloud creates a backup document", len(backups or {}), 1)

        tray.open_menu()
        time.sleep(0.5)
        tray.choose("Down", "Down", "Down", "Down", "Down", "Return")  # "Resolve Conflict (1 pending)"
        try:
            e2e.wait_for_window(CONFLICT_TITLE, 20)
            shown = True
        except RuntimeError:
            shown = False
        e2e.check("Resolve Conflicts opens the conflict window", shown, True)
        time.sleep(1.5)  # first frames
        e2e.check("conflict window screenshot not blank", shown and common.screenshot("conflict_window.png"), True)
    finally:
        if e2e.failures:
            print(engine.output()[-5000:])
        engine.stop()
        fake.stop()
    return common.finish(None)


if __name__ == "__main__":
    try:
        sys.exit(main())
    except Exception as exc:  # a broken harness is a failure, not a crash
        import traceback
        traceback.print_exc()
        print("FAIL harness: %s" % exc)
        sys.exit(1)
