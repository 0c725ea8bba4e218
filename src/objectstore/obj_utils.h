// YobjUtils: the shared helpers of the object-store client (those of
// YobjNimboUtils, with its own percent-encoding and decoding) and the text
// rules of the file-system view over a store's flat keys: a path maps to a
// key by dropping its leading "/", the root "/" is the bucket itself and a
// directory is a key ending in "/". Only "/" separates; "." and ".." are
// ordinary names here (the file-system calls refuse them).
#pragma once

#include "common/str_util.h"
#include "objectstore/nimbo_utils.h"

class YobjUtils : public YobjNimboUtils {
 public:
  using YobjNimboUtils::urlEncode;
  // The whole text percent-encoded, "/" included.
  static YdoStringPtr urlEncode(const YdoStringPtr& text);
  // Like YobjNimboUtils::urlDecode, but answers the number of decoded bytes
  // (-1 for a malformed escape).
  static int32_t urlDecode(const char* in, char* out);
  // 0 with out replaced by the decoded bytes, or -1 (out untouched).
  static int32_t urlDecode(const YdoStringPtr& in, YdoStringPtr& out);

  // "" for "/"; the path without one leading "/"; otherwise a copy.
  static YdoStringPtr pathToNimboPath(const YdoStringPtr& path);
  // The key split at "/", pieces trimmed of blanks, empty ones dropped.
  static YdoStringListPtr getComponents(const YdoStringPtr& path);
  // Whether name matches a glob component whose last character is the
  // wildcard: the name starts with everything before it (empty: any name).
  static bool acceptPath(const YdoStringPtr& name, const YdoStringPtr& pattern);
  // Without trailing slashes ("/" stays "/"); "" for an absent path.
  static YdoStringPtr pathToLegalPath(const YdoStringPtr& path);
  // One "/" appended when missing; "" for an absent or empty path.
  static YdoStringPtr maybeAddTrailingSlash(const YdoStringPtr& path);
  // True for a path ending in "/", and for an absent or empty one.
  static bool hasTrailingSlash(const YdoStringPtr& path);
  // "/" for "/", for a top-level path and for an absent one.
  static YdoStringPtr getParent(const YdoStringPtr& path);
  // The last component; strips the trailing slashes of path itself (every
  // holder sees it). "" for "/" and for a name without any "/".
  static YdoStringPtr getLastSection(const YdoStringPtr& path);
};

// The same rules for the URL parser, readers and writers.
class YobjUtil {
 public:
  static YdoStringPtr pathToObjectPath(const YdoStringPtr& path) { return YobjUtils::pathToNimboPath(path); }
  static YdoStringListPtr getComponents(const YdoStringPtr& path) { return YobjUtils::getComponents(path); }
  static YdoStringPtr maybeAddTrailingSlash(const YdoStringPtr& path) {
    return YobjUtils::maybeAddTrailingSlash(path);
  }
};
