"""Shared pieces of the sign-in and sync runs under Wine: the fake services served in this process on
a free 127.0.0.1 port, the store probe, polling, screenshots, clicks on a Dear ImGui button found by
its colour, and the search for token texts in what the program wrote."""
import datetime
import json
import os
import subprocess
import sys
import threading
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
sys.path.insert(0, os.path.join(HERE, "..", "tray"))
sys.argv = [sys.argv[0], sys.argv[1]]
import fake_services  # noqa: E402
import run_e2e as e2e  # noqa: E402
import run_tray as tray  # noqa: E402

PROBE = os.path.join(e2e.BUILD, "tests", "wine", "account", "qv_account_probe.exe")
ACCENT = (37, 99, 235)  # the primary button's fill
# The test talks to its fake directly, never through a proxy of the environment.
DIRECT = urllib.request.build_opener(urllib.request.ProxyHandler({}))


class Fake:
    """The maker's API, the secure-token service and the document store on 127.0.0.1."""

    def __init__(self):
        self.server = fake_services.ThreadingHTTPServer(("127.0.0.1", 0), fake_services.Handler)
        self.base = "http://127.0.0.1:%d" % self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        for var in ("QUORVELLANE_SITE_URL", "QUORVELLANE_SECURETOKEN_URL", "QUORVELLANE_FIRESTORE_URL"):
            e2e.ENV[var] = self.base
        e2e.ENV["FIREBASE_API_KEY"] = "e2e-test-api-key"

    def call(self, method, path, body=None, bearer=None):
        req = urllib.request.Request(self.base + path, method=method,
                                     data=None if body is None else json.dumps(body).encode())
        req.add_header("Content-Type", "application/json")
        if bearer:
            req.add_header("Authorization", "Bearer " + bearer)
        with DIRECT.open(req, timeout=10) as r:
            return json.loads(r.read() or b"{}")

    def state(self):
        return self.call("GET", "/_state")

    def documents(self, contains=""):
        return {n: d for n, d in self.state()["documents"].items() if contains in n}

    def requests(self, contains):
        return [r for r in self.state()["requests"] if contains in r["path"]]

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


def probe(*args):
    rc, out = e2e.run_wine([PROBE] + list(args))
    if rc != 0:
        raise RuntimeError("qv_account_probe %s failed: %s" % (" ".join(args), out))
    if args and args[0] == "dump":
        line = [l for l in out.splitlines() if l.startswith("{")][-1]
        return json.loads(line)
    return out


def wait_until(pred, timeout, step=0.5):
    return e2e.wait_until(pred, timeout, step)


def screenshot(name):
    shot = os.path.join(e2e.BUILD, name)
    subprocess.run(["import", "-window", "root", shot], capture_output=True)
    return os.path.exists(shot) and tray.not_blank(shot)


def window_pixels(win):
    """(width, height, rgb bytes) of an X window."""
    return e2e.window_pixels(win)


