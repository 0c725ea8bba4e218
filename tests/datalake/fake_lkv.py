#!/usr/bin/env python3
"""A loopback stand-in for the data-lake namespace service and the object
store behind it.

Usage: fake_lkv.py <dir> --key ID --secret SECRET --bucket BUCKET [--workers N]

Binds 127.0.0.1 on a free port and prints the port on stdout. With
--workers N (default 1) N processes accept on that port, each with its
threads, so that parallel requests are not held to one interpreter lock;
they share every stored object, part and upload through <dir> (answers
given in turn are then counted per process). The others end with the
first. Every request
is appended as one JSON line to <dir>/requests.log with its method, target,
headers, body, operation, path, the string to sign the server computed and
"sig_ok". A request whose "Authorization" is not
"NIMBO " + ID + ":" + Base64(HMAC-SHA1(SECRET, string to sign)) gets 403
"SignatureDoesNotMatch". The string to sign is
METHOD \n Content-MD5 \n Content-Type \n Date \n, then each "x-nimbo-*"
header as "name:value\n" sorted by name, then the resource.

Namespace calls are POSTs with an XML body; the operation is its
"requestType", the resource "/<bucket>/" and the signed query items "dfs",
"dfsadmin", "dfssecurity" as sent. Answers come from <dir>/routes.json
(re-read on every request): a key "<operation> <path>" or "<operation>" maps
to an answer {"status": 200, "body": "...", "headers": {...}} or to a list
of answers given in turn (the last one repeats). No route: 404.

Object requests (path "/<bucket>/<key>", resource the same, signed query
items the store's sub-resources sorted by name, e.g.
"?partNumber=2&uploadId=U") are logged with the key as path and op:
  PUT                       PUT object, body stored as the file
                            <dir>/objects/<bucket>/<key>
  InitiateMultipartUpload   POST ?uploads, answers an UploadId
  UploadPart                PUT ?partNumber=N&uploadId=U
  CompleteMultipartUpload   POST ?uploadId=U with the part list
  AbortMultipartUpload      DELETE ?uploadId=U
  DELETE / GET / HEAD       of the object; GET honours one "bytes=a-b" Range
The body of a PUT is never logged, only its "size". Every stored object and
part reports "x-nimbo-hash-crc64ecma", the decimal CRC-64/XZ of its bytes
(liblzma's lzma_crc64, else python3-crcmod), computed while the body is
read; the ETag is that CRC in hex.
A completion checks the listed parts (ascending, known, ETags matching)
and, as a real store, does not copy their bytes: the object becomes a
manifest <dir>/manifests/<bucket>/<key> naming the part files, its CRC-64
combined from the parts' CRCs, and GET and HEAD serve it from the parts.
A file placed under <dir>/objects by a test is an object as well (its
CRC-64 is computed once, on first use, and kept under <dir>/crcs). An
upload's parts stay in <dir>/uploads/<id>, each with its CRC-64 beside it. Bodies are read in large chunks
and sent with os.sendfile, the same code for every client.
"""
import base64
import ctypes
import ctypes.util
import hashlib
import hmac
import json
import os
import re
import sys
import threading
import time
import urllib.parse
import uuid
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


DIR = sys.argv[1]
ARGS = dict(zip(sys.argv[2::2], sys.argv[3::2]))
KEY = ARGS.get("--key", "AK")
SECRET = ARGS.get("--secret", "secret")
BUCKET = ARGS.get("--bucket", "bkt")
LOCK = threading.RLock()
COUNTS = {}
SUB_RESOURCES = {"dfs", "dfsadmin", "dfssecurity"}
OBJECT_SUB_RESOURCES = {
    "acl", "location", "bucketInfo", "stat", "referer", "cors", "website", "restore", "logging", "symlink", "qos",
    "uploadId", "uploads", "partNumber", "response-content-type", "response-content-language", "response-expires",
    "response-cache-control", "response-content-disposition", "response-content-encoding", "append", "position",
    "lifecycle", "delete", "copy", "live", "status", "comp", "vod", "startTime", "endTime", "x-nimbo-process",
    "security-token", "objectMeta", "versions", "versionId", "tagging"}
CHUNK = 4 << 20
CRC64_POLY = 0xC96C5795D7870F42  # reflected
WORKERS = int(ARGS.get("--workers", "1"))
# Object file -> (mtime_ns, size, crc) of files whose CRC-64 is known.
CRCS = {}
# Manifest file -> (mtime_ns, manifest) of completed uploads read or written.
MANIFESTS = {}
LOG_FILE = None
# Each handler thread's body buffer, CHUNK bytes.
BUFFERS = threading.local()


