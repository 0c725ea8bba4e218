/*
 * Sends blocking HTTP/1.1 calls over TLS and keeps finished connections for later calls. Init
 * parses the address and builds a shared State; CallMethod turns the controller's head and
 * attachment into a request, takes an idle connection or connects anew, writes, reads, and hands
 * the response back to the controller. Each connection owns its event loop, which the calling
 * thread drives one operation at a time, so a connection belongs to a single call while it is out
 * of the pool. The mutex in State guards only the idle list, so network waits happen outside it.
 */
#include "rpc/https_channel.h"

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "common/logging.h"
#include "rpc/controller.h"
#include "rpc/details/http_message.h"
#include "rpc/errno.h"
#include "rpc/flags.h"

namespace yrpc {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// One connection with its private loop. ioc is declared before stream so that the stream is
// destroyed first, while its loop still exists. buffer stays with the connection because a read
// may take in bytes beyond the response being parsed.
struct TlsConnection {
  explicit TlsConnection(ssl::context& ctx) : stream(ioc, ctx) {}
  asio::io_context ioc;
  beast::ssl_stream<beast::tcp_stream> stream;
  beast::flat_buffer buffer;
  int64_t last_used_ms = 0;
};

// Starts one asynchronous operation on the connection and runs its loop
// until the operation completed; returns the operation's error.
template <class Start>
boost::system::error_code RunOp(TlsConnection* c, Start&& start) {
  // The handler writes to these locals by reference, so the loop has to run here until it has
  // fired.
  boost::system::error_code result;
  bool done = false;
  start([&](const boost::system::error_code& ec, auto&&...) {
    result = ec;
    done = true;
  });
  // A loop that ran out of work in an earlier operation stays stopped, and run_one would return at
  // once without this restart.
  c->ioc.restart();
  // Other handlers, such as those of the stream's expiry timer, may run first; done tells when the
  // awaited operation itself has completed.
  while (!done && c->ioc.run_one() > 0) {
  }
  return result;
}

http::verb ToVerb(HttpMethod m) {
  switch (m) {
    case HttpMethod::POST: return http::verb::post;
    case HttpMethod::PUT: return http::verb::put;
    case HttpMethod::DELETE: return http::verb::delete_;
    case HttpMethod::HEAD: return http::verb::head;
    case HttpMethod::OPTIONS: return http::verb::options;
    case HttpMethod::PATCH: return http::verb::patch;
    case HttpMethod::GET: break;
  }
  return http::verb::get;
}

// Milliseconds on the steady clock, so wall clock changes do not affect idle ages; the values only
// mean something when compared with each other.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
      .count();
}

}  // namespace

// Everything calls share. CallMethod holds its own reference for the length of a call, so the
// State outlives a channel that is re-initialized meanwhile.
struct HttpsChannel::State {
  explicit State(ssl::context c) : ctx(std::move(c)) {}
  std::string host;  // without brackets
  int port = 443;
  std::string authority;  // as sent in Host
  ChannelOptions options;
  TlsOptions tls;
  ssl::context ctx;

  std::mutex mu;
  std::vector<std::unique_ptr<TlsConnection>> idle;

  // Pops from the back, the most recently returned end, and destroys expired connections on the
  // way. With a 10 s idle limit at time 50000 the limit is 40000: a connection last used at 39999
  // is dropped, one at 40000 is returned. A limit of zero or less disables expiry.
  std::unique_ptr<TlsConnection> TakeIdle() {
    std::lock_guard<std::mutex> l(mu);
    const int32_t idle_sec = options.effective_idle_timeout_sec();
    const int64_t limit = idle_sec > 0 ? NowMs() - int64_t{idle_sec} * 1000 : INT64_MIN;
    while (!idle.empty()) {
      std::unique_ptr<TlsConnection> c = std::move(idle.back());
      idle.pop_back();
      if (c->last_used_ms >= limit) return c;
    }
    return nullptr;
  }

  void GiveBack(std::unique_ptr<TlsConnection> c) {
    c->last_used_ms = NowMs();
    std::lock_guard<std::mutex> l(mu);
    // The pool keeps at least one connection whatever the option says; when it is full, c is
    // closed as it goes out of scope.
    if (static_cast<int>(idle.size()) < std::max(1, options.effective_max_connection_pool_size())) {
      idle.push_back(std::move(c));
    }
  }