def filled_buttons(win, colour=ACCENT):
    """The centres of the buttons filled with `colour`, left to right: a run of at least 40 pixels
    of the colour starts a button; its height is followed down a column just inside its left edge
    (away from the label). Outlined buttons (a one-pixel border) are too low to count."""
    w, h, px = window_pixels(win)

    def is_colour(x, y):
        i = 3 * (y * w + x)
        return all(abs(px[i + k] - colour[k]) <= 6 for k in range(3))

    boxes = []
    for y in range(h):
        x = 0
        while x < w:
            if not is_colour(x, y):
                x += 1
                continue
            x0 = x
            while x < w and is_colour(x, y):
                x += 1
            if x - x0 < 40 or any(b[0] <= (x0 + x) // 2 <= b[2] and b[1] <= y <= b[3] for b in boxes):
                continue
            col, y1 = x0 + 3, y
            while y1 + 1 < h and is_colour(col, y1 + 1):
                y1 += 1
            if y1 - y >= 15:
                boxes.append((x0 - 15, y, x + 15, y1))
    return sorted(((b[0] + b[2]) // 2, (b[1] + b[3]) // 2) for b in boxes)


def colour_box(win, colour, x_from=0, y_from=0, y_to=None, min_run=1):
    """(x0, y0, x1, y1) around the pixels of `colour` in the window's region from (x_from, y_from)
    down to y_to, counting only rows with at least `min_run` of them; None when there are none."""
    w, h, px = window_pixels(win)
    box = None
    for y in range(y_from, min(h, y_to if y_to is not None else h)):
        xs = [x for x in range(x_from, w)
              if all(abs(px[3 * (y * w + x) + k] - colour[k]) <= 6 for k in range(3))]
        if len(xs) < min_run:
            continue
        if box is None:
            box = [xs[0], y, xs[-1], y]
        else:
            box = [min(box[0], xs[0]), box[1], max(box[2], xs[-1]), y]
    return tuple(box) if box else None


def click(win, x, y):
    """A press held across Dear ImGui frames at (x, y) of the window."""
    e2e.xdo("windowactivate", "--sync", win, check=False)
    e2e.xdo("mousemove", "--window", win, str(x), str(y))
    time.sleep(0.3)
    e2e.xdo("mousedown", "1")
    time.sleep(0.3)
    e2e.xdo("mouseup", "1")


def debug_log_files(dump):
    """The program's debug log files (in the store's folder, found in the prefix by its name)."""
    folder = dump.get("config_dir", "")
    if not folder:
        return []
    prefix = os.environ.get("WINEPREFIX", os.path.expanduser("~/.wine"))
    name = folder.replace("\\", "/").rstrip("/").split("/")[-1]
    return subprocess.run(["find", prefix, "-path", "*/%s/debug.log" % name], capture_output=True,
                          text=True).stdout.split()


def clear_debug_log(dump):
    for f in debug_log_files(dump):
        os.remove(f)


def debug_log(dump):
    """The text of the program's debug log."""
    found = debug_log_files(dump)
    text = ""
    for f in found:
        with open(f, "rb") as fh:
            text += fh.read().decode("utf-8", "replace")
    return text


def tokens_found(texts, tokens):
    """The tokens found in texts, whole or as any run of twelve of their characters (a cut-off token
    is still a leak)."""
    hits = []
    for tok in tokens:
        parts = [tok] + [tok[i:i + 12] for i in range(0, len(tok) - 11, 3)]
        for t in texts:
            if any(p in t for p in parts):
                hits.append(tok)
                break
    return hits


def rfc3339(seconds_ago):
    t = datetime.datetime.now(datetime.timezone.utc) - datetime.timedelta(seconds=seconds_ago)
    return t.strftime("%Y-%m-%dT%H:%M:%SZ")


def trigger_fields(trigger, text, seconds_ago):
    """A plain trigger document as another device would have written it `seconds_ago`."""
    return {"trigger": {"stringValue": trigger}, "replacement_plaintext": {"stringValue": text},
            "replacement_encrypted": {"stringValue": ""}, "replacement_format": {"integerValue": "0"},
            "is_sensitive": {"booleanValue": False}, "updated_at": {"stringValue": rfc3339(seconds_ago)},
            "updated_by_source": {"stringValue": "Quorvellane (other-device)"}}


def mappings_path(uid):
    return "/v1/projects/ruxo-solutions/databases/(default)/documents/users/%s/apps/quorvellane/mappings" % uid


def seed_store(triggers, uid="", email=""):
    """Replaces the store's triggers (plain ones) and sign-in: signed in as uid when one is given,
    signed out otherwise. Expansion on, pop-up off."""
    e2e.seed_spec({"enabled": True, "show_popup": False, "uid": uid, "email": email,
                   "triggers": [{"trigger": t, "replacement": r} for t, r in triggers]})
    probe("forget-sync")


def finish(engine):
    if engine and engine.proc.poll() is None:
        engine.stop()
    print("%d passed, %d failed" % (e2e.passes, len(e2e.failures)))
    return 1 if e2e.failures else 0