def _crc_function():
    """crc(buf, n, crc): the CRC-64/XZ of bytearray buf[:n] continuing crc.

    liblzma's (fast, and it releases the GIL), else python3-crcmod's."""
    name = ctypes.util.find_library("lzma")
    if name:
        f = ctypes.CDLL(name).lzma_crc64
        f.restype = ctypes.c_uint64
        f.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_uint64]
        return lambda buf, n, crc: f(ctypes.addressof(ctypes.c_char.from_buffer(buf)), n, crc) if n else crc
    import crcmod
    g = crcmod.mkCrcFun(0x142F0E1EBA9EA3693, initCrc=0, rev=True, xorOut=0xFFFFFFFFFFFFFFFF)
    return lambda buf, n, crc: g(memoryview(buf)[:n], crc)


CRC64 = _crc_function()


def _crc_mult(a, b):
    """a * b modulo the CRC polynomial, both reflected."""
    m, p = 1 << 63, 0
    while m:
        if a & m:
            p ^= b
        b = (b >> 1) ^ CRC64_POLY if b & 1 else b >> 1
        m >>= 1
    return p


X2N = [1 << 62]
for _ in range(63):
    X2N.append(_crc_mult(X2N[-1], X2N[-1]))


def crc64_combine(crc1, crc2, len2):
    """CRC-64 of A || B from CRC(A), CRC(B) and len(B), without the bytes."""
    p, k = 1 << 63, 3
    while len2:
        if len2 & 1:
            p = _crc_mult(X2N[k & 63], p)
        len2 >>= 1
        k += 1
    return _crc_mult(p, crc1) ^ crc2


def string_to_sign(method, headers, query, resource=None, subs=SUB_RESOURCES):
    """headers: a case-insensitive message (or a dict of exact names)."""
    if subs is SUB_RESOURCES:
        signed = [q for q in query.split("&") if q.split("=")[0] in subs] if query else []
    else:
        items = urllib.parse.parse_qsl(query, keep_blank_values=True)
        signed = [urllib.parse.quote(k, safe="-_.~") + ("=" + urllib.parse.quote(v, safe="-_.~") if v else "")
                  for k, v in sorted(items) if k in subs]
    nimbo = sorted((k.lower(), v) for k, v in headers.items() if k.lower().startswith("x-nimbo-"))
    text = method + "\n" + headers.get("Content-MD5", "") + "\n" + headers.get("Content-Type", "") + "\n"
    text += headers.get("Date", "") + "\n"
    text += "".join(k + ":" + v + "\n" for k, v in nimbo)
    if resource is None:
        resource = "/" + BUCKET + "/"
    text += resource + ("?" + "&".join(signed) if signed else "")
    return text


def http_date(seconds):
    return time.strftime("%a, %d %b %Y %H:%M:%S GMT", time.gmtime(seconds))


def log(record):
    global LOG_FILE
    line = json.dumps(record) + "\n"
    with LOCK:
        if LOG_FILE is None:
            LOG_FILE = open(os.path.join(DIR, "requests.log"), "a", buffering=1)
        LOG_FILE.write(line)


def object_file(key):
    return os.path.join(DIR, "objects", BUCKET, key)


def manifest_file(key):
    return os.path.join(DIR, "manifests", BUCKET, key)


def remove(name):
    try:
        os.remove(name)
    except FileNotFoundError:
        pass


def read_manifest(key):
    """The manifest of a completed upload of key, or None."""
    name = manifest_file(key)
    try:
        st = os.stat(name)
    except FileNotFoundError:
        return None
    with LOCK:
        known = MANIFESTS.get(name)
    if known and known[0] == st.st_mtime_ns:
        return known[1]
    try:
        with open(name) as f:
            m = json.load(f)
    except (FileNotFoundError, ValueError):
        return None
    with LOCK:
        MANIFESTS[name] = (st.st_mtime_ns, m)
    return m


def drop_manifest(key):
    """Removes the object's manifest and the part files it names. Under LOCK."""
    m = read_manifest(key)
    MANIFESTS.pop(manifest_file(key), None)
    if m is None:
        return
    parts = m["parts"]
    remove(manifest_file(key))
    for name, _ in parts:
        remove(name)
    try:
        os.rmdir(os.path.dirname(parts[0][0]))
    except (OSError, IndexError):
        pass


