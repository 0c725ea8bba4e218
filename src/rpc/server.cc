#include "rpc/server.h"

#include <sys/resource.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <optional>
#include <unordered_map>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
// Beast's parser trips GCC's maybe-uninitialized analysis inside Boost.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <boost/beast/http.hpp>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/util/json_util.h>

#include "common/logging.h"
#include "rpc/baidu_std.h"
#include "rpc/connection.h"
#include "rpc/controller.h"
#include "rpc/errno.h"
#include "rpc/flags.h"
#include "rpc/iobuf_stream.h"
#include "rpc/runtime.h"

namespace yrpc {

namespace http = boost::beast::http;
using boost::asio::ip::tcp;

namespace {

struct ServiceEntry {
  google::protobuf::Service* service = nullptr;
  bool owned = false;
};

class ServerConnection;

// Voluntary context switches of this thread so far.
long VoluntarySwitches() {
  struct rusage ru;
  if (getrusage(RUSAGE_THREAD, &ru) != 0) return 0;
  return ru.ru_nvcsw;
}
// VoluntarySwitches() when the I/O thread started on the current input.
thread_local long tls_switches_at_input = 0;

}  // namespace

struct Server::Impl : std::enable_shared_from_this<Server::Impl> {
  mutable std::mutex mu;
  std::vector<ServiceEntry> services;
  std::unordered_map<std::string, google::protobuf::Service*> by_name;
  ServerOptions options;
  bool running = false;
  std::atomic<bool> stopping{false};
  EndPoint listen;

  boost::asio::io_context* accept_loop = nullptr;
  std::unique_ptr<tcp::acceptor> acceptor;
  std::unique_ptr<boost::asio::steady_timer> idle_timer;
  // Without usercode_in_pthread a method runs in place on the I/O thread
  // that read its request, which saves two thread switches per call. A
  // method that turns out to block there sends the calls after it to the
  // pool for a while, so that one blocking method does not hold up the other
  // requests of its loop.
  std::unique_ptr<WorkerPool> pool;
  int pool_limit = 0;  // queued calls allowed (0: unbounded)
  bool run_in_place = false;
  std::atomic<int64_t> in_place_off_until_ms{0};

  std::atomic<int> in_flight{0};
  std::mutex calls_mu;
  std::condition_variable calls_cv;

  std::mutex conns_mu;
  std::condition_variable conns_cv;
  std::unordered_map<ServerConnection*, std::weak_ptr<ServerConnection>> conns;

  // The flag is read per packet, so that a change applies at once.
  uint64_t MaxBodySize() const {
    return options.max_body_size > 0 ? options.max_body_size : FLAGS_max_body_size;
  }
  google::protobuf::Service* Find(std::string_view name) const {
    std::lock_guard<std::mutex> l(mu);
    auto it = by_name.find(std::string(name));
    return it == by_name.end() ? nullptr : it->second;
  }
  void DoAccept();
  void ScheduleIdleCheck();
  void CallEnded() {
    if (in_flight.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      std::lock_guard<std::mutex> l(calls_mu);
      calls_cv.notify_all();
    }
  }
  // True when the backup pool has no room for another call.
  bool PoolFull() const {
    return pool_limit > 0 && pool->pending() >= static_cast<size_t>(pool_limit);
  }
  void AddConnection(const std::shared_ptr<ServerConnection>& c);
  void RemoveConnection(ServerConnection* c);
};

namespace {

// One call from receipt to reply; it is its own completion closure.
class ServerCall : public google::protobuf::Closure {
 public:
  ServerCall(std::shared_ptr<Server::Impl> server, std::shared_ptr<ServerConnection> conn)
      : server_(std::move(server)), conn_(std::move(conn)) {}

  void Run() override;
  // Calls the method: in place, or on the server's pool.
  void Start();

