/*
 * Carries protobuf calls from a client to one server over asynchronous connections. CallMethod
 * serializes the request once and issues an attempt, which takes a connection from the channel's
 * state, registers a fresh correlation id and writes the packet. A reply, a broken connection, a
 * failed write and the deadline compete for that id in a process-wide registry, and the one that
 * removes it decides the attempt. A failed attempt is either issued again with a new id or
 * finishes the call, and completion then wakes the waiting caller or hands the closure to the
 * callback pool. A call's own lock is taken before the locks of the channel state and of a
 * connection's pending set, and is released before completion runs.
 */
#include "rpc/channel.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "common/logging.h"
#include "common/progress_note.h"
#include "rpc/details/asio_address.h"
#include "rpc/details/connection.h"
#include "rpc/details/runtime.h"
#include "rpc/errno.h"
#include "rpc/flags.h"
#include "rpc/protocol.h"

namespace yrpc {

using boost::asio::ip::tcp;
using Clock = std::chrono::steady_clock;

std::string ChannelBase::Describe() const {
  std::ostringstream os;
  Describe(os, false);
  return os.str();
}

namespace {

// The policy for channels that set none: it repeats failures of the connection and leaves other
// errors as final. ERPCTIMEDOUT, ERESPONSE and EOVERCROWDED, for instance, fall to the default
// branch and are not repeated.
class DefaultRetry : public RetryPolicy {
 public:
  bool DoRetry(const Controller* cntl) const override {
    switch (cntl->ErrorCode()) {
      case EFAILEDSOCKET:
      case EHOSTDOWN:
      case ECONNREFUSED:
      case ECONNRESET:
      case EPIPE:
      case ECLOSE:
      case ELOGOFF:
        return true;
      default:
        return false;
    }
  }
};

class ClientConnection;
struct ClientCall;

// Calls waiting for a reply, by correlation id. Whoever removes an id owns
// that attempt's outcome.
class CallRegistry {
 public:
  static CallRegistry& Global() {
    // The registry is never deleted, so I/O and timer threads that still run while the process
    // exits can keep using it.
    static CallRegistry* r = new CallRegistry();
    return *r;
  }
  uint64_t NextId() { return next_.fetch_add(1, std::memory_order_relaxed); }
  void Insert(uint64_t id, std::shared_ptr<ClientCall> call) {
    // Ids are handed out in sequence, so neighbouring calls land in different shards and seldom
    // contend for a lock: id 130 goes to shard 130 % 64 = 2, id 131 to shard 3.
    Shard& s = shards_[id % kShards];
    std::lock_guard<std::mutex> l(s.mu);
    s.calls.emplace(id, std::move(call));
  }
  // Returns the call to the one caller that finds the id and null to those that come later. This
  // is how a reply, a close and a deadline that race for the same attempt are told apart.
  std::shared_ptr<ClientCall> Erase(uint64_t id) {
    Shard& s = shards_[id % kShards];
    std::lock_guard<std::mutex> l(s.mu);
    auto it = s.calls.find(id);
    if (it == s.calls.end()) return nullptr;
    std::shared_ptr<ClientCall> c = std::move(it->second);
    s.calls.erase(it);
    return c;
  }

 private:
  static constexpr size_t kShards = 64;
  // The alignment keeps the mutexes of two shards off the same 64-byte block, so threads working
  // on different shards do not slow each other down.
  struct alignas(64) Shard {
    std::mutex mu;
    std::unordered_map<uint64_t, std::shared_ptr<ClientCall>> calls;
  };
  Shard shards_[kShards];
  // Counting starts at 1, which leaves 0 as the value of ClientCall::cid before the first attempt.
  std::atomic<uint64_t> next_{1};
};

}  // namespace

// The working part of an initialized channel. Each call holds a shared pointer to it, so a Channel
// object may be destroyed while its calls still run.
struct Channel::State : std::enable_shared_from_this<Channel::State> {
  EndPoint server;
  std::string address_text;
  ChannelOptions options;
  std::shared_ptr<ClientProtocol> protocol;
  ConnectionType conn_type = CONNECTION_TYPE_SINGLE;
  int connect_timeout_ms = 200;

  // Guards single and idle. It is taken while a call's mu is held (IssueAttempt,
  // ReleaseConnection), so code that holds it must not lock a call.
  std::mutex mu;
  std::shared_ptr<ClientConnection> single;
  std::vector<std::shared_ptr<ClientConnection>> idle;  // pooled

