#!/usr/bin/env python3
"""The updater of the real program under Wine + Xvfb, against a fake update service on 127.0.0.1
(Python standard library only; the program reaches it through QUORVELLANE_SITE_URL).

- The service offers 1.0.76 whose download is the signed stub installer: the tray's "Check for
  Updates" opens the update window (screenshot "update_window.png" in the build folder); its
  "Update" button downloads the stub, the program verifies it (checksum, then WinVerifyTrust and
  the signer's thumbprint) and starts it; the stub leaves its marker file, and the service receives
  the reports started, downloaded, verified, installed in that order.
- The same offer whose download is a tampered copy (correct checksum, broken signature): no marker,
  and a "failed" report carrying an error code.
- No update: the toast "Quorvellane 1.0.75 is the latest version." (read from the debug log).

The signed stub is made here with sign_stub.sh (a fresh throw-away certificate each run).
usage: run_update.py BUILD_DIR
"""
import hashlib
import http.server
import json
import os
import shutil
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
sys.path.insert(0, os.path.join(HERE, "..", "tray"))
sys.argv = [sys.argv[0], sys.argv[1]]
import run_e2e as e2e  # noqa: E402
import run_tray as tray  # noqa: E402

STUB_DIR = os.path.join(e2e.WORK, "stub")
ACCENT = (37, 99, 235)  # the primary button's fill
ERROR_BOX = (40, 0, 0)  # the fill of the window's error box


class Service:
    """The update service and the download server in one: GET .../check answers with the current
    offer, GET /download/<name> serves a file of the stub folder, POST .../report is recorded."""

    def __init__(self):
        self.offer = None  # None: no update; else the file name offered
        self.checks = 0  # update checks answered
        self.reports = []
        self.lock = threading.Lock()
        service = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def reply(self, status, body, ctype="application/json"):
                self.send_response(status)
                self.send_header("Content-Type", ctype)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def do_GET(self):
                if self.path.startswith("/api/v1/updates/quorvellane/check"):
                    self.reply(200, json.dumps(service.check_reply()).encode())
                    with service.lock:
                        service.checks += 1
                elif self.path.startswith("/download/"):
                    name = os.path.basename(self.path)
                    with open(os.path.join(STUB_DIR, name), "rb") as f:
                        self.reply(200, f.read(), "application/octet-stream")
                else:
                    self.reply(404, b'{"success":false}')

            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
                if self.path == "/api/v1/updates/quorvellane/report":
                    with service.lock:
                        service.reports.append(json.loads(body))
                    self.reply(200, b'{"success":true,"data":{"recorded":true}}')
                else:
                    self.reply(404, b'{"success":false}')

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def check_reply(self):
        data = {"updateAvailable": self.offer is not None, "forceUpdate": False, "forceRollback": False,
                "currentVersionBlocked": False, "maintenanceMode": False, "nextCheckInHours": 24,
                "currentVersion": "1.0.75", "latestVersion": "1.0.76" if self.offer else "1.0.75"}
        if self.offer:
            with open(os.path.join(STUB_DIR, self.offer), "rb") as f:
                digest = hashlib.sha256(f.read()).hexdigest()
            with open(os.path.join(STUB_DIR, "thumbprint.txt")) as f:
                thumb = f.read().strip()
            data["update"] = {"version": "1.0.76",
                              "downloadUrl": "http://127.0.0.1:%d/download/%s" % (self.port, self.offer),
                              "sha256Checksum": digest, "signatureType": "authenticode",
                              "certificateThumbprint": thumb, "releaseDate": "2026-12-01",
                              "changelog": "Faster expansion."}
        return {"success": True, "data": data}

    def take_reports(self):
        with self.lock:
            out, self.reports = self.reports, []
        return out


def make_stub():
    subprocess.run(["sh", os.path.join(HERE, "..", "sign_stub.sh"), STUB_DIR], check=True, capture_output=True)
    shutil.copy(os.path.join(STUB_DIR, "tampered.exe"), os.path.join(STUB_DIR, "tampered_copy.exe"))


def check_for_updates():
    tray.open_menu()
    # From the bottom: "Exit", the greyed sign-in status, "About ..", "Check for Updates".
    tray.choose("Up", "Up", "Up", "Up", "Return")


