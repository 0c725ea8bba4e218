/*
 * Turns the bytes read from one client into server calls, and writes the refusals for requests
 * that never become one. OnInput settles the protocol from the first bytes, then passes this and
 * later reads to the handler for baidu_std, HTTP or an extra protocol. Each accepted request is
 * admitted with TryBeginCall and becomes a ServerCall, which replies through this connection and
 * deletes itself. Holds tie the lifetimes together: each call has one and the connection gives up
 * its own in OnClosed, so the close is reported only after both the socket and the last call are
 * done. HTTP handles one request at a time and pauses reading until the reply.
 */
#include "rpc/details/server_connection.h"

#include <cstring>

#include <boost/asio/post.hpp>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/util/json_util.h>

#include "common/logging.h"
#include "rpc/details/compress.h"
#include "rpc/details/http_reply.h"
#include "rpc/iobuf_stream.h"
#include "rpc/details/server_call.h"
#include "rpc/errno.h"

namespace yrpc::details {

namespace http = boost::beast::http;

namespace {

// 1: head starts with an HTTP method token and a blank; 0: it may (need more
// bytes); -1: it does not.
int MatchHttpMethod(const char* p, size_t n) {
  // The blank is part of each token, so "GETX" does not match. The longest tokens, "OPTIONS " and
  // "CONNECT ", have 8 bytes, which is as much as Sniff copies out; a longer token would need a
  // larger head there.
  static const char* const kMethods[] = {"GET ", "POST ", "PUT ", "HEAD ", "DELETE ",
                                         "OPTIONS ", "PATCH ", "TRACE ", "CONNECT "};
  int best = -1;
  for (const char* m : kMethods) {
    const size_t len = std::strlen(m);
    // Compares only the bytes both sides have: "PO" agrees with "POST " and leaves 0, while "GET
    // /a" covers all of "GET " and gives 1. With n == 0 nothing is compared and the result is 0.
    if (std::memcmp(p, m, std::min(n, len)) != 0) continue;
    if (n >= len) return 1;
    best = 0;
  }
  return best;
}

// On false *m is left untouched. TRACE and CONNECT pass MatchHttpMethod but have no value here, so
// DispatchHttp answers them with 405.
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

// 65536 bytes. Serves both as the parser's own limit and for the check in OnHttp on a head the
// parser is still waiting for.
constexpr size_t kHttpHeaderLimit = 64 * 1024;

// Name of a content_type whose request bodies this server reads, or null.
const char* ReadableContentType(int type) {
  // Plain CONTENT_TYPE_JSON falls to null as well; ProcessBaidu gives it an error text of its own.
  switch (type) {
    case CONTENT_TYPE_PB: return "protobuf";
    case CONTENT_TYPE_PROTO_JSON: return "proto-JSON";
    case CONTENT_TYPE_PROTO_TEXT: return "proto-text";
    default: return nullptr;
  }
}

// Reads a request body in its content type.
bool ParseRequestBody(int content_type, const IOBuf& body, google::protobuf::Message* request,
                      std::string* error) {
  // Protobuf is parsed straight from the buffer; the two text forms need one contiguous string and
  // so cost a copy.
  if (content_type == CONTENT_TYPE_PB) {
    if (ParseFromIOBuf(request, body)) return true;
    *error = "Fail to parse request message, request_size=" + std::to_string(body.size());
    return false;
  }
  std::string text;
  body.copy_to(&text);
  std::string why;
  // Whatever is neither protobuf nor proto-JSON is read as text format, so the caller must have
  // ruled out other types with ReadableContentType. Only the JSON parser returns a reason, so for
  // text format `why` stays empty.
  if (content_type == CONTENT_TYPE_PROTO_JSON) {
    const auto st = google::protobuf::util::JsonStringToMessage(text, request);
    if (st.ok()) return true;
    why = ": " + std::string(st.message());
  } else if (google::protobuf::TextFormat::ParseFromString(text, request)) {
    return true;
  }
  *error = std::string("Fail to parse ") + ReadableContentType(content_type) +
           " request, request_size=" + std::to_string(body.size()) + why;
  return false;
}

}  // namespace

namespace {
// Shared by all servers of the process. Relaxed order is enough, as only the uniqueness of the
// value matters.
std::atomic<uint64_t> next_connection_id{1};
}  // namespace

ServerConnection::ServerConnection(boost::asio::io_context& loop, std::shared_ptr<Server::Impl> server)
    : Connection(loop),
      server_(std::move(server)),
      id_(next_connection_id.fetch_add(1, std::memory_order_relaxed)) {}

// May run on a pool thread, from ServerCall::Unref. With two calls on an open connection the count
// is 3; the calls bring it to 1, and OnClosed to 0.
void ServerConnection::ReleaseHold() {
  // Sequential consistency matters here. This side lowers the count and then reads the flag, while
  // CloseAfterCalls sets the flag and then reads the count. With weaker ordering both could read
  // the old value, and nobody would close the connection.
  const int64_t left = holds_.fetch_sub(1, std::memory_order_seq_cst) - 1;
  // The last call ended after bad input: its reply is queued, close behind it.
  if (left == 1 && close_after_calls_.load(std::memory_order_seq_cst)) CloseWhenFlushed();
  // Whichever comes last, the end of a call or OnClosed, reaches zero and reports the close, so it
  // is reported once.
  if (left != 0) return;
  server_->ConnectionClosed(ConnectionInfo{id_, remote_side(), local_side()});
}

// Called when the input can no longer be cut into requests. Dropping the remaining bytes and the
// parser also makes the NotePartial that follows in OnInput see no partial request and clear its
// time.
void ServerConnection::CloseAfterCalls(IOBuf* input) {
  input->clear();
  http_parser_.reset();
  PauseReading();
  close_after_calls_.store(true, std::memory_order_seq_cst);
  // Either this or the end of the last call sees no call left (both may).
  if (holds_.load(std::memory_order_seq_cst) == 1) CloseWhenFlushed();
}

void ServerConnection::HttpReplied() {
  // A reply may come from a pool thread, so the state is changed on the loop; the captured pointer
  // keeps the connection alive until then. Posting also matters when a method replies in place:
  // OnHttp sets awaiting_reply_ and pauses only after DispatchHttp returns. A resume run at once
  // would come before that pause and leave the connection paused.
  boost::asio::post(loop(), [self = std::static_pointer_cast<ServerConnection>(shared_from_this())] {
    self->awaiting_reply_ = false;
    self->ResumeReading();
  });
}

void ServerConnection::OnClosed(int error) {
  (void)error;
  // Queued before the registry forgets the connection, so that Join (which
  // waits for the registry to empty) finds the notice to deliver.
  ReleaseHold();
  server_->RemoveConnection(this);
}

// Keeps the time since which an unfinished request has been waiting, or 0. Bytes the HTTP parser
// has already taken are no longer in input, hence the look at got_some(). While a reply is
// awaited, bytes left in input do not count, since the client is not the one being waited for.
void ServerConnection::NotePartial(const IOBuf& input) {
  const bool partial =
      !awaiting_reply_ && (!input.empty() || (http_parser_ && http_parser_->got_some()));
  if (!partial) {
    partial_since_ms_.store(0, std::memory_order_relaxed);
  } else if (partial_since_ms_.load(std::memory_order_relaxed) == 0) {
    // Set only when it was 0: if reads at 1000 ms and 1500 ms both leave half a packet, the time
    // stays 1000, so trickling bytes do not restart it.
    partial_since_ms_.store(MonotonicMs(), std::memory_order_relaxed);
  }
}

// Looks at the input without consuming it. Returns false only when no protocol can match; true
// means either that proto_ is set or that *need_more is.
bool ServerConnection::Sniff(IOBuf* input, bool* need_more) {
  *need_more = false;
  char head[8];
  const size_t n = input->copy_to(head, sizeof(head));
  // A lone "P" fits both "PRPC" and "POST ", and waits here. With the next byte, "PR" keeps
  // waiting while "PO" goes on to the HTTP check.
  if (std::memcmp(head, "PRPC", std::min<size_t>(n, 4)) == 0) {
    if (n < 4) {
      *need_more = true;
    } else {
      proto_ = Proto::kBaidu;
    }
    return true;
  }
  const int m = MatchHttpMethod(head, n);
  if (m > 0) {
    proto_ = Proto::kHttp;
    return true;
  }
  bool undecided = m == 0;
  for (const std::shared_ptr<ServerProtocol>& p : server_->options.extra_protocols) {
    const ParseResult r = p->Match(*input);
    if (r == PARSE_OK) {
      if (undecided) break;  // an HTTP method prefix came first
      proto_ = Proto::kExtra;
      extra_ = p;
      return true;
    }
    // An earlier protocol that is still unsure holds back a later one that matches fully. The
    // order of extra_protocols thus decides, however the bytes are split over reads.
    if (r == PARSE_NOT_ENOUGH_DATA) undecided = true;
  }
  if (undecided) {
    *need_more = true;
    return true;
  }
  LOG(WARNING) << "Close connection from " << remote_side().ToString() << ": unknown protocol";
  return false;
}

std::string ServerConnection::description() const {
  return "Socket{" + remote_side().ToString() + "}";
}

uint64_t ServerConnection::max_body_size() const { return server_->MaxBodySize(); }

// Returns false only when Sniff finds no protocol, at which point no request has been taken. Later
// bad input still returns true, because CloseAfterCalls arranges the close behind the replies of
// running calls.
bool ServerConnection::OnInput(IOBuf* input) {
  // The destructor ends the mark on every return path. A mark left set would make
  // ServerCall::Start time a later method from this input's clock reading.
  struct InputMark {
    explicit InputMark(bool on) : on(on) {
      if (on) MarkInputStart();
    }
    ~InputMark() {
      if (on) MarkInputEnd();
    }
    const bool on;
  } mark(server_->run_in_place);
  if (proto_ == Proto::kUnknown) {
    bool need_more = false;
    if (!Sniff(input, &need_more)) return false;
    if (need_more) {
      NotePartial(*input);
      return true;
    }
  }
  bool ok;
  // kUnknown cannot get here: Sniff has either set proto_ or made OnInput return. The default
  // branch is therefore kExtra, for which Sniff has set extra_.
  switch (proto_) {
    case Proto::kBaidu: ok = OnBaidu(input); break;
    case Proto::kHttp: ok = OnHttp(input); break;
    default: ok = extra_->OnInput(input, this); break;
  }
  // Requests cut before the bad bytes still get their answers.
  if (!ok) CloseAfterCalls(input);
  NotePartial(*input);
  return true;
}

// ---- baidu_std ----

namespace {

// A read's replies go out every this many requests, not only at its end:
// the first ones are on their way while the loop answers the rest. With 64
// callers on one connection, flushing every 4 to 16 gave 1.1-1.2 times the
// calls of flushing once a read; every reply alone costs a sendmsg each.
constexpr int kFlushEvery = 8;

}  // namespace

// Cuts and handles packets until the input holds no whole one. False means the stream cannot be
// followed any further, and OnInput then closes the connection.
bool ServerConnection::OnBaidu(IOBuf* input) {
  // One packet for the read's requests: parsing a meta into it again keeps
  // the memory of its request part and names.
  BaiduStdPacket pkt;
  for (int n = 1;; ++n) {
    const ParseResult r = CutBaiduStdPacket(input, &pkt, &need_, server_->MaxBodySize());
    switch (r) {
      case PARSE_OK:
        // need_ belongs to the packet being cut and outlives this read; the next packet has to
        // start from 0.
        need_ = 0;
        ProcessBaidu(&pkt);
        // ProcessBaidu may return early with the body still in pkt, which is reused for the next
        // packet.
        pkt.payload.clear();
        pkt.attachment.clear();
        // With 20 requests in a read this flushes after the 8th and the 16th. Refused requests
        // count too, as they have replies as well.
        if (n % kFlushEvery == 0) FlushQueued();
        continue;
      case PARSE_NOT_ENOUGH_DATA:
        return true;
      case PARSE_TOO_BIG:
        LOG(WARNING) << "Close connection from " << remote_side().ToString()
                     << ": body larger than max_body_size=" << server_->MaxBodySize();
        return false;
      // The protocol is not sniffed again once chosen, so a packet with another magic ends the
      // connection.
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

void ServerConnection::ReplyError(const meta::RpcMeta& request, int code,
                                  const std::string& text) {
  // Answers without a ServerCall, so nothing is counted in or held. The correlation id is copied
  // so that the client can match the error to its request.
  meta::RpcMeta meta;
  meta.set_correlation_id(request.correlation_id());
  meta.mutable_response()->set_error_code(code);
  meta.mutable_response()->set_error_text(text);
  // A client that sent a checksum gets one back even here, computed over an empty body.
  if (request.checksum_type() == CHECKSUM_TYPE_CRC32C) SetBodyChecksum(&meta, IOBuf(), nullptr);
  IOBuf out;
  PackBaiduStdPacket(&out, &meta, nullptr, nullptr);
  Write(&out);
}

// Checks go from the meta to the method to admission, and these refusals use ReplyError. Once the
// ServerCall exists, errors are set on its controller and sent by Run, which also counts the call
// out.
void ServerConnection::ProcessBaidu(BaiduStdPacket* pkt) {
  Server::Impl* s = server_.get();
  const meta::RpcMeta& m = pkt->meta;
  if (!m.has_request() || !m.request().IsInitialized()) {
    ReplyError(m, EREQUEST, "Missing request meta");
    return;
  }
  // Meta fields this layer does not know (stream settings, user fields,
  // later additions) are skipped as protobuf skips them; the known ones are
  // refused when the body cannot be read or checked as they say.
  const meta::RpcRequestMeta& rm = m.request();
  std::string error;
  // Covers the body as received, so it has to come before DecompressBody changes the payload.
  switch (CheckBodyChecksum(m, pkt->payload, pkt->attachment, &error)) {
    case ChecksumCheck::kOk:
      break;
    case ChecksumCheck::kMalformed:
      ReplyError(m, EREQUEST, error + " in request meta");
      return;
    case ChecksumCheck::kMismatch:
      // The other framework's servers refuse a mismatch with this code too.
      ReplyError(m, EREQUEST, "Request " + error);
      return;
  }
  if (ReadableContentType(m.content_type()) == nullptr) {
    ReplyError(m, EREQUEST,
               m.content_type() == CONTENT_TYPE_JSON
                   ? std::string("Unsupported content_type=1 (JSON) in request meta: "
                                 "send protobuf, proto-JSON or proto-text")
                   : "Unknown content_type=" + std::to_string(m.content_type()) +
                         " in request meta");
    return;
  }
  if (s->stopping.load(std::memory_order_acquire)) {
    ReplyError(m, ELOGOFF, "Server is stopping");
    return;
  }
  // Consecutive requests for the same method skip both lookups. The four fields are updated
  // together and only after both lookups succeed, so an unknown name leaves the previous entry
  // valid.
  if (last_method_ == nullptr || rm.method_name() != last_method_name_ ||
      rm.service_name() != last_service_name_) {
    google::protobuf::Service* service = s->FindForCall(rm.service_name());
    if (service == nullptr) {
      ReplyError(m, ENOSERVICE, "Fail to find service=" + rm.service_name());
      return;
    }
    const google::protobuf::MethodDescriptor* method =
        service->GetDescriptor()->FindMethodByName(rm.method_name());
    if (method == nullptr) {
      ReplyError(m, ENOMETHOD, "Fail to find method=" + rm.method_name() + " in service=" +
                                   service->GetDescriptor()->full_name());
      return;
    }
    last_service_name_ = rm.service_name();
    last_method_name_ = rm.method_name();
    last_service_ = service;
    last_method_ = method;
  }
  google::protobuf::Service* service = last_service_;
  const google::protobuf::MethodDescriptor* method = last_method_;
  // kOk counts the call in, and ServerCall::Unref counts it out. Nothing may return between here
  // and the creation of the call, or the count would never come down. The refused cases have
  // nothing to undo.
  switch (s->TryBeginCall()) {
    case Server::Impl::Admission::kOk:
      break;
    case Server::Impl::Admission::kOverConcurrency:
      ReplyError(m, ELIMIT, "Reached server's max_concurrency=" +
                                std::to_string(s->options.max_concurrency));
      return;
    case Server::Impl::Admission::kPoolFull:
      ReplyError(m, ELIMIT, "Too many pending requests in the backup threads");
      return;
  }
  auto* call = new ServerCall(std::static_pointer_cast<ServerConnection>(shared_from_this()),
                              service, method);
  call->correlation_id = m.correlation_id();
  if (m.checksum_type() == CHECKSUM_TYPE_CRC32C) {
    call->reply_checksum = true;
    call->reply_checksum_with_attachment = m.checksum_with_attachment();
  }
  // Works on the payload alone; the attachment is passed on as received. The limit is given again
  // because the check made when cutting the packet saw only the compressed size.
  if (!DecompressBody(m.compress_type(), &pkt->payload, s->MaxBodySize(), &error)) {
    call->cntl().SetFailed(EREQUEST, "Fail to decompress request (compress_type=%d): %s",
                           m.compress_type(), error.c_str());
    // Run without Start sends the error without calling the method.
    call->Run();
    return;
  }
  if (!ParseRequestBody(m.content_type(), pkt->payload, call->request(), &error)) {
    call->cntl().SetFailed(EREQUEST, "%s", error.c_str());
    call->Run();
    return;
  }
  // Moves the attachment without a copy and leaves the new call's empty buffer in pkt.
  call->cntl().request_attachment().swap(pkt->attachment);
  call->cntl().set_log_id(static_cast<uint64_t>(rm.log_id()));
  // The method may run and the call may delete itself before Start returns. Everything it reads
  // must be set by now, and call must not be touched afterwards.
  call->Start();
}

// ---- extra protocols ----

void ServerConnection::Dispatch(ServerRequest req) {
  Server::Impl* s = server_.get();
  // There is no ServerCall yet, so a temporary controller carries the error to the protocol's
  // packer, which has to accept a null response. req.pack_reply and req.auth must stay in place
  // until the last possible refusal.
  auto refuse = [&](int code, const std::string& text) {
    Controller cntl;
    cntl.set_remote_side(remote_side());
    cntl.set_local_side(local_side());
    cntl.set_connection_id(id_);
    cntl.set_auth_context(req.auth);
    cntl.SetFailed(code, "%s", text.c_str());
    IOBuf out;
    req.pack_reply(&cntl, nullptr, &out);
    const int rc = WriteReply(&out);
    if (rc != 0 && rc != EFAILEDSOCKET) {
      LOG(WARNING) << "Fail to write into " << description() << ": " << ErrorCodeText(rc);
    }
  };
  // Admission, first failure wins.
  if (s->stopping.load(std::memory_order_acquire)) {
    refuse(ELOGOFF, "Server is stopping");
    return;
  }
  if (overcrowded()) {
    refuse(EOVERCROWDED, "Connection to " + remote_side().ToString() + " is overcrowded");
    return;
  }
  switch (s->TryBeginCall()) {
    case Server::Impl::Admission::kOk:
      break;
    case Server::Impl::Admission::kOverConcurrency:
      refuse(ELIMIT, "Reached server's max_concurrency=" + std::to_string(s->options.max_concurrency));
      return;
    case Server::Impl::Admission::kPoolFull:
      refuse(ELIMIT, "Too many user code to run when -usercode_in_pthread is on");
      return;
  }
  // Counted in from here: a refusal counts the call out again.
  auto refuse_counted = [&](int code, const std::string& text) {
    // The reply is written before the call is counted out, so Join, which waits for the count,
    // does not get ahead of it.
    refuse(code, text);
    s->CallEnded();
  };
  // Looked up after admission, the reverse of ProcessBaidu: at the concurrency limit an unknown
  // service gets ELIMIT here but ENOSERVICE there.
  google::protobuf::Service* service = s->FindForCall(req.service);
  if (service == nullptr ||
      (req.service_visible && !req.service_visible(service->GetDescriptor()->full_name()))) {
    // A service hidden by service_visible gets the same answer as one that does not exist.
    refuse_counted(ENOSERVICE, "Fail to find service=" + req.service);
    return;
  }
  const google::protobuf::MethodDescriptor* method =
      service->GetDescriptor()->FindMethodByName(req.method);
  if (method == nullptr) {
    refuse_counted(ENOMETHOD, "Fail to find method=" + service->GetDescriptor()->full_name() + "/" +
                                  req.method);
    return;
  }
  auto* call = new ServerCall(std::static_pointer_cast<ServerConnection>(shared_from_this()),
                              service, method);
  // No refusal follows, so the packer can be moved out of req.
  call->pack_reply = std::move(req.pack_reply);
  call->catch_exceptions = true;
  // Overcrowding was checked before admission; an accepted call gets its reply written even if the
  // connection has filled up since.
  call->ignore_overcrowded = true;
  call->cntl().set_auth_context(std::move(req.auth));
  // No error is set here: parse_request gets the controller, and the reply carries whatever
  // failure it put there. Without a parse_request the method sees a default request.
  if (req.parse_request && !req.parse_request(call->request(), &call->cntl())) {
    call->Run();
    return;
  }
  call->Start();
}

// ---- HTTP ----

void ServerConnection::StartHttpParser() {
  // A parser handles a single message, so each request gets a new one, with its limits set before
  // any bytes go in.
  http_parser_.emplace();
  http_parser_->body_limit(server_->MaxBodySize());
  http_parser_->header_limit(kHttpHeaderLimit);
  // Lets one put() go on from the head into the body instead of stopping after the head.
  http_parser_->eager(true);
  continue_sent_ = false;
}

// Feeds the parser until one request is complete or more bytes are needed. False makes OnInput
// close the connection without an HTTP answer.
bool ServerConnection::OnHttp(IOBuf* input) {
  while (!input->empty()) {
    if (!http_parser_) StartHttpParser();
    // The parser wants the head in one piece; present at most 1 MiB at once.
    std::string flat;
    input->copy_to(&flat, 1 << 20);
    boost::system::error_code ec;
    const size_t used = http_parser_->put(boost::asio::buffer(flat), ec);
    input->pop_front(used);
    // If the body came in together with the head, the message is already done and no interim reply
    // is sent. continue_sent_ keeps later reads of the same body from sending another.
    if (!continue_sent_ && http_parser_->is_header_done() && !http_parser_->is_done() &&
        boost::beast::iequals(http_parser_->get()[http::field::expect], "100-continue")) {
      // The client waits for this before it sends the body.
      continue_sent_ = true;
      IOBuf cont;
      cont.append("HTTP/1.1 100 Continue\r\n\r\n");
      Write(&cont);
    }
    if (ec == http::error::need_more) {
      // Nothing consumed and the head still open means the parser is waiting for the end of the
      // head; once 65536 bytes are pending, no more are awaited.
      if (used == 0 && flat.size() >= kHttpHeaderLimit && !http_parser_->is_header_done()) {
        LOG(WARNING) << "Close connection from " << remote_side().ToString()
                     << ": HTTP header too large";
        return false;
      }
      if (used == 0) return true;
      // The parser took some bytes, so what is left, such as body data beyond the 1 MiB piece, is
      // offered again.
      continue;
    }
    if (ec) {
      LOG(WARNING) << "Close connection from " << remote_side().ToString()
                   << ": bad HTTP request: " << ec.message();
      // Only an oversized body gets an answer; other parse errors close without one. This path
      // returns true, as ReplyHttpStatus with keep_alive false already closes after the flush.
      if (ec != http::error::body_limit) return false;
      // Answer, then close once the answer is out.
      ReplyHttpStatus(413, "Request body too large", false, 11);
      http_parser_.reset();
      input->clear();
      awaiting_reply_ = true;
      PauseReading();
      return true;
    }
    if (http_parser_->is_done()) {
      DispatchHttp();
      // One request at a time: the next is parsed after this one replied.
      awaiting_reply_ = true;
      PauseReading();
      return true;
    }
    // No progress and no error: looping would offer the same bytes again, so wait for the next
    // read.
    if (used == 0) return true;
  }
  return true;
}

void ServerConnection::ReplyHttpStatus(int status, const std::string& text, bool keep_alive,
                                       unsigned version) {
  // With keep_alive the caller still has to call HttpReplied, or reading stays paused.
  IOBuf out;
  out.append(HttpResponseHead(version, status, "text/plain", nullptr, text.size(), keep_alive));
  out.append(text);
  Write(&out);
  if (!keep_alive) CloseWhenFlushed();
}

// Returns null once the request has been refused and answered. Otherwise the call is counted in,
// and the caller must end it with Run or Start.
ServerCall* ServerConnection::NewHttpCall(HttpRequest& req, const std::string& path) {
  const bool keep_alive = req.keep_alive();
  const unsigned version = req.version();
  auto refuse = [&](int status, const std::string& text) -> ServerCall* {
    ReplyHttpStatus(status, text, keep_alive, version);
    if (keep_alive) HttpReplied();
    return nullptr;
  };
  // "/Service/Method"
  std::string_view name(path);
  while (!name.empty() && name.front() == '/') name.remove_prefix(1);
  while (!name.empty() && name.back() == '/') name.remove_suffix(1);
  // Exactly one inner slash is accepted: "/Echo/Say/" is trimmed to "Echo/Say", while "/Echo" and
  // "/a/b/c" get 404.
  const size_t slash = name.find('/');
  if (slash == std::string_view::npos || name.find('/', slash + 1) != std::string_view::npos) {
    return refuse(404, "Not Found: " + path);
  }
  Server::Impl* s = server_.get();
  google::protobuf::Service* service = s->FindForCall(name.substr(0, slash));
  const google::protobuf::MethodDescriptor* method =
      service == nullptr
          ? nullptr
          : service->GetDescriptor()->FindMethodByName(std::string(name.substr(slash + 1)));
  if (method == nullptr) return refuse(404, "Not Found: " + path);
  if (s->stopping.load(std::memory_order_acquire)) return refuse(503, "Server is stopping");
  if (s->TryBeginCall() != Server::Impl::Admission::kOk) {
    return refuse(503, "Reached server's max_concurrency");
  }
  auto* call = new ServerCall(std::static_pointer_cast<ServerConnection>(shared_from_this()),
                              service, method);
  call->http = true;
  // For HEAD, PackHttpReply still builds the head with the body's size but leaves the body out.
  call->http_head = req.method() == http::verb::head;
  call->http_keep_alive = keep_alive;
  call->http_version = version;
  return call;
}

bool ServerConnection::FillHttpRequest(ServerCall* call, HttpRequest& req, const std::string& path,
                                       const std::string& query) {
  Controller& c = call->cntl();
  c.set_is_http(true);
  HttpHeader& h = c.http_request();
  HttpMethod hm = HttpMethod::GET;
  // The result can be ignored, since DispatchHttp has already refused methods without a mapping.
  ParseMethod(req.method(), &hm);
  h.set_method(hm);
  h.set_path(path);
  h.set_query(query);
  for (const auto& f : req) h.SetHeader(std::string(f.name_string()), std::string(f.value()));
  if (const std::string* ct = h.GetHeader("Content-Type")) h.set_content_type(*ct);
  std::string& body = req.body();
  // The body is read as JSON only if the request message has fields; otherwise it becomes the
  // attachment. An empty body leaves the message at its defaults.
  if (call->request()->GetDescriptor()->field_count() > 0 && !body.empty()) {
    auto st = google::protobuf::util::JsonStringToMessage(body, call->request());
    if (!st.ok()) {
      c.SetFailed(EREQUEST, "Fail to parse request JSON: %s", std::string(st.message()).c_str());
      // PackHttpReply turns a failed call's status into 500 only if it is still 200, so this 400
      // reaches the client.
      c.http_response().set_status_code(400);
      return false;
    }
  } else if (!body.empty()) {
    // req is a local of DispatchHttp and the method may run later on the pool, so the bytes move
    // to a heap string that is freed by the attachment's deleter.
    auto* owned = new std::string(std::move(body));
    c.request_attachment().append_user_data(owned->data(), owned->size(),
                                            [owned](void*) { delete owned; });
  }
  return true;
}

void ServerConnection::DispatchHttp() {
  HttpRequest req = http_parser_->release();
  // The finished parser goes away here, so that OnHttp starts a new one for the next request.
  http_parser_.reset();
  HttpMethod hm;
  if (!ParseMethod(req.method(), &hm)) {
    ReplyHttpStatus(405, "Method not allowed", req.keep_alive(), req.version());
    if (req.keep_alive()) HttpReplied();
    return;
  }
  std::string path(req.target());
  std::string query;
  const size_t q = path.find('?');
  // "/Echo/Say?x=1" gives path "/Echo/Say" and query "x=1". The query is copied before resize cuts
  // it off, and only the first '?' splits.
  if (q != std::string::npos) {
    query = path.substr(q + 1);
    path.resize(q);
  }
  ServerCall* call = NewHttpCall(req, path);
  if (call == nullptr) return;
  if (!FillHttpRequest(call, req, path, query)) {
    call->Run();
    return;
  }
  call->Start();
}

}  // namespace yrpc::details
