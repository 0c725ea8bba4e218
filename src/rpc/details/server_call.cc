#include "rpc/details/server_call.h"

#include <sys/resource.h>

#include <chrono>
#include <climits>

#include <google/protobuf/util/json_util.h>

#include "common/logging.h"
#include "rpc/details/baidu_std.h"
#include "rpc/details/http_reply.h"
#include "rpc/iobuf_stream.h"
#include "rpc/details/server_connection.h"
#include "rpc/errno.h"

namespace yrpc::details {

namespace {

// Voluntary context switches of this thread so far.
long VoluntarySwitches() {
  struct rusage ru;
  if (getrusage(RUSAGE_THREAD, &ru) != 0) return 0;
  return ru.ru_nvcsw;
}
// VoluntarySwitches() when the I/O thread started on the current input.
thread_local long tls_switches_at_input = 0;
// While the I/O thread handles an input: when its last method run in place
// returned (or the input started), the start of the next one's run. Zero
// otherwise. One clock read a call instead of one before and one after.
thread_local std::chrono::steady_clock::time_point tls_last_in_place_end{};

// A method running in place that blocked its thread (a voluntary context
// switch) for longer than this makes the calls of the next kInPlaceOffMs go
// to the pool. Being preempted on a busy machine does not count.
constexpr auto kSlowInPlace = std::chrono::milliseconds(1);
constexpr int64_t kInPlaceOffMs = 1000;

// Replies whose message serializes to at most this many bytes skip the
// payload buffer.
constexpr size_t kSmallReply = 512;

}  // namespace

void MarkInputStart() {
  tls_switches_at_input = VoluntarySwitches();
  tls_last_in_place_end = std::chrono::steady_clock::now();
}

void MarkInputEnd() { tls_last_in_place_end = {}; }

ServerCall::ServerCall(std::shared_ptr<ServerConnection> conn, google::protobuf::Service* service,
                       const google::protobuf::MethodDescriptor* method)
    : server_(conn->server()),
      conn_(std::move(conn)),
      service_(service),
      method_(method),
      request_(service->GetRequestPrototype(method).New()),
      response_(service->GetResponsePrototype(method).New()) {
  conn_->HoldForCall();
  cntl_.set_method(method);
  cntl_.set_remote_side(conn_->remote_side());
  cntl_.set_local_side(conn_->local_side());
  cntl_.set_connection_id(conn_->id());
}

namespace {

// False while a method's blocking keeps the calls off the I/O threads; the
// clock is read only then.
bool InPlaceAllowed(Server::Impl* s) {
  int64_t until = s->in_place_off_until_ms.load(std::memory_order_relaxed);
  if (until == 0) return true;
  if (until > MonotonicMs()) return false;
  s->in_place_off_until_ms.compare_exchange_strong(until, 0, std::memory_order_relaxed);
  return true;
}

}  // namespace

void ServerCall::Start() {
  // The connection (on whose loop this runs) keeps the server alive; the call
  // may be gone once CallMethod returns.
  Server::Impl* s = server_;
  if (s->run_in_place && InPlaceAllowed(s)) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point t0 =
        tls_last_in_place_end != Clock::time_point{} ? tls_last_in_place_end : Clock::now();
    EventLoops::TakeHandedOff();
    Invoke();
    const Clock::time_point t1 = Clock::now();
    if (tls_last_in_place_end != Clock::time_point{}) tls_last_in_place_end = t1;
    // Blocked (its loop was handed off) or slow: the next calls go to the pool.
    if (EventLoops::TakeHandedOff() ||
        (t1 - t0 > kSlowInPlace && VoluntarySwitches() != tls_switches_at_input)) {
      s->in_place_off_until_ms.store(MonotonicMs() + kInPlaceOffMs, std::memory_order_relaxed);
    }
    return;
  }
  s->pool->Post([this] { Invoke(); });
}

void ServerCall::Invoke() {
  if (!catch_exceptions) {
    service_->CallMethod(method_, &cntl_, request_.get(), response_.get(), this);
    return;
  }
  refs_.fetch_add(1, std::memory_order_relaxed);
  std::string what;
  try {
    service_->CallMethod(method_, &cntl_, request_.get(), response_.get(), this);
  } catch (const std::exception& e) {
    what = e.what();
    if (what.empty()) what = "exception";
  } catch (...) {
    what = "unknown exception";
  }
  if (!what.empty()) {
    LOG(ERROR) << "Method " << method_->full_name() << " threw: " << what;
    if (!ran_.load(std::memory_order_acquire)) {
      cntl_.SetFailed(ERESPONSE, "%s", what.c_str());
      Run();
    }
  }
  Unref();
}

