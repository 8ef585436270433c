#!/usr/bin/env python3
"""A Windows log-off while the real program runs signed in, under Wine + Xvfb against the fake
services on 127.0.0.1.

The store holds a sign-in of the fake's user and the trigger "omw"; the fake's document store
refuses writes to that trigger's document at first, so the start-up sync leaves it changed locally.
Then the session ends: a helper sends the program's tray window WM_QUERYENDSESSION and
WM_ENDSESSION (log-off) and terminates the program the moment WM_ENDSESSION returns, as Windows
may. The final sync, the "shutdown" usage event (type "system") and the first automatic backup
must have reached the fake by then.

usage: run_session_end.py BUILD_DIR
"""
import os
import sys

sys.dont_write_bytecode = True  # no caches in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import common  # noqa: E402
from common import e2e  # noqa: E402

HELPER = os.path.join(e2e.BUILD, "tests", "wine", "account", "qv_end_session.exe")


def main():
    fake = common.Fake()
    uid, email = common.fake_services.USER["uid"], common.fake_services.USER["email"]
    app = "projects/ruxo-solutions/databases/(default)/documents/users/%s/apps/quorvellane/" % uid
    fake.call("POST", "/_fail", {"contains": "/mappings/omw", "status": 503, "code": "UNAVAILABLE"})
    common.seed_store([("omw", "On my way!")], uid=uid, email=email)
    common.probe("forget-backup")  # so the shutdown makes its first automatic backup

    engine = e2e.Engine()
    try:
        # The start-up sync tried the upload and ended (its device record is written last).
        tried = common.wait_until(lambda: fake.requests("/mappings/omw") and fake.requests("/sync_metadata/"), 60, 0.5)
        e2e.check("the start-up sync ran and could not upload the trigger", bool(tried), True)
        e2e.check("the trigger is not in the cloud before the log-off", bool(fake.documents("/mappings/omw")), False)
        fake.call("POST", "/_fail", {})

        rc, out = e2e.run_wine([HELPER], timeout=90)
        print(out.strip())
        e2e.check("the tray window answers both end-of-session messages", rc, 0)
        e2e.check("the program agrees to end the session", "query=1" in out, True)
        try:
            ended = engine.proc.wait(timeout=20)
        except Exception:  # noqa: BLE001
            ended = "still running"
        e2e.check("the program is gone after the log-off", ended != "still running", True)

        doc = fake.documents("/mappings/omw").get(app + "mappings/omw")
        e2e.check("the final sync uploaded the trigger before the process ended",
                  doc and doc["fields"].get("replacement_plaintext", {}).get("stringValue"), "On my way!")
        shutdown = [u for u in fake.state()["usage"] if u.get("eventType") == "shutdown"]
        e2e.check("the shutdown usage event was reported", len(shutdown), 1)
        e2e.check("the shutdown usage event names the system",
                  shutdown and (shutdown[0].get("metadata") or {}).get("shutdown_type"), "system")
        e2e.check("the first automatic backup was made", len(fake.documents("/apps/quorvellane/backups/")), 1)
    finally:
        if e2e.failures:
            print(engine.output()[-5000:])
        if engine.proc.poll() is None:
            engine.stop()
        fake.stop()
    return common.finish(None)


if __name__ == "__main__":
    e2e.run_harness(main)
