#!/usr/bin/env python3
"""Local HTTP(S) server for the HTTP and credential tests.

Usage: http_test_server.py <dir> [--port N] [--tls CERT KEY]

Binds 127.0.0.1 on port N (default: a free port) and prints the port on
stdout. Every request
is appended as one JSON line to <dir>/requests.log (with "time", the
server's monotonic clock in seconds, when it arrived, and "body_hex", the
body's bytes in hex). Routes:
  /status/<code>[?body=<text>]  answers <code> with that body (none if absent)
  /echo                         200, JSON of the method, path, headers, body
  /dup-header                   200 with "X-Dup: a" and "X-Dup: b"
  /sleep/<ms>                   sleeps, then 200 "slept"
  anything else                 looked up in <dir>/routes.json (re-read on every
                                request): {"<path>": {"status": 200, "body": "..."}},
                                or {"<path>": [answer, answer, ...]} answered in turn
                                (an answer may add "headers": {"<name>": "<value>"},
                                and give its body as "body_hex" instead of "body")
                                (the last one repeats); 404 when absent.
                                An answer {"raw": "<bytes>"} is written as it is
                                (a broken reply), then the connection is closed,
                                or with "stall_ms": n held open for n ms first.
                                An answer with "delay_ms": n is sent n ms late,
                                one with "rate": n sends its body at n bytes a
                                second (a piece every 1/20 s, bytes always
                                flowing).
Each answer carries "X-Client-Port" with the client's source port.
Every accepted connection is appended as one line to <dir>/connections.log
before anything is read from it (over TLS: before the handshake, which runs
on the connection's own thread), so a client that gave up before its request
arrived is still seen.
"""
import json
import os
import socket
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
from paced_write import write_paced  # noqa: E402

DIR = sys.argv[1]
LOCK = threading.Lock()
COUNTS = {}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def _body(self):
        n = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(n) if n > 0 else b""

    def _answer(self, status, body=b"", headers=(), rate=0):
        self.send_response(status)
        self.send_header("X-Client-Port", str(self.client_address[1]))
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD" and body:
            write_paced(self.wfile, body, rate)

    def _handle(self):
        body = self._body()
        url = urllib.parse.urlsplit(self.path)
        record = {"method": self.command, "path": url.path, "query": url.query,
                  "target": self.path, "headers": dict(self.headers.items()),
                  "body": body.decode("latin-1"), "body_hex": body.hex(), "port": self.client_address[1],
                  "time": time.monotonic()}
        with LOCK:
            with open(os.path.join(DIR, "requests.log"), "a") as f:
                f.write(json.dumps(record) + "\n")
        if url.path.startswith("/status/"):
            code = int(url.path.split("/")[2])
            q = urllib.parse.parse_qs(url.query)
            text = q.get("body", [""])[0].encode()
            extra = [("Location", "/echo")] if 300 <= code < 400 else []
            return self._answer(code, text, extra)
        if url.path == "/echo":
            return self._answer(200, json.dumps(record).encode(), [("Content-Type", "application/json")])
        if url.path == "/dup-header":
            return self._answer(200, b"dup", [("X-Dup", "a"), ("X-Dup", "b")])
        if url.path.startswith("/sleep/"):
            time.sleep(int(url.path.split("/")[2]) / 1000.0)
            return self._answer(200, b"slept")
        try:
            with open(os.path.join(DIR, "routes.json")) as f:
                routes = json.load(f)
        except (OSError, ValueError):
            routes = {}
        route = routes.get(url.path)
        if route is None:
            return self._answer(404, b"")
        if isinstance(route, list):
            with LOCK:
                i = COUNTS.get(url.path, 0)
                COUNTS[url.path] = i + 1
            route = route[min(i, len(route) - 1)]
        if route.get("delay_ms", 0) > 0:
            time.sleep(route["delay_ms"] / 1000.0)
        if "raw" in route:
            return self._raw(route["raw"].encode("latin-1"), route.get("stall_ms", 0))
        if "body_hex" in route:
            answer_body = bytes.fromhex(route["body_hex"])
        else:
            answer_body = route.get("body", "").encode()
        return self._answer(route.get("status", 200), answer_body,
                            list(route.get("headers", {}).items()), route.get("rate", 0))

    def _raw(self, data, stall_ms):
        self.wfile.write(data)
        self.wfile.flush()
        if stall_ms > 0:
            time.sleep(stall_ms / 1000.0)
        self.close_connection = True

    do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = _handle


class Server(ThreadingHTTPServer):
    daemon_threads = True
    tls = None  # the server's SSLContext, or None for plain HTTP

    def get_request(self):
        conn, addr = self.socket.accept()
        with LOCK:
            with open(os.path.join(DIR, "connections.log"), "a") as f:
                f.write(json.dumps({"port": addr[1], "time": time.monotonic()}) + "\n")
        return conn, addr

    def finish_request(self, request, client_address):
        if self.tls is None:
            return super().finish_request(request, client_address)
        try:
            request = self.tls.wrap_socket(request, server_side=True)
        except (OSError, ValueError):
            return  # the client left during the handshake
        try:
            super().finish_request(request, client_address)
        finally:
            try:
                request.shutdown(socket.SHUT_WR)
            except OSError:
                pass
            request.close()


def main():
    args = sys.argv[2:]
    port = 0
    if len(args) >= 2 and args[0] == "--port":
        port = int(args[1])
        args = args[2:]
    server = Server(("127.0.0.1", port), Handler)
    if len(args) >= 3 and args[0] == "--tls":
        server.tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        server.tls.load_cert_chain(args[1], args[2])
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