  ~State();
  std::shared_ptr<ClientConnection> GetConnection();
  void ReturnConnection(std::shared_ptr<ClientConnection> c);
};

namespace {

// One RPC from CallMethod to Complete, across all its attempts. The controller, response and
// closure are raw pointers owned by the caller and must stay valid until the call completes.
struct ClientCall : std::enable_shared_from_this<ClientCall> {
  std::mutex mu;
  std::shared_ptr<Channel::State> chan;
  Controller* cntl = nullptr;
  const google::protobuf::MethodDescriptor* method = nullptr;
  const google::protobuf::Message* request = nullptr;
  google::protobuf::Message* response = nullptr;
  google::protobuf::Closure* done = nullptr;
  const RetryPolicy* policy = nullptr;
  // The request body, serialized once in CallMethod; every attempt packs these same bytes under
  // its own correlation id.
  IOBuf serialized;
  // The id of the current attempt. A retry replaces it, so a handler that holds an older id sees
  // the mismatch under mu and leaves the call alone.
  uint64_t cid = 0;
  // cid, readable without mu (a caller reading its reply in place).
  std::atomic<uint64_t> attempt_cid{0};
  // The connection of the current attempt. It is reset when the connection itself failed, so that
  // ReleaseConnection then has nothing to give back or close.
  std::shared_ptr<ClientConnection> conn;
  // Set once under mu when no further attempt follows. Whoever set it, or saw it set by the
  // FailAttempt it called, must run Complete after releasing mu.
  bool finished = false;
  int max_retry = 0;
  Clock::time_point start;
  Clock::time_point deadline;
  bool has_deadline = false;
  uint64_t timer_id = 0;
  bool release_conn = false;   // return conn to the pool after finishing
  bool close_conn = false;     // close conn after finishing
  // Controller::timeout_counts_silence: the deadline is `timeout_ms` after
  // the reply was last heard from (`heard`, under mu).
  bool silence_bound = false;
  int64_t timeout_ms = -1;
  Clock::time_point heard;
  // Controller::reply_progress, run under mu.
  std::function<void()> reply_progress;
  // The connection tells this call of its reply's bytes.
  bool watches_reply = false;

  // Synchronous callers wait here.
  std::mutex wait_mu;
  std::condition_variable wait_cv;
  bool wait_done = false;
  // A synchronous caller on an I/O thread hands the loop to a helper while
  // it waits (see WaitSync); the completion wakes that helper.
  std::atomic<bool> done_flag{false};
  boost::asio::io_context* wait_loop = nullptr;

};

// Completions of asynchronous calls found while a loop thread handles one
// read of a connection: posted to the callback pool as one task instead of
// one wake-up each.
thread_local std::vector<google::protobuf::Closure*>* tls_done_batch = nullptr;

void IssueAttempt(const std::shared_ptr<ClientCall>& call);
void ReleaseConnection(ClientCall* call);
void FailAttempt(const std::shared_ptr<ClientCall>& call, int code, const std::string& text,
                 bool sent);
void Complete(const std::shared_ptr<ClientCall>& call);

class ClientConnection : public Connection, public ClientConnectionInfo {
 public:
  ClientConnection(boost::asio::io_context& loop, std::shared_ptr<ClientProtocol> protocol,
                   EndPoint server, int connect_timeout_ms, uint64_t max_body_size)
      : Connection(loop, /*shared_read=*/true),
        protocol_(std::move(protocol)),
        server_(std::move(server)),
        connect_timeout_ms_(connect_timeout_ms),
        max_body_size_(max_body_size) {}

  // ClientConnectionInfo
  bool is_new() const override { return !packed_.load(std::memory_order_acquire); }
  uint64_t correlation_id() const override { return slot_cid_.load(std::memory_order_acquire); }
  void set_correlation_id(uint64_t id) override { slot_cid_.store(id, std::memory_order_release); }
  const EndPoint& remote_side() const override { return server_; }
  uint64_t max_body_size() const override { return max_body_size_; }
  std::string description() const override { return "Connection{" + server_.ToString() + "}"; }

  std::shared_ptr<void>& protocol_state() override { return protocol_state_; }
  void set_no_reuse() override { no_reuse_.store(true, std::memory_order_release); }
  // Decides whether ReleaseConnection may pool the connection: the protocol has not ruled out
  // reuse and it is still open.
  bool reusable() const { return !no_reuse_.load(std::memory_order_acquire) && !closed(); }

  void MarkPacked() { packed_.store(true, std::memory_order_release); }
  bool connected() const { return connected_.load(std::memory_order_acquire); }

  // Registers an attempt; false when the connection is already closed.
  bool AddPending(uint64_t cid) {
    // OnClosed sets failed_ and takes the pending set under this same lock. An id is therefore
    // either in the set that OnClosed walks or refused here, and no attempt is left waiting on a
    // dead connection.
    std::lock_guard<std::mutex> l(pending_mu_);
    if (failed_) return false;
    pending_.insert(cid);
    return true;
  }
  // The call told of the bytes that arrive from now on (one call at a time
  // on a pooled or short connection); null for none.
  void WatchReply(const std::shared_ptr<ClientCall>& call) {
    std::lock_guard<std::mutex> l(pending_mu_);
    watched_ = call;
    // The flag lets NoteReplyBytes skip the lock on connections that nobody watches, which
    // includes the shared ones.
    watching_.store(call != nullptr, std::memory_order_release);
  }
  void RemovePending(uint64_t cid) {
    std::lock_guard<std::mutex> l(pending_mu_);
    pending_.erase(cid);
  }

  // Starts connecting once.
  void EnsureConnect() {
    // Many calls may share the connection; the exchange lets the first one through and turns the
    // rest into no-ops.
    if (connect_started_.exchange(true)) return;
    boost::asio::post(loop(), [self = Self()] { self->DoConnect(); });
  }

