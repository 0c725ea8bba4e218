#!/usr/bin/env python3
"""A verifying proxy in front of an S3 server for the object-store tests.

Every request must carry an AWS Signature Version 4 (or, for the signing
tests, Version 2) Authorization header for a known key. The proxy recomputes
the signature with botocore from what it received (method, path, query, the
signed headers, the payload hash) and checks the payload hash against the
body. It also refuses what AWS S3 refuses and a lenient server accepts:

  - a chunked body without aws-chunked encoding: 501 NotImplemented
  - a PUT without Content-Length: 411 MissingContentLength
  - an x-amz-* header the signature does not cover: 403 AccessDenied
  - a key over 1,024 bytes: 400 KeyTooLongError
  - a Content-MD5 that is not the body's: 400 BadDigest (InvalidDigest when
    it is not 16 bytes of Base64)

Signed headers, Content-Type among them, must arrive as signed. A refused
request never reaches the server. Verified requests are forwarded unchanged
and the server's reply (status, reason phrase, headers, body) is relayed.

usage: sigv4_proxy.py <port file> <upstream port> <access key id> <secret>
                      [--tls <cert file> <key file>] [--rate <bytes per second>]
The port the proxy listens on (127.0.0.1) is written to <port file>; with
--tls it serves HTTPS with that certificate. With --rate every reply body
goes out at that pace, in small pieces, bytes always flowing (a slow store
that never stalls); the head goes out at once.
"""
import base64
import binascii
import hashlib
import http.client
import http.server
import os
import re
import ssl
import sys
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
from paced_write import write_paced  # noqa: E402
from botocore.auth import HmacV1Auth, S3SigV4Auth
from botocore.awsrequest import AWSRequest, HTTPHeaders
from botocore.credentials import Credentials

AUTH_RE = re.compile(r"AWS4-HMAC-SHA256 Credential=([^/]+)/(\d{8})/([^/]*)/s3/aws4_request, "
                     r"SignedHeaders=([^,]+), Signature=([0-9a-f]{64})$")
AUTH_V2_RE = re.compile(r"AWS ([^:]+):(.+)$")
MAX_KEY_BYTES = 1024


class Refusal(Exception):
    def __init__(self, status, code, message):
        super().__init__(message)
        self.status, self.code, self.message = status, code, message


