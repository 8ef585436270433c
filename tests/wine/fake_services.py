#!/usr/bin/env python3
"""Stand-in for the maker's API, the secure-token service and the cloud document store, for runs of
the real program under Wine. Listens on 127.0.0.1 only; standard library only.

    python3 fake_services.py --port 8931

Point the program at it with QUORVELLANE_SITE_URL, QUORVELLANE_SECURETOKEN_URL and
QUORVELLANE_FIRESTORE_URL all set to http://127.0.0.1:<port>.

Maker API (under /api/v1): POST auth/tokens/validate, auth/get-refresh-token, auth/sso,
apps/track-usage. Secure-token: POST /v1/token (form-encoded refresh). Document store:
GET/PATCH/DELETE /v1/projects/<p>/databases/(default)/documents/<path>, listings paged with
pageSize/pageToken. GET /api/v1/updates/quorvellane/check answers "no update", so a run's start-up
check stays quiet. GET /_state answers what the fake holds (documents, usage events, requests) so a
test can check it; POST /_reset empties it. POST /_fail {"contains": "/conflict_log/", "status": 403,
"code": "PERMISSION_DENIED"} makes every document request whose path holds that text fail with the
document store's error envelope (an empty object ends the failures). POST /_config
{"token_lifetime_seconds": 120} sets the expiry that validation reports (default 3600; a short one
makes the program refresh the token before its next account call). A test may also import this
module and serve Handler itself on ("127.0.0.1", 0).
"""
import argparse
import datetime
import json
import threading
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LOCK = threading.Lock()
STATE = {"documents": {}, "usage": [], "requests": []}
FAULTS = []  # {"contains", "status", "code"}: document requests to fail
USER = {"uid": "user-1", "email": "ann@example.com"}
DOCS_PREFIX = "/v1/projects/"
DOCS_MARK = "/databases/(default)/documents/"
DEFAULT_PAGE = 3
APP_VERSION = "1.0.75"
# The tokens this fake hands out; distinctive, so a test can look for any piece of them in a log.
API_REFRESH_TOKEN = "fk-api-rt_9QxL2mZ7pKv4Wd"
REFRESHED_ID_TOKEN = "fk-idt_R3fr8sWn2Kq5LzYe"
SESSION_TOKEN = "fk-sess_7Hq2Zx9LmTb3"
TOKEN_LIFETIME = {"seconds": 3600}  # the expiry that validation reports for a token


def now_rfc3339():
    return datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.%fZ")