 protected:
  bool OnInput(IOBuf* input) override {
    NoteReplyBytes();
    std::vector<google::protobuf::Closure*> dones;
    // While this pointer is set, Complete on this thread collects closures here instead of posting
    // them. It points to a local vector and must be cleared before this function returns.
    tls_done_batch = &dones;
    const bool ok = ParseAll(input);
    tls_done_batch = nullptr;
    // Closures run on the callback pool, so a slow one does not hold up reading. Three replies
    // found in one read become one task that runs their three closures in order.
    if (dones.size() == 1) {
      WorkerPool::Global().Post([done = dones[0]] { done->Run(); });
    } else if (!dones.empty()) {
      WorkerPool::Global().Post([dones = std::move(dones)] {
        for (google::protobuf::Closure* done : dones) done->Run();
      });
    }
    return ok;
  }

  // Handles every complete reply in the input and keeps a partial one for the next read. Returns
  // false when the stream can no longer be split into replies.
  bool ParseAll(IOBuf* input) {
    for (;;) {
      InputMessage msg;
      const ParseResult r = protocol_->Parse(input, this, &msg);
      if (r == PARSE_NOT_ENOUGH_DATA) return true;
      if (r != PARSE_OK) {
        LOG(WARNING) << "Close connection to " << server_.ToString() << ": "
                     << (r == PARSE_TOO_BIG ? "response larger than max_body_size"
                                            : "malformed response");
        // OnClosed passes ERESPONSE on to the calls still pending, and the default policy does not
        // repeat that code, unlike the EFAILEDSOCKET of a plain break.
        set_close_error(ERESPONSE);
        return false;
      }
      HandleResponse(&msg);
    }
  }

  void OnClosed(int error) override {
    std::unordered_set<uint64_t> pending;
    {
      std::lock_guard<std::mutex> l(pending_mu_);
      failed_ = true;
      // The ids are moved out so that pending_mu_ is free before any call's mu is taken. Attempts
      // take the two locks in the opposite order, and holding both here could deadlock.
      pending.swap(pending_);
    }
    const bool reached = connected();
    // A connection that was never made reports EHOSTDOWN whatever the close error was.
    // ActiveStandbyChannel counts that code, like EFAILEDSOCKET, as a member that could not be
    // reached.
    const int code = reached ? (error == ERESPONSE ? ERESPONSE : EFAILEDSOCKET) : EHOSTDOWN;
    std::string text = reached ? "Connection to " + server_.ToString() + " broken"
                               : "Fail to connect " + server_.ToString() + connect_error_;
    for (uint64_t cid : pending) {
      std::shared_ptr<ClientCall> call = CallRegistry::Global().Erase(cid);
      // A null here means that a reply, the deadline or a failed write has already taken over this
      // attempt.
      if (call == nullptr) continue;
      bool finished;
      {
        std::lock_guard<std::mutex> l(call->mu);
        if (call->finished || call->cid != cid) continue;
        call->conn.reset();
        // Only a connection that was made can have written the request.
        FailAttempt(call, code, text, reached);
        finished = call->finished;
      }
      // FailAttempt may have started another attempt instead, in which case finished is false and
      // the call goes on.
      if (finished) Complete(call);
    }
  }

 private:
  std::shared_ptr<ClientConnection> Self() {
    return std::static_pointer_cast<ClientConnection>(shared_from_this());
  }

  // Bytes arrived: the watched call, while its attempt runs here, has heard
  // from its server.
  void NoteReplyBytes() {
    if (!watching_.load(std::memory_order_acquire)) return;
    std::shared_ptr<ClientCall> call;
    {
      std::lock_guard<std::mutex> l(pending_mu_);
      // The call is held weakly, so watching does not keep an ended call alive. Its mu is taken
      // only after pending_mu_ has been released.
      call = watched_.lock();
    }
    if (call == nullptr) return;
    std::lock_guard<std::mutex> l(call->mu);
    // The call may have moved to another connection since it was registered here; bytes that
    // arrive late on the old one must not extend its deadline.
    if (call->finished || call->conn.get() != this) return;
    call->heard = Clock::now();
    if (call->reply_progress) call->reply_progress();
  }

  // Races the connect against a timer, both on this connection's loop. Whichever ends first
  // settles the outcome, and the connection starts its normal work only after a successful
  // connect.
  void DoConnect() {
    if (closed()) return;
    auto timer = std::make_shared<boost::asio::steady_timer>(loop());
    timer->expires_after(std::chrono::milliseconds(connect_timeout_ms_));
    auto self = Self();
    timer->async_wait([self](const boost::system::error_code& ec) {
      if (ec) return;
      if (!self->connected()) {
        // Set before the cancel, because the aborted connect handler runs next and keeps a text
        // that is already there. The caller thus reads "connect timed out" and not the
        // cancellation message.
        self->connect_error_ = ": connect timed out";
        boost::system::error_code ignored;
        self->socket().cancel(ignored);
        self->Close(EHOSTDOWN);
      }
    });
    socket().async_connect(ToAsio(server_),
                           [self, timer](const boost::system::error_code& ec) {
                             timer->cancel();
                             if (ec) {
                               if (self->connect_error_.empty()) self->connect_error_ = ": " + ec.message();
                               self->Close(EHOSTDOWN);
                               return;
                             }
                             // The connection may have been closed between the successful connect
                             // and this handler; it must not be started then.
                             if (self->closed()) return;
                             self->connected_.store(true, std::memory_order_release);
                             self->Start();
                           });
  }

