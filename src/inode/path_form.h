// YfsxPathForm: the one form of an under-storage path that a client sends,
// checked before the path reaches any lookup or write.
//
//   scheme://authority/a/b
//
// Repeated "/" in the path part become one and trailing "/" go (the root
// keeps its one "/"; a URL without a path part gets it). A path is refused
// when it is empty, longer than kMaxPathBytes, holds a NUL byte, does not
// parse (YfsxPath, the one parse every later use reads: white space or any
// other byte before the scheme, a byte no URI's authority holds), has a
// scheme with an upper-case letter or a local path with a host, does not
// resolve (YfsxResolvedPathInfo: "." or ".." in a local or hdfs path), or
// when a component of its internal path (the namespace component
// included, which is empty for a scheme the namespace does not keep) is
// empty or longer than kMaxComponentBytes (kMaxLocalComponentBytes for a
// local path: what a local file system holds). The one form of a path in
// the one form is the path itself.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

class YfsxPathForm {
 public:
  static constexpr size_t kMaxPathBytes = 4096;
  static constexpr size_t kMaxComponentBytes = 999;
  static constexpr size_t kMaxLocalComponentBytes = 255;
  // The reason given for a path that does not resolve.
  static constexpr const char* kNotValid = "not a valid path";

  YfsxPathForm() = delete;

  // The one form of `path` in `out`; false with the reason in `reason`
  // (`out` then unspecified).
  [[nodiscard]] static bool normalise(std::string_view path, std::string& out, std::string& reason);

  // Whether `path` is already in its one form; false with the reason.
  [[nodiscard]] static bool isOneForm(std::string_view path, std::string& reason);

  // What both services answer a refused path with (14112): the path for
  // one that does not resolve (it is short and holds no NUL), else only
  // the reason.
  static std::string refusalMessage(std::string_view path, const std::string& reason);

  // Whether `name` may be the name of one stored entry: not empty, no "/"
  // and no NUL, at most kMaxComponentBytes.
  static bool isEntryName(std::string_view name);

  // The name of `child` one level below `parent` (both in the one form),
  // or empty when `child` is not exactly one valid entry below it.
  static std::string_view childName(std::string_view parent, std::string_view child);
};
