#!/usr/bin/env python3
"""An example client of the namespace and storage services (docs/clients.md).

On one path it shows the entry (3009) and lists it (3010), checks that a
storage service can take a job (1010), runs a cache job (3012) and waits for
its end (3009, 3018), downloads every blocklet of every file from the storage
services (3011, then transfer 5 and 6), compares the bytes with the source
of a local:// path, and uncaches the path (3013), all within --timeout.

    client.py [--namespace HOST:PORT[,HOST:PORT...]] [--user NAME] [--memory]
              [--timeout SECONDS] PATH

Needs Python 3 with python3-flatbuffers and python3-zstandard, and flatc:
the record readers are generated from src/wire/schema into a temporary
folder each run. Exit status 0 when every step worked, 1 when one failed,
among them a job that gave a file up or a file that dropped out of it.
"""

import argparse
import getpass
import importlib
import itertools
import os
import select
import socket
import struct
import subprocess
import sys
import tempfile
import time

import flatbuffers
import zstandard

BLOCKLET = 8 * 1024 * 1024
FRAMED_TAIL = b"g2rpc_zstd"

NAMESPACE = ("yelvofsxrpc.NamespaceService", "namespaceRpcCall")
TRANSFER = ("yelvofsxrpc.TransferService", "n4nTransferCall")

# YfsxCacheStatus and YfsxFileletType of yfsx_inode.fbs.
STATES = ["UNKNOWN", "COLD", "ToWarm", "WARM", "ToWarmPin", "WARM_PIN", "ToHot", "HOT",
          "ToHotPin", "HOT_PIN", "ToCold"]
CACHED = {"WARM", "WARM_PIN", "HOT", "HOT_PIN"}
# The states that end a job: an in-memory one, a disk one.
IN_RAM = {"HOT", "HOT_PIN"}
ON_DISK = {"WARM", "WARM_PIN"}
KINDS = ["unknown", "dir", "file", "symlink", "mount"]


NOT_FOUND = 13001
CACHE_CONFLICT = 14113
# The text of a 14113 that stored nothing: the running jobs could not be read.
JOBS_UNREADABLE = "Failed to get all task"
POLL = 0.2


class CallError(Exception):
    def __init__(self, code, text):
        super().__init__("%d %s" % (code, text))
        self.code = code
        self.text = text


def refused_unrun(code):
    """A member's refusal of a call it did not run: by its high-availability
    state (27000-27099), or as its RPC server is stopping (2003) or at its
    concurrency bound (2004). The next member may serve it."""
    return code in (2003, 2004) or 27000 <= code <= 27099


# ---- protobuf, only what the envelope and RpcMeta need ----

def varint(n):
    n &= (1 << 64) - 1  # negative int32/int64 go out as ten bytes
    out = bytearray()
    while True:
        b = n & 0x7F
        n >>= 7
        if n:
            out.append(b | 0x80)
        else:
            out.append(b)
            return bytes(out)


def pb_int(field, value):
    return varint(field << 3) + varint(value)


def pb_bytes(field, value):
    return varint(field << 3 | 2) + varint(len(value)) + value


def pb_fields(buf):
    """{field number: [values]}: ints for varints, bytes for the rest."""
    fields, at = {}, 0

    def read_varint():
        nonlocal at
        n = shift = 0
        while True:
            b = buf[at]
            at += 1
            n |= (b & 0x7F) << shift
            shift += 7
            if not b & 0x80:
                return n

    while at < len(buf):
        key = read_varint()
        kind = key & 7
        if kind == 0:
            value = read_varint()
        elif kind == 2:
            n = read_varint()
            value, at = bytes(buf[at:at + n]), at + n
        elif kind == 1:
            value, at = bytes(buf[at:at + 8]), at + 8
        elif kind == 5:
            value, at = bytes(buf[at:at + 4]), at + 4
        else:
            raise ValueError("protobuf wire type %d" % kind)
        fields.setdefault(key >> 3, []).append(value)
    return fields


def signed32(n):
    n &= 0xFFFFFFFF
    return n - (1 << 32) if n & 0x80000000 else n


# ---- baidu_std over TCP ----

class MaybeDone(OSError):
    """A call that changes state was sent and not answered: the service
    may have done it."""