class ReceivedDateV1Auth(HmacV1Auth):
    """Signature Version 2 over the Date the request carries (botocore signs now)."""

    def __init__(self, credentials, date):
        super().__init__(credentials)
        self.date = date

    def _get_date(self):
        return self.date


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def refuse(self, refusal):
        body = ("<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error><Code>%s</Code><Message>%s</Message></Error>"
                % (refusal.code, refusal.message)).encode()
        self.send_response(refusal.status)
        self.send_header("Content-Type", "application/xml")
        self.send_header("Content-Length", str(len(body)))
        if self.close_connection:
            self.send_header("Connection", "close")
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def read_body(self):
        chunked = "chunked" in self.headers.get("Transfer-Encoding", "").lower()
        if chunked:
            aws = "aws-chunked" in self.headers.get("Content-Encoding", "") or \
                self.headers.get("X-Amz-Content-Sha256", "").startswith("STREAMING-")
            if not aws:
                # The body is left unread: the connection cannot be used again.
                self.close_connection = True
                raise Refusal(501, "NotImplemented", "A header you provided implies functionality that is not "
                              "implemented (Transfer-Encoding: chunked)")
            body = b""
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    self.rfile.readline()
                    return body
                body += self.rfile.read(size)
                self.rfile.readline()
        if self.command == "PUT" and self.headers.get("Content-Length") is None:
            self.close_connection = True
            raise Refusal(411, "MissingContentLength", "You must provide the Content-Length HTTP header.")
        length = int(self.headers.get("Content-Length", "0") or "0")
        return self.rfile.read(length) if length > 0 else b""

    def check_request(self, body):
        path = urllib.parse.urlsplit(self.path).path
        parts = path.split("/", 2)
        key = urllib.parse.unquote(parts[2]) if len(parts) > 2 else ""
        if len(key.encode("utf-8", "surrogateescape")) > MAX_KEY_BYTES:
            raise Refusal(400, "KeyTooLongError", "Your key is too long")
        md5 = self.headers.get("Content-MD5")
        if md5 is not None:
            try:
                digest = base64.b64decode(md5, validate=True)
            except (binascii.Error, ValueError):
                digest = b""
            if len(digest) != 16:
                raise Refusal(400, "InvalidDigest", "The Content-MD5 you specified was invalid.")
            if digest != hashlib.md5(body).digest():
                raise Refusal(400, "BadDigest", "The Content-MD5 you specified did not match what we received.")

    def verify_v2(self, m):
        key_id, signature = m.groups()
        if key_id != self.server.key_id:
            return "unknown access key"
        headers = HTTPHeaders()
        for name, value in self.headers.items():
            headers[name] = value
        auth = ReceivedDateV1Auth(Credentials(key_id, self.server.secret), self.headers.get("Date", ""))
        canonical = auth.canonical_string(self.command, urllib.parse.urlsplit(self.path), headers)
        if auth.sign_string(canonical) != signature:
            return "signature mismatch; string to sign was: " + canonical.replace("\n", "\\n")
        return None

    def verify(self, body):
        authorization = self.headers.get("Authorization", "")
        v2 = AUTH_V2_RE.match(authorization)
        if v2 is not None:
            return self.verify_v2(v2)
        m = AUTH_RE.match(authorization)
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
        for name in self.headers.keys():
            if name.lower().startswith("x-amz-") and name.lower() not in names:
                raise Refusal(403, "AccessDenied", "There were headers present in the request which were not "
                              "signed: " + name.lower())
        headers = {}
        for n in names:
            values = self.headers.get_all(n)
            if values is None:
                return "signed header %s missing" % n
            headers[n] = ",".join(values)
        scheme = "https" if self.server.tls else "http"
        req = AWSRequest(method=self.command, url=scheme + "://" + self.headers["Host"] + self.path,
                         headers=headers, data=body)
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
        problem = None
        try:
            body = self.read_body()
            self.check_request(body)
            problem = self.verify(body)
            if problem is not None:
                raise Refusal(403, "SignatureDoesNotMatch", "The request signature we calculated does not match")
        except Refusal as r:
            self.server.refused += 1
            sys.stderr.write("refused %s %s: %s %s%s\n" % (self.command, self.path[:200], r.code, r.message,
                                                            "" if r.code != "SignatureDoesNotMatch" else
                                                            "; " + str(problem)))
            sys.stderr.flush()
            self.refuse(r)
            return
        conn = http.client.HTTPConnection("127.0.0.1", self.server.upstream, timeout=60)
        conn.putrequest(self.command, self.path, skip_host=True, skip_accept_encoding=True)
        for name, value in self.headers.items():
            conn.putheader(name, value)
        conn.endheaders(body if body else None)
        resp = conn.getresponse()
        data = resp.read()
        self.send_response(resp.status, resp.reason)
        for name, value in resp.getheaders():
            if name.lower() not in ("transfer-encoding", "connection", "content-length"):
                self.send_header(name, value)
        if self.command == "HEAD":
            self.send_header("Content-Length", resp.getheader("Content-Length", "0"))
        else:
            self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if self.command != "HEAD":
            write_paced(self.wfile, data, self.server.rate)
        conn.close()

    do_GET = do_PUT = do_POST = do_DELETE = do_HEAD = handle_any


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    tls_context = None

    def get_request(self):
        sock, addr = super().get_request()
        if self.tls_context is not None:
            # The handshake runs on the connection's own thread (finish_request).
            sock = self.tls_context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False)
        return sock, addr

    def finish_request(self, request, client_address):
        if self.tls_context is not None:
            try:
                request.do_handshake()
            except (ssl.SSLError, OSError) as e:
                sys.stderr.write("TLS handshake failed: %s\n" % e)
                sys.stderr.flush()
                return
        super().finish_request(request, client_address)


def main():
    port_file, upstream, key_id, secret = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
    server = Server(("127.0.0.1", 0), Handler)
    server.upstream, server.key_id, server.secret, server.refused = upstream, key_id, secret, 0
    server.tls = False
    server.rate = 0
    args = sys.argv[5:]
    while args:
        if args[0] == "--tls":
            ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            ctx.load_cert_chain(args[1], args[2])
            server.tls_context = ctx
            server.tls = True
            args = args[3:]
        elif args[0] == "--rate":
            server.rate = int(args[1])
            args = args[2:]
        else:
            sys.exit("unknown option " + args[0])
    with open(port_file + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(port_file + ".tmp", port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