  std::shared_ptr<Server::Impl> server_;
  std::shared_ptr<ServerConnection> conn_;
  Controller cntl_;
  google::protobuf::Service* service_ = nullptr;
  const google::protobuf::MethodDescriptor* method_ = nullptr;
  std::unique_ptr<google::protobuf::Message> request_;
  std::unique_ptr<google::protobuf::Message> response_;
  int64_t correlation_id_ = 0;
  bool http_ = false;
  bool http_head_ = false;
  bool http_keep_alive_ = true;
  unsigned http_version_ = 11;
  std::atomic<bool> ran_{false};
};

// 1: head starts with an HTTP method token and a blank; 0: it may (need more
// bytes); -1: it does not.
int MatchHttpMethod(const char* p, size_t n) {
  static const char* const kMethods[] = {"GET ", "POST ", "PUT ", "HEAD ", "DELETE ",
                                         "OPTIONS ", "PATCH ", "TRACE ", "CONNECT "};
  int best = -1;
  for (const char* m : kMethods) {
    const size_t len = std::strlen(m);
    if (std::memcmp(p, m, std::min(n, len)) != 0) continue;
    if (n >= len) return 1;
    best = 0;
  }
  return best;
}

class ServerConnection : public Connection {
 public:
  ServerConnection(boost::asio::io_context& loop, std::shared_ptr<Server::Impl> server)
      : Connection(loop), server_(std::move(server)) {}

  // After an HTTP reply was queued: go on with the next request.
  void HttpReplied() {
    boost::asio::post(loop(), [self = std::static_pointer_cast<ServerConnection>(shared_from_this())] {
      self->ResumeReading();
    });
  }

 protected:
  bool OnInput(IOBuf* input) override;
  size_t ReadHint() const override { return need_ > 0 ? need_ : 0; }
  void OnClosed(int error) override {
    (void)error;
    server_->RemoveConnection(this);
  }

 private:
  enum class Proto { kUnknown, kBaidu, kHttp };
  bool OnBaidu(IOBuf* input);
  bool OnHttp(IOBuf* input);
  void ProcessBaidu(BaiduStdPacket* pkt);
  void ReplyError(int64_t cid, int code, const std::string& text);
  void DispatchHttp();
  void ReplyHttpStatus(int status, const std::string& text, bool keep_alive, unsigned version);

