/*
 * Gives the request and response head its method names, case-insensitive header lookup and reset.
 */
#include "rpc/http_header.h"

#include <strings.h>

namespace yrpc {

const char* HttpMethodName(HttpMethod m) {
  switch (m) {
    case HttpMethod::GET: return "GET";
    case HttpMethod::POST: return "POST";
    case HttpMethod::PUT: return "PUT";
    case HttpMethod::DELETE: return "DELETE";
    case HttpMethod::HEAD: return "HEAD";
    case HttpMethod::OPTIONS: return "OPTIONS";
    case HttpMethod::PATCH: return "PATCH";
  }
  return "GET";
}

bool HttpHeader::CaseLess::operator()(const std::string& a, const std::string& b) const {
  // Names differing only in case, such as "Host" and "HOST", are equivalent here and share one map
  // entry.
  return ::strcasecmp(a.c_str(), b.c_str()) < 0;
}

const std::string* HttpHeader::GetHeader(const std::string& name) const {
  auto it = headers_.find(name);
  return it == headers_.end() ? nullptr : &it->second;
}

// Assigning a fresh object restores GET and 200 too.
void HttpHeader::Clear() { *this = HttpHeader(); }

}  // namespace yrpc