  // A new connected and verified connection, or null with cntl failed.
  std::unique_ptr<TlsConnection> Connect(Controller* cntl, std::optional<Clock::time_point> deadline);
};

std::unique_ptr<TlsConnection> HttpsChannel::State::Connect(
    Controller* cntl, std::optional<Clock::time_point> deadline) {
  auto c = std::make_unique<TlsConnection>(ctx);
  const std::string where = authority;
  tcp::resolver resolver(c->ioc);
  boost::system::error_code ec;
  auto endpoints = resolver.resolve(host, std::to_string(port), ec);
  if (ec) {
    cntl->SetFailed(EHOSTDOWN, "Fail to resolve %s: %s", where.c_str(), ec.message().c_str());
    return nullptr;
  }
  // A negative option falls back to the flag, raised to at least 1 ms; an option of 0 is used as
  // it is.
  const int connect_ms = options.connect_timeout_ms >= 0
                             ? options.connect_timeout_ms
                             : std::max(1, static_cast<int>(FLAGS_connect_timeout_ms));
  Clock::time_point connect_deadline = Clock::now() + std::chrono::milliseconds(connect_ms);
  // The earlier limit wins: with a 1000 ms connect time-out and 300 ms left of the call,
  // connecting gets 300 ms.
  if (deadline) connect_deadline = std::min(connect_deadline, *deadline);
  beast::tcp_stream& lowest = beast::get_lowest_layer(c->stream);
  lowest.expires_at(connect_deadline);
  ec = RunOp(c.get(), [&](auto handler) { lowest.async_connect(endpoints, std::move(handler)); });
  if (ec) {
    cntl->SetFailed(EHOSTDOWN, "Fail to connect %s: %s", where.c_str(),
                    ec == beast::error::timeout ? "connect timed out" : ec.message().c_str());
    return nullptr;
  }
  // Best effort: an error here is overwritten by the handshake's result below.
  lowest.socket().set_option(tcp::no_delay(true), ec);
  boost::system::error_code addr_ec;
  // addr_ec is set when host is a name rather than an IP literal; the TLS server name extension
  // carries DNS names only, so literals skip it.
  asio::ip::make_address(host, addr_ec);
  if (addr_ec && !SSL_set_tlsext_host_name(c->stream.native_handle(), host.c_str())) {
    cntl->SetFailed(EFAILEDSOCKET, "Fail to set TLS server name %s", host.c_str());
    return nullptr;
  }
  if (tls.verify_peer) {
    c->stream.set_verify_mode(ssl::verify_peer);
    // Chain verification alone would accept a valid certificate issued for another host; this
    // callback also matches the certificate against host.
    c->stream.set_verify_callback(ssl::host_name_verification(host));
  } else {
    c->stream.set_verify_mode(ssl::verify_none);
  }
  // Replaces the connect expiry, which would otherwise keep running and cut the handshake short.
  if (deadline) {
    lowest.expires_at(*deadline);
  } else {
    lowest.expires_never();
  }
  ec = RunOp(c.get(), [&](auto handler) {
    c->stream.async_handshake(ssl::stream_base::client, std::move(handler));
  });
  if (ec) {
    if (ec == beast::error::timeout) {
      cntl->SetFailed(ERPCTIMEDOUT, "TLS handshake with %s timed out", where.c_str());
      return nullptr;
    }
    std::string reason = ec.message();
    // The handshake error alone is generic; the verify result adds the certificate's problem, for
    // example that it has expired.
    const long verify = SSL_get_verify_result(c->stream.native_handle());
    if (verify != X509_V_OK) reason += std::string(" (") + X509_verify_cert_error_string(verify) + ")";
    cntl->SetFailed(EFAILEDSOCKET, "TLS handshake with %s failed: %s", where.c_str(), reason.c_str());
    return nullptr;
  }
  return c;
}

HttpsChannel::HttpsChannel() = default;
HttpsChannel::~HttpsChannel() = default;

