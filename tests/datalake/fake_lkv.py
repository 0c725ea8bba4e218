#!/usr/bin/env python3
"""A loopback stand-in for the data-lake namespace service.

Usage: fake_lkv.py <dir> --key ID --secret SECRET --bucket BUCKET

Binds 127.0.0.1 on a free port and prints the port on stdout. Every request
is appended as one JSON line to <dir>/requests.log with its method, target,
headers, body, operation ("requestType" of the body), path, the string to
sign the server computed and "sig_ok". A request whose "Authorization" is
not "NIMBO " + ID + ":" + Base64(HMAC-SHA1(SECRET, string to sign)) gets
403 "SignatureDoesNotMatch".

Answers come from <dir>/routes.json (re-read on every request): a key
"<operation> <path>" or "<operation>" maps to an answer
{"status": 200, "body": "...", "headers": {...}} or to a list of answers
given in turn (the last one repeats). No route: 404.

GET and HEAD stand in for the object store behind the service: the object
"<bucket>/<key>" is the file <dir>/objects/<bucket>/<key>, signed as above
with the resource "/<bucket>/<key>"; GET honours one "bytes=a-b" Range.
Each is logged with op "GET" or "HEAD" and the key as path.
"""
import base64
import hashlib
import hmac
import json
import os
import re
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

DIR = sys.argv[1]
ARGS = dict(zip(sys.argv[2::2], sys.argv[3::2]))
KEY = ARGS.get("--key", "AK")
SECRET = ARGS.get("--secret", "secret")
BUCKET = ARGS.get("--bucket", "bkt")
LOCK = threading.Lock()
COUNTS = {}
SUB_RESOURCES = {"dfs", "dfsadmin", "dfssecurity"}


def string_to_sign(method, headers, query, resource=None):
    signed = [q for q in query.split("&") if q.split("=")[0] in SUB_RESOURCES] if query else []
    nimbo = sorted((k, v) for k, v in headers.items() if k.startswith("x-nimbo-"))
    text = method + "\n" + headers.get("Content-MD5", "") + "\n" + headers.get("Content-Type", "") + "\n"
    text += headers.get("Date", "") + "\n"
    text += "".join(k + ":" + v + "\n" for k, v in nimbo)
    if resource is None:
        resource = "/" + BUCKET + "/"
    text += resource + ("?" + "&".join(signed) if signed else "")
    return text


def http_date(seconds):
    return time.strftime("%a, %d %b %Y %H:%M:%S GMT", time.gmtime(seconds))


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def _answer(self, status, body=b"", headers=()):
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if body:
            self.wfile.write(body)

    def _object(self, head):
        url = urllib.parse.urlsplit(self.path)
        headers = dict(self.headers.items())
        key = urllib.parse.unquote(url.path).lstrip("/")
        if key.startswith(BUCKET + "/"):
            key = key[len(BUCKET) + 1:]
        sts = string_to_sign(self.command, headers, url.query, "/" + BUCKET + "/" + key)
        digest = hmac.new(SECRET.encode(), sts.encode("latin-1"), hashlib.sha1).digest()
        ok = headers.get("Authorization") == "NIMBO " + KEY + ":" + base64.b64encode(digest).decode()
        record = {"method": self.command, "target": self.path, "headers": headers, "body": "",
                  "op": self.command, "path": key, "string_to_sign": sts, "sig_ok": ok, "time": time.monotonic()}
        with LOCK:
            with open(os.path.join(DIR, "requests.log"), "a") as f:
                f.write(json.dumps(record) + "\n")
        if not ok:
            return self._answer(403, b"" if head else b"SignatureDoesNotMatch")
        name = os.path.join(DIR, "objects", BUCKET, key)
        if not os.path.isfile(name):
            return self._answer(404, b"" if head else b"<Error><Code>NoSuchKey</Code></Error>",
                                [("Content-Type", "application/xml")])
        with open(name, "rb") as f:
            data = f.read()
        meta = [("ETag", '"' + hashlib.md5(data).hexdigest().upper() + '"'),
                ("Last-Modified", http_date(os.path.getmtime(name))),
                ("Content-Type", "application/octet-stream")]
        if head:
            self.send_response(200)
            for k, v in meta:
                self.send_header(k, v)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            return None
        status = 200
        ranged = re.match(r"bytes=(\d+)-(\d*)$", headers.get("Range", ""))
        if ranged and data:
            first = int(ranged.group(1))
            last = min(int(ranged.group(2)) if ranged.group(2) else len(data) - 1, len(data) - 1)
            if first > last:
                return self._answer(416, b"")
            meta.append(("Content-Range", "bytes %d-%d/%d" % (first, last, len(data))))
            data = data[first:last + 1]
            status = 206
        return self._answer(status, data, meta)

    def do_GET(self):
        return self._object(False)

    def do_HEAD(self):
        return self._object(True)

    def do_POST(self):
        n = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(n) if n > 0 else b""
        url = urllib.parse.urlsplit(self.path)
        headers = dict(self.headers.items())
        sts = string_to_sign(self.command, headers, url.query)
        digest = hmac.new(SECRET.encode(), sts.encode("latin-1"), hashlib.sha1).digest()
        expected = "NIMBO " + KEY + ":" + base64.b64encode(digest).decode()
        text = body.decode("latin-1")
        op = re.search(r"<requestType>(.*?)</requestType>", text)
        path = re.search(r"<path>(.*?)</path>", text)
        op = op.group(1) if op else ""
        path = urllib.parse.unquote(path.group(1)) if path else ""
        record = {"method": self.command, "target": self.path, "headers": headers, "body": text, "op": op,
                  "path": path, "string_to_sign": sts, "sig_ok": headers.get("Authorization") == expected,
                  "time": time.monotonic()}
        with LOCK:
            with open(os.path.join(DIR, "requests.log"), "a") as f:
                f.write(json.dumps(record) + "\n")
        if not record["sig_ok"]:
            return self._answer(403, b"SignatureDoesNotMatch")
        try:
            with open(os.path.join(DIR, "routes.json")) as f:
                routes = json.load(f)
        except (OSError, ValueError):
            routes = {}
        key = op + " " + path
        route = routes.get(key)
        if route is None:
            key = op
            route = routes.get(op)
        if route is None:
            return self._answer(404, b"")
        if isinstance(route, list):
            with LOCK:
                i = COUNTS.get(key, 0)
                COUNTS[key] = i + 1
            route = route[min(i, len(route) - 1)]
        return self._answer(route.get("status", 200), route.get("body", "").encode("latin-1"),
                            list(route.get("headers", {}).items()))


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