  void HandleResponse(InputMessage* msg) {
    const uint64_t cid = msg->correlation_id;
    RemovePending(cid);
    std::shared_ptr<ClientCall> call = CallRegistry::Global().Erase(cid);
    // Normal after a time-out: OnDeadline has removed the id, and on a shared connection the late
    // reply is still parsed and dropped here.
    if (call == nullptr) {
      VLOG(1) << "Drop reply of ended call " << cid << " from " << server_.ToString();
      return;
    }
    bool finished;
    {
      std::lock_guard<std::mutex> l(call->mu);
      if (call->finished || call->cid != cid) return;
      call->cntl->set_remote_side(server_);
      call->cntl->set_local_side(local_side());
      protocol_->ProcessResponse(msg, call->cntl, call->response);
      if (call->cntl->Failed()) {
        // Code and text are copied out first, because FailAttempt writes them back into the same
        // controller.
        const int code = call->cntl->ErrorCode();
        const std::string text = call->cntl->ErrorText();
        // The connection is fine; only the call failed.
        call->release_conn = true;
        // The request was sent, so a controller with retry_unsent_only gets no further attempt;
        // otherwise the policy decides by the error code from the reply.
        FailAttempt(call, code, text, true);
      } else {
        call->release_conn = true;
        call->finished = true;
      }
      finished = call->finished;
    }
    if (finished) Complete(call);
  }

