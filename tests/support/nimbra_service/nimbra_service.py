#!/usr/bin/env python3
"""A small NimbraMail online service: team tickets, presence, AI replies and the update check.

    NIMBRAMAIL_API_SECRET=... nimbra_service.py --port N [--cert F --key F] [--salt TEXT]
                                                [--team ID:TOKEN:NAME ...] [--control]

Listens on 127.0.0.1 (TLS when a certificate is given) and prints "READY <port>" once it accepts
connections. Client requests (/v1/client/) must carry the key derived from the API secret for the
current three-hour window; team requests (/v1/licensed/) a bearer token given with --team.

With --control, /_control/ lets a test steer the service: POST /_control/fault
{"match": "<path part>", "mode": "fail"|"stall"|"garbage", "times": n, "seconds": s},
POST /_control/reset, GET /_control/requests (every request received, bodies included),
POST /_control/team {"team_id", "token", "name"}, POST /_control/update (the update answer),
POST /_control/ai-limit {"limit": n, "used": n}, POST /_control/activity {"ticket_id", "name",
"activity"} (a colleague's presence), POST /_control/stream-line {"ticket_id", "line"} (a raw line
for the ticket's open activity streams).
"""

import argparse
import json
import os
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import auth
import tickets
from store import NotFound, Store

AI_ANSWERS = {
    "/v1/client/ai/suggest-reply-options": {"options": ["Thank them", "Ask for details",
                                                        "Decline politely"]},
    "/v1/client/ai/suggest-reply": {"reply_html": "<p>Thank you for your message.</p>"},
    "/v1/client/ai/generate-reply": {"reply_html": "<p>Here is the reply you asked for.</p>"},
    "/v1/client/ai/generate-card-content": {"title": "Follow up", "description": "Answer the customer."},
}


