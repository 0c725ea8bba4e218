/*
 * Implements the less trivial accessors of the request and response records. Request getters fall
 * back to parts of the URL, while response lookups tolerate differences in letter case.
 */
#include "http/http_request.h"

#include <strings.h>

#include <algorithm>

#include "common/url.h"

const char* httpMethodToString(HTTP_METHOD method) {
  switch (method) {
    case HTTP_GET: return "GET";
    case HTTP_HEAD: return "HEAD";
    case HTTP_PUT: return "PUT";
    case HTTP_POST: return "POST";
    case HTTP_DELETE: return "DELETE";
  }
  return "UNKNOWN";
}

YcomHttpRequest::YcomHttpRequest()
    : url_(YdoStrUtil::toPtr()),
      rootUrl_(YdoStrUtil::toPtr()),
      host_(YdoStrUtil::toPtr()),
      body_(YdoStrUtil::toPtr()),
      localFile_(YdoStrUtil::toPtr()) {}

// Matches the exact spelling, unlike the response's lookup: "content-type" does not find
// "Content-Type".
YdoStringPtr YcomHttpRequest::getHeader(const std::string& name) const {
  auto it = headers_.find(name);
  if (it == headers_.end() || !it->second) return YdoStrUtil::toPtr();
  return it->second;
}

YdoStringPtr YcomHttpRequest::getRootUrl() const {
  // An explicit root wins. The derived one is not cached, so it follows a later setUrl.
  if (YdoStrUtil::isEmpty(rootUrl_) && url_) {
    return YdoStrUtil::moveToPtr(YcomFastUrl(*url_).getRoot());
  }
  return rootUrl_;
}

YdoStringPtr YcomHttpRequest::getHost() const {
  if (YdoStrUtil::isEmpty(host_) && url_) {
    return YdoStrUtil::moveToPtr(YcomFastUrl(*url_).getHost());
  }
  return host_;
}

// The size is stored as given, without a look at the file. An empty path means no file body.
void YcomHttpRequest::setBodyWithLocalFile(const std::string& path, int64_t size) {
  localFile_ = YdoStrUtil::toPtr(path);
  localFileSize_ = size;
}

YdoStringPtr YcomHttpRequest::getDefaultUserAgent() { return YdoStrUtil::toPtr("QRV YelvoFS 4.6.9"); }

YcomHttpResponse::YcomHttpResponse()
    : body_(std::make_shared<yrpc::IOBuf>()), status_(YdoStatus::OK()) {}

void YcomHttpResponse::setRespBody(yrpc::IOBuf& buf) {
  // A fresh buffer, not a swap into the old one, leaves the bytes intact for holders of the
  // earlier body pointer.
  body_ = std::make_shared<yrpc::IOBuf>();
  body_->swap(buf);
}

YdoStringPtr YcomHttpResponse::getHeader(const std::string& name) const {
  // Header names are case-insensitive; an exact match wins.
  auto it = headers_.find(name);
  if (it == headers_.end()) {
    // A linear scan, so "etag" finds "ETag". If several names differ only in case, which one is
    // found depends on the map's order.
    it = std::find_if(headers_.begin(), headers_.end(),
                      [&name](const auto& h) { return strcasecmp(h.first.c_str(), name.c_str()) == 0; });
  }
  if (it == headers_.end() || !it->second) return YdoStrUtil::toPtr();
  return it->second;
}