  std::shared_ptr<ClientProtocol> protocol_;
  EndPoint server_;
  int connect_timeout_ms_;
  uint64_t max_body_size_;
  std::string connect_error_;  // loop only
  std::atomic<bool> connect_started_{false};
  std::atomic<bool> connected_{false};
  std::atomic<bool> packed_{false};
  std::atomic<uint64_t> slot_cid_{0};
  std::atomic<bool> no_reuse_{false};
  std::shared_ptr<void> protocol_state_;
  std::mutex pending_mu_;
  bool failed_ = false;
  std::unordered_set<uint64_t> pending_;
  // Weak, since the call already owns a shared pointer to its connection and a strong one back
  // would form a cycle.
  std::weak_ptr<ClientCall> watched_;  // under pending_mu_
  std::atomic<bool> watching_{false};
};

// Finishes the call (call->mu held) when no retry follows. `sent`: the
// attempt's request may have reached the server.
void FailAttempt(const std::shared_ptr<ClientCall>& call, int code, const std::string& text,
                 bool sent) {
  Controller* cntl = call->cntl;
  // The text goes in as an argument and not as the format, so a percent sign in a server's error
  // message is harmless.
  cntl->SetFailed(code, "%s", text.c_str());
  cntl->set_request_not_sent(!sent);
  const bool in_time = !call->has_deadline || Clock::now() < call->deadline;
  // With retry_unsent_only, a request that may have reached the server is not sent again, so that
  // the server does not execute it twice.
  const bool repeatable = !sent || !cntl->retry_unsent_only();
  // The first attempt is not counted as a retry: with max_retry 3 a call makes at most 4 attempts.
  // This also bounds the recursion between FailAttempt and IssueAttempt when connections fail at
  // once.
  if (cntl->retried_count() < call->max_retry && in_time && repeatable &&
      call->policy->DoRetry(cntl)) {
    cntl->set_retried_count(cntl->retried_count() + 1);
    // The old connection must go before IssueAttempt overwrites call->conn. After a complete reply
    // a pooled one returns to the pool and can serve the very next attempt.
    ReleaseConnection(call.get());
    IssueAttempt(call);
    return;
  }
  call->finished = true;
}

// One attempt (call->mu held). On an immediate failure it retries or
// finishes the call through FailAttempt.
void IssueAttempt(const std::shared_ptr<ClientCall>& call) {
  Controller* cntl = call->cntl;
  // Clears the error of the previous attempt. The check after PackRequest would otherwise take it
  // for a packing error.
  cntl->ClearFailure();
  std::shared_ptr<ClientConnection> conn = call->chan->GetConnection();
  const uint64_t cid = CallRegistry::Global().NextId();
  call->cid = cid;
  // Tells a caller that reads in place on the previous attempt's connection to stop and pick up
  // the new one.
  call->attempt_cid.store(cid, std::memory_order_release);
  call->conn = conn;
  call->release_conn = false;
  // The id must be registered before it is added to the connection and before the write, since a
  // close or a reply on another thread may look it up straight away.
  CallRegistry::Global().Insert(cid, call);
  if (!conn->AddPending(cid)) {
    CallRegistry::Global().Erase(cid);
    call->conn.reset();
    FailAttempt(call, EFAILEDSOCKET, "Connection to " + call->chan->server.ToString() + " closed",
                false);
    return;
  }
  // One call at a time on these: what arrives is this attempt's reply.
  if (call->chan->conn_type != CONNECTION_TYPE_SINGLE) {
    conn->WatchReply(call->watches_reply ? call : nullptr);
  }
  IOBuf pkt;
  call->chan->protocol->PackRequest(&pkt, cid, call->method, cntl, call->serialized, conn.get());
  conn->MarkPacked();
  // A request that cannot be packed would fail the same way again, so the call finishes without
  // consulting the retry policy.
  if (cntl->Failed()) {
    conn->RemovePending(cid);
    CallRegistry::Global().Erase(cid);
    call->conn.reset();
    call->finished = true;
    return;
  }
  const int rc = conn->Write(&pkt);
  if (rc != 0) {
    // Whoever erases the id owns the attempt: the close handler may have.
    if (CallRegistry::Global().Erase(cid) != nullptr) {
      // Reached only when this thread erased the id. If the close handler took it, that handler
      // waits for call->mu and then fails the attempt itself, so the failure is not handled twice.
      conn->RemovePending(cid);
      call->conn.reset();
      // The packet was not queued.
      FailAttempt(call, rc,
                  rc == EOVERCROWDED
                      ? "Too many unwritten bytes on the connection to " + call->chan->server.ToString()
                      : "Connection to " + call->chan->server.ToString() + " broken",
                  false);
    }
    return;
  }
  // Connecting starts after the write, so the first request is already queued when the connection
  // comes up.
  conn->EnsureConnect();
}

// Lets go of the attempt's connection: a pooled one that delivered its reply
// goes back to the pool, other non-shared ones are closed.
void ReleaseConnection(ClientCall* call) {
  // Moving the pointer out makes a second release a no-op.
  std::shared_ptr<ClientConnection> conn = std::move(call->conn);
  if (conn == nullptr) return;
  // Done before a possible Close, so that closing the connection does not report this attempt as
  // broken.
  conn->RemovePending(call->cid);
  if (call->chan->conn_type == CONNECTION_TYPE_SINGLE) return;
  // release_conn is set only once a reply has arrived. After a time-out the reply may still come
  // and would be read as the answer to the next call, so such a connection is closed instead.
  if (call->release_conn && call->chan->conn_type == CONNECTION_TYPE_POOLED && conn->reusable()) {
    call->chan->ReturnConnection(std::move(conn));
  } else {
    conn->Close(ECLOSE);
  }
}

// Runs after the call finished, without call->mu.
void Complete(const std::shared_ptr<ClientCall>& call) {
  if (call->timer_id != 0) TimerThread::Global().Unschedule(call->timer_id);
  // The latency spans all attempts, since start is set once in CallMethod.
  call->cntl->set_latency_us(
      std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - call->start).count());
  // The connection and the controller are dealt with before the caller is told, because the caller
  // may reuse or destroy the controller as soon as it wakes or its closure runs. chan is null only
  // for an uninitialized channel.
  if (call->chan != nullptr) ReleaseConnection(call.get());
  google::protobuf::Closure* done = call->done;
  if (done == nullptr) {
    boost::asio::io_context* loop = call->wait_loop;
    {
      std::lock_guard<std::mutex> l(call->wait_mu);
      call->wait_done = true;
      call->done_flag.store(true, std::memory_order_release);
      call->wait_cv.notify_all();
    }
    // The empty task makes the loop turn once more, so that a helper blocked in it notices
    // done_flag.
    if (loop != nullptr) boost::asio::post(*loop, [] {});
  } else if (tls_done_batch != nullptr) {
    tls_done_batch->push_back(done);
  } else {
    WorkerPool::Global().Post([done] { done->Run(); });
  }
}

// Ends the call at its deadline, or moves the deadline of a silence-bound call. It is run by the
// timer and by ReadReplyInPlace; the second of two runs finds the call finished or the deadline
// moved.
void OnDeadline(const std::weak_ptr<ClientCall>& weak) {
  std::shared_ptr<ClientCall> call = weak.lock();
  if (call == nullptr) return;
  {
    std::lock_guard<std::mutex> l(call->mu);
    if (call->finished) return;
    if (call->silence_bound) {
      // The reply was heard from since: the deadline moves on.
      const Clock::time_point until = call->heard + std::chrono::milliseconds(call->timeout_ms);
      // With timeout_ms 1000 and the last bytes at 900 ms, the run at 1000 ms finds until at 1900
      // ms and schedules itself again. If nothing more arrives, the call fails at 1900 ms.
      if (until > Clock::now()) {
        call->deadline = until;
        if (call->timer_id != 0) TimerThread::Global().Unschedule(call->timer_id);
        call->timer_id = TimerThread::Global().Schedule([weak] { OnDeadline(weak); }, until);
        return;
      }
    }
    // From here on a late reply finds no call and is dropped, and the close handler skips this
    // attempt.
    CallRegistry::Global().Erase(call->cid);
    if (call->conn != nullptr) {
      call->conn->RemovePending(call->cid);
      // A pooled connection still owes this reply: it cannot serve another call.
      call->release_conn = false;
    }
    // Keeps Complete from unscheduling the timer that may be running this function. A timer still
    // pending after an in-place time-out finds the call finished or gone.
    call->timer_id = 0;
    if (call->silence_bound) {
      call->cntl->SetFailed(ERPCTIMEDOUT, "Reached timeout=%lldms without a reply byte @%s",
                            static_cast<long long>(call->timeout_ms),
                            call->chan->server.ToString().c_str());
    } else {
      call->cntl->SetFailed(
          ERPCTIMEDOUT, "Reached timeout=%lldms @%s",
          static_cast<long long>(
              std::chrono::duration_cast<std::chrono::milliseconds>(call->deadline - call->start)
                  .count()),
          call->chan->server.ToString().c_str());
    }
    call->finished = true;
  }
  Complete(call);
}

// A synchronous caller off the I/O threads reads the reply of its attempt
// from the connection itself while no other thread reads it. Returns when
// the call finished, or when the loop (or another caller) has the reading:
// the caller then waits to be woken.
void ReadReplyInPlace(const std::shared_ptr<ClientCall>& call) {
  for (;;) {
    std::shared_ptr<ClientConnection> conn;
    uint64_t cid;
    Clock::time_point until;
    {
      std::lock_guard<std::mutex> l(call->mu);
      if (call->finished) return;
      // The shared pointer keeps the connection alive during the read, even if the call lets go of
      // it meanwhile.
      conn = call->conn;
      cid = call->cid;
      // A silence-bound deadline moves on.
      until = call->has_deadline ? call->deadline : Clock::time_point::max();
    }
    if (conn == nullptr) return;
    // Stops when the call ended or went on with another attempt.
    auto stop = [&call, cid] {
      // A changed attempt id means that a retry runs, perhaps on another connection; the outer
      // loop then fetches the new connection, id and deadline.
      return call->done_flag.load(std::memory_order_acquire) ||
             call->attempt_cid.load(std::memory_order_acquire) != cid;
    };
    switch (conn->ReadInPlace(stop, until)) {
      case Connection::InPlace::kStopped:
        continue;
      case Connection::InPlace::kTimedOut:
        // Ends the call, or moves a silence-bound deadline on.
        OnDeadline(call);
        continue;
      case Connection::InPlace::kUnavailable:
        return;
    }
  }
}

// Blocks until the synchronous call completed. On an I/O thread (a server
// method running in place) the loop is handed to a helper meanwhile: the
// reply may need a server of this process whose connection lives on it.
void WaitSync(const std::shared_ptr<ClientCall>& call) {
  auto wait = [&call] {
    std::unique_lock<std::mutex> l(call->wait_mu);
    call->wait_cv.wait(l, [&] { return call->wait_done; });
  };
  // Once the loops have stopped no helper is used, and the caller simply waits on the condition
  // variable.
  if (call->wait_loop != nullptr && !EventLoops::Global().stopped()) {
    EventLoops::BlockOnLoop(
        *call->wait_loop, [&call] { return call->done_flag.load(std::memory_order_acquire); }, wait);
    return;
  }
  if (call->wait_loop == nullptr && call->chan != nullptr && call->chan->options.read_reply_in_place) {
    ReadReplyInPlace(call);
  }
  // Also needed after reading in place: that returns as soon as finished is set, while Complete
  // may still be at work on another thread.
  wait();
}

}  // namespace

