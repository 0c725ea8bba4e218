// Test helper: the request the HTTP client tests send.
#pragma once

#include <memory>
#include <string>

#include "common/str_util.h"
#include "http/http_request.h"

// A request of `method` to `url`, with nothing else set.
inline YcomHttpRequestPtr makeRequest(const std::string& url, HTTP_METHOD method = HTTP_GET) {
  auto req = std::make_shared<YcomHttpRequest>();
  req->setUrl(YdoStrUtil::toPtr(url));
  req->setMethod(method);
  return req;
}
