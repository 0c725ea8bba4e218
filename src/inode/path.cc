/*
 * Parses an under-storage URL once and sorts it by the kind of store its scheme names. The
 * constructor runs two steps in order: the first scans the text and fills in the parts, the second
 * reads those parts to set a kind flag and apply the rules of each scheme. Either step may clear
 * the validity flag and neither sets it again; once it is cleared, the text getters here other
 * than getKey return an empty text.
 */
#include "inode/path.h"

#include <algorithm>

#include "common/logging.h"
#include "common/url.h"

namespace {

constexpr const char* kHdfsFakeEndpoint = "hdfs-fake-endpoint";

}  // namespace

YfsxPath::YfsxPath(const YdoStringPtr& input) {
  if (!input) {
    LOG(ERROR) << "Input path is nullptr.";
    valid = false;
    return;
  }
  url = *input;
  parseUrl();
  if (valid) {
    parseFileStorePath();
  }
  if (!valid) {
    LOG(WARNING) << "Path " << url << " valid " << 0;
  }
}

void YfsxPath::parseUrl() {
  // The scheme begins the text: nothing before it is skipped, so a check of
  // the text and a use of this parse read the same scheme.
  const char* start = url.c_str();
  const char* p = start;
  bool haveScheme = false;
  // The only way out of this loop is kStop. Bytes that are neither kPass nor kStop reach the "://"
  // test.
  for (;; ++p) {
    const YcomFastUrl::CharAction action = YcomFastUrl::charAction(*p);
    if (action == YcomFastUrl::kPass) {
      continue;
    }
    if (action == YcomFastUrl::kStop) {
      break;
    }
    // Only the first "://" counts.
    if (*p == ':' && !haveScheme && p[1] == '/' && p[2] == '/') {
      scheme.assign(start, p);
      haveScheme = true;
      p += 2;
      start = p + 1;
    }
  }

  // Without "://" the scheme stays empty and fails here. The parts below are filled in all the
  // same, so getKey can still answer on an invalid object.
  if (!isUriScheme(scheme) || !std::all_of(start, p, isAuthorityChar)) {
    valid = false;
  }
  // A "#" keeps nothing from there on.
  YcomUrlRest rest = YcomUrlRest::split(start, p);
  valid = valid && rest.valid;
  host = std::move(rest.host);
  port = rest.port;
  bucket = std::move(rest.bucket);
  endpoint = std::move(rest.endpoint);
  path = std::move(rest.path);
  query = std::move(rest.query);
}

bool YfsxPath::isUriScheme(std::string_view text) {
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  return !text.empty() && letter(text.front()) &&
         std::all_of(text.begin() + 1, text.end(), [&](char c) {
           return letter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
         });
}

bool YfsxPath::isAuthorityChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-._~%!$&'()*+,;=:@[]").find(c) != std::string_view::npos;
}

void YfsxPath::parseFileStorePath() {
  if (scheme == "nimbo") {
    if (endpoint.find("lkv") != std::string::npos) {
      lkvFlag = true;
    } else {
      nimboFlag = true;
    }
  } else if (scheme == "s3" || scheme == "s3a" || scheme == "cos" || scheme == "obs") {
    s3Flag = true;
  } else if (scheme == "hdfs") {
    hdfsFlag = true;
  } else if (scheme == "local") {
    localFlag = true;
  }

  if (isObjectScheme(scheme) && bucket.empty()) {
    LOG(ERROR) << "Failed to parse path due to bucket is empty.";
    valid = false;
  } else if (scheme == "hdfs") {
    hdfsUrl = "hdfs://" + host;
    if (port != -1) {
      hdfsUrl.append(":").append(std::to_string(port));
    }
    hdfsUrl.append("/");
    endpoint = kHdfsFakeEndpoint;
  }

  if (host.empty() && scheme != "yelvo" && scheme != "local") {
    valid = false;
  }
}

bool YfsxPath::isObjectScheme(const std::string& s) {
  return s == "nimbo" || s == "s3" || s == "s3a" || s == "cos" || s == "obs";
}

std::string YfsxPath::getEndpoint() const {
  if (!valid) {
    return std::string();
  }
  return YcomFastUrl::hostAndPort(endpoint, port);
}

std::string YfsxPath::getPath() const {
  if (!valid) {
    return std::string();
  }
  return YcomFastUrl::withoutTrailingSlash(path);
}

std::string YfsxPath::getKey() const {
  if (path == "/") {
    return std::string();
  }
  // Only one "/" goes and a trailing one stays: "/a/" gives "a/".
  if (!path.empty() && path.front() == '/') {
    return path.substr(1);
  }
  return path;
}

std::string YfsxPath::getRoot() const {
  if (!valid) {
    return std::string();
  }
  return scheme + "://" + YcomFastUrl::hostAndPort(host, port);
}

std::string YfsxPath::toString() const {
  if (!valid) {
    return std::string();
  }
  return getRoot() + path;
}

bool YfsxPath::hasDotComponent() const { return hasDotComponent(path); }

bool YfsxPath::hasDotComponent(const std::string& text) {
  size_t begin = 0;
  // begin may equal the size after a trailing "/"; that last component is empty, and the length
  // tests keep its bytes from being read. "/a/../b" matches, "/a..b" does not.
  while (begin <= text.size()) {
    size_t end = text.find('/', begin);
    if (end == std::string::npos) {
      end = text.size();
    }
    const size_t len = end - begin;
    if ((len == 1 && text[begin] == '.') ||
        (len == 2 && text[begin] == '.' && text[begin + 1] == '.')) {
      return true;
    }
    begin = end + 1;
  }
  return false;
}
