// YfsxResolvedPathInfo: the full under-storage path of a request resolved
// into what the namespace service works with: scheme, namespace (bucket of
// an object store, otherwise the URL's host without port), the path inside
// the namespace split into components, and the internal path
//
//   "/" + namespace component + path
//
// where the namespace component is scheme + "-" + bucket for an object
// store ("nimbo", "s3", "s3a", "cos", "obs") without an endpoint or at its
// bucket's home endpoint (setHomeEndpointLookup), scheme + "-" + bucket +
// "." + endpoint at any other endpoint, the host for "hdfs", "local" for
// "local", and empty for any other scheme. A bucket never holds a ".", so
// the entries of two stores holding one bucket name never meet.
//
// A record is invalid when the URL does not parse (see YfsxPath), when its
// last component is 1000 bytes or longer, or when a local or hdfs path has
// a "." or ".." component (such a path could address a place outside the
// directory it names while passing ancestry checks), or when it holds a NUL
// byte. Callers answer an
// invalid path with 14112. Accessors of an invalid record answer safely:
// absent texts come back as new empty strings and absent lists as new empty
// lists.
//
// A record is a value: its own operations never change it, and copies share
// its members (do not change a list obtained from a getter while copies are
// in use). Several threads may read one record at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/str_util.h"
#include "inode/path.h"

class YfsxResolvedPathInfo {
 public:
  // Every field absent, invalid.
  YfsxResolvedPathInfo() = default;
  explicit YfsxResolvedPathInfo(const std::string& uri);
  // The whole text (a null one as empty), NUL bytes included.
  explicit YfsxResolvedPathInfo(const YdoStringPtr& uri) : YfsxResolvedPathInfo(uri ? *uri : std::string()) {}
  YfsxResolvedPathInfo(const YfsxResolvedPathInfo& other) = default;
  YfsxResolvedPathInfo(YfsxResolvedPathInfo&& other) = default;
  YfsxResolvedPathInfo& operator=(const YfsxResolvedPathInfo& other) = default;
  YfsxResolvedPathInfo& operator=(YfsxResolvedPathInfo&& other) = default;

  // The home endpoint of an object bucket, given scheme and bucket (empty
  // for none). Set once at start by the program that keeps the entries;
  // without a lookup (or with an empty one) every endpoint is the home.
  // Records made before a change keep their namespace component.
  using HomeEndpointLookup = std::function<std::string(const std::string& scheme, const std::string& bucket)>;
  static void setHomeEndpointLookup(HomeEndpointLookup lookup);

  bool isValid() const { return valid_; }
  // The text the record was built from, unchanged.
  YdoStringPtr getUri() const { return orEmpty(uri_); }
  YdoStringPtr getScheme() const { return orEmpty(scheme_); }
  YdoStringPtr getNs() const { return orEmpty(ns_); }
  // Begins with "/" ("/" for the root); an ancestor's path may be empty.
  YdoStringPtr getPath() const { return orEmpty(path_); }
  YdoStringPtr getInternalPath() const { return orEmpty(internalPath_); }
  // The path split at every "/" (empty components kept).
  YdoStringListPtr getPathComponents() const { return orEmpty(pathComponents_); }
  // The namespace component followed by the path components.
  YdoStringListPtr getInternalPathComponents() const { return orEmpty(internalPathComponents_); }
  const YfsxPathPtr& getParsedPath() const { return parsed_; }

  // The last path component, or a new empty string when there is none.
  YdoStringPtr getLastComponent() const;
  bool isRoot() const { return path_ && *path_ == "/"; }
  // One level up; a copy of this record when the path has no components.
  YfsxResolvedPathInfo getParent() const;
  // levels up, stopping at the namespace root; a copy for 0 levels.
  YfsxResolvedPathInfo getAncestor(int32_t levels) const;
  // scheme://host[:port]/ resolved anew; a copy for an invalid record.
  YfsxResolvedPathInfo getRoot() const;
  // Without parsing `child`: the last internal path component a record of
  // `child` would have, when `child` is this record's URI (trailing "/"
  // removed) + "/" + one component that such a record accepts. Null
  // otherwise (then only a record of `child` tells).
  YdoStringPtr getChildName(std::string_view child) const;
  // scheme://host[:port] + path ("/" for an empty path); "" when invalid.
  std::string toString() const;

 private:
  static YdoStringPtr orEmpty(const YdoStringPtr& s) {
    return s ? s : std::make_shared<std::string>();
  }
  static YdoStringListPtr orEmpty(const YdoStringListPtr& l) {
    return l ? l : std::make_shared<YdoStringList>();
  }
  void splitPath();
  void makeInternalPath();
  std::string authority() const;

  YfsxPathPtr parsed_;
  YdoStringPtr uri_;
  YdoStringPtr scheme_;
  YdoStringPtr ns_;
  YdoStringPtr path_;
  YdoStringPtr internalPath_;
  bool valid_ = false;
  YdoStringListPtr pathComponents_;
  YdoStringListPtr internalPathComponents_;
};

using YfsxResolvedPathInfoPtr = std::shared_ptr<YfsxResolvedPathInfo>;
