/*
 * Masks secrets in headers and URLs meant for the log, and checks a request's URL and headers
 * before sending. refuseUnsafeRequest joins the two halves: it runs checkRequestHead, logs a
 * refusal with the URL passed through urlForLog, and leaves the reason in the response, so a
 * caller that gets true must not send.
 */
#include "http/http_log_util.h"

#include <strings.h>

#include <algorithm>
#include <cctype>

#include "common/logging.h"
#include "http/http_request.h"
#include "http/http_error_codes.h"

namespace {

// The fixed length also hides how long the secret was.
constexpr const char* kMask = "******";

std::string lower(const std::string& s) {
  std::string out(s);
  // The unsigned char parameter matters: std::tolower is undefined for negative values other than
  // EOF, which a plain char above 0x7f can be.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool isSecretQueryName(const std::string& name) {
  const std::string n = lower(name);
  return n == "signature" || n == "securitytoken" || n == "accesskeysecret" ||
         n == "x-amz-signature" || n == "x-amz-security-token";
}

}  // namespace

bool YcomHttpLogUtil::isSecretHeader(const std::string& name) {
  const std::string n = lower(name);
  return n == "authorization" || n == "proxy-authorization" || n.find("token") != std::string::npos ||
         n.find("signature") != std::string::npos;
}

std::string YcomHttpLogUtil::headerValueForLog(const std::string& name, const std::string& value) {
  // An empty secret is logged as empty, which shows that the header had no value.
  return isSecretHeader(name) && !value.empty() ? std::string(kMask) : value;
}

std::string YcomHttpLogUtil::urlForLog(const std::string& rawUrl) {
  // Control characters never reach a log line as they are.
  std::string url(rawUrl);
  for (char& c : url) {
    if ((static_cast<unsigned char>(c) < 0x20) || c == 0x7f) c = '?';
  }
  const size_t q = url.find('?');
  if (q == std::string::npos) return url;
  std::string out = url.substr(0, q + 1);
  size_t pos = q + 1;
  // Walks the pairs between '&' signs: "?a=1&Signature=xyz" becomes "?a=1&Signature=******". pos
  // may equal the size after a trailing '?' or '&'; the last pair is then empty and the loop ends.
  while (pos <= url.size()) {
    size_t amp = url.find('&', pos);
    if (amp == std::string::npos) amp = url.size();
    const std::string pair = url.substr(pos, amp - pos);
    // The first '=' splits the pair, so a value such as "ab==" is masked whole. A pair without '='
    // is copied unchanged.
    const size_t eq = pair.find('=');
    const std::string name = pair.substr(0, eq);
    if (eq != std::string::npos && isSecretQueryName(name)) {
      out += name + "=" + kMask;
    } else {
      out += pair;
    }
    if (amp == url.size()) break;
    out += '&';
    pos = amp + 1;
  }
  return out;
}

bool YcomHttpLogUtil::hasControlChars(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](char ch) {
    const auto u = static_cast<unsigned char>(ch);
    // The comparison uses the unsigned value, so UTF-8 bytes from 0x80 up pass; as signed chars
    // they would be negative and count as control characters.
    return (u < 0x20 && ch != '\t') || u == 0x7f;
  });
}

std::string YcomHttpLogUtil::checkRequestHead(YcomHttpRequest& request) {
  const YdoStringPtr& url = request.getUrl();
  if (url && (hasControlChars(*url) || url->find(' ') != std::string::npos)) {
    return "control character or space in the request URL";
  }
  for (const auto& [name, value] : request.getHeaders()) {
    if (name.empty() || hasControlChars(name) || name.find(':') != std::string::npos ||
        name.find(' ') != std::string::npos) {
      return "invalid request header name";
    }
    // The name has passed the checks above, so it can go into the message without adding a line
    // break. The value itself is left out.
    if (value && hasControlChars(*value)) return "control character in the value of header " + name;
  }
  return std::string();
}

bool YcomHttpLogUtil::refuseUnsafeRequest(YcomHttpRequest& request, YcomHttpResponse& response) {
  const std::string refusal = checkRequestHead(request);
  if (refusal.empty()) return false;
  LOG(WARNING) << "Refused to send request to " << urlForLog(YdoStrUtil::toStrAllowingEmtpy(request.getUrl()))
               << ": " << refusal;
  response.setStatus(YcomHttpErrorCode::kTransport, YdoStrUtil::toPtr("Refused to send request: " + refusal));
  return true;
}
