// YobjUrl: an object-store location, scheme://[user info@]host[:port]path,
// whose host is the bucket, a dot and the endpoint, and whose user info may
// carry "id:secret[:token]". YobjUrlParser: bucket, object key, endpoint
// and credentials of a location, with what is wrong in a status.
//
// toString() and getRoot() carry the user info (credentials): they identify
// a location and are never logged. Log lines and status messages quote a
// location through forLog(), which leaves the user info out.
#pragma once

#include <cstdint>
#include <string>

#include "common/str_util.h"
#include "common/url.h"
#include "objectstore/obj_status.h"

class YobjUrl : public YcomFastUrl {
 public:
  // Parses at once; an empty scheme or host makes it invalid (logged).
  explicit YobjUrl(const std::string& text);

  // Splits the user info at ":" (pieces trimmed, empty ones dropped): none
  // gives three empty texts, two give id and secret (token untouched),
  // three give all three; any other count makes the URL invalid and leaves
  // the outputs alone.
  void getNimboAuth(std::string& accessKeyId, std::string& accessKeySecret, std::string& securityToken);
  void getS3Auth(std::string& accessKeyId, std::string& accessKeySecret, std::string& securityToken) {
    getNimboAuth(accessKeyId, accessKeySecret, securityToken);
  }

  // text without the user info and the "@" that ends it, whether or not it
  // parses.
  static std::string forLog(const std::string& text);
  // The stem of the temporary-file names of writers to that location:
  // OBJECT_WRITER_TMP_FILE_PREFIX and 16 hexadecimal digits of the SHA-256
  // of the location without user info, so no credential reaches a file name
  // and one location always gives the same stem.
  static std::string tmpFileStem(const std::string& text);
};

class YobjUrlParser {
 public:
  explicit YobjUrlParser(const std::string& text);

  // True when status is success.
  bool OK() const { return status->isOk(); }

  YobjUrl url;
  YdoStringPtr rawPath;
  YdoStringPtr bucket;
  // The raw path as a key: "" for the root, "dir/" for "/dir/".
  YdoStringPtr objectKey;
  YdoStringPtr accessKeyId;
  YdoStringPtr accessKeySecret;
  YdoStringPtr securityToken;
  YdoStringPtr endpoint;
  // 4112 "Invalid url for the path " + location (invalid URL, or "*" before
  // the last component), 4112 "Invalid user info", 1001 "Empty bucket".
  YobjStatusPtr status;
};
