/*
 * Builds a response head as one string, taking length and connection handling from the arguments
 * rather than from the extra headers.
 */
#include "rpc/details/http_reply.h"

#include <strings.h>

#include <ostream>

#include <boost/beast/http/status.hpp>

namespace yrpc::details {

std::string HttpResponseHead(unsigned version, int status, std::string_view content_type,
                             const HttpHeader* extra, size_t content_length, bool keep_alive) {
  namespace http = boost::beast::http;
  std::string head = version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
  head += std::to_string(status);
  head += ' ';
  const auto reason = http::obsolete_reason(static_cast<http::status>(status));
  head.append(reason.data(), reason.size());
  head += "\r\nContent-Type: ";
  head += content_type;
  head += "\r\n";
  if (extra != nullptr) {
    for (const auto& [k, v] : extra->headers()) {
      // These three are written from the arguments; copying them as well would send duplicates,
      // possibly with conflicting values.
      if (strcasecmp(k.c_str(), "Content-Length") == 0 ||
          strcasecmp(k.c_str(), "Content-Type") == 0 || strcasecmp(k.c_str(), "Connection") == 0) {
        continue;
      }
      head += k + ": " + v + "\r\n";
    }
  }
  head += "Content-Length: " + std::to_string(content_length) + "\r\n";
  // Stated either way because the defaults differ: HTTP/1.0 closes, HTTP/1.1 keeps alive. The
  // second line break ends the head, so the body can follow directly.
  head += keep_alive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
  return head;
}

}  // namespace yrpc::details