def click_update(win):
    """The buttons sit right-aligned above the window's bottom edge: "Update", "Skip This Version",
    "Cancel"; "Update" is the leftmost of the three."""
    geo = e2e.xdo("getwindowgeometry", win)
    w, h = [int(v) for v in geo.split("Geometry:")[1].split()[0].split("x")]
    e2e.xdo("windowactivate", "--sync", win, check=False)
    e2e.xdo("mousemove", "--window", win, str(w - 238), str(h - 66))
    time.sleep(0.3)
    # Dear ImGui 1.86 reads the button state once per frame: hold it over a few frames.
    e2e.xdo("mousedown", "1")
    time.sleep(0.3)
    e2e.xdo("mouseup", "1")


def update_button_drawn(win):
    """The accent-filled "Update" button is drawn where click_update presses (some of the row
    through the middle of its label has the fill)."""
    w, h, px = e2e.window_pixels(win)
    x, y = w - 238, h - 66
    if x < 30 or y < 0:
        return False
    row = px[3 * (y * w + x - 30):3 * (y * w + x + 30)]
    return sum(1 for i in range(0, len(row), 3) if row[i:i + 3] == bytes(ACCENT)) >= 10


def markers():
    prefix = os.environ.get("WINEPREFIX", os.path.expanduser("~/.wine"))
    return subprocess.run(["find", prefix, "-name", "installer_ran.marker"], capture_output=True,
                          text=True).stdout.split()


def main():
    make_stub()
    for old in markers():  # left by an earlier run
        os.remove(old)
    service = Service()
    e2e.ENV["QUORVELLANE_SITE_URL"] = "http://127.0.0.1:%d" % service.port
    e2e.seed(enabled=True, show_popup=False)
    engine = e2e.Engine()
    try:
        tray.tray_window()
        # The start-up check (1.5 s after start) has answered "no update".
        e2e.wait_for("the start-up update check", lambda: service.checks >= 1, 30)
        service.take_reports()

        # No update.
        check_for_updates()
        e2e.check("no update: latest-version toast",
                  e2e.wait_until(lambda: "Quorvellane 1.0.75 is the latest version." in engine.output(), 30), True)

        # A signed release: the window, then Update.
        service.offer = "signed.exe"
        check_for_updates()
        win = e2e.wait_for_window("Update Available", 30)
        e2e.wait_for("the update window's Update button", lambda: update_button_drawn(win))
        shot = os.path.join(e2e.BUILD, "update_window.png")
        subprocess.run(["import", "-window", "root", shot], capture_output=True)
        e2e.check("update window screenshot not blank", os.path.exists(shot) and tray.not_blank(shot), True)
        click_update(win)
        wanted = ["started", "downloaded", "verified", "installed"]
        e2e.wait_until(lambda: len(service.reports) >= 4, 60)
        reports = service.take_reports()
        e2e.check("signed installer: reports in order", [r.get("status") for r in reports], wanted)
        # The stub writes its marker next to itself, in Wine's temporary folder.
        e2e.wait_until(lambda: bool(markers()), 20)
        found = markers()
        e2e.check("signed installer ran (marker left)", bool(found), True)
        for f in found:
            os.remove(f)

        # A tampered copy with a matching checksum: refused by the signature check.
        service.offer = "tampered_copy.exe"
        check_for_updates()
        win = e2e.wait_for_window("Update Available", 30)
        e2e.wait_for("the update window's Update button", lambda: update_button_drawn(win))
        click_update(win)
        e2e.wait_until(lambda: any(r.get("status") == "failed" for r in service.reports), 60)
        # The window shows the failure last: the download task has ended, nothing more is reported.
        e2e.wait_for("the update window's failure box", lambda: e2e.colour_count(win, ERROR_BOX) >= 200, 30)
        reports = service.take_reports()
        statuses = [r.get("status") for r in reports]
        e2e.check("tampered installer: failed report", statuses[-1:] if statuses else statuses, ["failed"])
        e2e.check("tampered installer: never installed", "installed" in statuses, False)
        codes = [r.get("errorCode") for r in reports if r.get("status") == "failed"]
        e2e.check("tampered installer: failed report has an error code", bool(codes and codes[0]), True)
        e2e.check("tampered installer did not run", markers(), [])
    finally:
        if engine.proc.poll() is None:
            engine.stop()
        out = engine.output()
        if e2e.failures:
            print(out[-4000:])
    print("%d passed, %d failed" % (e2e.passes, len(e2e.failures)))
    return 1 if e2e.failures else 0


if __name__ == "__main__":
    e2e.run_harness(main)
