// Client protocol "http": HTTP/1.1 requests over pooled connections. The
// request head comes from Controller::http_request() (method, path or full
// URL, query, headers, content type), the body from the request attachment.
// The response head goes to Controller::http_response() and the body to the
// response attachment. A status outside 2xx fails the call with EHTTP and a
// text that starts with the status line ("HTTP/1.1 404 Not Found: ...").

#include <strings.h>

#include <cstring>
#include <optional>
#include <string>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <boost/beast/http.hpp>

#include "common/logging.h"
#include "rpc/details/http_message.h"
#include "rpc/errno.h"
#include "rpc/flags.h"
#include "rpc/protocol.h"

namespace yrpc {
namespace {

namespace http = boost::beast::http;

// Kept on the connection between calls, so a response that arrives in pieces goes on in the same
// parser. PackRequest sets head_request because the response bytes alone don't tell that a HEAD
// reply carries no body.
struct HttpClientState {
  std::optional<http::response_parser<http::string_body>> parser;
  bool head_request = false;
};

struct HttpResponse {
  http::response<http::string_body> msg;
};

// HTTP/1.1 messages carry no correlation id, so PackRequest stores the call's id on the connection
// and Parse copies it to the response. This works only with one outstanding call per connection,
// hence pooled or short connections.
class HttpClientProtocol : public ClientProtocol {
 public:
  ConnectionType default_connection_type() const override { return CONNECTION_TYPE_POOLED; }
  int supported_connection_types() const override {
    return CONNECTION_TYPE_POOLED | CONNECTION_TYPE_SHORT;
  }

  bool SerializeRequest(IOBuf*, Controller* cntl, const google::protobuf::Message*) override {
    cntl->set_is_http(true);
    // Checked before packing, because PackRequest appends header text as it stands.
    if (details::HttpRequestHeadIsUnsafe(cntl->http_request())) {
      cntl->SetFailed(EREQUEST, "Control characters in the HTTP request head");
      return false;
    }
    return true;  // the body is the request attachment
  }

  void PackRequest(IOBuf* out, uint64_t correlation_id, const google::protobuf::MethodDescriptor*,
                   Controller* cntl, const IOBuf&, ClientConnectionInfo* conn) override {
    const HttpHeader& h = cntl->http_request();
    std::string authority;
    const std::string target = details::HttpRequestTarget(h, &authority);
    std::string head;
    head.reserve(256);
    head += HttpMethodName(h.method());
    head += ' ';
    head += target;
    head += " HTTP/1.1\r\n";
    // A Host header set by the caller wins, then the authority of a full URL, then the peer's
    // address.
    if (h.GetHeader("Host") == nullptr) {
      head += "Host: " + (authority.empty() ? conn->remote_side().ToString() : authority) + "\r\n";
    }
    for (const auto& [k, v] : h.headers()) {
      // The length is computed from the attachment below; a second, differing one would make the
      // message ambiguous.
      if (strcasecmp(k.c_str(), "Content-Length") == 0) continue;
      if (strcasecmp(k.c_str(), "Content-Type") == 0 && !h.content_type().empty()) continue;
      head += k + ": " + v + "\r\n";
    }
    if (!h.content_type().empty()) head += "Content-Type: " + h.content_type() + "\r\n";
    const IOBuf& body = cntl->request_attachment();
    // An empty POST or PUT still sends "Content-Length: 0", while a GET without a body sends no
    // length.
    if (!body.empty() || h.method() == HttpMethod::POST || h.method() == HttpMethod::PUT) {
      head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    }
    head += "\r\n";
    out->append(head);
    out->append(body);  // shared blocks; kept by the controller for retries
    conn->set_correlation_id(correlation_id);
    auto state = std::static_pointer_cast<HttpClientState>(conn->protocol_state());
    if (state == nullptr) {
      state = std::make_shared<HttpClientState>();
      conn->protocol_state() = state;
    }
    // The state outlives a single request, so this is set each time; a stale true would make the
    // parser skip the body of a later GET.
    state->head_request = h.method() == HttpMethod::HEAD;
  }

  ParseResult Parse(IOBuf* source, ClientConnectionInfo* conn, InputMessage* out) override {
    auto state = std::static_pointer_cast<HttpClientState>(conn->protocol_state());
    if (state == nullptr) return PARSE_BAD;  // bytes before any request
    while (!source->empty()) {
      if (!state->parser) {
        state->parser.emplace();
        state->parser->body_limit(conn->max_body_size());
        state->parser->header_limit(64 * 1024);
        // Without eager, put() stops after the head and leaves the body for another call.
        state->parser->eager(true);
        // A HEAD reply may announce a Content-Length with no body behind it; skip completes the
        // message at the end of the head instead of waiting for those bytes.
        if (state->head_request) state->parser->skip(true);
      }
      std::string flat;
      // Copies at most 1 MiB per round and pops just what the parser consumed, so 3 MiB of
      // buffered data takes at least three rounds.
      source->copy_to(&flat, 1 << 20);
      boost::system::error_code ec;
      const size_t used = state->parser->put(boost::asio::buffer(flat), ec);
      source->pop_front(used);
      if (ec == http::error::need_more) {
        // With nothing consumed, another round would see the same bytes and spin; they stay in
        // source until more arrive. After some progress, the rest is tried again.
        if (used == 0) return PARSE_NOT_ENOUGH_DATA;
        continue;
      }
      if (ec) {
        LOG(WARNING) << "Bad HTTP response from " << conn->description() << ": " << ec.message();
        return ec == http::error::body_limit ? PARSE_TOO_BIG : PARSE_BAD;
      }
      if (state->parser->is_done()) {
        auto resp = std::make_shared<HttpResponse>();
        resp->msg = state->parser->release();
        // The next response on this connection needs a fresh parser, as a released one can't be
        // reused.
        state->parser.reset();
        if (!resp->msg.keep_alive()) conn->set_no_reuse();
        out->correlation_id = conn->correlation_id();
        out->extra = resp;
        return PARSE_OK;
      }
      if (used == 0) return PARSE_NOT_ENOUGH_DATA;
    }
    return PARSE_NOT_ENOUGH_DATA;
  }

  void ProcessResponse(InputMessage* msg, Controller* cntl, google::protobuf::Message*) override {
    // Relies on Parse having put an HttpResponse in extra; the body is moved out of it.
    details::TakeHttpResponse(&static_cast<HttpResponse*>(msg->extra.get())->msg, cntl);
  }
};

}  // namespace

std::shared_ptr<ClientProtocol> NewHttpClientProtocol() {
  return std::make_shared<HttpClientProtocol>();
}

}  // namespace yrpc

#pragma GCC diagnostic pop
