// Pieces shared by the HTTP client paths (pooled "http" protocol and
// HttpsChannel).

#ifndef YELVO_RPC_DETAILS_HTTP_MESSAGE_H_
#define YELVO_RPC_DETAILS_HTTP_MESSAGE_H_

#include <string>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#pragma GCC diagnostic pop

namespace yrpc {

class Controller;
class HttpHeader;

namespace details {

// True when s holds a control character other than a tab.
bool HasHttpControlChars(const std::string& s);

// The request target of h: its path (a full URL loses scheme and
// authority) with its query appended.
std::string HttpRequestTarget(const HttpHeader& h, std::string* authority);

// True when the head of h would carry a control character (in the target,
// the authority of a full URL, a key or a value; also a blank in the target,
// an empty key or one with ':') into the request: such a request is
// refused, never sent, so caller text cannot split it. Content-Length and a
// Content-Type header replaced by content_type() are not sent and not checked.
bool HttpRequestHeadIsUnsafe(const HttpHeader& h);

// Splits "http[s]://host[:port]/x?y" into the target "/x?y" and the
// authority "host[:port]" (authority may be null); any other text is a
// target, authority left alone. The target is never empty; one that would
// start with '?' gets a leading '/'.
void SplitHttpUrl(const std::string& url, std::string* target, std::string* authority);

// Status, headers and body of a complete response into cntl; a status
// outside 2xx fails it with EHTTP and a text that starts with the status
// line. The body is moved out of resp.
void TakeHttpResponse(boost::beast::http::response<boost::beast::http::string_body>* resp,
                      Controller* cntl);

}  // namespace details
}  // namespace yrpc

#endif  // YELVO_RPC_DETAILS_HTTP_MESSAGE_H_
