/*
 * Maps file-system paths to flat store keys, splits them into parent, name and components, and
 * adds whole-text forms of percent-encoding and decoding. The functions keep no state;
 * getComponents and getParent first normalise through pathToNimboPath and pathToLegalPath. The
 * path functions accept an absent path.
 */
#include "objectstore/obj_utils.h"

#include <string>

YdoStringPtr YobjUtils::urlEncode(const YdoStringPtr& text) { return encodeCopySource(text); }

int32_t YobjUtils::urlDecode(const char* in, char* out) {
  int32_t n = 0;
  return decodePercent(in, out, &n) ? n : -1;
}

int32_t YobjUtils::urlDecode(const YdoStringPtr& in, YdoStringPtr& out) {
  const std::string text = YdoStrUtil::toStrAllowingEmtpy(in);
  // Decoding does not lengthen a text, so its size plus one byte is room enough; the resize below
  // then cuts the buffer to the bytes decoded.
  std::string buf(text.size() + 1, '\0');
  int32_t n = 0;
  if (!decodePercent(text.c_str(), buf.data(), &n)) return -1;
  buf.resize(static_cast<size_t>(n));
  out = YdoStrUtil::moveToPtr(std::move(buf));
  return 0;
}

YdoStringPtr YobjUtils::pathToNimboPath(const YdoStringPtr& path) {
  if (path == nullptr || *path == "/") return YdoStrUtil::toPtr();
  // One slash goes, so "//a" becomes "/a".
  if (!path->empty() && (*path)[0] == '/') return YdoStrUtil::toPtr(path->substr(1));
  return YdoStrUtil::toPtr(*path);
}

YdoStringListPtr YobjUtils::getComponents(const YdoStringPtr& path) {
  auto out = std::make_shared<YdoStringList>();
  const YdoStringPtr key = pathToNimboPath(path);
  if (!key->empty()) YdoStrUtil::splitString(*key, "/", out);
  return out;
}

bool YobjUtils::acceptPath(const YdoStringPtr& name, const YdoStringPtr& pattern) {
  if (YdoStrUtil::isEmpty(pattern)) return true;
  // The last character is taken as the wildcard without being checked: "log*" gives stem 3, so
  // "logs" passes and "lo" fails.
  const size_t stem = pattern->size() - 1;
  if (stem == 0) return true;
  return name != nullptr && name->size() >= stem && name->compare(0, stem, *pattern, 0, stem) == 0;
}

YdoStringPtr YobjUtils::pathToLegalPath(const YdoStringPtr& path) {
  if (YdoStrUtil::isEmpty(path)) return YdoStrUtil::toPtr();
  size_t end = path->find_last_not_of('/');
  // Only slashes: the root.
  if (end == std::string::npos) return YdoStrUtil::toPtr("/");
  return YdoStrUtil::toPtr(path->substr(0, end + 1));
}

YdoStringPtr YobjUtils::maybeAddTrailingSlash(const YdoStringPtr& path) {
  if (YdoStrUtil::isEmpty(path)) return YdoStrUtil::toPtr();
  std::string out = *path;
  if (out.back() != '/') out.push_back('/');
  return YdoStrUtil::moveToPtr(std::move(out));
}

bool YobjUtils::hasTrailingSlash(const YdoStringPtr& path) {
  return YdoStrUtil::isEmpty(path) || path->back() == '/';
}

YdoStringPtr YobjUtils::getParent(const YdoStringPtr& path) {
  if (YdoStrUtil::isEmpty(path) || *path == "/") return YdoStrUtil::toPtr("/");
  const YdoStringPtr legal = pathToLegalPath(path);
  const size_t slash = legal->rfind('/');
  // "/a/b//" is first cut to "/a/b", its last slash is at 2 and the parent is "/a"; for "/a" the
  // slash is at 0, which means the root.
  if (slash == std::string::npos || slash == 0) return YdoStrUtil::toPtr("/");
  return YdoStrUtil::toPtr(legal->substr(0, slash));
}

YdoStringPtr YobjUtils::getLastSection(const YdoStringPtr& path) {
  if (path == nullptr || *path == "/") return YdoStrUtil::toPtr();
  while (!path->empty() && path->back() == '/') path->pop_back();
  const size_t slash = path->rfind('/');
  // A top-level key is its own name.
  if (slash == std::string::npos) return YdoStrUtil::toPtr(*path);
  return YdoStrUtil::toPtr(path->substr(slash + 1));
}