class Connection:
    """One TCP connection; calls go one at a time. `sent` says whether the
    last call's request was written whole: one that was not never ran."""

    def __init__(self, address, timeout):
        host, port = address.rsplit(":", 1)
        self.sock = socket.create_connection((host, int(port)), timeout=timeout)
        self.ids = itertools.count(1)
        self.sent = False

    def close(self):
        self.sock.close()

    def closed_by_service(self):
        """Whether the service closed the connection (its end, or a reset,
        waits to be read): a request written now would not reach it."""
        if not select.select([self.sock], [], [], 0)[0]:
            return False
        try:
            return self.sock.recv(1, socket.MSG_PEEK) == b""
        except OSError:
            return True

    def _read(self, n):
        out = bytearray()
        while len(out) < n:
            got = self.sock.recv(n - len(out))
            if not got:
                raise ConnectionError("connection closed by the service")
            out += got
        return bytes(out)

    def call(self, service, method, payload, attachment):
        """The reply's attachment; CallError when the call failed."""
        correlation = next(self.ids)
        request = pb_bytes(1, service.encode()) + pb_bytes(2, method.encode())
        meta = pb_bytes(1, request) + pb_int(4, correlation)
        if attachment:
            meta += pb_int(5, len(attachment))
        body = meta + payload + attachment
        self.sent = False
        self.sock.sendall(b"PRPC" + struct.pack(">II", len(body), len(meta)) + body)
        self.sent = True

        head = self._read(12)
        if head[:4] != b"PRPC":
            raise ConnectionError("reply without the PRPC magic")
        body_size, meta_size = struct.unpack(">II", head[4:])
        body = self._read(body_size)
        meta = pb_fields(body[:meta_size])
        if meta.get(4, [0])[0] != correlation:
            raise ConnectionError("reply to another call")
        response = pb_fields(meta[2][0]) if 2 in meta else {}
        code = signed32(response.get(1, [0])[0])
        if code != 0:
            raise CallError(code, response.get(2, [b""])[0].decode(errors="replace"))
        att = meta.get(5, [0])[0]
        return body[len(body) - att:] if att else b""


def unframe(attachment):
    """A reply record as sent: one zstd frame and the tail when over 2 MiB."""
    if len(attachment) > len(FRAMED_TAIL) and attachment.endswith(FRAMED_TAIL):
        return zstandard.ZstdDecompressor().decompress(attachment[:-len(FRAMED_TAIL)])
    return attachment


# ---- FlatBuffers records, readers generated by flatc --python ----

def generate_readers(flatc, schema_dir, out_dir):
    schemas = sorted(os.path.join(schema_dir, f) for f in os.listdir(schema_dir) if f.endswith(".fbs"))
    subprocess.run([flatc, "--python", "--no-warnings", "-o", out_dir, "-I", schema_dir] + schemas,
                   check=True)
    sys.path.insert(0, out_dir)


def table(name):
    return importlib.import_module(name)


def build(name, **fields):
    """One finished buffer of table `name`: str and bytes fields become
    strings (a nested record is the bytes of its own finished buffer),
    bool and int fields scalars."""
    module = table(name)
    b = flatbuffers.Builder(256)
    strings = {k: b.CreateString(v) for k, v in fields.items() if isinstance(v, (str, bytes))}
    getattr(module, "Start")(b)
    for k, v in fields.items():
        getattr(module, "Add" + k[0].upper() + k[1:])(b, strings.get(k, v))
    b.Finish(getattr(module, "End")(b))
    return bytes(b.Output())


def read(name, buf):
    return getattr(table(name), name).GetRootAs(buf, 0)


def text(value):
    return value.decode(errors="replace") if value is not None else ""


# ---- the two services ----

