/*
 * Builds and checks request targets, and copies finished responses into a controller.
 * HttpRequestTarget rests on SplitHttpUrl and serves both the check and the packing of a request,
 * so the text checked is the text sent.
 */
#include "rpc/details/http_message.h"

#include <strings.h>

#include <algorithm>
#include <string_view>

#include "rpc/controller.h"
#include "rpc/errno.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace yrpc::details {

void SplitHttpUrl(const std::string& url, std::string* target, std::string* authority) {
  std::string_view u(url);
  for (std::string_view scheme : {"http://", "https://"}) {
    if (u.size() >= scheme.size() && strncasecmp(u.data(), scheme.data(), scheme.size()) == 0) {
      u.remove_prefix(scheme.size());
      const size_t slash = u.find_first_of("/?");
      if (authority != nullptr) *authority = std::string(u.substr(0, slash));
      u = slash == std::string_view::npos ? std::string_view() : u.substr(slash);
      break;
    }
  }
  *target = u.empty() ? "/" : std::string(u);
  if ((*target)[0] == '?') *target = "/" + *target;
}

std::string HttpRequestTarget(const HttpHeader& h, std::string* authority) {
  std::string target;
  SplitHttpUrl(h.path(), &target, authority);
  // Path "/a?b=1" with query "c=2" becomes "/a?b=1&c=2".
  if (!h.query().empty()) target += (target.find('?') == std::string::npos ? "?" : "&") + h.query();
  return target;
}

bool HasHttpControlChars(const std::string& s) {
  return std::any_of(s.begin(), s.end(), [](char ch) {
    // Where char is signed, bytes from 0x80 up are negative and would count as below 0x20; the
    // cast lets UTF-8 text pass.
    const auto u = static_cast<unsigned char>(ch);
    return (u < 0x20 && ch != '\t') || u == 0x7f;
  });
}

bool HttpRequestHeadIsUnsafe(const HttpHeader& h) {
  std::string authority;  // of a full URL: sent as Host
  const std::string target = HttpRequestTarget(h, &authority);
  // A blank would end the target early in the request line.
  if (HasHttpControlChars(target) || target.find(' ') != std::string::npos) return true;
  if (HasHttpControlChars(authority)) return true;
  for (const auto& [k, v] : h.headers()) {
    // These two skips mirror the ones in PackRequest; a header skipped here but sent there would
    // go out unchecked.
    if (strcasecmp(k.c_str(), "Content-Length") == 0) continue;
    if (strcasecmp(k.c_str(), "Content-Type") == 0 && !h.content_type().empty()) continue;
    if (k.empty() || HasHttpControlChars(k) || k.find(':') != std::string::npos || HasHttpControlChars(v)) {
      return true;
    }
  }
  return HasHttpControlChars(h.content_type());
}

void TakeHttpResponse(boost::beast::http::response<boost::beast::http::string_body>* resp,
                      Controller* cntl) {
  HttpHeader& out = cntl->http_response();
  const int status = static_cast<int>(resp->result_int());
  out.set_status_code(status);
  for (const auto& f : *resp) out.SetHeader(std::string(f.name_string()), std::string(f.value()));
  if (const std::string* ct = out.GetHeader("Content-Type")) out.set_content_type(*ct);
  std::string& body = resp->body();
  // 200 and 299 pass, 304 fails. Status and headers are already stored, so a failed call has them
  // too; its body appears only in the error text, cut to 512 bytes.
  if (status < 200 || status >= 300) {
    // Callers read the status from the text; the start of the body says why.
    cntl->SetFailed(EHTTP, "HTTP/1.1 %d %s: %.*s", status, std::string(resp->reason()).c_str(),
                    static_cast<int>(std::min<size_t>(body.size(), 512)), body.data());
  } else if (!body.empty()) {
    // The attachment refers to the string's buffer instead of copying it. The string lives on the
    // heap because short text is stored inside the object itself, which must stay in place until
    // the callback deletes it.
    auto* owned = new std::string(std::move(body));
    cntl->response_attachment().append_user_data(owned->data(), owned->size(),
                                                 [owned](void*) { delete owned; });
  }
}

}  // namespace yrpc::details

#pragma GCC diagnostic pop