class Service:
    def __init__(self, keys: auth.ClientKeys, control: bool):
        self.keys = keys
        self.control = control
        self.store = Store()
        self.lock = threading.Lock()
        self.faults = []
        self.received = []
        self.ai_used = 0
        self.ai_limit = 100
        self.update_answer = {"update_available": False, "version": "", "release_notes": "",
                              "release_notes_es": "", "mandatory": False, "download_url": "",
                              "sha256": ""}

    def take_fault(self, path: str):
        with self.lock:
            for fault in self.faults:
                if fault.get("match", "") in path and fault.get("times", 1) != 0:
                    fault["times"] = fault.get("times", 1) - 1
                    return dict(fault)
        return None


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    service: Service = None

    def log_message(self, fmt, *args):  # quiet: the tests read what they need from /_control
        pass

    # -- plumbing ----------------------------------------------------------------------------
    def body_json(self):
        length = int(self.headers.get("Content-Length") or 0)
        raw = self.rfile.read(length) if length else b""
        self.raw_body = raw.decode("utf-8", "replace")
        return json.loads(raw) if raw.strip() else None

    def answer(self, status, payload, headers=None, raw=None):
        data = raw if raw is not None else json.dumps(payload).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        for name, value in (headers or {}).items():
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(data)

    def handle_any(self, method):
        svc = self.service
        try:
            body = self.body_json()
        except ValueError:
            return self.answer(400, {"error": "malformed JSON"})
        if self.path.startswith("/_control/"):
            if not svc.control:
                return self.answer(404, {"error": "not found"})
            return self.control(method, body)
        with svc.lock:
            svc.received.append({"method": method, "path": self.path, "body": self.raw_body,
                                 "headers": {k.lower(): v for k, v in self.headers.items()}})
        fault = svc.take_fault(self.path)
        if fault and fault["mode"] == "stall":
            time.sleep(fault.get("seconds", 5))
        elif fault and fault["mode"] == "fail":
            return self.answer(500, None, raw=b"internal trouble")
        elif fault and fault["mode"] == "garbage":
            return self.answer(200, None, raw=b"{not json")
        if self.path.startswith("/v1/client/"):
            return self.client_request(method, body)
        if self.path.startswith("/v1/licensed/"):
            return self.team_request(method, body)
        return self.answer(404, {"error": "not found"})

    def do_GET(self):
        self.handle_any("GET")

    def do_POST(self):
        self.handle_any("POST")

    def do_PUT(self):
        self.handle_any("PUT")

    def do_DELETE(self):
        self.handle_any("DELETE")

    # -- client requests -----------------------------------------------------------------------
    def client_request(self, method, body):
        svc = self.service
        why = svc.keys.check(self.headers.get("X-Client-ID", ""), self.headers.get("X-API-Key", ""))
        if why:
            return self.answer(401, {"error": why})
        path = self.path.split("?")[0]
        if method == "GET" and path == "/v1/client/updates/check":
            return self.answer(200, svc.update_answer)
        if method == "POST" and path in AI_ANSWERS:
            if not isinstance(body, dict) or "subject" not in body or "body_text" not in body:
                return self.answer(400, {"error": "subject and body_text are required"})
            with svc.lock:
                over = svc.ai_used >= svc.ai_limit
                if not over:
                    svc.ai_used += 1
                usage = {"X-AI-Usage": str(svc.ai_used), "X-AI-Limit": str(svc.ai_limit),
                         "X-AI-Plan": "team"}
            if over:
                return self.answer(429, {"error": "limit reached"}, usage)
            return self.answer(200, AI_ANSWERS[path], usage)
        return self.answer(404, {"error": "not found"})

    # -- team requests -------------------------------------------------------------------------
    def team_request(self, method, body):
        store = self.service.store
        caller = store.who(auth.bearer_token(self.headers.get("Authorization")) or "")
        if caller is None:
            return self.answer(401, {"error": "invalid token"})
        path = self.path[len("/v1/licensed"):]
        if method == "GET" and path.endswith("/activity/stream"):
            return self.activity_stream(caller, path)
        for route_method, pattern, fn in tickets.ROUTES:
            match = pattern.match(self.path)
            if route_method == method and match:
                try:
                    with store.lock:
                        status, payload = fn(store, caller, match, body or {})
                except NotFound as err:
                    status, payload = 404, {"error": str(err)}
                except (ValueError, KeyError, TypeError) as err:
                    status, payload = 400, {"error": str(err)}
                return self.answer(status, payload)
        return self.answer(404, {"error": "not found"})

    def activity_stream(self, caller, path):
        store = self.service.store
        try:
            ticket_id = int(path.split("/")[2])
            with store.lock:
                store.ticket(caller["teamId"], ticket_id)
        except (ValueError, IndexError, NotFound):
            return self.answer(404, {"error": "ticket not found"})
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Cache-Control", "no-cache")
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        seen, raw_sent = -1, len(store.stream_lines.get(ticket_id, []))
        try:
            while True:
                with store.lock:
                    raw = store.stream_lines.get(ticket_id, [])
                    if seen == store.activity_version and raw_sent == len(raw):
                        store.activity_changed.wait(timeout=15)
                        raw = store.stream_lines.get(ticket_id, [])
                    if raw_sent < len(raw):
                        chunk = "".join(line + "\n" for line in raw[raw_sent:]).encode()
                        raw_sent = len(raw)
                    elif seen == store.activity_version:
                        chunk = b": keep-alive\n\n"
                    else:
                        seen = store.activity_version
                        chunk = b"data: " + json.dumps(store.activity_list(ticket_id)).encode() + b"\n\n"
                self.wfile.write(chunk)
                self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
            return

    # -- control -------------------------------------------------------------------------------
    def control(self, method, body):
        svc = self.service
        what = self.path[len("/_control/"):]
        body = body or {}
        with svc.lock:
            if method == "GET" and what == "requests":
                return self.answer(200, svc.received)
            if method == "POST" and what == "fault":
                svc.faults.append(body)
            elif method == "POST" and what == "reset":
                svc.faults.clear()
                svc.received.clear()
            elif method == "POST" and what == "update":
                svc.update_answer = body
            elif method == "POST" and what == "ai-limit":
                svc.ai_limit = int(body.get("limit", svc.ai_limit))
                svc.ai_used = int(body.get("used", svc.ai_used))
            elif method == "POST" and what == "activity":
                # Someone else's presence, as another client's heartbeat would set it.
                with svc.store.lock:
                    svc.store.set_activity(int(body["ticket_id"]),
                                           {"memberId": int(body.get("member_id", 9999)),
                                            "name": body.get("name", "Colleague")},
                                           body.get("activity", "viewing"))
            elif method == "POST" and what == "stream-line":
                # A line as it is, for clients that must cope with what a stream may carry.
                with svc.store.lock:
                    svc.store.stream_lines.setdefault(int(body["ticket_id"]), []).append(body["line"])
                    svc.store.activity_changed.notify_all()
            elif not (method == "POST" and what == "team"):
                return self.answer(404, {"error": "unknown control"})
        if what == "team":
            member = svc.store.add_team_token(body["team_id"], body["token"], body.get("name", ""))
            return self.answer(200, member)
        return self.answer(200, {"ok": True})


class Server(ThreadingHTTPServer):
    allow_reuse_address = True
    daemon_threads = True

    def handle_error(self, request, client_address):
        # A client that gives up (a time-out, a cancelled stream) is ordinary here.
        if isinstance(sys.exc_info()[1], (OSError, ssl.SSLError)):
            return
        super().handle_error(request, client_address)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--salt", default=os.environ.get("NIMBRAMAIL_API_SALT", ""))
    parser.add_argument("--team", action="append", default=[], help="ID:TOKEN:NAME")
    parser.add_argument("--control", action="store_true")
    args = parser.parse_args()
    secret = os.environ.get("NIMBRAMAIL_API_SECRET", "")
    if not secret or not args.salt:
        sys.exit("NIMBRAMAIL_API_SECRET and a salt are required")

    service = Service(auth.ClientKeys(secret, args.salt), args.control)
    for spec in args.team:
        team_id, token, name = spec.split(":", 2)
        service.store.add_team_token(team_id, token, name)
    Handler.service = service
    server = Server(("127.0.0.1", args.port), Handler)
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(f"READY {server.server_address[1]}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