int HttpsChannel::Init(const char* url, const ChannelOptions* options, const TlsOptions* tls) {
  if (url == nullptr) return -1;
  std::string_view u(url);
  if (u.size() >= 8 && strncasecmp(u.data(), "https://", 8) == 0) u.remove_prefix(8);
  u = u.substr(0, u.find_first_of("/?"));
  if (u.empty()) return -1;
  std::string host;
  int port = 443;
  // "[::1]" contains colons but no port, so it must not reach the host and port split;
  // "[::1]:8443" does.
  const bool bracketed_only = u.front() == '[' && u.back() == ']';
  const size_t colon = u.rfind(':');
  if (bracketed_only || colon == std::string_view::npos) {
    host = std::string(bracketed_only ? u.substr(1, u.size() - 2) : u);
  } else if (!SplitHostPort(u, &host, &port)) {
    LOG(ERROR) << "Fail to parse https address " << std::string(u);
    return -1;
  }
  // The host becomes part of the Host header, where a control character could break up the request
  // head.
  if (host.empty() || details::HasHttpControlChars(host)) return -1;
  std::unique_ptr<State> st;
  // The context calls throw on failure, for example when ca_file cannot be loaded. state_ is
  // assigned only at the end, so a failed Init leaves the former one in place.
  try {
    ssl::context ctx(ssl::context::tls_client);
    ctx.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                    ssl::context::no_sslv3);
    ctx.set_default_verify_paths();
    if (tls != nullptr && !tls->ca_file.empty()) ctx.load_verify_file(tls->ca_file);
    st = std::make_unique<State>(std::move(ctx));
  } catch (const boost::system::system_error& e) {
    LOG(ERROR) << "Fail to set up TLS for " << std::string(u) << ": " << e.what();
    return -1;
  }
  st->host = host;
  st->port = port;
  // Host "::1" with port 8443 gives "[::1]:8443"; with port 443 it gives "[::1]".
  const std::string shown_host = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  st->authority = port == 443 ? shown_host : shown_host + ":" + std::to_string(port);
  if (options != nullptr) st->options = *options;
  if (tls != nullptr) st->tls = *tls;
  state_ = std::shared_ptr<State>(st.release());
  return 0;
}

namespace {

// The request for h (target, headers, body); false when its head is unsafe
// to send (details::HttpRequestHeadIsUnsafe).
bool BuildRequest(const HttpHeader& h, const std::string& authority, const IOBuf& body,
                  http::request<http::string_body>* req) {
  if (details::HttpRequestHeadIsUnsafe(h)) return false;
  req->version(11);
  req->method(ToVerb(h.method()));
  req->target(details::HttpRequestTarget(h, nullptr));
  // A Host header set by the caller takes precedence and is copied by the loop below.
  if (h.GetHeader("Host") == nullptr) req->set(http::field::host, authority);
  for (const auto& [k, v] : h.headers()) {
    // The length is computed from the actual body below, so a caller's value cannot contradict it.
    if (strcasecmp(k.c_str(), "Content-Length") == 0) continue;
    // A non-empty content_type() wins over a header of that name; when it is empty, the header
    // goes through.
    if (strcasecmp(k.c_str(), "Content-Type") == 0 && !h.content_type().empty()) continue;
    req->set(k, v);
  }
  if (!h.content_type().empty()) req->set(http::field::content_type, h.content_type());
  req->body() = body.to_string();
  // An empty POST or PUT still states "Content-Length: 0", while other methods with an empty body
  // send no length.
  if (!req->body().empty() || h.method() == HttpMethod::POST || h.method() == HttpMethod::PUT) {
    req->content_length(req->body().size());
  }
  return true;
}

}  // namespace