void ServerCall::Unref() {
  if (refs_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  Server::Impl* server = server_;
  // Holds the server as well until the call is counted out.
  std::shared_ptr<ServerConnection> conn = std::move(conn_);
  delete this;
  // Before the call is counted out: Join, which waits for the count, then
  // finds the close notice queued.
  conn->ReleaseHold();
  server->CallEnded();
}

void ServerCall::PackBaiduReply(IOBuf* out) {
  meta::RpcMeta meta;
  meta.set_correlation_id(correlation_id);
  IOBuf payload;
  if (!cntl_.Failed()) {
    if (!response_->IsInitialized()) {
      cntl_.SetFailed(EINTERNAL, "Missing required fields in response: %s",
                      response_->InitializationErrorString().c_str());
    } else if (const size_t n = response_->ByteSizeLong(); n > static_cast<size_t>(INT_MAX)) {
      cntl_.SetFailed(EINTERNAL, "Fail to serialize response of %zu bytes", n);
    } else if (!reply_checksum && n <= kSmallReply) {
      // A small reply is serialized on the stack and appended in one piece.
      uint8_t bytes[kSmallReply];
      response_->SerializeWithCachedSizesToArray(bytes);
      PackBaiduStdPacket(out, &meta, std::string_view(reinterpret_cast<const char*>(bytes), n),
                         &cntl_.response_attachment());
      return;
    } else if (!SerializeWithCachedSizesToIOBuf(*response_, &payload)) {
      cntl_.SetFailed(EINTERNAL, "Fail to serialize response");
    }
  }
  IOBuf* attachment = &cntl_.response_attachment();
  if (cntl_.Failed()) {
    meta.mutable_response()->set_error_code(cntl_.ErrorCode());
    meta.mutable_response()->set_error_text(cntl_.ErrorText());
    payload.clear();
    attachment = nullptr;
  }
  if (reply_checksum) {
    SetBodyChecksum(&meta, payload, reply_checksum_with_attachment && attachment != nullptr
                                        ? attachment
                                        : nullptr);
  }
  PackBaiduStdPacket(out, &meta, &payload, attachment);
}

void ServerCall::PackHttpReply(IOBuf* out) {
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
  } else if (response_->GetDescriptor()->field_count() > 0) {
    std::string json;
    const auto converted = google::protobuf::util::MessageToJsonString(*response_, &json);
    if (converted.ok()) {
      body.append(json);
      if (content_type.empty()) content_type = "application/json";
    } else {
      // A reply that cannot be shown is no success.
      status = 500;
      body.append("Failed to convert the reply to JSON: " + std::string(converted.message()));
      content_type = "text/plain";
    }
  }
  if (content_type.empty()) content_type = "text/plain";
  out->append(HttpResponseHead(http_version, status, content_type, &rh, body.size(),
                               http_keep_alive));
  if (!http_head) out->append(std::move(body));
}

void ServerCall::Run() {
  if (ran_.exchange(true)) {
    LOG(ERROR) << "done of " << method_->full_name() << " run more than once";
    return;
  }
  IOBuf out;
  if (pack_reply) {
    pack_reply(&cntl_, response_.get(), &out);
  } else if (http) {
    PackHttpReply(&out);
  } else {
    PackBaiduReply(&out);
  }
  const int rc = conn_->Write(&out, ignore_overcrowded);
  if (rc != 0 && rc != EFAILEDSOCKET) {
    if (pack_reply) {
      LOG(WARNING) << "Fail to write into " << conn_->description() << ": " << ErrorCodeText(rc);
    } else {
      LOG(WARNING) << "Fail to write reply to " << conn_->remote_side().ToString() << ": "
                   << ErrorCodeText(rc);
    }
  }
  if (http) {
    if (http_keep_alive) {
      conn_->HttpReplied();
    } else {
      conn_->CloseWhenFlushed();
    }
  }
  Unref();
}

}  // namespace yrpc::details
