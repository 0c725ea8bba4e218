#!/usr/bin/env python3
"""Reference signatures of object-store requests, computed with botocore.

Reads one JSON request per line on stdin and writes one JSON answer per line:
  {"scheme": "v4"|"v2"|"v1", "method", "url", "headers": {name: value},
   "body_hex", "auth_path", "time" (seconds), "region", "ak", "sk", "token"}
-> {"authorization", "canonical" (v4 canonical request or v1/v2 string to sign)}

v1 is the store's own HMAC-SHA1 scheme: the S3 version 2 layout with the
"x-nimbo-" header prefix, its own sub-resource list and the word "NIMBO".
"""
import datetime
import json
import sys
import types
from unittest import mock

from botocore.auth import HmacV1Auth, S3SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials

NIMBO_SUB_RESOURCES = [
    "acl", "location", "bucketInfo", "stat", "referer", "cors", "website", "restore", "logging", "symlink",
    "qos", "uploadId", "uploads", "partNumber", "response-content-type", "response-content-language",
    "response-expires", "response-cache-control", "response-content-disposition", "response-content-encoding",
    "append", "position", "lifecycle", "delete", "copy", "live", "status", "comp", "vod", "startTime",
    "endTime", "x-nimbo-process", "security-token", "objectMeta", "versions", "versionId", "tagging"]


class PinnedHmacV1(HmacV1Auth):
    def __init__(self, credentials, date):
        super().__init__(credentials)
        self._date = date

    def _get_date(self):
        return self._date


class NimboV1(PinnedHmacV1):
    QSAOfInterest = NIMBO_SUB_RESOURCES


def pinned_clock(when):
    """Pins the clock botocore's signers read (older and newer releases)."""
    import botocore.auth
    if hasattr(botocore.auth, "get_current_datetime"):
        return mock.patch("botocore.auth.get_current_datetime", return_value=when)

    class Fixed(datetime.datetime):
        @classmethod
        def utcnow(cls):
            return when

    fake = types.SimpleNamespace(datetime=Fixed, timedelta=datetime.timedelta, timezone=datetime.timezone)
    return mock.patch("botocore.auth.datetime", fake)


def sign(r):
    body = bytes.fromhex(r.get("body_hex", ""))
    creds = Credentials(r["ak"], r["sk"], r.get("token") or None)
    headers = {k: v for k, v in r["headers"].items() if k.lower() != "authorization"}
    scheme = r["scheme"]
    if scheme == "v4":
        req = AWSRequest(method=r["method"], url=r["url"], headers=headers, data=body)
        auth = S3SigV4Auth(creds, "s3", r["region"])
        when = datetime.datetime.fromtimestamp(r["time"], datetime.timezone.utc).replace(tzinfo=None)
        with pinned_clock(when):
            auth.add_auth(req)
            authorization = req.headers["Authorization"]
            del req.headers["Authorization"]
            canonical = auth.canonical_request(req)
        return {"authorization": authorization, "canonical": canonical}
    date = headers.get("Date", "")
    if scheme == "v1":
        # The same layout under the store's prefix.
        headers = {("x-amz-" + k[len("x-nimbo-"):] if k.startswith("x-nimbo-") else k): v
                   for k, v in headers.items()}
        auth = NimboV1(creds, date)
        word = "NIMBO"
    else:
        auth = PinnedHmacV1(creds, date)
        word = "AWS"
    req = AWSRequest(method=r["method"], url=r["url"], headers=headers, data=body, auth_path=r["auth_path"])
    auth.add_auth(req)
    from urllib.parse import urlsplit
    sts = auth.canonical_string(req.method, urlsplit(req.url), req.headers, auth_path=req.auth_path)
    sig = req.headers["Authorization"].split(":", 1)[1]
    if scheme == "v1":
        # Signed under the store's own header names.
        sts = sts.replace("\nx-amz-", "\nx-nimbo-")
        sig = auth.sign_string(sts)
    return {"authorization": word + " " + r["ak"] + ":" + sig, "canonical": sts}


def main():
    for line in sys.stdin:
        line = line.strip()
        if line:
            print(json.dumps(sign(json.loads(line))), flush=True)


if __name__ == "__main__":
    main()