// Gives the connection for one attempt: the shared one, an idle pooled one or a new one. New
// connections are not connected yet; IssueAttempt starts that after its write.
std::shared_ptr<ClientConnection> Channel::State::GetConnection() {
  std::lock_guard<std::mutex> l(mu);
  if (conn_type == CONNECTION_TYPE_SINGLE) {
    // A broken shared connection is replaced by the next attempt that asks, which is how a channel
    // recovers after its server restarts.
    if (single == nullptr || single->closed()) {
      single = std::make_shared<ClientConnection>(EventLoops::Global().Next(EventLoops::kClient), protocol, server,
                                                  connect_timeout_ms, options.effective_max_body_size());
      single->set_max_unwritten_bytes(options.socket_max_unwritten_bytes);
    }
    return single;
  }
  if (conn_type == CONNECTION_TYPE_POOLED) {
    const int32_t idle_sec = options.effective_idle_timeout_sec();
    // With a limit of 10 s at monotonic time 50000 ms, connections last active before 40000 ms are
    // stale. A limit of zero or less gives INT64_MIN, so none is.
    const int64_t idle_limit = idle_sec > 0 ? MonotonicMs() - int64_t{idle_sec} * 1000 : INT64_MIN;
    while (!idle.empty()) {
      // The most recently returned connection is taken first, as it is the least likely to have
      // gone stale. Closed and stale ones met on the way are dropped.
      std::shared_ptr<ClientConnection> c = std::move(idle.back());
      idle.pop_back();
      if (c->closed()) continue;
      if (c->last_active_ms() < idle_limit) {
        c->Close(ECLOSE);
        continue;
      }
      return c;
    }
  }
  // Reached when the pool has nothing usable, and on each attempt of a connection type that is
  // neither single nor pooled.
  auto c = std::make_shared<ClientConnection>(EventLoops::Global().Next(EventLoops::kClient), protocol, server,
                                              connect_timeout_ms, options.effective_max_body_size());
  c->set_max_unwritten_bytes(options.socket_max_unwritten_bytes);
  return c;
}

