#!/usr/bin/env python3
"""A verifying proxy in front of an S3 server for the object-store tests.

Every request must carry an AWS Signature Version 4 Authorization header for
a known key. The proxy recomputes the signature with botocore from what it
received (method, path, query, the signed headers, the payload hash) and
checks the payload hash against the body; a mismatch is answered with 403
SignatureDoesNotMatch before anything reaches the server. Verified requests
are forwarded unchanged and the server's reply is relayed.

usage: sigv4_proxy.py <port file> <upstream port> <access key id> <secret>
The port the proxy listens on (127.0.0.1) is written to <port file>.
"""
import datetime
import hashlib
import http.client
import http.server
import re
import sys

from botocore.auth import S3SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials

AUTH_RE = re.compile(r"AWS4-HMAC-SHA256 Credential=([^/]+)/(\d{8})/([^/]*)/s3/aws4_request, "
                     r"SignedHeaders=([^,]+), Signature=([0-9a-f]{64})$")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def refuse(self, code, message):
        body = ("<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error><Code>%s</Code><Message>%s</Message></Error>"
                % (code, message)).encode()
        self.send_response(403)
        self.send_header("Content-Type", "application/xml")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def verify(self, body):
        m = AUTH_RE.match(self.headers.get("Authorization", ""))
        if m is None:
            return "missing or malformed Authorization"
        key_id, date, region, signed, signature = m.groups()
        if key_id != self.server.key_id:
            return "unknown access key"
        payload = self.headers.get("X-Amz-Content-Sha256", "")
        if payload != "UNSIGNED-PAYLOAD" and payload != hashlib.sha256(body).hexdigest():
            return "payload hash does not match the body"
        names = signed.split(";")
        if "host" not in names:
            return "host not signed"
        headers = {}
        for n in names:
            values = self.headers.get_all(n)
            if values is None:
                return "signed header %s missing" % n
            headers[n] = ",".join(values)
        req = AWSRequest(method=self.command, url="http://" + self.headers["Host"] + self.path, headers=headers,
                         data=body)
        req.context["timestamp"] = self.headers.get("X-Amz-Date", "")
        if not req.context["timestamp"].startswith(date):
            return "date outside the credential scope"
        auth = S3SigV4Auth(Credentials(key_id, self.server.secret), "s3", region)
        canonical = auth.canonical_request(req)
        expected = auth.signature(auth.string_to_sign(req, canonical), req)
        if expected != signature:
            return "signature mismatch; canonical request was: " + canonical.replace("\n", "\\n")
        return None

    def handle_any(self):
        length = int(self.headers.get("Content-Length", "0") or "0")
        body = self.rfile.read(length) if length > 0 else b""
        problem = self.verify(body)
        if problem is not None:
            self.server.refused += 1
            sys.stderr.write("refused %s %s: %s\n" % (self.command, self.path, problem))
            self.refuse("SignatureDoesNotMatch", "The request signature we calculated does not match")
            return
        conn = http.client.HTTPConnection("127.0.0.1", self.server.upstream, timeout=60)
        conn.putrequest(self.command, self.path, skip_host=True, skip_accept_encoding=True)
        for name, value in self.headers.items():
            conn.putheader(name, value)
        conn.endheaders(body if body else None)
        resp = conn.getresponse()
        data = resp.read()
        self.send_response(resp.status)
        for name, value in resp.getheaders():
            if name.lower() not in ("transfer-encoding", "connection", "content-length"):
                self.send_header(name, value)
        if self.command == "HEAD":
            self.send_header("Content-Length", resp.getheader("Content-Length", "0"))
        else:
            self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(data)
        conn.close()

    do_GET = do_PUT = do_POST = do_DELETE = do_HEAD = handle_any


def main():
    port_file, upstream, key_id, secret = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.upstream, server.key_id, server.secret, server.refused = upstream, key_id, secret, 0
    with open(port_file + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    import os
    os.rename(port_file + ".tmp", port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
