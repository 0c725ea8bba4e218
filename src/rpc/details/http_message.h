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

namespace details {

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