void Channel::State::ReturnConnection(std::shared_ptr<ClientConnection> c) {
  {
    std::lock_guard<std::mutex> l(mu);
    if (static_cast<int>(idle.size()) < options.effective_max_connection_pool_size()) {
      idle.push_back(std::move(c));
      return;
    }
  }
  // The pool is full. c was not moved from on this path, and it is closed after mu has been
  // released.
  c->Close(ECLOSE);
}

int32_t ChannelOptions::effective_idle_timeout_sec() const {
  // An explicit 0 is kept here and turns the idle limit off, while in the two functions below 0
  // selects the flag.
  return idle_timeout_sec.value_or(FLAGS_idle_timeout_second);
}

uint64_t ChannelOptions::effective_max_body_size() const {
  return max_body_size > 0 ? max_body_size : FLAGS_max_body_size;
}

int32_t ChannelOptions::effective_max_connection_pool_size() const {
  return max_connection_pool_size > 0 ? max_connection_pool_size : FLAGS_max_connection_pool_size;
}

const RetryPolicy* DefaultRetryPolicy() {
  static const DefaultRetry* p = new DefaultRetry();
  return p;
}

// Since every call keeps the state alive, no call is still waiting on these connections when they
// are closed.
Channel::State::~State() {
  // Runs when the channel and its last call are gone.
  for (auto& c : idle) c->Close(ECLOSE);
  if (single != nullptr) single->Close(ECLOSE);
}

Channel::Channel() = default;

Channel::~Channel() = default;

int Channel::Init(const char* host, int port, const ChannelOptions* options) {
  if (host == nullptr) return -1;
  std::string h(host);
  // A bare IPv6 address needs brackets to keep its colons apart from the port: "::1" with port
  // 8000 becomes "[::1]:8000".
  if (h.find(':') != std::string::npos && h.front() != '[') h = "[" + h + "]";
  return Init((h + ":" + std::to_string(port)).c_str(), options);
}

// Builds a complete State and installs it only at the end, so an Init that fails leaves the
// channel as it was.
int Channel::Init(const char* server_addr_and_port, const ChannelOptions* options) {
  if (server_addr_and_port == nullptr) {
    LOG(ERROR) << "Channel address is NULL";
    return -1;
  }
  auto st = std::make_shared<State>();
  st->options = options != nullptr ? *options : ChannelOptions();
  std::string_view addr(server_addr_and_port);
  bool http_url = false;
  for (std::string_view scheme : {"http://", "baidu_std://", "list://", "tcp://"}) {
    if (addr.substr(0, scheme.size()) == scheme) {
      http_url = scheme == "http://";
      addr.remove_prefix(scheme.size());
    }
  }
  std::string host_port(addr);
  if (http_url) {
    // "http://host[:port][/path]": the path belongs to each request.
    host_port = host_port.substr(0, host_port.find_first_of("/?"));
    const size_t colon = host_port.rfind(':');
    if (colon == std::string::npos || host_port.back() == ']') host_port += ":80";
    // The scheme selects the protocol only while the options still hold the default one; another
    // explicit choice wins.
    if (options == nullptr || options->protocol == ChannelOptions().protocol) st->options.protocol = "http";
  }
  addr = host_port;
  if (!ResolveEndPoint(addr, &st->server)) {
    LOG(ERROR) << "Fail to parse or resolve address=" << server_addr_and_port;
    return -1;
  }
  st->address_text = std::string(addr);
  st->protocol = FindClientProtocol(st->options.protocol);
  if (st->protocol == nullptr) {
    LOG(ERROR) << "Unknown protocol=" << st->options.protocol
               << " (a protocol is registered with EnsureClientProtocol before its first channel)";
    return -1;
  }
  st->conn_type = st->options.connection_type != CONNECTION_TYPE_UNKNOWN
                      ? st->options.connection_type
                      : st->protocol->default_connection_type();
  // Connection types are bits, and the protocol returns the set it can work with.
  if ((st->protocol->supported_connection_types() & st->conn_type) == 0) {
    LOG(ERROR) << "Protocol " << st->options.protocol << " does not support connection type "
               << st->conn_type;
    return -1;
  }
  // A negative option selects the flag, and a result of zero or less becomes 200 ms. Option -1
  // with a flag of 500 gives 500; option 0 gives 200.
  st->connect_timeout_ms = st->options.connect_timeout_ms >= 0 ? st->options.connect_timeout_ms
                                                                : FLAGS_connect_timeout_ms;
  if (st->connect_timeout_ms <= 0) st->connect_timeout_ms = 200;
  state_ = std::move(st);
  return 0;
}