class Namespace:
    """The namespace service, or every member of its Raft group (comma-
    separated): a call goes to the member that served last; one that is not
    reached or that refuses a call it did not run (refused_unrun) passes it
    on to the next. A read (READS) whose connection breaks, or that one of
    several members does not answer within MEMBER_TIMEOUT, goes on too, and
    the silent ones are tried once more with what is left before the
    deadline.
    Any other call may change state: a member that took it may have done it
    or still do it, late, so its answer is waited for until the deadline and
    the call is never sent again, to it or another member, once its request
    was written; a connection that breaks after that ends it (MaybeDone)."""

    MEMBER_TIMEOUT = 5.0
    # Calls that only read: sending one again changes nothing.
    READS = {1010, 3009, 3010, 3011, 3018}

    def __init__(self, addresses, user, deadline):
        self.members = addresses.split(",")
        self.conns = {}
        self.served = 0
        self.deadline = deadline
        self.header = build("YfsxRequestHeader", username=user)

    def call(self, code, record):
        payload = pb_int(1, code)  # NamespaceRequest.method; no callId
        read = code in self.READS
        n = len(self.members)
        order = [(self.served + i) % n for i in range(n)]
        failure = refusal = None
        for i, at in enumerate(order):
            left = self.deadline - time.time()
            if left <= 0:
                break
            bounded = read and i < n and n > 1 and self.MEMBER_TIMEOUT < left
            wait = self.MEMBER_TIMEOUT if bounded else left
            conn = None
            try:
                # A request goes out only on a connection still open.
                if at in self.conns and self.conns[at].closed_by_service():
                    self.conns.pop(at).close()
                if at not in self.conns:
                    # A write is not sent yet: of several members, one not
                    # reached within the member time-out is passed over.
                    reach = wait if read or n == 1 else min(wait, self.MEMBER_TIMEOUT)
                    self.conns[at] = Connection(self.members[at], reach)
                conn = self.conns[at]
                conn.sock.settimeout(wait)
                got = conn.call(*NAMESPACE, payload, record)
            except CallError as e:
                if not refused_unrun(e.code):
                    raise
                refusal = e
                continue
            except OSError as e:
                # A late reply may still come on this connection: drop it.
                if at in self.conns:
                    self.conns.pop(at).close()
                if conn is not None and conn.sent and not read:
                    if isinstance(e, socket.timeout):
                        raise MaybeDone("%s did not answer call %d in time; it may have been done"
                                        % (self.members[at], code))
                    raise MaybeDone("the connection to %s broke after call %d was sent (%s); it may "
                                    "have been done" % (self.members[at], code, e))
                failure = e
                if isinstance(e, socket.timeout) and bounded:
                    order.append(at)
                continue
            self.served = at
            return unframe(got)
        raise refusal or failure or TimeoutError("no namespace member answered in time")

    def status(self, path):
        """3009: (path, YfsxInodeStatus) of the entry."""
        got = self.call(3009, build("YfsxNssFileletStatusRequest", requestHeader=self.header, path=path))
        status = read("YfsxFileletStatus", read("YfsxNssFileletStatusReply", got).Status())
        return text(status.FilePath()), read("YfsxInodeStatus", status.Inode())

    def list(self, path):
        """3010: (path, YfsxInodeStatus) of each entry in the directory."""
        got = self.call(3010, build("YfsxNssFileletListRequest", requestHeader=self.header, path=path,
                                    recursive=False))
        return entries(read("YfsxNssFileletListReply", got).Statuses())

    def progress(self, path):
        """3018, detailed: (path, YfsxInodeStatus, blocklet host lists) of
        every file under the path."""
        got = self.call(3018, build("YfsxNssCheckProgressRequest", requestHeader=self.header, path=path,
                                    detailed=True))
        out = []
        for status in files_of(read("YfsxNssCheckProgressReply", got).Statuses()):
            hosts = []
            if status.Locations():
                groups = read("YfsxBlockletGroupList", status.Locations())
                for i in range(groups.BlocksLength()):
                    hosts.append(strings(groups.Blocks(i).Locations()))
            out.append((text(status.FilePath()), read("YfsxInodeStatus", status.Inode()), hosts))
        return out

    def start_job(self, code, record):
        """3012 or 3013, sent again while the namespace could not read the
        running jobs (14113 "Failed to get all task "): that refusal stored
        nothing. Any other refusal is the answer."""
        while True:
            try:
                return self.call(code, record)
            except CallError as e:
                if e.code != CACHE_CONFLICT or JOBS_UNREADABLE not in e.text or \
                        time.time() + POLL > self.deadline:
                    raise
            time.sleep(POLL)

    def cache(self, path, memory):
        """3012: starts the job; the reply is empty."""
        self.start_job(3012, build("YfsxNssFileletCacheRequest", requestHeader=self.header, path=path,
                                   loadMemory=memory))

    def uncache(self, path):
        """3013: starts the uncache; the reply is empty."""
        self.start_job(3013, build("YfsxNssFileletUncacheRequest", requestHeader=self.header, path=path))

    def summary(self):
        """1010: (liveNodes, healthyNodes, totalDiskCapacity, totalMemCapacity)."""
        got = read("YfsxNssReportSummaryReply",
                   self.call(1010, build("YfsxNssReportSummaryRequest", requestHeader=self.header)))
        return got.LiveNodes(), got.HealthyNodes(), got.TotalDiskCapacity(), got.TotalMemCapacity()

    def block_locations(self, path, start, length):
        """3011: (start, logicBlockSize, [host:port, ...]) per logical block."""
        got = self.call(3011, build("YfsxNssGetCacheBlockLocationsRequest", requestHeader=self.header,
                                    path=path, etag="", start=start, len=length))
        value = read("YfsxNssGetCacheBlockLocationsReply", got).Value()
        groups = read("YfsxBlockletGroupList", value) if value else None
        out = []
        for i in range(groups.BlocksLength() if groups else 0):
            g = groups.Blocks(i)
            out.append((g.Start(), g.LogicBlockSize(), strings(g.Locations())))
        return out