def token_expiry():
    t = datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(seconds=TOKEN_LIFETIME["seconds"])
    return t.strftime("%Y-%m-%dT%H:%M:%SZ")


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):  # quiet: tokens must not land in a log of ours either
        pass

    def body(self):
        n = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(n) if n else b""

    def reply(self, status, obj, headers=()):
        data = json.dumps(obj).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        for k, v in headers:
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(data)

    def fs_error(self, status, code, message):
        self.reply(status, {"error": {"code": status, "message": message, "status": code}})

    def bearer(self):
        auth = self.headers.get("Authorization", "")
        return auth[7:] if auth.startswith("Bearer ") else ""

    # --- routing
    def do_GET(self):
        self.route("GET")

    def do_POST(self):
        self.route("POST")

    def do_PATCH(self):
        self.route("PATCH")

    def do_DELETE(self):
        self.route("DELETE")

    def route(self, method):
        url = urllib.parse.urlsplit(self.path)
        body = self.body()
        with LOCK:
            STATE["requests"].append({"method": method, "path": url.path})
        if url.path == "/_state" and method == "GET":
            with LOCK:
                return self.reply(200, STATE)
        if url.path == "/_reset" and method == "POST":
            with LOCK:
                STATE["documents"].clear()
                STATE["usage"].clear()
                STATE["requests"].clear()
                FAULTS.clear()
                TOKEN_LIFETIME["seconds"] = 3600
            return self.reply(200, {})
        if url.path == "/_fail" and method == "POST":
            try:
                fault = json.loads(body or b"{}")
            except ValueError:
                fault = {}
            with LOCK:
                if fault.get("contains"):
                    FAULTS.append({"contains": fault["contains"], "status": int(fault.get("status", 403)),
                                   "code": fault.get("code", "PERMISSION_DENIED")})
                else:
                    FAULTS.clear()
            return self.reply(200, {})
        if url.path == "/_config" and method == "POST":
            try:
                config = json.loads(body or b"{}")
            except ValueError:
                config = {}
            with LOCK:
                TOKEN_LIFETIME["seconds"] = int(config.get("token_lifetime_seconds", 3600))
            return self.reply(200, {})
        if url.path == "/api/v1/updates/quorvellane/check" and method == "GET":
            return self.reply(200, {"success": True, "data": {
                "updateAvailable": False, "forceUpdate": False, "forceRollback": False,
                "currentVersionBlocked": False, "maintenanceMode": False, "nextCheckInHours": 24,
                "currentVersion": APP_VERSION, "latestVersion": APP_VERSION}})
        if url.path.startswith("/api/v1/") and method == "POST":
            return self.maker(url.path[len("/api/v1"):], body)
        if url.path == "/v1/token" and method == "POST":
            return self.secure_token(body)
        if url.path.startswith(DOCS_PREFIX) and DOCS_MARK in url.path:
            return self.documents(method, url, body)
        self.reply(404, {"success": False, "code": "NOT_FOUND", "message": "no such route"})

    # --- maker API
    def maker(self, path, body):
        if path == "/auth/tokens/validate":
            if not self.bearer():
                return self.reply(401, {"success": False, "code": "UNAUTHORIZED", "message": "missing token"})
            return self.reply(200, {"success": True, "data": dict(USER, email_verified=True, expires_at=token_expiry())})
        if path == "/auth/get-refresh-token":
            return self.reply(200, {"success": True, "data": {"refreshToken": API_REFRESH_TOKEN}})
        if path == "/auth/sso":
            site = "http://" + self.headers.get("Host", "127.0.0.1")
            return self.reply(200, {"success": True,
                                    "data": {"redirectUrl": site + "/dashboard?sso=fake", "sessionToken": SESSION_TOKEN},
                                    "meta": {"requestId": "req-1"}},
                              headers=[("Set-Cookie", "session=%s; HttpOnly" % SESSION_TOKEN)])
        if path == "/apps/track-usage":
            try:
                event = json.loads(body or b"{}")
            except ValueError:
                event = {}
            with LOCK:
                STATE["usage"].append({k: v for k, v in event.items() if k != "token"})
            return self.reply(200, {"success": True})
        self.reply(404, {"success": False, "code": "NOT_FOUND", "message": "no such route"})

    def secure_token(self, body):
        form = urllib.parse.parse_qs(body.decode())
        if form.get("grant_type") != ["refresh_token"] or not form.get("refresh_token"):
            return self.reply(400, {"error": {"code": 400, "message": "INVALID_GRANT_TYPE"}})
        self.reply(200, {"id_token": REFRESHED_ID_TOKEN, "refresh_token": form["refresh_token"][0],
                         "expires_in": "3600", "token_type": "Bearer", "user_id": USER["uid"],
                         "project_id": "ruxo-solutions"})

    # --- document store
    def documents(self, method, url, body):
        if not self.bearer():
            return self.fs_error(401, "UNAUTHENTICATED", "missing bearer token")
        root, rel = url.path.split(DOCS_MARK, 1)
        rel = urllib.parse.unquote(rel)
        with LOCK:
            fault = next((f for f in FAULTS if f["contains"] in rel), None)
        if fault:
            return self.fs_error(fault["status"], fault["code"], "injected failure")
        name = root[len("/v1/"):] + DOCS_MARK.rstrip("/") + "/" + rel
        segments = [s for s in rel.split("/") if s]
        query = urllib.parse.parse_qs(url.query)
        with LOCK:
            docs = STATE["documents"]
            if len(segments) % 2 == 1:  # a collection
                if method != "GET":
                    return self.fs_error(400, "INVALID_ARGUMENT", "not a document")
                prefix = name + "/"
                names = sorted(n for n in docs if n.startswith(prefix) and "/" not in n[len(prefix):])
                size = int(query.get("pageSize", [DEFAULT_PAGE])[0])
                start = int(query.get("pageToken", ["0"])[0] or 0)
                page = names[start:start + size]
                out = {"documents": [docs[n] for n in page]} if page else {}
                if start + size < len(names):
                    out["nextPageToken"] = str(start + size)
                return self.reply(200, out)
            if method == "GET":
                if name not in docs:
                    return self.fs_error(404, "NOT_FOUND", "Document not found: " + name)
                return self.reply(200, docs[name])
            if method == "PATCH":
                try:
                    fields = json.loads(body or b"{}").get("fields", {})
                except ValueError:
                    return self.fs_error(400, "INVALID_ARGUMENT", "bad JSON")
                t = now_rfc3339()
                created = docs.get(name, {}).get("createTime", t)
                docs[name] = {"name": name, "fields": fields, "createTime": created, "updateTime": t}
                return self.reply(200, docs[name])
            if method == "DELETE":
                docs.pop(name, None)
                return self.reply(200, {})
        self.fs_error(400, "INVALID_ARGUMENT", "unsupported method")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--port", type=int, default=8931, help="0 picks a free port (printed)")
    args = p.parse_args()
    server = ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    print("fake services on http://127.0.0.1:%d" % server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