  std::shared_ptr<Server::Impl> server_;
  Proto proto_ = Proto::kUnknown;
  size_t need_ = 0;
  std::optional<http::request_parser<http::string_body>> http_parser_;
  bool continue_sent_ = false;
};

bool ServerConnection::OnInput(IOBuf* input) {
  if (server_->run_in_place) tls_switches_at_input = VoluntarySwitches();
  if (proto_ == Proto::kUnknown) {
    char head[8];
    const size_t n = input->copy_to(head, sizeof(head));
    if (std::memcmp(head, "PRPC", std::min<size_t>(n, 4)) == 0) {
      if (n < 4) return true;
      proto_ = Proto::kBaidu;
    } else {
      const int m = MatchHttpMethod(head, n);
      if (m == 0) return true;
      if (m < 0) {
        LOG(WARNING) << "Close connection from " << remote_side().ToString()
                     << ": unknown protocol";
        return false;
      }
      proto_ = Proto::kHttp;
    }
  }
  return proto_ == Proto::kBaidu ? OnBaidu(input) : OnHttp(input);
}

bool ServerConnection::OnBaidu(IOBuf* input) {
  for (;;) {
    BaiduStdPacket pkt;
    const ParseResult r = CutBaiduStdPacket(input, &pkt, &need_, server_->MaxBodySize());
    switch (r) {
      case PARSE_OK:
        need_ = 0;
        ProcessBaidu(&pkt);
        continue;
      case PARSE_NOT_ENOUGH_DATA:
        return true;
      case PARSE_TOO_BIG:
        LOG(WARNING) << "Close connection from " << remote_side().ToString()
                     << ": body larger than max_body_size=" << server_->MaxBodySize();
        return false;
      case PARSE_TRY_OTHERS:
        LOG(WARNING) << "Close connection from " << remote_side().ToString()
                     << ": packet without the PRPC magic";
        return false;
      default:
        LOG(WARNING) << "Close connection from " << remote_side().ToString()
                     << ": malformed baidu_std packet";
        return false;
    }
  }
}

void ServerConnection::ReplyError(int64_t cid, int code, const std::string& text) {
  meta::RpcMeta meta;
  meta.set_correlation_id(cid);
  meta.mutable_response()->set_error_code(code);
  meta.mutable_response()->set_error_text(text);
  IOBuf out;
  PackBaiduStdPacket(&out, &meta, nullptr, nullptr);
  Write(&out);
}

void ServerConnection::ProcessBaidu(BaiduStdPacket* pkt) {
  Server::Impl* s = server_.get();
  const int64_t cid = pkt->meta.correlation_id();
  if (!pkt->meta.has_request() || !pkt->meta.request().IsInitialized()) {
    ReplyError(cid, EREQUEST, "Missing request meta");
    return;
  }
  const meta::RpcRequestMeta& rm = pkt->meta.request();
  if (s->stopping.load(std::memory_order_acquire)) {
    ReplyError(cid, ELOGOFF, "Server is stopping");
    return;
  }
  google::protobuf::Service* service = s->Find(rm.service_name());
  if (service == nullptr) {
    ReplyError(cid, ENOSERVICE, "Fail to find service=" + rm.service_name());
    return;
  }
  const google::protobuf::MethodDescriptor* method =
      service->GetDescriptor()->FindMethodByName(rm.method_name());
  if (method == nullptr) {
    ReplyError(cid, ENOMETHOD, "Fail to find method=" + rm.method_name() + " in service=" +
                                   service->GetDescriptor()->full_name());
    return;
  }
  const int n = s->in_flight.fetch_add(1, std::memory_order_acq_rel) + 1;
  if (s->options.max_concurrency > 0 && n > s->options.max_concurrency) {
    s->CallEnded();
    ReplyError(cid, ELIMIT, "Reached server's max_concurrency=" +
                                std::to_string(s->options.max_concurrency));
    return;
  }
  if (s->PoolFull()) {
    s->CallEnded();
    ReplyError(cid, ELIMIT, "Too many pending requests in the backup threads");
    return;
  }
  auto* call = new ServerCall(server_, std::static_pointer_cast<ServerConnection>(shared_from_this()));
  call->service_ = service;
  call->method_ = method;
  call->correlation_id_ = cid;
  call->request_.reset(service->GetRequestPrototype(method).New());
  call->response_.reset(service->GetResponsePrototype(method).New());
  if (!ParseFromIOBuf(call->request_.get(), pkt->payload)) {
    call->cntl_.SetFailed(EREQUEST, "Fail to parse request message, request_size=%zu",
                          pkt->payload.size());
    call->Run();
    return;
  }
  call->cntl_.request_attachment().swap(pkt->attachment);
  call->cntl_.set_remote_side(remote_side());
  call->cntl_.set_local_side(local_side());
  call->cntl_.set_log_id(static_cast<uint64_t>(rm.log_id()));
  call->cntl_.set_method(method);
  call->Start();
}

bool ServerConnection::OnHttp(IOBuf* input) {
  while (!input->empty()) {
    if (!http_parser_) {
      http_parser_.emplace();
      http_parser_->body_limit(server_->MaxBodySize());
      http_parser_->header_limit(64 * 1024);
      http_parser_->eager(true);
      continue_sent_ = false;
    }
    // The parser wants the head in one piece; present at most 1 MiB at once.
    std::string flat;
    input->copy_to(&flat, 1 << 20);
    boost::system::error_code ec;
    const size_t used = http_parser_->put(boost::asio::buffer(flat), ec);
    input->pop_front(used);
    if (!continue_sent_ && http_parser_->is_header_done() && !http_parser_->is_done() &&
        boost::beast::iequals(http_parser_->get()[http::field::expect], "100-continue")) {
      // The client waits for this before it sends the body.
      continue_sent_ = true;
      IOBuf cont;
      cont.append("HTTP/1.1 100 Continue\r\n\r\n");
      Write(&cont);
    }
    if (ec == http::error::need_more) {
      if (used == 0 && flat.size() >= 64 * 1024 && !http_parser_->is_header_done()) {
        LOG(WARNING) << "Close connection from " << remote_side().ToString()
                     << ": HTTP header too large";
        return false;
      }
      if (used == 0) return true;
      continue;
    }
    if (ec) {
      LOG(WARNING) << "Close connection from " << remote_side().ToString()
                   << ": bad HTTP request: " << ec.message();
      if (ec == http::error::body_limit) {
        // Answer, then close once the answer is out.
        ReplyHttpStatus(413, "Request body too large", false, 11);
        http_parser_.reset();
        input->clear();
        PauseReading();
        return true;
      }
      return false;
    }
    if (http_parser_->is_done()) {
      DispatchHttp();
      // One request at a time: the next is parsed after this one replied.
      PauseReading();
      return true;
    }
    if (used == 0) return true;
  }
  return true;
}

void ServerConnection::ReplyHttpStatus(int status, const std::string& text, bool keep_alive,
                                       unsigned version) {
  std::string head = version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
  head += std::to_string(status) + " " +
          std::string(http::obsolete_reason(static_cast<http::status>(status))) + "\r\n";
  head += "Content-Type: text/plain\r\nContent-Length: " + std::to_string(text.size()) + "\r\n";
  head += keep_alive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
  IOBuf out;
  out.append(head);
  out.append(text);
  Write(&out);
  if (!keep_alive) CloseWhenFlushed();
}

bool ParseMethod(http::verb v, HttpMethod* m) {
  switch (v) {
    case http::verb::get: *m = HttpMethod::GET; return true;
    case http::verb::post: *m = HttpMethod::POST; return true;
    case http::verb::put: *m = HttpMethod::PUT; return true;
    case http::verb::delete_: *m = HttpMethod::DELETE; return true;
    case http::verb::head: *m = HttpMethod::HEAD; return true;
    case http::verb::options: *m = HttpMethod::OPTIONS; return true;
    case http::verb::patch: *m = HttpMethod::PATCH; return true;
    default: return false;
  }
}

void ServerConnection::DispatchHttp() {
  http::request<http::string_body> req = http_parser_->release();
  http_parser_.reset();
  const bool keep_alive = req.keep_alive();
  const unsigned version = req.version();
  std::string target(req.target());
  std::string query;
  const size_t q = target.find('?');
  if (q != std::string::npos) {
    query = target.substr(q + 1);
    target.resize(q);
  }
  Server::Impl* s = server_.get();
  auto reply_and_resume = [&](int status, const std::string& text) {
    ReplyHttpStatus(status, text, keep_alive, version);
    if (keep_alive) HttpReplied();
  };
  HttpMethod hm;
  if (!ParseMethod(req.method(), &hm)) {
    reply_and_resume(405, "Method not allowed");
    return;
  }
  // "/Service/Method"
  std::string_view path(target);
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const size_t slash = path.find('/');
  if (slash == std::string_view::npos || path.find('/', slash + 1) != std::string_view::npos) {
    reply_and_resume(404, "Not Found: " + target);
    return;
  }
  google::protobuf::Service* service = s->Find(path.substr(0, slash));
  const google::protobuf::MethodDescriptor* method =
      service == nullptr
          ? nullptr
          : service->GetDescriptor()->FindMethodByName(std::string(path.substr(slash + 1)));
  if (method == nullptr) {
    reply_and_resume(404, "Not Found: " + target);
    return;
  }
  if (s->stopping.load(std::memory_order_acquire)) {
    reply_and_resume(503, "Server is stopping");
    return;
  }
  const int n = s->in_flight.fetch_add(1, std::memory_order_acq_rel) + 1;
  if ((s->options.max_concurrency > 0 && n > s->options.max_concurrency) ||
      s->PoolFull()) {
    s->CallEnded();
    reply_and_resume(503, "Reached server's max_concurrency");
    return;
  }
  auto* call = new ServerCall(server_, std::static_pointer_cast<ServerConnection>(shared_from_this()));
  call->http_ = true;
  call->http_head_ = req.method() == http::verb::head;
  call->http_keep_alive_ = keep_alive;
  call->http_version_ = version;
  call->service_ = service;
  call->method_ = method;
  call->request_.reset(service->GetRequestPrototype(method).New());
  call->response_.reset(service->GetResponsePrototype(method).New());
  Controller& c = call->cntl_;
  c.set_is_http(true);
  c.set_method(method);
  c.set_remote_side(remote_side());
  c.set_local_side(local_side());
  HttpHeader& h = c.http_request();
  h.set_method(hm);
  h.set_path(target);
  h.set_query(query);
  for (const auto& f : req) h.SetHeader(std::string(f.name_string()), std::string(f.value()));
  if (const std::string* ct = h.GetHeader("Content-Type")) h.set_content_type(*ct);
  std::string& body = req.body();
  if (call->request_->GetDescriptor()->field_count() > 0 && !body.empty()) {
    auto st = google::protobuf::util::JsonStringToMessage(body, call->request_.get());
    if (!st.ok()) {
      c.SetFailed(EREQUEST, "Fail to parse request JSON: %s", std::string(st.message()).c_str());
      c.http_response().set_status_code(400);
      call->Run();
      return;
    }
  } else if (!body.empty()) {
    auto* owned = new std::string(std::move(body));
    c.request_attachment().append_user_data(owned->data(), owned->size(),
                                            [owned](void*) { delete owned; });
  }
  call->Start();
}

// A method running in place that blocked its thread (a voluntary context
// switch) for longer than this makes the calls of the next kInPlaceOffMs go
// to the pool. Being preempted on a busy machine does not count.
constexpr auto kSlowInPlace = std::chrono::milliseconds(1);
constexpr int64_t kInPlaceOffMs = 1000;

void ServerCall::Start() {
  // The connection (on whose loop this runs) keeps the server alive; the call
  // may be gone once CallMethod returns.
  Server::Impl* s = server_.get();
  if (s->run_in_place &&
      s->in_place_off_until_ms.load(std::memory_order_relaxed) <= MonotonicMs()) {
    const auto t0 = std::chrono::steady_clock::now();
    EventLoops::TakeHandedOff();
    service_->CallMethod(method_, &cntl_, request_.get(), response_.get(), this);
    // Blocked (its loop was handed off) or slow: the next calls go to the pool.
    if (EventLoops::TakeHandedOff() || (std::chrono::steady_clock::now() - t0 > kSlowInPlace &&
                                        VoluntarySwitches() != tls_switches_at_input)) {
      s->in_place_off_until_ms.store(MonotonicMs() + kInPlaceOffMs, std::memory_order_relaxed);
    }
    return;
  }
  s->pool->Post([this] {
    service_->CallMethod(method_, &cntl_, request_.get(), response_.get(), this);
  });
}

void ServerCall::Run() {
  if (ran_.exchange(true)) {
    LOG(ERROR) << "done of " << (method_ ? method_->full_name() : "?") << " run more than once";
    return;
  }
  IOBuf out;
  if (!http_) {
    meta::RpcMeta meta;
    meta.set_correlation_id(correlation_id_);
    IOBuf payload;
    if (!cntl_.Failed() && response_ != nullptr) {
      if (!response_->IsInitialized()) {
        cntl_.SetFailed(EINTERNAL, "Missing required fields in response: %s",
                        response_->InitializationErrorString().c_str());
      } else if (!SerializeToIOBuf(*response_, &payload)) {
        cntl_.SetFailed(EINTERNAL, "Fail to serialize response");
      }
    }
    if (cntl_.Failed()) {
      meta.mutable_response()->set_error_code(cntl_.ErrorCode());
      meta.mutable_response()->set_error_text(cntl_.ErrorText());
      PackBaiduStdPacket(&out, &meta, nullptr, nullptr);
    } else {
      PackBaiduStdPacket(&out, &meta, &payload, &cntl_.response_attachment());
    }
  } else {
    HttpHeader& rh = cntl_.http_response();
    int status = rh.status_code();
    IOBuf body;
    std::string content_type = rh.content_type();
    if (cntl_.Failed()) {
      if (status == 200) status = 500;
      body.append(cntl_.ErrorText());
      content_type = "text/plain";
    } else if (!cntl_.response_attachment().empty()) {
      body.swap(cntl_.response_attachment());
    } else if (response_ != nullptr && response_->GetDescriptor()->field_count() > 0) {
      std::string json;
      google::protobuf::util::MessageToJsonString(*response_, &json);
      body.append(json);
      if (content_type.empty()) content_type = "application/json";
    }
    if (content_type.empty()) content_type = "text/plain";
    std::string head = http_version_ == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
    head += std::to_string(status) + " " +
            std::string(http::obsolete_reason(static_cast<http::status>(status))) + "\r\n";
    head += "Content-Type: " + content_type + "\r\n";
    for (const auto& [k, v] : rh.headers()) {
      if (strcasecmp(k.c_str(), "Content-Length") == 0 || strcasecmp(k.c_str(), "Content-Type") == 0 ||
          strcasecmp(k.c_str(), "Connection") == 0) {
        continue;
      }
      head += k + ": " + v + "\r\n";
    }
    head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    head += http_keep_alive_ ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    out.append(head);
    if (!http_head_) out.append(std::move(body));
  }
  const int rc = conn_->Write(&out);
  if (rc != 0 && rc != EFAILEDSOCKET) {
    LOG(WARNING) << "Fail to write reply to " << conn_->remote_side().ToString() << ": "
                 << ErrorCodeText(rc);
  }
  if (http_) {
    if (http_keep_alive_) {
      conn_->HttpReplied();
    } else {
      conn_->CloseWhenFlushed();
    }
  }
  std::shared_ptr<Server::Impl> server = std::move(server_);
  delete this;
  server->CallEnded();
}

}  // namespace

void Server::Impl::AddConnection(const std::shared_ptr<ServerConnection>& c) {
  std::lock_guard<std::mutex> l(conns_mu);
  conns.emplace(c.get(), c);
}

void Server::Impl::RemoveConnection(ServerConnection* c) {
  std::lock_guard<std::mutex> l(conns_mu);
  conns.erase(c);
  if (conns.empty()) conns_cv.notify_all();
}

void Server::Impl::DoAccept() {
  boost::asio::io_context& loop = EventLoops::Global().Next(EventLoops::kServer);
  acceptor->async_accept(loop, [self = shared_from_this(), &loop](const boost::system::error_code& ec,
                                                                   tcp::socket sock) {
    if (ec == boost::asio::error::operation_aborted || !self->acceptor || !self->acceptor->is_open()) {
      return;
    }
    if (ec) {
      LOG(WARNING) << "Fail to accept: " << ec.message();
      // Out of descriptors and the like: pause briefly instead of spinning.
      auto t = std::make_shared<boost::asio::steady_timer>(*self->accept_loop, std::chrono::milliseconds(100));
      t->async_wait([self, t](const boost::system::error_code& e) {
        if (!e && self->acceptor && self->acceptor->is_open()) self->DoAccept();
      });
      return;
    }
    if (self->stopping.load(std::memory_order_acquire)) return;
    auto conn = std::make_shared<ServerConnection>(loop, self);
    conn->socket() = std::move(sock);
    self->AddConnection(conn);
    boost::asio::post(loop, [conn] { conn->Start(); });
    self->DoAccept();
  });
}

void Server::Impl::ScheduleIdleCheck() {
  if (options.idle_timeout_sec <= 0) return;
  idle_timer->expires_after(std::chrono::seconds(1));
  idle_timer->async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
    if (ec || self->stopping.load()) return;
    const int64_t limit = MonotonicMs() - int64_t{self->options.idle_timeout_sec} * 1000;
    std::vector<std::shared_ptr<ServerConnection>> idle;
    {
      std::lock_guard<std::mutex> l(self->conns_mu);
      for (auto& [p, w] : self->conns) {
        auto c = w.lock();
        if (c && c->last_active_ms() < limit) idle.push_back(std::move(c));
      }
    }
    for (auto& c : idle) {
      LOG(INFO) << "Close idle connection from " << c->remote_side().ToString();
      c->Close(ECLOSE);
    }
    self->ScheduleIdleCheck();
  });
}