// Starts the call and, without a closure, blocks until it ends. Errors found before the first
// attempt also go through Complete, so the closure runs for them too.
void Channel::CallMethod(const google::protobuf::MethodDescriptor* method,
                         google::protobuf::RpcController* controller,
                         const google::protobuf::Message* request,
                         google::protobuf::Message* response, google::protobuf::Closure* done) {
  // The cast is unchecked: the controller passed in must be a yrpc Controller.
  auto* cntl = static_cast<Controller*>(controller);
  auto call = std::make_shared<ClientCall>();
  call->start = Clock::now();
  call->cntl = cntl;
  call->method = method;
  call->request = request;
  call->response = response;
  call->done = done;
  cntl->ClearFailure();
  cntl->set_retried_count(0);
  cntl->set_method(method);
  cntl->set_response(response);
  if (state_ == nullptr) {
    cntl->SetFailed(EINVAL, "Channel is not initialized");
    call->finished = true;
    Complete(call);
    return;
  }
  call->chan = state_;
  const ChannelOptions& opt = state_->options;
  // The policy is a borrowed pointer and must outlive the calls that use it.
  call->policy = opt.retry_policy != nullptr ? opt.retry_policy : DefaultRetryPolicy();
  call->max_retry = cntl->max_retry() >= 0 ? cntl->max_retry() : opt.max_retry;
  cntl->set_connection_type(state_->conn_type);
  // A controller value of -2 means not set and selects the channel's option. Any other negative
  // result means no deadline, since the timer is set only for values of 0 and above.
  const int64_t timeout = cntl->timeout_ms() != -2 ? cntl->timeout_ms() : opt.timeout_ms;
  // On a shared connection arriving bytes may belong to any call, so silence and progress are
  // tracked only where one call has the connection to itself.
  if (state_->conn_type != CONNECTION_TYPE_SINGLE) {
    call->silence_bound = timeout >= 0 && cntl->timeout_counts_silence();
    call->reply_progress = cntl->reply_progress();
    call->watches_reply = call->silence_bound || call->reply_progress != nullptr;
  }
  call->timeout_ms = timeout;
  call->heard = call->start;
  // The controller shows the values in effect (protocols read them).
  cntl->set_max_retry(call->max_retry);
  cntl->set_timeout_ms(timeout);
  if (!state_->protocol->SerializeRequest(&call->serialized, cntl, request)) {
    call->finished = true;
    Complete(call);
    return;
  }
  // Non-null when a synchronous call is made on a loop thread, where blocking would stop that
  // loop; WaitSync then has it served by a helper.
  if (done == nullptr) call->wait_loop = EventLoops::Current();
  bool finished;
  {
    // Held across scheduling and the first attempt, so a deadline or reply that comes at once
    // waits until the call is fully set up.
    std::lock_guard<std::mutex> l(call->mu);
    if (timeout >= 0) {
      call->has_deadline = true;
      call->deadline = call->start + std::chrono::milliseconds(timeout);
      // The timer holds the call weakly, so a long time-out does not keep a finished call in
      // memory.
      std::weak_ptr<ClientCall> weak = call;
      call->timer_id = TimerThread::Global().Schedule([weak] { OnDeadline(weak); }, call->deadline);
    }
    IssueAttempt(call);
    finished = call->finished;
  }
  if (finished) Complete(call);
  if (done == nullptr) {
    WaitSync(call);
    // An answer is progress for whoever watches this thread's long call.
    if (!call->cntl->Failed()) YcomProgress::note();
  }
}

// Returns 0 at once when the shared connection is up. Otherwise it blocks the calling thread for
// up to the connect time-out; pooled and short channels take this path each time.
int Channel::CheckHealth() {
  if (state_ == nullptr) return -1;
  {
    std::lock_guard<std::mutex> l(state_->mu);
    if (state_->single != nullptr && state_->single->connected() && !state_->single->closed()) {
      return 0;
    }
  }
  // Probe with a plain blocking connect bounded by the connect time-out.
  boost::asio::io_context ctx;
  tcp::socket sock(ctx);
  boost::system::error_code ec;
  bool ok = false;
  sock.async_connect(ToAsio(state_->server),
                     [&](const boost::system::error_code& e) { ok = !e; });
  // Runs until the connect handler has been called or the time is up. In the second case ok is
  // still false, so a server that does not respond counts as unhealthy.
  ctx.run_for(std::chrono::milliseconds(state_->connect_timeout_ms));
  sock.close(ec);
  return ok ? 0 : -1;
}

void Channel::Describe(std::ostream& os, bool verbose) const {
  if (state_ == nullptr) {
    os << "uninitialized";
    return;
  }
  os << state_->server.ToString();
  if (verbose) os << " protocol=" << state_->options.protocol;
}

// Before Init this gives defaults. Afterwards the reference points into the current state, so it
// should not be kept beyond another Init or the channel's life.
const ChannelOptions& Channel::options() const {
  static const ChannelOptions kDefault;
  return state_ != nullptr ? state_->options : kDefault;
}

const EndPoint& Channel::server_address() const {
  static const EndPoint kNone;
  return state_ != nullptr ? state_->server : kNone;
}

}  // namespace yrpc