def files_of(nested_list):
    if not nested_list:
        return []
    lst = read("YfsxFileletStatusList", nested_list)
    return [lst.Files(i) for i in range(lst.FilesLength())]


def entries(nested_list):
    return [(text(s.FilePath()), read("YfsxInodeStatus", s.Inode())) for s in files_of(nested_list)]


def strings(nested):
    if not nested:
        return []
    lst = read("YfsxStringList", nested)
    return [text(lst.Strings(i)) for i in range(lst.StringsLength())]


class Storage:
    """The transfer service of one storage service, over one connection
    (a reading session is named by the connection and the call id). Every
    step ends by the run's deadline."""

    session_ids = itertools.count(1)

    def __init__(self, address, header, deadline):
        self.address = address
        self.header = header
        self.deadline = deadline
        self.conn = self._bounded("the connection", lambda left: Connection(address, left))

    def _bounded(self, what, step):
        left = self.deadline - time.time()
        try:
            if left <= 0:
                raise socket.timeout()
            return step(left)
        except socket.timeout:
            raise TimeoutError("%s did not answer %s within the run's --timeout"
                               % (self.address, what)) from None

    def _call(self, method, call_id, record):
        payload = pb_int(1, method) + pb_int(2, call_id)  # TransferRequest.method, callId

        def send(left):
            self.conn.sock.settimeout(left)
            return self.conn.call(*TRANSFER, payload, record)
        return self._bounded("transfer %d" % method, send)

    def download(self, call_id, blocklet_id, offset, length, partition):
        """Transfer 5: the bytes of [offset, offset + length) of the blocklet."""
        record = build("YfsxStsDownloadBlockletRequest", requestHeader=self.header, blockletId=blocklet_id,
                       offset=offset, length=length, partitionId=partition)
        return self._call(5, call_id, record)  # the bytes themselves, never framed

    def close_session(self, call_id):
        """Transfer 6: ends the session; no record, empty reply."""
        self._call(6, call_id, b"")


# ---- the walk-through ----

def state_of(inode):
    s = inode.CacheStatus()
    return STATES[s] if 0 <= s < len(STATES) else str(s)


def line(path, inode):
    out = "%s\t%d\t%s\t%s" % (KINDS[inode.FileType()] if inode.FileType() < len(KINDS) else "?",
                              inode.FileSize(), state_of(inode), path)
    if inode.CacheErrCode():
        out += "\t%d %s" % (inode.CacheErrCode(), text(inode.CacheErrMsg()))
    return out


def wait_until_ready(ns, memory, deadline):
    """1010 until a healthy storage service offers what the job's policy
    needs (RAM for an in-memory job, else disk): a job started before one
    can take it is not refused, its files wait and count failed tries."""
    while True:
        live, healthy, disk, ram = ns.summary()
        if healthy > 0 and (ram if memory else disk) > 0:
            return
        if time.time() + POLL > deadline:
            raise TimeoutError("no storage service can take the job: %d of %d storage services healthy, "
                               "%d bytes of disk, %d bytes of RAM" % (healthy, live, disk, ram))
        time.sleep(POLL)