Server::Server() : impl_(std::make_shared<Impl>()) {}

Server::~Server() {
  Stop(0);
  Join();
  impl_->pool.reset();
  std::lock_guard<std::mutex> l(impl_->mu);
  for (auto& e : impl_->services) {
    if (e.owned) delete e.service;
  }
  impl_->services.clear();
  impl_->by_name.clear();
}

int Server::AddService(google::protobuf::Service* service, ServiceOwnership ownership) {
  if (service == nullptr) {
    LOG(ERROR) << "Parameter[service] is NULL";
    return -1;
  }
  const google::protobuf::ServiceDescriptor* sd = service->GetDescriptor();
  std::lock_guard<std::mutex> l(impl_->mu);
  if (impl_->running) {
    LOG(ERROR) << "Can't add service=" << sd->full_name() << " to a running server";
    return -1;
  }
  if (sd->method_count() == 0) {
    LOG(ERROR) << "service=" << sd->full_name() << " has no method";
    return -1;
  }
  if (impl_->by_name.count(sd->full_name()) > 0 || impl_->by_name.count(sd->name()) > 0) {
    LOG(ERROR) << "service=" << sd->full_name() << " already exists";
    return -1;
  }
  impl_->services.push_back(ServiceEntry{service, ownership == SERVER_OWNS_SERVICE});
  impl_->by_name[sd->full_name()] = service;
  impl_->by_name[sd->name()] = service;
  return 0;
}