void HttpsChannel::CallMethod(const google::protobuf::MethodDescriptor*,
                              google::protobuf::RpcController* controller,
                              const google::protobuf::Message*, google::protobuf::Message*,
                              google::protobuf::Closure* done) {
  auto* cntl = static_cast<Controller*>(controller);
  const Clock::time_point start = Clock::now();
  cntl->ClearFailure();
  cntl->set_retried_count(0);
  cntl->set_is_http(true);
  std::shared_ptr<State> st = state_;
  // Every exit has to go through this: it records the latency and runs done, which comes last
  // because it may use the finished controller.
  auto finish = [&] {
    cntl->set_latency_us(
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count());
    if (done != nullptr) done->Run();
  };
  if (st == nullptr) {
    cntl->SetFailed(EINVAL, "Channel is not initialized");
    finish();
    return;
  }
  // A controller value of -2 selects the channel's time-out; any other negative result means no
  // deadline.
  const int64_t timeout = cntl->timeout_ms() != -2 ? cntl->timeout_ms() : st->options.timeout_ms;
  std::optional<Clock::time_point> deadline;
  // Counted from the start of the call, so a second round gets only the time that remains.
  if (timeout >= 0) deadline = start + std::chrono::milliseconds(timeout);

  const HttpHeader& h = cntl->http_request();
  http::request<http::string_body> req;
  if (!BuildRequest(h, st->authority, cntl->request_attachment(), &req)) {
    cntl->SetFailed(EREQUEST, "Control characters in the HTTP request head");
    finish();
    return;
  }

  const bool head = h.method() == HttpMethod::HEAD;
  // Round 0 may use a pooled connection; round 1 always connects anew, so a stale pool costs one
  // retry at most.
  for (int round = 0; round < 2; ++round) {
    std::unique_ptr<TlsConnection> c = round == 0 ? st->TakeIdle() : nullptr;
    const bool reused = c != nullptr;
    if (c == nullptr) {
      c = st->Connect(cntl, deadline);
      if (c == nullptr) break;
    }
    beast::tcp_stream& lowest = beast::get_lowest_layer(c->stream);
    // A pooled connection still carries the expiry of its previous call, so it is set again either
    // way.
    if (deadline) {
      lowest.expires_at(*deadline);
    } else {
      lowest.expires_never();
    }
    http::response_parser<http::string_body> parser;
    parser.body_limit(st->options.effective_max_body_size());
    parser.header_limit(64 * 1024);
    // A HEAD response may announce a Content-Length but has no body; without skip the parser would
    // wait for those bytes.
    if (head) parser.skip(true);
    boost::system::error_code ec =
        RunOp(c.get(), [&](auto handler) { http::async_write(c->stream, req, std::move(handler)); });
    if (!ec) {
      ec = RunOp(c.get(), [&](auto handler) {
        http::async_read(c->stream, c->buffer, parser, std::move(handler));
      });
    }
    if (ec) {
      // Tested before the retry, since a second round could not succeed once the deadline has
      // passed.
      if (ec == beast::error::timeout) {
        cntl->SetFailed(ERPCTIMEDOUT, "Reached timeout=%lldms @%s", static_cast<long long>(timeout),
                        st->authority.c_str());
        break;
      }
      // A pooled connection the server closed while idle: once more on a new one.
      if (reused && !parser.got_some()) continue;
      if (ec == http::error::body_limit) {
        cntl->SetFailed(ERESPONSE, "Response from %s larger than max_body_size", st->authority.c_str());
      } else {
        cntl->SetFailed(EFAILEDSOCKET, "Connection to %s broken: %s", st->authority.c_str(),
                        ec.message().c_str());
      }
      break;
    }
    http::response<http::string_body> resp = parser.release();
    // If the server does not keep the connection open, c is not pooled and closes at the end of
    // this round.
    if (resp.keep_alive()) st->GiveBack(std::move(c));
    details::TakeHttpResponse(&resp, cntl);
    break;
  }
  finish();
}

// Uses a loop and socket of its own, so the pool is untouched. Only the TCP connect is tried; no
// TLS handshake takes place.
int HttpsChannel::CheckHealth() {
  if (state_ == nullptr) return -1;
  asio::io_context ioc;
  tcp::resolver resolver(ioc);
  boost::system::error_code ec;
  auto endpoints = resolver.resolve(state_->host, std::to_string(state_->port), ec);
  if (ec) return -1;
  beast::tcp_stream stream(ioc);
  const int connect_ms = state_->options.connect_timeout_ms >= 0 ? state_->options.connect_timeout_ms
                                                                  : FLAGS_connect_timeout_ms;
  stream.expires_after(std::chrono::milliseconds(std::max(1, connect_ms)));
  bool ok = false;
  stream.async_connect(endpoints, [&](const boost::system::error_code& e, const tcp::endpoint&) {
    ok = !e;
  });
  // Returns once the connect has succeeded, failed or expired; ok stays false in the latter two
  // cases.
  ioc.run();
  return ok ? 0 : -1;
}

void HttpsChannel::Describe(std::ostream& os, bool) const {
  if (state_ == nullptr) {
    os << "uninitialized";
    return;
  }
  // The authority leaves out port 443, so the port appears only when it is another one.
  os << "https://" << state_->authority;
}

}  // namespace yrpc

#pragma GCC diagnostic pop
