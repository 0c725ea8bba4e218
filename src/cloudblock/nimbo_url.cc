/*
 * Splits an object-store path into raw path, bucket, endpoint and key during construction,
 * building on the URL base class. Problems are recorded in status_ through fail, so callers check
 * isOk before using the parts. The static helpers turn a path into a key and strip credentials
 * from text meant for logs.
 */
#include "cloudblock/nimbo_url.h"

#include "cloudblock/cloudblock_error_codes.h"
#include "common/logging.h"

YfsNimboUrlParser::YfsNimboUrlParser(const YdoStringPtr& url) : YfsNimboUrlParser(url ? *url : std::string()) {}

YfsNimboUrlParser::YfsNimboUrlParser(const std::string& url) : YcomFastUrl(url) {
  const std::string shown = withoutUserInfo(url);
  if (!isValid()) {
    LOG(WARNING) << "Invalid NIMBO path: " << shown;
    fail("Invalid url for the path " + shown);
    // On this exit the part pointers stay null; the later checks record their failure and still
    // fill them in.
    return;
  }
  rawPath_ = std::make_shared<std::string>(getRawPath());
  bucket_ = std::make_shared<std::string>(getBucket());
  endpoint_ = std::make_shared<std::string>(YcomFastUrl::getEndpoint());
  if (bucket_->empty()) {
    LOG(WARNING) << "Failed parse NIMBO path due to bucket is empty: " << shown;
    fail("Empty bucket");
  }
  const std::string info = getUserInfo();
  if (!info.empty()) {
    auto pieces = YdoStrUtil::splitString(info, ":");
    if (pieces->size() != 2 && pieces->size() != 3) {
      // The pieces may hold a secret: neither the line nor the message
      // carries them.
      LOG(WARNING) << "Invalid user info ";
      fail("Invalid user info ");
    }
  }
  key_ = pathToNimboPath(rawPath_);
  const std::string path = getPath();
  if (path.find('*') != std::string::npos) {
    auto parts = getComponents(std::make_shared<std::string>(path));
    for (size_t i = 0; i + 1 < parts->size(); ++i) {
      if ((*parts)[i] && (*parts)[i]->find('*') != std::string::npos) {
        LOG(WARNING) << "Invalid nimbo path " << shown;
        fail("Invalid url for the path " + shown);
        break;
      }
    }
  }
}

void YfsNimboUrlParser::fail(const std::string& message) {
  status_->setErrCode(YfsCloudBackendErrorCode::kInvalidNimboUrl);
  status_->setErrMsg(std::make_shared<std::string>(message));
}

// Takes off one slash only, so //a becomes /a. Null input still gives a non-null string, which
// getComponents relies on.
YdoStringPtr YfsNimboUrlParser::pathToNimboPath(const YdoStringPtr& path) {
  if (!path) return std::make_shared<std::string>();
  if (*path == "/") return std::make_shared<std::string>();
  if (path->empty() || (*path)[0] != '/') return std::make_shared<std::string>(*path);
  return std::make_shared<std::string>(path->substr(1));
}

YdoStringListPtr YfsNimboUrlParser::getComponents(const YdoStringPtr& path) {
  return YdoStrUtil::splitString(*pathToNimboPath(path), "/");
}

std::string YfsNimboUrlParser::withoutUserInfo(const YdoStringPtr& url) {
  return url ? withoutUserInfo(*url) : std::string("<null>");
}

std::string YfsNimboUrlParser::withoutUserInfo(const std::string& url) {
  const size_t scheme = url.find("://");
  const size_t start = scheme == std::string::npos ? 0 : scheme + 3;
  size_t end = url.find_first_of("/?#", start);
  if (end == std::string::npos) end = url.size();
  const size_t at = url.rfind('@', end == 0 ? 0 : end - 1);
  if (at == std::string::npos || at < start || at >= end) return url;
  return url.substr(0, start) + url.substr(at + 1);
}