def wait_for_job(ns, path, memory, deadline):
    """Polls until the job's end over the files listed before 3012: each
    reads a state that ends the job's policy (HOT or HOT_PIN for an
    in-memory job, WARM or WARM_PIN for a disk job, so a file an in-memory
    job left HOT is cached to disk first) or carries a failure of this job
    (COLD given up, or WARM with 13012 when RAM cannot hold it), and the
    path reads such a state unless a file failed. A path that reads it
    after the listing before 3012 ends its job at once. A failure from an
    earlier job is retried by this one, so it is told apart by its job. A
    file the progress check (3018) leaves out, whose blocklets it could not
    read, is read by its own 3009; one that is no longer there (13001) has
    dropped out. A 3012 that may have been done (MaybeDone) is not sent
    again: the states tell whether its job ran, and it is the outcome only
    when they do not show the end. Gives the path's entry, the files as (path, entry), the
    dropped ones as (path, CallError) and the paths of the files this job
    gave up (a failure of its own, also on a file that reads cached)."""
    ends = IN_RAM if memory else ON_DISK
    _, root = ns.status(path)
    is_dir = KINDS[root.FileType()] == "dir"
    before = ns.progress(path)
    if is_dir and state_of(root) in ends:
        # The listing may have found files put in the store since, which
        # lowers the folder: its job ends at once only if it still reads so.
        _, root = ns.status(path)
    earlier = {p: text(i.CacheErrJob()) for p, i, _ in before if i.CacheErrCode()}
    listed = [p for p, _, _ in before] if is_dir else [path]
    at_once = state_of(root) in ends
    unanswered = None
    try:
        ns.cache(path, memory)
    except MaybeDone as e:
        if time.time() >= deadline:
            raise
        unanswered = e

    def failed(p, inode):
        if not inode.CacheErrCode() or state_of(inode).startswith("To"):
            return False
        return earlier.get(p) != text(inode.CacheErrJob())

    while True:
        _, root = ns.status(path)
        now = {p: i for p, i, _ in ns.progress(path)} if is_dir else {path: root}
        files, dropped = [], []
        for p in listed:
            try:
                files.append((p, now[p] if p in now else ns.status(p)[1]))
            except CallError as e:
                if e.code != NOT_FOUND:
                    raise
                dropped.append((p, e))
        ended = all(state_of(i) in ends or failed(p, i) for p, i in files) and (
            not is_dir or state_of(root) in ends or any(failed(p, i) for p, i in files))
        if at_once or ended:
            return root, files, dropped, {p for p, i in files if failed(p, i)}
        if time.time() > deadline:
            raise unanswered or TimeoutError("the cache job of %s had not ended" % path)
        time.sleep(POLL)


def block_locations(ns, path, size):
    """3011 over the whole file: one reply names at most the blocks a
    bounded number of blocklets cover (1 TiB by default), from the front of
    the range, so it is asked again from the end of the last block named."""
    blocks, at = [], 0
    while at < size:
        got = ns.block_locations(path, at, size - at)
        if not got or got[-1][0] + got[-1][1] <= at:
            raise CallError(-1, "3011 named no block of %s at offset %d" % (path, at))
        blocks += got
        at = got[-1][0] + got[-1][1]
    return blocks


