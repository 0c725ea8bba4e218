/*
 * Splits location texts by hand-written scans over the characters. YcomFastUrl walks forward to
 * the end of the authority, cutting off scheme and user information on the way, then
 * YcomUrlRest::split() divides the remainder, with the port read backwards from the authority's
 * end. YcomUri instead looks for the first colon and accepts a fixed list of schemes. Both parse
 * once in the constructor and record failure in a flag that the text-building getters test first.
 */
#include "common/url.h"

#include <climits>

#include "common/logging.h"
#include "common/process_util.h"

namespace {

inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

YcomFastUrl::YcomFastUrl(const std::string& text) : url(text) { parse(); }

bool YcomFastUrl::isAllSpaces(const char* p) {
  while (*p == ' ') {
    ++p;
  }
  return *p == '\0';
}

// Reads digits from the right, adding each one times a growing power of ten, until a colon proves
// they were a port. For "h:80" the 0 adds nothing, the 8 adds 80, and the colon is returned as the
// host's end. "h:" gives port 0, while "h80" has no colon and gives -1.
const char* YcomFastUrl::SplitHostAndPort(const char* start, const char* end, int32_t* port) {
  int64_t value = 0;
  int64_t scale = 1;  // saturates above INT32_MAX
  bool overflow = false;
  // The piece start itself is never examined: ":80" is a host, not a port.
  for (const char* p = end - 1; p > start; --p) {
    const char c = *p;
    if (isDigit(c)) {
      const int digit = c - '0';
      if (digit != 0) {
        // Only a nonzero digit this far left overflows, so a port padded with many leading zeros
        // is still accepted. The largest scale that is multiplied is 1000000000, which keeps value
        // well inside 64 bits.
        if (scale > INT32_MAX) {
          overflow = true;
        } else {
          value += digit * scale;
          if (value > INT32_MAX) {
            overflow = true;
          }
        }
      }
      if (scale <= INT32_MAX) {
        scale *= 10;
      }
      continue;
    }
    if (c == ':') {
      // Overflow matters only once a colon is found; a long run of digits without one is simply a
      // host.
      if (overflow) {
        return nullptr;
      }
      *port = static_cast<int32_t>(value);
      return p;
    }
    break;
  }
  *port = -1;
  return end;
}

YcomUrlRest YcomUrlRest::split(const char* start, const char* stop) {
  YcomUrlRest r;
  const char* hostEnd = YcomFastUrl::SplitHostAndPort(start, stop, &r.port);
  if (hostEnd == nullptr) {
    // A port too large for its field: reject instead of wrapping around.
    r.valid = false;
    r.port = -1;
    hostEnd = stop;
  }
  r.host.assign(start, hostEnd);
  const size_t dot = r.host.find('.');
  if (dot == std::string::npos) {
    r.bucket = r.host;
  } else {
    r.bucket = r.host.substr(0, dot);
    r.endpoint = r.host.substr(dot + 1);
  }
  // The character at stop is read, so stop must point into zero-terminated text. A path takes
  // everything that follows, including any "?": "/a?b" stays whole in path and query remains
  // empty. Only a "?" directly after the authority fills query.
  if (*stop == '/') {
    r.path.assign(stop);
  } else if (*stop == '?') {
    const char* q = stop + 1;
    const char* qEnd = q;
    while (*qEnd != '\0' && *qEnd != ' ') {
      ++qEnd;
    }
    r.query.assign(q, qEnd);
    if (*qEnd == ' ' && !YcomFastUrl::isAllSpaces(qEnd)) {
      r.valid = false;
    }
  }
  if (r.path.empty()) {
    r.path.assign(1, '/');
  }
  return r;
}

void YcomFastUrl::parse() {
  const char* p = url.c_str();
  while (*p == ' ') {
    ++p;
  }
  const char* pieceStart = p;
  bool haveScheme = false;
  bool haveUserInfo = false;
  for (;; ++p) {
    const CharAction action = charAction(*p);
    if (action == kPass) {
      continue;
    }
    if (action == kStop || *p == ' ') {
      break;
    }
    if (*p == ':') {
      // The zero terminator makes looking ahead safe, as p[2] is read only when p[1] is a slash.
      if (!haveScheme && p[1] == '/' && p[2] == '/') {
        scheme.assign(pieceStart, p);
        haveScheme = true;
        // Moves to the second slash, which the loop's increment then passes; otherwise the first
        // slash would stop the scan.
        p += 2;
        pieceStart = p + 1;
      }
    } else if (!haveUserInfo) {  // '@'
      userInfo.assign(pieceStart, p);
      haveUserInfo = true;
      pieceStart = p + 1;
    }
  }

  // A blank ends the authority. Trailing blanks are tolerated, but text after them makes the URL
  // invalid.
  if (*p == ' ' && !isAllSpaces(p)) {
    valid = false;
  }
  YcomUrlRest rest = YcomUrlRest::split(pieceStart, p);
  valid = valid && rest.valid;
  host = std::move(rest.host);
  port = rest.port;
  bucket = std::move(rest.bucket);
  endpoint = std::move(rest.endpoint);
  path = std::move(rest.path);
  query = std::move(rest.query);

  if (scheme.empty() || (host.empty() && scheme != "local" && scheme != "yelvo")) {
    valid = false;
  }
}

std::string YcomFastUrl::withoutTrailingSlash(const std::string& path) {
  if (path.size() > 1 && path.back() == '/') {
    return path.substr(0, path.size() - 1);
  }
  return path;
}

std::string YcomFastUrl::hostAndPort(const std::string& host, int32_t port) {
  // Only -1 means no port; a port of 0 is written out, so "h:" comes back as "h:0".
  if (port == -1) {
    return host;
  }
  return host + ":" + std::to_string(port);
}

std::string YcomFastUrl::getPath() const {
  if (!valid) {
    return std::string();
  }
  return withoutTrailingSlash(path);
}

std::string YcomFastUrl::getAuthority() const {
  if (!valid) {
    return std::string();
  }
  std::string out;
  if (!userInfo.empty()) {
    out.append(userInfo).append("@");
  }
  return out.append(hostAndPort(host, port));
}

std::string YcomFastUrl::getRoot() const {
  if (!valid) {
    return std::string();
  }
  return scheme + "://" + getAuthority();
}

std::string YcomFastUrl::toString() const {
  if (!valid) {
    return std::string();
  }
  // Uses the raw path, so a trailing slash survives here although getPath() drops it.
  return getRoot() + path;
}

namespace {

bool isUriScheme(const std::string& s) {
  static const char* const kSchemes[] = {"yfs", "nimbo", "ysc", "hdfs", "s3",  "s3a",
                                         "s3n", "cos",   "obs", "file", "yms", "lkv"};
  for (const char* k : kSchemes) {
    if (s == k) {
      return true;
    }
  }
  return false;
}

}  // namespace

YcomUri::YcomUri(const std::string& text) : uri(text) { parse(); }

void YcomUri::parse() {
  // Hand-written equivalent of the full match of
  //   (scheme)://([^/ ]+)(.*)
  // linear in the text and without recursion, so any length is safe.
  const size_t colon = uri.find(':');
  if (colon != std::string::npos && uri.compare(colon, 3, "://") == 0) {
    std::string candidate = uri.substr(0, colon);
    const size_t nsStart = colon + 3;
    size_t nsEnd = nsStart;
    while (nsEnd < uri.size() && uri[nsEnd] != '/' && uri[nsEnd] != ' ') {
      ++nsEnd;
    }
    // The fields are filled only when both conditions hold, so empty ones signal the failure
    // tested below.
    if (isUriScheme(candidate) && nsEnd > nsStart) {
      scheme = std::move(candidate);
      ns = uri.substr(nsStart, nsEnd - nsStart);
      path = uri.substr(nsEnd);
    }
  }
  if (scheme.empty() || ns.empty()) {
    LOG(WARNING) << "Not valid uri " << uri << ", ns " << ns << ", scheme " << scheme;
    valid = false;
    return;
  }
  if (path.empty()) {
    path.assign(1, '/');
  }
  // Stops at one character, so "/a//" becomes "/a" and "//" becomes "/".
  while (path.size() >= 2 && path.back() == '/') {
    path.pop_back();
  }
}

std::string YcomUri::getRoot() const {
  if (!valid) {
    return std::string();
  }
  return scheme + "://" + ns + "/";
}

std::string YcomUri::getParent() const {
  if (!valid) {
    return std::string();
  }
  std::string p = path;
  return scheme + "://" + ns + YcomUtil::getParent(p);
}