def upload_dir(upload_id):
    return os.path.join(DIR, "uploads", upload_id)


def read_upload(upload_id):
    """{"key": key, "parts": {number: (file, size, crc)}} of a started upload, or None."""
    if not re.fullmatch(r"[0-9A-F]{32}", upload_id):
        return None
    where = upload_dir(upload_id)
    try:
        with open(os.path.join(where, "key")) as f:
            key = f.read()
        names = os.listdir(where)
    except FileNotFoundError:
        return None
    parts = {}
    for n in names:
        if not n.isdigit() or n + ".crc" not in names:
            continue
        try:
            with open(os.path.join(where, n + ".crc")) as f:
                crc = int(f.read())
            parts[int(n)] = (os.path.join(where, n), os.stat(os.path.join(where, n)).st_size, crc)
        except (FileNotFoundError, ValueError):
            continue
    return {"key": key, "parts": parts}


def drop_upload(upload_id, upload, kept):
    """Ends an upload: its part files but those in kept (now an object's) are removed."""
    where = upload_dir(upload_id)
    remove(os.path.join(where, "key"))
    for name, _, _ in upload["parts"].values():
        remove(name + ".crc")
        if name not in kept:
            remove(name)
    for n in os.listdir(where) if os.path.isdir(where) else []:
        if ".put-" not in n and n not in {os.path.basename(k) for k in kept}:
            remove(os.path.join(where, n))
    try:
        os.rmdir(where)
    except OSError:
        pass


def replace_file(tmp, name):
    os.makedirs(os.path.dirname(name), exist_ok=True)
    os.replace(tmp, name)


def crc_file(name):
    """Where the CRC-64 of the object file name is kept for every process."""
    return os.path.join(DIR, "crcs", os.path.relpath(name, os.path.join(DIR, "objects")))


def keep_crc(name, st, crc):
    CRCS[name] = (st.st_mtime_ns, st.st_size, crc)
    kept = crc_file(name)
    tmp = kept + ".put-" + uuid.uuid4().hex
    os.makedirs(os.path.dirname(kept), exist_ok=True)
    with open(tmp, "w") as f:
        json.dump(CRCS[name], f)
    os.replace(tmp, kept)


def file_crc(name):
    """(CRC-64, stat) of a plain object file, the CRC computed once per version."""
    st = os.stat(name)
    with LOCK:
        known = CRCS.get(name)
    if not known:
        try:
            with open(crc_file(name)) as f:
                known = tuple(json.load(f))
        except (FileNotFoundError, ValueError):
            known = None
    if known and tuple(known[:2]) == (st.st_mtime_ns, st.st_size):
        return known[2], st
    crc = 0
    buf = bytearray(CHUNK)
    with open(name, "rb", buffering=0) as f:
        while True:
            n = f.readinto(buf)
            if not n:
                break
            crc = CRC64(buf, n, crc)
    with LOCK:
        keep_crc(name, st, crc)
    return crc, st