int Server::Start(int port, const ServerOptions* options) {
  return Start(("0.0.0.0:" + std::to_string(port)).c_str(), options);
}

int Server::Start(const char* ip_and_port, const ServerOptions* options) {
  EndPoint ep;
  if (ip_and_port == nullptr || !ResolveEndPoint(ip_and_port, &ep)) {
    LOG(ERROR) << "Invalid address=" << (ip_and_port ? ip_and_port : "(null)");
    return -1;
  }
  Impl& s = *impl_;
  {
    std::lock_guard<std::mutex> l(s.mu);
    if (s.running) {
      LOG(ERROR) << "Server is already running on " << s.listen.ToString();
      return -1;
    }
  }
  if (s.pool != nullptr && s.in_flight.load() > 0) {
    LOG(ERROR) << "Server is still finishing calls of its previous run";
    return -1;
  }
  s.options = options != nullptr ? *options : ServerOptions();
  s.accept_loop = &EventLoops::Global().Next(EventLoops::kServer);
  auto acceptor = std::make_unique<tcp::acceptor>(*s.accept_loop);
  boost::system::error_code ec;
  const tcp::endpoint tep(ep.ip, static_cast<unsigned short>(ep.port));
  acceptor->open(tep.protocol(), ec);
  if (!ec) acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor->bind(tep, ec);
  if (!ec) acceptor->listen(boost::asio::socket_base::max_listen_connections, ec);
  if (ec) {
    LOG(ERROR) << "Fail to listen on " << ep.ToString() << ": " << ec.message();
    return -1;
  }
  const tcp::endpoint bound = acceptor->local_endpoint(ec);
  s.listen = EndPoint{bound.address(), bound.port()};
  const ServerOptions& o = s.options;
  if (o.usercode_in_pthread.value_or(FLAGS_usercode_in_pthread)) {
    const int threads = std::max(
        1, o.usercode_backup_threads > 0 ? o.usercode_backup_threads : FLAGS_usercode_backup_threads);
    const int pending = o.max_pending_in_each_backup_thread > 0
                            ? o.max_pending_in_each_backup_thread
                            : FLAGS_max_pending_in_each_backup_thread;
    s.pool = std::make_unique<WorkerPool>("yrpc_usr", threads);
    s.pool_limit = threads * std::max(1, pending);
    s.run_in_place = false;
  } else {
    int threads = s.options.num_threads;
    if (threads <= 0) threads = static_cast<int>(std::max(2u, std::thread::hardware_concurrency()));
    s.pool = std::make_unique<WorkerPool>("yrpc_usr", threads);
    s.pool_limit = 0;
    s.run_in_place = true;
  }
  s.in_place_off_until_ms.store(0);
  s.stopping.store(false);
  s.idle_timer = std::make_unique<boost::asio::steady_timer>(*s.accept_loop);
  {
    std::lock_guard<std::mutex> l(s.mu);
    s.acceptor = std::move(acceptor);
    s.running = true;
  }
  EventLoops::Global().RunOn(*s.accept_loop, [&s] {
    s.DoAccept();
    s.ScheduleIdleCheck();
  });
  LOG(INFO) << "Server is serving on " << s.listen.ToString();
  return 0;
}