def download(ns, storages, path, inode, deadline):
    """Every blocklet of one cached file, from the partition its state
    says, from the first of the storage services 3011 names for its
    logical block that holds it (they are tried in order). Every session
    opened is closed, whatever failed; the first failure is raised."""
    size, file_id = inode.FileSize(), text(inode.FileId())
    partition = 0 if state_of(inode) in IN_RAM else -1
    blocks = block_locations(ns, path, size)
    data = bytearray()
    sessions = {}
    first = None
    try:
        for index in range((size + BLOCKLET - 1) // BLOCKLET):
            offset = index * BLOCKLET
            length = min(BLOCKLET, size - offset)
            hosts = next((h for start, n, h in blocks if start <= offset < start + n), [])
            if not hosts:
                raise CallError(-1, "3011 named no storage service for blocklet %d of %s" % (index, path))
            got = None
            for host in hosts:
                if host not in storages:
                    storages[host] = Storage(host, ns.header, deadline)
                if host not in sessions:
                    sessions[host] = next(Storage.session_ids)
                try:
                    got = storages[host].download(sessions[host], "%s-%d" % (file_id, index), 0, length,
                                                  partition)
                    break
                except CallError as e:
                    if e.code != 13005 or host == hosts[-1]:
                        raise  # 13005: not held there, try the next
            if len(got) != length:
                raise CallError(-1, "blocklet %d of %s: %d bytes, not %d" % (index, path, len(got), length))
            data += got
    except (CallError, OSError) as e:
        first = e
    for host, call_id in sessions.items():
        try:
            storages[host].close_session(call_id)
        except (CallError, OSError) as e:
            first = first or e
    if first:
        raise first
    return bytes(data), partition, len(sessions)


def source_bytes(path):
    """The bytes of a local:// path, or None for another scheme."""
    if not path.startswith("local://"):
        return None
    with open(path[len("local://"):], "rb") as f:
        return f.read()


def run(args):
    deadline = time.time() + args.timeout
    ns = Namespace(args.namespace, args.user, deadline)
    path = args.path

    shown, root = ns.status(path)
    print("status\t" + line(shown, root))
    if KINDS[root.FileType()] == "dir":
        for p, inode in ns.list(path):
            print("list\t" + line(p, inode))

    wait_until_ready(ns, args.memory, deadline)
    root, files, dropped, given_up = wait_for_job(ns, path, args.memory, deadline)
    print("cached\t" + line(path, root))
    failed = False
    for p, e in dropped:
        print("dropped out\t%s\t%d %s" % (p, e.code, e.text))
        failed = True
    storages = {}
    for p, inode in files:
        # Failed in this job: COLD, or WARM after an in-memory job's 13012
        # (its disk copy is still downloaded).
        if p in given_up:
            print("given up\t" + line(p, inode))
            failed = True
        # The state of the file itself: a directory's progress entry may
        # lag behind it, and only a file that reads cached is downloaded.
        if state_of(inode) in CACHED:
            _, inode = ns.status(p)
        if state_of(inode) not in CACHED:
            if p not in given_up:
                print("not cached\t" + line(p, inode))
            failed = True
            continue
        data, partition, sessions = download(ns, storages, p, inode, deadline)
        source = source_bytes(p)
        same = "no source to compare" if source is None else (
            "same as the source" if data == source else "DIFFERS from the source")
        failed |= source is not None and data != source
        print("download\t%s\t%d bytes\tpartition %d\t%d session(s)\t%s" % (p, len(data), partition, sessions,
                                                                        same))
    for storage in storages.values():
        storage.conn.close()

    ns.uncache(path)
    while True:
        _, root = ns.status(path)
        if state_of(root) == "COLD":
            break
        if time.time() > deadline:
            raise TimeoutError("the uncache of %s had not ended" % path)
        time.sleep(POLL)
    print("uncached\t" + line(path, root))
    return 1 if failed else 0


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("path", help="a path as the namespace takes it, e.g. local:///data/dir")
    parser.add_argument("--namespace", default="127.0.0.1:8101",
                        help="host:port of the namespace service, or of every Raft member, comma-separated")
    parser.add_argument("--user", default=os.environ.get("USER") or getpass.getuser(),
                        help="requestHeader.username")
    parser.add_argument("--memory", action="store_true", help="cache into the RAM cache (MEM policy)")
    parser.add_argument("--timeout", type=float, default=300,
                        help="seconds for the whole run: every call, wait and download ends by then")
    parser.add_argument("--flatc", default="flatc", help="the FlatBuffers compiler")
    parser.add_argument("--schema", default=os.path.join(here, "..", "..", "src", "wire", "schema"),
                        help="folder of the .fbs schemas")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="yelvofsx-readers-") as readers:
        generate_readers(args.flatc, args.schema, readers)
        try:
            return run(args)
        except CallError as e:
            print("client.py: %s: %d %s" % (args.path, e.code, e.text), file=sys.stderr)
        except (OSError, TimeoutError) as e:
            print("client.py: %s: %s" % (args.path, e), file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