def lookup(key):
    """(pieces [(file, size)], size, crc, mtime, multipart) of an object, or None."""
    m = read_manifest(key)
    if m is not None:
        return m["parts"], m["size"], m["crc"], m["mtime"], True
    name = object_file(key)
    if not os.path.isfile(name):
        return None
    crc, st = file_crc(name)
    return [(name, st.st_size)], st.st_size, crc, st.st_mtime, False


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # The short last segment of a body would otherwise wait for the
    # client's delayed ACK (40 ms).
    disable_nagle_algorithm = True

    def log_message(self, fmt, *args):
        pass

    def _answer(self, status, body=b"", headers=()):
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if body and self.command != "HEAD":
            self.wfile.write(body)

    def _error(self, status, code):
        return self._answer(status, b"" if self.command == "HEAD" else
                            ("<Error><Code>%s</Code></Error>" % code).encode(),
                            [("Content-Type", "application/xml")])

    def _length(self):
        return int(self.headers.get("Content-Length") or 0)

    def _receive(self, name):
        """Reads the body into the file name: (size, crc). None: no file, the body is dropped."""
        left = self._length()
        size, crc = left, 0
        if not hasattr(BUFFERS, "buf"):
            BUFFERS.buf = bytearray(CHUNK)
        buf = BUFFERS.buf
        view = memoryview(buf)
        out = open(name, "wb", buffering=0) if name else None
        try:
            while left > 0:
                n = self.rfile.readinto(view[:min(left, len(buf))])
                if not n:
                    raise ConnectionError("body cut short")
                if out:
                    crc = CRC64(buf, n, crc)
                    done = 0
                    while done < n:
                        done += out.write(view[done:n])
                left -= n
        finally:
            if out:
                out.close()
        return size, crc

    def _sendfile(self, pieces, first, count):
        """Sends count bytes from offset first of the concatenated pieces."""
        sock = self.connection.fileno()
        for name, size in pieces:
            if count <= 0:
                break
            if first >= size:
                first -= size
                continue
            n = min(size - first, count)
            with open(name, "rb") as f:
                at, end = first, first + n
                while at < end:
                    sent = os.sendfile(sock, f.fileno(), at, end - at)
                    if sent == 0:
                        raise ConnectionError("peer closed")
                    at += sent
            count -= n
            first = 0

    def _object(self):
        url = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(url.query, keep_blank_values=True))
        key = urllib.parse.unquote(url.path).lstrip("/")
        if key.startswith(BUCKET + "/"):
            key = key[len(BUCKET) + 1:]
        op = self.command
        if "uploads" in query:
            op = "InitiateMultipartUpload"
        elif "uploadId" in query:
            op = {"PUT": "UploadPart", "POST": "CompleteMultipartUpload",
                  "DELETE": "AbortMultipartUpload"}.get(self.command, self.command)
        sts = string_to_sign(self.command, self.headers, url.query, "/" + BUCKET + "/" + key, OBJECT_SUB_RESOURCES)
        digest = hmac.new(SECRET.encode(), sts.encode("latin-1"), hashlib.sha1).digest()
        ok = self.headers.get("Authorization") == "NIMBO " + KEY + ":" + base64.b64encode(digest).decode()
        record = {"method": self.command, "target": self.path, "headers": dict(self.headers.items()), "body": "",
                  "op": op, "path": key, "string_to_sign": sts, "sig_ok": ok, "time": time.monotonic()}
        if self.command == "PUT":
            record["size"] = self._length()
        elif self.command == "POST":
            body = self.rfile.read(self._length())
            record["body"] = body.decode("latin-1")
        log(record)
        if not ok:
            if self.command == "PUT":
                self._receive(None)
            return self._answer(403, b"" if self.command == "HEAD" else b"SignatureDoesNotMatch")
        if op in ("GET", "HEAD"):
            return self._get(key)
        if op == "PUT":
            return self._put(key)
        if op == "DELETE":
            with LOCK:
                drop_manifest(key)
                remove(object_file(key))
                remove(crc_file(object_file(key)))
            return self._answer(204)
        if op == "InitiateMultipartUpload":
            upload = uuid.uuid4().hex.upper()
            os.makedirs(upload_dir(upload))
            with open(os.path.join(upload_dir(upload), "key"), "w") as f:
                f.write(key)
            return self._answer(200, ("<InitiateMultipartUploadResult><Bucket>%s</Bucket><Key>%s</Key><UploadId>%s"
                                      "</UploadId></InitiateMultipartUploadResult>" % (BUCKET, key, upload)).encode(),
                                [("Content-Type", "application/xml")])
        upload = read_upload(query["uploadId"])
        if upload is None or upload["key"] != key:
            if self.command == "PUT":
                self._receive(None)
            return self._error(404, "NoSuchUpload")
        if op == "UploadPart":
            return self._part(query["uploadId"], upload, query.get("partNumber", ""))
        if op == "CompleteMultipartUpload":
            return self._complete(query["uploadId"], upload, key, body.decode("latin-1"))
        if op == "AbortMultipartUpload":
            drop_upload(query["uploadId"], upload, set())
            return self._answer(204)
        return self._error(405, "MethodNotAllowed")

    def _get(self, key):
        found = lookup(key)
        if found is None:
            return self._error(404, "NoSuchKey")
        pieces, size, crc, mtime, multipart = found
        meta = [("ETag", '"%016X"' % crc), ("Last-Modified", http_date(mtime)),
                ("Content-Type", "application/octet-stream"), ("x-nimbo-hash-crc64ecma", str(crc)),
                ("x-nimbo-object-type", "Multipart" if multipart else "Normal")]
        first, count, status = 0, size, 200
        ranged = re.match(r"bytes=(\d+)-(\d*)$", self.headers.get("Range", ""))
        if self.command == "GET" and ranged and size:
            first = int(ranged.group(1))
            last = min(int(ranged.group(2)) if ranged.group(2) else size - 1, size - 1)
            if first > last:
                return self._answer(416, b"")
            meta.append(("Content-Range", "bytes %d-%d/%d" % (first, last, size)))
            count, status = last - first + 1, 206
        self.send_response(status)
        for k, v in meta:
            self.send_header(k, v)
        self.send_header("Content-Length", str(count))
        self.end_headers()
        if self.command == "GET":
            self._sendfile(pieces, first, count)
        return None

    def _put(self, key):
        name = object_file(key)
        tmp = name + ".put-" + uuid.uuid4().hex
        os.makedirs(os.path.dirname(name), exist_ok=True)
        try:
            size, crc = self._receive(tmp)
        except BaseException:
            remove(tmp)
            raise
        with LOCK:
            replace_file(tmp, name)
            drop_manifest(key)
            keep_crc(name, os.stat(name), crc)
        return self._answer(200, b"", [("ETag", '"%016X"' % crc), ("x-nimbo-hash-crc64ecma", str(crc))])

    def _part(self, upload_id, upload, number):
        if not number.isdigit() or not 1 <= int(number) <= 10000:
            self._receive(None)
            return self._error(400, "InvalidArgument")
        name = os.path.join(upload_dir(upload_id), number)
        tmp = name + ".put-" + uuid.uuid4().hex
        try:
            size, crc = self._receive(tmp)
            # The part counts once its CRC is beside it.
            with open(tmp + ".crc", "w") as f:
                f.write(str(crc))
            os.replace(tmp + ".crc", name + ".crc")
        except BaseException:
            remove(tmp)
            remove(tmp + ".crc")
            raise
        os.replace(tmp, name)
        return self._answer(200, b"", [("ETag", '"%016X"' % crc), ("x-nimbo-hash-crc64ecma", str(crc))])

    def _complete(self, upload_id, upload, key, text):
        listed = re.findall(r"<Part>\s*<PartNumber>(\d+)</PartNumber>\s*(?:<ETag>(.*?)</ETag>)?\s*</Part>", text)
        numbers = [int(n) for n, _ in listed]
        if not listed or numbers != sorted(set(numbers)):
            return self._error(400, "InvalidPartOrder")
        pieces, size, crc = [], 0, 0
        for n, etag in listed:
            part = upload["parts"].get(int(n))
            if part is None or (etag and etag.strip('"').upper() != "%016X" % part[2]):
                return self._error(400, "InvalidPart")
            pieces.append([part[0], part[1]])
            crc = crc64_combine(crc, part[2], part[1])
            size += part[1]
        manifest = {"parts": pieces, "size": size, "crc": crc, "mtime": time.time()}
        name = manifest_file(key)
        tmp = name + ".put-" + uuid.uuid4().hex
        os.makedirs(os.path.dirname(name), exist_ok=True)
        with open(tmp, "w") as f:
            json.dump(manifest, f)
        with LOCK:
            drop_manifest(key)
            replace_file(tmp, name)
            remove(object_file(key))
        drop_upload(upload_id, upload, {p[0] for p in pieces})
        return self._answer(200, ("<CompleteMultipartUploadResult><Bucket>%s</Bucket><Key>%s</Key><ETag>\"%016X-%d\""
                                  "</ETag></CompleteMultipartUploadResult>" % (BUCKET, key, crc, len(pieces))).encode(),
                            [("Content-Type", "application/xml"), ("x-nimbo-hash-crc64ecma", str(crc))])

    def do_GET(self):
        return self._object()

    def do_HEAD(self):
        return self._object()

    def do_PUT(self):
        return self._object()

    def do_DELETE(self):
        return self._object()

    def do_POST(self):
        query = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query, keep_blank_values=True)
        if "uploads" in query or "uploadId" in query:
            return self._object()
        n = self._length()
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
        log(record)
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
    parent = os.getpid()
    for _ in range(WORKERS - 1):
        if os.fork() == 0:
            # Ends with the first process, however that ends.
            libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
            libc.prctl(1, 9)  # PR_SET_PDEATHSIG, SIGKILL
            if os.getppid() != parent:
                os._exit(0)
            server.serve_forever()
            os._exit(0)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