int Server::Stop(int closewait_ms) {
  (void)closewait_ms;
  Impl& s = *impl_;
  {
    std::lock_guard<std::mutex> l(s.mu);
    if (!s.running || s.stopping.load()) return 0;
    s.stopping.store(true, std::memory_order_release);
  }
  EventLoops::Global().RunOn(*s.accept_loop, [&s] {
    boost::system::error_code ec;
    if (s.acceptor) s.acceptor->close(ec);
    if (s.idle_timer) s.idle_timer->cancel();
  });
  return 0;
}

int Server::Join() {
  Impl& s = *impl_;
  {
    std::lock_guard<std::mutex> l(s.mu);
    if (!s.running) return 0;
  }
  {
    std::unique_lock<std::mutex> l(s.calls_mu);
    s.calls_cv.wait(l, [&] { return s.in_flight.load(std::memory_order_acquire) == 0; });
  }
  std::vector<std::shared_ptr<ServerConnection>> conns;
  {
    std::lock_guard<std::mutex> l(s.conns_mu);
    for (auto& [p, w] : s.conns) {
      if (auto c = w.lock()) conns.push_back(std::move(c));
    }
  }
  for (auto& c : conns) c->Close(ELOGOFF);
  conns.clear();
  if (!EventLoops::Global().stopped()) {
    std::unique_lock<std::mutex> l(s.conns_mu);
    s.conns_cv.wait(l, [&] { return s.conns.empty() || EventLoops::Global().stopped(); });
  }
  EventLoops::Global().RunOn(*s.accept_loop, [&s] {
    s.acceptor.reset();
    s.idle_timer.reset();
  });
  std::lock_guard<std::mutex> l(s.mu);
  s.running = false;
  return 0;
}

bool Server::IsRunning() const {
  std::lock_guard<std::mutex> l(impl_->mu);
  return impl_->running && !impl_->stopping.load();
}

EndPoint Server::listen_address() const {
  std::lock_guard<std::mutex> l(impl_->mu);
  return impl_->listen;
}

google::protobuf::Service* Server::FindServiceByName(std::string_view name) const {
  return impl_->Find(name);
}

int Server::concurrency() const { return impl_->in_flight.load(std::memory_order_relaxed); }

size_t Server::connection_count() const {
  std::lock_guard<std::mutex> l(impl_->conns_mu);
  return impl_->conns.size();
}

}  // namespace yrpc

#pragma GCC diagnostic pop
