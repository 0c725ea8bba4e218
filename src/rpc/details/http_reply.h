// The one writer of HTTP/1.x response heads on the server side.

#ifndef YELVO_RPC_DETAILS_HTTP_REPLY_H_
#define YELVO_RPC_DETAILS_HTTP_REPLY_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "rpc/http_header.h"

namespace yrpc::details {

// Status line ("HTTP/1.0" for version 10, else "HTTP/1.1"), Content-Type,
// the headers of extra except Content-Length, Content-Type and Connection,
// Content-Length, Connection and the blank line.
std::string HttpResponseHead(unsigned version, int status, std::string_view content_type,
                             const HttpHeader* extra, size_t content_length, bool keep_alive);

}  // namespace yrpc::details

#endif  // YELVO_RPC_DETAILS_HTTP_REPLY_H_
