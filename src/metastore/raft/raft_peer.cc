/*
 * Runs one member of a Raft group: a libraft node on its own libuv loop thread, with a state
 * machine over the store, a snapshot file server and a pool for slow callbacks. Other threads
 * queue work with runOnLoop, and once the loop thread runs, calls into the node are made there;
 * results come back through waiters. start sets up server, store and service in that order, and
 * stop takes them down, also after a failed start. Events from the loop go to the pool, because
 * handling them may block until the loop has done something.
 */
#include "metastore/raft/raft_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>

#include "common/json.h"
#include "common/logging.h"
#include "common/process_util.h"
#include "rpc/vars/latency_recorder.h"
#include "rpc/vars/reducer.h"

namespace fs = std::filesystem;

namespace {

const char* const kBackend = "raft backend error";
const char* const kTimeout = "raft task timeout";
// Work handed to the loop is short; a loop that does not run it in this
// time is stuck or closing.
constexpr std::chrono::seconds kLoopCallTimeout{30};
// Ten-minute periods a caller waits for a peer change.
constexpr int kChangeWaitPeriods = 6;

YdoStatusPtr raftError(const char* msg) { return std::make_shared<YdoStatus>(kYdoMetaRaftError, msg); }

// Microseconds from hand-over to the end of the wait, per proposal.
yrpc::vars::LatencyRecorder& nodeApplyLatency() {
  static auto* recorder = new yrpc::vars::LatencyRecorder("yfs_raftpeer_node_apply");
  return *recorder;
}
// Encoded bytes of each proposal.
yrpc::vars::IntRecorder& applyTaskLogBytes() {
  static auto* recorder = new yrpc::vars::IntRecorder("yfs_raftpeer_apply_task_log_bytes");
  return *recorder;
}

}  // namespace

// Wraps libraft's TCP transport to accept connections only from members.
struct YdoxRaftPeerImpl::FilterTransport {
  raft_uv_transport base{};
  raft_uv_transport* inner = nullptr;
  raft_uv_accept_cb acceptCb = nullptr;
  raft_uv_transport_close_cb closeCb = nullptr;
  YdoxRaftPeerImpl* peer = nullptr;

  // The outer transport finds its filter through impl, the inner one through data; each must be
  // set before the first call that reads it.
  static FilterTransport* of(raft_uv_transport* t) { return static_cast<FilterTransport*>(t->impl); }

  static int init(raft_uv_transport* t, raft_id id, const char* address) {
    auto* f = of(t);
    return f->inner->init(f->inner, id, address);
  }
  // libraft leaves Nagle's algorithm on: a small append or its reply would
  // then wait for the peer's delayed ACK (about 40 ms) behind the previous one.
  static void noDelay(uv_stream_t* stream) {
    if (stream != nullptr && stream->type == UV_TCP) uv_tcp_nodelay(reinterpret_cast<uv_tcp_t*>(stream), 1);
  }
  static void accepted(raft_uv_transport* inner, raft_id id, const char* address, uv_stream_t* stream) {
    auto* f = static_cast<FilterTransport*>(inner->data);
    // The stream belongs to this callback until it is passed on. A refused one is closed here, and
    // its memory is freed only in the close callback, when libuv has let go of the handle.
    if (!f->peer->acceptPeer(id, address, stream)) {
      uv_close(reinterpret_cast<uv_handle_t*>(stream), [](uv_handle_t* h) { raft_free(h); });
      return;
    }
    noDelay(stream);
    // libraft registered with base, so it must be given base back, not the inner transport that
    // took the connection.
    f->acceptCb(&f->base, id, address, stream);
  }
  static int listen(raft_uv_transport* t, raft_uv_accept_cb cb) {
    auto* f = of(t);
    f->acceptCb = cb;
    // Set before listening starts, because accepted reads it for the first connection.
    f->inner->data = f;
    return f->inner->listen(f->inner, accepted);
  }
  // The transport always answers a connect request, with RAFT_CANCELED when
  // it closes first, so the wrapper is freed in the callback.
  struct Connect {
    raft_uv_connect req{};
    raft_uv_connect* outer = nullptr;
    raft_uv_connect_cb cb = nullptr;
  };
  static int connect(raft_uv_transport* t, raft_uv_connect* req, raft_id id, const char* address,
                     raft_uv_connect_cb cb) {
    auto* f = of(t);
    // The inner transport gets a request of its own, so the lambda below runs first and can set up
    // the stream before libraft's callback sees it.
    auto* c = new Connect();
    c->req.data = c;
    c->outer = req;
    c->cb = cb;
    int rv = f->inner->connect(f->inner, &c->req, id, address, [](raft_uv_connect* r, uv_stream_t* stream, int status) {
      auto* self = static_cast<Connect*>(r->data);
      raft_uv_connect* outer = self->outer;
      raft_uv_connect_cb done = self->cb;
      delete self;
      if (status == 0) noDelay(stream);
      done(outer, stream, status);
    });
    // When the call itself fails no callback follows, so the wrapper is freed here; after a 0 only
    // the callback may free it.
    if (rv != 0) delete c;
    return rv;
  }
  static void close(raft_uv_transport* t, raft_uv_transport_close_cb cb) {
    auto* f = of(t);
    f->closeCb = cb;
    f->inner->data = f;
    // Closing finishes later on the loop, so the filter has to stay alive until this callback has
    // run.
    f->inner->close(f->inner, [](raft_uv_transport* inner) {
      auto* self = static_cast<FilterTransport*>(inner->data);
      if (self->closeCb) self->closeCb(&self->base);
    });
  }
};

YdoxRaftPeerImpl::YdoxRaftPeerImpl(std::shared_ptr<YdoxRaftBackendOptions> options) : options_(std::move(options)) {}

YdoxRaftPeerImpl::~YdoxRaftPeerImpl() { stop(); }

// Errors are reported through ctx and nothing is torn down here; what was set up stays until stop.
// A second call returns at once, even when the first one failed.
void YdoxRaftPeerImpl::start(const YdoMetaCtx& ctx) {
  if (started_.exchange(true)) return;
  // A peer that goes away mid-write must not end the process: keep a handler
  // the program installed, else ignore the signal (writes then fail EPIPE).
  struct sigaction old {};
  if (sigaction(SIGPIPE, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) signal(SIGPIPE, SIG_IGN);
  auto fail = [&](const std::string& msg) {
    LOG(ERROR) << msg;
    ctx->setError(kYdoMetaRaftError, std::make_shared<std::string>(msg));
  };
  std::string base = options_->metaDir ? *options_->metaDir : std::string(".");
  groupName_ = options_->groupName ? *options_->groupName : std::string();
  if (!groupName_.empty()) {
    // With metaDir "/meta" and group "g1" the log goes to /meta/g1/raft_data/raft_log, so several
    // groups can share one metaDir.
    base += "/" + groupName_;
    groupId_ = groupName_;
  }
  dataDir_ = base + "/raft_data";
  dbPath_ = dataDir_ + "/current_fsm_db";
  logDir_ = dataDir_ + "/raft_log";
  snapshotDir_ = dataDir_ + "/raft_snapshot";
  std::error_code ec;
  // logDir_ is left out on purpose: startService still has to see whether a log was there before.
  for (const auto& dir : {dbPath_, snapshotDir_}) {
    fs::create_directories(dir, ec);
    if (ec) return fail("Fail to create_directories " + dir);
  }
  eventPool_ = std::make_shared<YcomFixedThreadPool>(std::make_shared<std::string>("RaftEventPool"),
                                                     std::max(1, options_->eventPoolThreads), 1000);
  eventPool_->start();
  // Expose the proposal metrics from the start.
  nodeApplyLatency();
  applyTaskLogBytes();

  // The machine's member list needs the normalised configuration.
  if (startServer(ctx) != 0) return fail("Fail to start raft rocksdb node server");
  YdoxRaftStateMachine::Layout layout;
  layout.dataDir = dataDir_;
  layout.dbPath = dbPath_;
  layout.pendingDeletePath = dataDir_ + "/current_fsm_db.pendingdelete";
  layout.willBeCurrentPath = dataDir_ + "/current_fsm_db.willbecurrent";
  layout.checkpointDir = snapshotDir_;
  machine_ = std::make_unique<YdoxRaftStateMachine>(options_, layout, groupName_, initialPeers_);
  auto openCtx = std::make_shared<YdoMetaBackendHandleCtx>();
  // The store must be open before startService, because raft_start may restore a snapshot into it.
  if (!machine_->openStore(openCtx)) return fail("Fail to open db " + dbPath_);
  if (startService(ctx) != 0) return fail("Fail to start raft rocksdb node service");
}

// Prepares identity, loop and transport, but neither listens nor runs the loop yet. The Inited_
// flags are set right after their step succeeds, so stop knows what there is to release.
int YdoxRaftPeerImpl::startServer(const YdoMetaCtx& ctx) {
  (void)ctx;
  initialConf_ = options_->initialConf ? *options_->initialConf : std::string();
  ownIp_ = YdoxRaftBackendUtil::primaryIp();
  // When the entries use the loopback address, the own address must be the loopback one too, or it
  // would match none of them.
  if (initialConf_.find("127.0.0.1") != std::string::npos || initialConf_.find("localhost") != std::string::npos) {
    ownIp_ = "127.0.0.1";
  }
  LOG(INFO) << "my_ip is " << ownIp_ << " conf " << initialConf_;
  // Works on a copy, so the error line below can still show the text as it was configured.
  auto conf = std::make_shared<std::string>(initialConf_);
  if (YdoxRaftBackendUtil::confHostname2ip(conf) != 0 || !YdoxRaftBackendUtil::parseConf(*conf, initialPeers_)) {
    LOG(ERROR) << "invalid raft conf " << initialConf_;
    return -1;
  }
  initialConf_ = *conf;
  int32_t port = 0;
  int64_t idx = 0;
  YdoxRaftBackendUtil::findOwnEntry(initialConf_, ownIp_, options_->ownRaftPort, port, idx);
  self_.ip = ownIp_;
  self_.port = port;
  self_.idx = idx;
  // An own entry written as 127.0.0.1 keeps that address as the member's.
  inInitialConf_ = false;
  for (const auto& p : initialPeers_) {
    if (p.port == port && p.idx == idx && (p.ip == ownIp_ || p.ip == "127.0.0.1")) {
      self_ = p;
      inInitialConf_ = true;
    }
  }
  // A member that joins a running group is not in the initial configuration:
  // it listens on its own port and waits to be added.
  if (!inInitialConf_ && options_->ownRaftPort > 0) {
    self_.port = options_->ownRaftPort;
    self_.idx = 0;
  }
  if (!inInitialConf_) {
    LOG(INFO) << "This member " << self_.toString() << " is not in the initial configuration; it waits to be added";
  }

  if (uv_loop_init(&loop_) != 0) {
    LOG(ERROR) << "Fail to add raft service on port " << self_.port;
    return -1;
  }
  loopInited_ = true;
  int rv = raft_uv_tcp_init(&tcp_, &loop_);
  if (rv != 0) {
    LOG(ERROR) << "Fail to add raft service on port " << self_.port;
    return -1;
  }
  transportInited_ = true;
  // Listens on every interface, while the other members are told self_.address(). The bind address
  // has to be set before raft_init.
  std::string bind = "0.0.0.0:" + std::to_string(self_.port);
  rv = raft_uv_tcp_set_bind_address(&tcp_, bind.c_str());
  if (rv != 0) {
    LOG(ERROR) << "Fail to start Server on port " << self_.port << ", err=" << rv << ", errMsg: " << raft_strerror(rv);
    return -1;
  }
  // io_ keeps a pointer to base, so the filter is held by the peer and must not be replaced or
  // freed while io_ is in use.
  filter_ = std::make_unique<FilterTransport>();
  filter_->inner = &tcp_;
  filter_->peer = this;
  filter_->base.impl = filter_.get();
  filter_->base.init = FilterTransport::init;
  filter_->base.listen = FilterTransport::listen;
  filter_->base.connect = FilterTransport::connect;
  filter_->base.close = FilterTransport::close;
  return 0;
}

// Follows the order libraft needs: io, raft_init, settings, bootstrap if due, raft_start. The loop
// thread is started last, so everything before it can touch the node and the loop directly.
int YdoxRaftPeerImpl::startService(const YdoMetaCtx& ctx) {
  (void)ctx;
  manualSnapshotPeriod_ = options_->manualSnapshotPeriod;
  // Must be read before libraft opens the directory and writes to it; otherwise a new member would
  // look like a restarted one and would not bootstrap.
  bool pristine = !fs::exists(logDir_) || fs::is_empty(logDir_);
  std::error_code ec;
  fs::create_directories(logDir_, ec);
  int rv = raft_uv_init(&io_, &loop_, logDir_.c_str(), &filter_->base);
  if (rv != 0) {
    LOG(ERROR) << "Fail to init raft node: " << io_.errmsg;
    return -1;
  }
  ioInited_ = true;
  // Reconnect well within an election timeout, or a member that starts late
  // stays unreachable long enough to cost the leader its quorum.
  raft_uv_set_connect_retry_delay(&io_,
                                  static_cast<unsigned>(std::max(20, std::min(1000, options_->electionTimeoutMs / 5))));
  std::string address = self_.address();
  rv = raft_init(&raft_, monitor_.wrap(&io_), machine_->fsm(), self_.raftId(), address.c_str());
  if (rv != 0) {
    LOG(ERROR) << "Fail to init raft node: " << raft_errmsg(&raft_);
    return -1;
  }
  raftInited_ = true;
  raft_.data = this;
  // An election timeout of 1000 ms gives a heartbeat of 100 ms, so a few can be lost before a
  // follower calls an election. The floors are 10 ms and 1 ms.
  unsigned election = static_cast<unsigned>(std::max(10, options_->electionTimeoutMs));
  raft_set_election_timeout(&raft_, election);
  raft_set_heartbeat_timeout(&raft_, std::max(1u, election / 10));
  machine_->attach(&raft_, &monitor_);
  // The hooks are in place before raft_start and before the loop thread exists, so no event finds
  // them missing.
  machine_->setHooks(
      [this] {
        if (!onLeaderStart_) {
          LOG(WARNING) << "ErrorCode: " << kYdoRaftEventLeadership << ", _onLeaderStartCallback not set";
          return;
        }
        class LeaderHeartbeatRequest : public YcomRunnable {
         public:
          explicit LeaderHeartbeatRequest(YdoxRaftPeerImpl* peer) : peer_(peer) {}
          void doRun() override { peer_->sendHeartbeatInfo(); }

         private:
          YdoxRaftPeerImpl* peer_;
        };
        // On the loop thread: never run here when the pool is full.
        if (!eventPool_->trySubmit(std::make_shared<LeaderHeartbeatRequest>(this))) {
          LOG(WARNING) << "ErrorCode: " << kYdoRaftEventLeadership << ", RaftEventPool refused the leader start report for " << groupName_;
        }
      },
      [this](const std::vector<raft_id>& down) {
        YdoxRaftPeerList peers;
        for (raft_id id : down) peers.push_back(machine_->peerOf(id));
        on_maybe_follower_down(peers);
      });
  // A negative setting becomes 0; the cast alone would turn -1 into 4294967295 trailing entries.
  raft_set_snapshot_trailing(&raft_, static_cast<unsigned>(std::max(0, options_->snapshotTrailing)));
  // With pre-vote a member that was cut off first asks whether it could win, so its return does
  // not raise the term and unseat a working leader.
  raft_set_pre_vote(&raft_, true);
  // Only members of the initial configuration bootstrap it; a joining member
  // starts with an empty log and learns the configuration from the leader.
  if (pristine && inInitialConf_) {
    raft_configuration conf;
    raft_configuration_init(&conf);
    for (const auto& p : initialPeers_) {
      std::string a = p.address();
      raft_configuration_add(&conf, p.raftId(), a.c_str(), RAFT_VOTER);
    }
    rv = raft_bootstrap(&raft_, &conf);
    raft_configuration_close(&conf);
    if (rv != 0) {
      LOG(ERROR) << "Fail to parse configuration `" << initialConf_ << "'";
      return -1;
    }
  }
  // Loads the newest snapshot (restoring the store from it) and the log.
  rv = raft_start(&raft_);
  if (rv != 0) {
    LOG(ERROR) << "Fail to init raft node: " << raft_errmsg(&raft_);
    return -1;
  }
  // Snapshot files go only to members (addresses of the configuration).
  // Started once the Raft port is held, so a free port taken here is never
  // the Raft port.
  if (snapshotServer_.start(self_.ip, options_->snapshotPort, machine_->checkpoints(),
                            [this](const std::string& ip) { return isMemberAddress(ip); }) != 0) {
    LOG(ERROR) << "Fail to start Server on port " << options_->snapshotPort;
    return -1;
  }
  // Asked for only after the server has started, since the port may have been picked there.
  machine_->setSnapshotSource(snapshotServer_.address(), snapshotServer_.token());
  uv_async_init(&loop_, &async_, [](uv_async_t* a) {
    auto* self = static_cast<YdoxRaftPeerImpl*>(a->data);
    std::deque<std::function<void()>> cmds;
    {
      std::lock_guard<std::mutex> g(self->cmdMu_);
      // Several uv_async_send calls can merge into one wake-up, so the whole queue is taken each
      // time. The commands run with cmdMu_ released, because one that calls runOnLoop would
      // otherwise lock against itself.
      cmds.swap(self->cmds_);
    }
    for (auto& fn : cmds) fn();
  });
  async_.data = this;
  uv_timer_init(&loop_, &watchTimer_);
  watchTimer_.data = this;
  // An election timeout of 1000 ms gives a tick of 50 ms, 400 gives 20, and 50 gives the floor of
  // 5.
  uint64_t tick = std::max<uint64_t>(5, std::min<uint64_t>(50, election / 20));
  uv_timer_start(
      &watchTimer_, [](uv_timer_t* t) { static_cast<YdoxRaftPeerImpl*>(t->data)->machine_->tick(); }, tick, tick);
  // Does the first round without waiting for the timer; calling it from this thread is possible
  // only because the loop thread does not exist yet.
  machine_->tick();
  loopThread_ = std::thread([this] {
    YcomUtil::setThreadName("raft_loop");
    loopMain();
  });
  return 0;
}

void YdoxRaftPeerImpl::loopMain() {
  // Returns when no active handle is left. stop brings that about by closing the node, async_ and
  // watchTimer_, so a further handle on this loop would need closing there too.
  uv_run(&loop_, UV_RUN_DEFAULT);
}

// True means queued, not done. stop adds its closing command and sets closing_ under the same
// lock, so a command accepted here comes before it, and async_ is not yet closed when it is
// signalled.
bool YdoxRaftPeerImpl::runOnLoop(std::function<void()> fn) {
  std::lock_guard<std::mutex> g(cmdMu_);
  if (closing_ || !loopThread_.joinable()) return false;
  cmds_.push_back(std::move(fn));
  uv_async_send(&async_);
  return true;
}

// Must not be called on the loop thread, which would wait for itself until the timeout. False
// means refused or late; a late fn may still run, so it has to own what it touches, as done does
// here.
bool YdoxRaftPeerImpl::runOnLoopSync(std::function<void()> fn) {
  auto done = std::make_shared<std::promise<void>>();
  auto fut = done->get_future();
  if (!runOnLoop([fn = std::move(fn), done] {
        fn();
        done->set_value();
      })) {
    return false;
  }
  return fut.wait_for(kLoopCallTimeout) == std::future_status::ready;
}

void YdoxRaftPeerImpl::stop() {
  if (stopped_.exchange(true)) return;
  if (machine_) machine_->markStopped();
  // The pool is stopped while the loop still runs, since a task in it may be waiting for a peer
  // change that only the loop can finish.
  if (eventPool_) eventPool_->stop();
  bool running = false;
  {
    std::lock_guard<std::mutex> g(cmdMu_);
    running = loopThread_.joinable() && !closing_;
    if (running) {
      // Pushed directly, because runOnLoop would lock cmdMu_ a second time. closing_ is set before
      // the lock is released, which makes this the last command.
      cmds_.push_back([this] {
        // async_ and the timer are closed only once libraft has finished closing. While either is
        // open uv_run does not return, and the join below would hang.
        raft_close(&raft_, [](struct raft* r) {
          auto* self = static_cast<YdoxRaftPeerImpl*>(r->data);
          uv_close(reinterpret_cast<uv_handle_t*>(&self->async_), nullptr);
          uv_close(reinterpret_cast<uv_handle_t*>(&self->watchTimer_), nullptr);
        });
      });
      closing_ = true;
      uv_async_send(&async_);
    }
  }
  snapshotServer_.stop();
  if (running) {
    // After the join no other thread uses the loop, so the parts can be released here, each before
    // the one it is built on.
    loopThread_.join();
    raft_uv_close(&io_);
    raft_uv_tcp_close(&tcp_);
    uv_loop_close(&loop_);
  } else if (loopInited_) {
    // Start failed half way: release what was set up, on this thread.
    if (raftInited_) {
      // With no loop thread, uv_run carries the close through on this one. It ends by itself,
      // because async_ and watchTimer_ are set up only after the last step that can make
      // startService fail.
      raft_close(&raft_, nullptr);
      uv_run(&loop_, UV_RUN_DEFAULT);
    }
    if (ioInited_) raft_uv_close(&io_);
    if (transportInited_) raft_uv_tcp_close(&tcp_);
    uv_run(&loop_, UV_RUN_DEFAULT);
    uv_loop_close(&loop_);
  }
  // Comes last: the loop that would have answered open proposals has ended, while callers may
  // still be waiting in applyTask.
  if (machine_) machine_->failPending();
  LOG(INFO) << "This node is down";
}

// ---- proposals ----

YdoStatusPtr YdoxRaftPeerImpl::put(const std::shared_ptr<YdoxRdbPutRequestProto>& request) {
  // The request is passed in two forms, here and in the writes below: the encoded bytes go into
  // the log entry, the object stays with the local proposal.
  return applyTask(RAFT_PUT, request, request->encode());
}
YdoStatusPtr YdoxRaftPeerImpl::rmKey(const std::shared_ptr<YdoxRdbDeleteRequestProto>& request) {
  return applyTask(RAFT_DELETE, request, request->encode());
}
YdoStatusPtr YdoxRaftPeerImpl::writeBatch(const std::shared_ptr<YdoxRdbWriteBatchRequestProto>& request) {
  return applyTask(RAFT_WRITE_BATCH, request, request->encode());
}
YdoStatusPtr YdoxRaftPeerImpl::multiWriteBatch(const std::shared_ptr<YdoxRdbMultiWriteBatchRequestProto>& request) {
  return applyTask(RAFT_MULTI_WRITE_BATCH, request, request->encode());
}

YdoStatusPtr YdoxRaftPeerImpl::redirect() const {
  // A stopped node answers with the backend error instead of naming a leader.
  return machine_ && !stopped_.load() ? machine_->redirect() : raftError(kBackend);
}

// Queues one proposal on the loop and blocks the caller until it is answered or applyTimeoutMs has
// passed, so it must not run on the loop thread.
YdoStatusPtr YdoxRaftPeerImpl::applyTask(int8_t kind, const std::shared_ptr<void>& request, const YdoStringPtr& bytes) {
  size_t size = bytes ? bytes->size() : 0;
  applyTaskLogBytes() << static_cast<int64_t>(size);
  if (stopped_.load() || !machine_) return raftError(kBackend);
  // The term is read before queueing and handed to propose, which ties the proposal to the
  // leadership seen here. A negative term means this node is not the leader.
  int64_t term = machine_->leaderTerm();
  if (term < 0) return redirect();
  auto p = std::make_shared<YdoxRaftProposal>();
  p->request = request;
  p->entry.reserve(1 + (bytes ? bytes->size() : 0));
  // The first byte is the kind and the rest the encoded request, so 10 bytes of request make an
  // entry of 11.
  p->entry.push_back(static_cast<char>(kind));
  if (bytes) p->entry.append(*bytes);
  auto start = std::chrono::steady_clock::now();
  // p is shared with the loop, which may still hold it after this call has timed out and returned.
  if (!runOnLoop([this, p, term] { machine_->propose(p, term); })) return raftError(kBackend);
  // wait_for returns true when the time ran out. The wait is at least 1 ms, also for a zero or
  // negative setting.
  bool timedOut = p->waiter->wait_for(std::chrono::milliseconds(std::max<int64_t>(1, options_->applyTimeoutMs)));
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
  nodeApplyLatency() << us;
  if (us > 5000000) {
    LOG(WARNING) << "applyTask " << size << " bytes costs " << us << " us";
  } else if (us > 1000000) {
    LOG(INFO) << "applyTask " << size << " bytes costs " << us << " us";
  }
  // A timeout leaves the outcome open: the proposal is not withdrawn and may still be committed,
  // so the caller must not take it as not written.
  if (timedOut) return raftError(kTimeout);
  YdoStatusPtr result = p->waiter->getResult();
  if (manualSnapshotPeriod_ > 0) {
    int64_t n = machine_->countCompletedProposal();
    // With a period of 1000 a snapshot is requested at counts 1000, 2000 and so on. Timed-out
    // proposals have returned above and are not counted; failed ones are, as the result is not
    // looked at.
    if (n % manualSnapshotPeriod_ == 0) {
      LOG(INFO) << "manually trigger snapshot cause _curLogNum=" << n;
      requestSnapshot();
    }
  }
  // An answer without a status counts as success.
  return result ? result : YdoStatus::OK();
}

// ---- leadership ----

void YdoxRaftPeerImpl::sendHeartbeatInfo() {
  // The leader hook reaches this through a pool task, so the installed callback can take its time
  // without holding up the loop.
  if (!onLeaderStart_) {
    LOG(WARNING) << "ErrorCode: " << kYdoRaftEventLeadership << ", _onLeaderStartCallback not set";
    return;
  }
  onLeaderStart_(getRaftPeersInfo());
}

YdoStringPtr YdoxRaftPeerImpl::getLeaderEndpoint() const {
  if (!machine_ || machine_->leaderId() == 0) {
    LOG(WARNING) << "leader_id is empty.";
    return std::make_shared<std::string>("0.0.0.0:0");
  }
  return std::make_shared<std::string>(machine_->leaderAddress());
}

YdoxRaftPeerList YdoxRaftPeerImpl::listPeers() const { return machine_ ? machine_->members() : YdoxRaftPeerList{}; }

bool YdoxRaftPeerImpl::isChangeConfiguration() const {
  std::lock_guard<std::mutex> g(changeMu_);
  // startChange sets this on the loop, so a change that is only queued does not show yet.
  return changing_;
}

YdoStringPtr YdoxRaftPeerImpl::getRaftPeersInfo() const {
  YcomJsonData doc;
  YcomJsonData list;
  for (const auto& p : listPeers()) {
    YcomJsonData one;
    one.put("ip", p.ip);
    one.put("raftPort", std::to_string(p.port));
    one.put("groupId", std::to_string(p.idx));
    list.pushBack(one);
  }
  doc.putChild("peers", list);
  return doc.toString();
}

void YdoxRaftPeerImpl::transferLeadership(const YdoMetaCtx& ctx, const YdoStringPtr& target) {
  auto peers = listPeers();
  YdoxRaftPeerId id;
  if (!target || !YdoxRaftPeerId::parse(*target, id)) {
    ctx->setError(kYdoMetaBackendRefused, "Not valid host");
    return;
  }
  if (std::find(peers.begin(), peers.end(), id) == peers.end()) {
    ctx->setError(kYdoMetaBackendRefused, "Cannot find target peer");
    return;
  }
  if (machine_ && machine_->leaderId() == id.raftId()) {
    VLOG(1) << "Leader is " << id.toString() << ", no need to change";
    return;
  }
  // Shared with the loop: it may still run after a call that timed out.
  auto rv = std::make_shared<std::atomic<int>>(RAFT_NOTLEADER);
  raft_id targetId = id.raftId();
  bool ran = runOnLoopSync([this, rv, targetId] {
    auto* req = new struct raft_transfer();
    // A 0 means the transfer has started, not that the target leads yet. libraft keeps req until
    // the callback, which frees it; on an error no callback comes, so it is freed below.
    int r = raft_transfer(&raft_, req, targetId, [](struct raft_transfer* t) { delete t; });
    if (r != 0) delete req;
    rv->store(r);
  });
  // Covers both a refused call and one that did not run within the 30 seconds.
  if (!ran) rv->store(RAFT_SHUTDOWN);
  if (rv->load() != 0) {
    std::string msg = "transferLeadership failed, ret=" + std::to_string(rv->load());
    LOG(ERROR) << msg;
    ctx->setError(kYdoMetaPeerChangeFailed, std::make_shared<std::string>(msg));
  }
}

// ---- membership ----

void YdoxRaftPeerImpl::startChange(const YdoxRaftPeerList& oldPeers, const YdoxRaftPeerList& newPeers,
                                   std::function<void(int32_t, const std::string&)> done) {
  // Runs on the loop thread and chains up to three libraft changes. From A, B, C to A, B, D it
  // adds D, makes it a voter and then removes C, so the group does not drop below three voters on
  // the way. Only the first added and the first removed peer are handled; changeNamespacePeers and
  // recoverFromDownPeers check beforehand that there are no more.
  auto added = YdoxRaftBackendUtil::minus(newPeers, oldPeers);
  auto removed = YdoxRaftBackendUtil::minus(oldPeers, newPeers);
  {
    std::lock_guard<std::mutex> g(changeMu_);
    changing_ = true;
    changeOld_ = oldPeers;
    changeNew_ = newPeers;
  }
  // changing_ is cleared and changeMu_ released before done is called, so a callback that asks
  // isChangeConfiguration neither blocks nor still sees the change.
  auto finish = std::make_shared<std::function<void(int)>>([this, done](int rv) {
    {
      std::lock_guard<std::mutex> g(changeMu_);
      changing_ = false;
    }
    machine_->tick();
    done(rv == 0 ? 0 : rv, rv == 0 ? std::string() : std::string(raft_strerror(rv)));
  });
  struct Step {
    raft_change req{};
    std::function<void(int)> next;
  };
  // next runs once for each step: from the callback, or directly when call returns an error and no
  // callback will follow. It is moved out first because it lives inside the step being deleted.
  auto run = [](std::function<int(raft_change*, raft_change_cb)> call, std::function<void(int)> next) {
    auto* step = new Step();
    step->req.data = step;
    step->next = std::move(next);
    int rv = call(&step->req, [](raft_change* r, int status) {
      auto* st = static_cast<Step*>(r->data);
      auto nx = std::move(st->next);
      delete st;
      nx(status);
    });
    if (rv != 0) {
      auto nx = std::move(step->next);
      delete step;
      nx(rv);
    }
  };
  auto removeStep = [this, removed, finish, run](int rv) {
    // A failure in an earlier step arrives here as rv and ends the change with nobody removed.
    if (rv != 0 || removed.empty()) return (*finish)(rv);
    raft_id id = removed[0].raftId();
    run([this, id](raft_change* r, raft_change_cb cb) { return raft_remove(&raft_, r, id, cb); },
        [finish](int st) { (*finish)(st); });
  };
  if (added.empty()) return removeStep(0);
  auto target = added[0];
  std::string address = target.address();
  // raft_add brings the peer in without a vote. Making it a voter is a second step, in which
  // libraft first lets it catch up with the log, so an empty log does not count towards the
  // quorum.
  run([this, target, address](raft_change* r, raft_change_cb cb) {
        return raft_add(&raft_, r, target.raftId(), address.c_str(), cb);
      },
      [this, target, run, removeStep](int rv) {
        if (rv != 0) return removeStep(rv);
        run([this, target](raft_change* r, raft_change_cb cb) {
              return raft_assign(&raft_, r, target.raftId(), RAFT_VOTER, cb);
            },
            removeStep);
      });
}

void YdoxRaftPeerImpl::changeNamespacePeers(const YdoMetaCtx& ctx, const YdoxRaftPeerList& oldPeers,
                                            const YdoxRaftPeerList& newPeers) {
  auto current = listPeers();
  auto text = [](const YdoxRaftPeerList& l) { return YdoxRaftBackendUtil::formatPeerString(l); };
  // oldPeers is the caller's view of the group; if the membership has moved on since, the request
  // rests on a stale list and is refused.
  if (!YdoxRaftBackendUtil::samePeers(current, oldPeers)) {
    std::string msg = "Raft configuration " + text(current) + " not equals to " + text(oldPeers);
    LOG(WARNING) << msg;
    ctx->setError(kYdoMetaPeerChangeRefused, std::make_shared<std::string>(msg));
    return;
  }
  // The wanted state is already reached, so this is a success, but the callback is not called.
  if (YdoxRaftBackendUtil::samePeers(current, newPeers)) {
    LOG(INFO) << "Raft configuration " << text(current) << " equals to " << text(newPeers);
    return;
  }
  auto removed = YdoxRaftBackendUtil::minus(current, newPeers);
  auto added = YdoxRaftBackendUtil::minus(newPeers, current);
  // One peer in and one out is a replacement and passes: A, B, C to A, B, D. Going to A, D, E is
  // refused, with two added and two removed.
  if (removed.size() > 1 || added.size() > 1) {
    std::string msg = "Diff " + text(oldPeers) + " with " + text(newPeers) + " should has only one peer change " +
                      " for " + groupName_;
    LOG(WARNING) << msg;
    ctx->setError(kYdoMetaPeerChangeRefused, std::make_shared<std::string>(msg));
    return;
  }
  // The method returns once the change is queued, so without this callback nobody would learn the
  // outcome.
  if (!onChangePeers_) {
    ctx->setError(kYdoMetaPeerChangeRefused, "_onChangeNamespacePeersCallback is not set");
    return;
  }
  VLOG(1) << "Start change peers from " << text(current) << " to " << text(newPeers);
  auto cb = onChangePeers_;
  bool ran = runOnLoop([this, current, newPeers, oldPeers, cb] {
    startChange(current, newPeers, [cb, oldPeers, newPeers](int32_t code, const std::string& msg) {
      VLOG(99) << "Change peers closure " << code << " " << msg;
      int32_t c = code;
      cb(c, oldPeers, newPeers);
    });
  });
  // The change was never queued, so the callback will not come and ctx is the only report.
  if (!ran) ctx->setError(kYdoMetaPeerChangeFailed, kBackend);
}

void YdoxRaftPeerImpl::changeRaftPeers(const YdoMetaCtx& ctx, const YdoxRaftPeerList& newPeers) {
  // Blocks the caller, so it must not run on the loop thread. The waiter is shared because the
  // change can still finish after this call has given up.
  auto waiter = std::make_shared<YcomSyncWaiter<YdoStatusPtr>>();
  auto current = listPeers();
  bool ran = runOnLoop([this, current, newPeers, waiter] {
    startChange(current, newPeers, [waiter](int32_t code, const std::string& msg) {
      VLOG(99) << "Change peers closure " << code << " " << msg;
      if (code == 0) {
        waiter->setResult(YdoStatus::OK());
      } else {
        // Result and error are both set before notify, since the woken caller reads them at once.
        waiter->setResult(raftError(kBackend));
        waiter->setErr(code, std::make_shared<std::string>(msg));
      }
      waiter->notify();
    });
  });
  if (!ran) {
    ctx->setError(kYdoMetaPeerChangeFailed, kBackend);
    return;
  }
  // Logged every ten minutes; given up (the change left to the library)
  // after an hour.
  bool done = false;
  for (int period = 0; period < kChangeWaitPeriods && !done; ++period) {
    // wait_for returns true on a timeout, so done means an answer came; six waits of 600 seconds
    // make the hour.
    done = !waiter->wait_for(std::chrono::seconds(600));
    if (!done) LOG(INFO) << "update peers has been last ten minutes";
  }
  if (!done) {
    LOG(WARNING) << "Failed to update peers, err=" << RAFT_BUSY << ", errMsg: no outcome within an hour";
    ctx->setError(kYdoMetaPeerChangeFailed, "raft peer change timeout");
    return;
  }
  auto result = waiter->getResult();
  // Unlike in applyTask, a missing result counts as a failure here.
  if (!result || !result->isOk()) {
    auto msg = waiter->getErrMsg();
    LOG(WARNING) << "Failed to update peers, err=" << waiter->getErrCode() << ", errMsg: " << (msg ? *msg : "");
    ctx->setError(kYdoMetaPeerChangeFailed, msg ? msg : std::make_shared<std::string>(kBackend));
  }
}

void YdoxRaftPeerImpl::on_maybe_follower_down(const YdoxRaftPeerList& downPeers) {
  auto text = [](const YdoxRaftPeerList& l) { return YdoxRaftBackendUtil::formatPeerString(l); };
  if (!onGetNewPeers_) {
    LOG(WARNING) << "ErrorCode: " << kYdoRaftEventFollower << ", for " << groupName_ << ", _onGetNewNamespacePeersCallback not set";
    return;
  }
  {
    std::lock_guard<std::mutex> g(changeMu_);
    // A report during a change is dropped, as the change under way may be the one that replaces
    // the down peer.
    if (changing_) {
      LOG(INFO) << "Change configuration from " << text(changeOld_) << " to " << text(changeNew_)
                << " is still ongoing, down " << text(downPeers) << " for " << groupName_;
      return;
    }
  }
  // The list seen now travels with the task, so recoverFromDownPeers can tell whether the
  // membership changed while the task was queued.
  auto current = listPeers();
  LOG(WARNING) << "ErrorCode: " << kYdoRaftEventFollower << ", " << text(downPeers) << " in " << text(current) << " for " << groupName_;
  LOG(INFO) << "on_maybe_follower_down " << text(downPeers) << " in " << text(current) << " for " << groupName_;
  class UpdateRaftGroupRequest : public YcomRunnable {
   public:
    UpdateRaftGroupRequest(YdoxRaftPeerImpl* peer, YdoxRaftPeerList down, YdoxRaftPeerList peers)
        : peer_(peer), down_(std::move(down)), peers_(std::move(peers)) {}
    void doRun() override { peer_->recoverFromDownPeers(peers_, down_); }

   private:
    YdoxRaftPeerImpl* peer_;
    YdoxRaftPeerList down_, peers_;
  };
  // Never run here, on the loop thread, where waiting for the peer change
  // could never end; a refused report comes again next period.
  if (!eventPool_->trySubmit(std::make_shared<UpdateRaftGroupRequest>(this, downPeers, current))) {
    LOG(WARNING) << "ErrorCode: " << kYdoRaftEventFollower << ", RaftEventPool is full, dropped down report " << text(downPeers) << " for "
                 << groupName_;
  }
}

void YdoxRaftPeerImpl::recoverFromDownPeers(const YdoxRaftPeerList& peers, const YdoxRaftPeerList& downPeers) {
  auto text = [](const YdoxRaftPeerList& l) { return YdoxRaftBackendUtil::formatPeerString(l); };
  auto current = listPeers();
  // Several reports of one down peer can be queued at once; after the first has led to a
  // replacement, the next one stops here.
  if (!YdoxRaftBackendUtil::samePeers(current, peers)) {
    LOG(WARNING) << "ErrorCode: " << kYdoRaftEventMembership << ", old peers " << text(peers) << " not equals " << text(current) << " for "
                 << groupName_;
    return;
  }
  if (!YdoxRaftBackendUtil::minus(downPeers, current).empty()) {
    LOG(WARNING) << "ErrorCode: " << kYdoRaftEventMembership << ", cannot find down peer " << text(downPeers) << " from " << text(current)
                 << " for " << groupName_;
    return;
  }
  if (!onGetNewPeers_) {
    LOG(WARNING) << "ErrorCode: " << kYdoRaftEventMembership << ", _onGetNewNamespacePeersCallback not set for " << groupName_;
    return;
  }
  YdoxRaftPeerList newPeers;
  // Called on a pool thread, so it may take its time. A null status counts as success, and
  // newPeers is then checked like any other answer.
  auto st = onGetNewPeers_(peers, downPeers, newPeers);
  if (st && !st->isOk()) {
    LOG(WARNING) << "ErrorCode: " << kYdoRaftEventMembership << ", failed to update raft group , errCode " << st->code() << " errMsg "
                 << st->toString() << " for " << groupName_ << ", oldPeer " << text(peers) << " downPeer "
                 << text(downPeers);
    return;
  }
  LOG(INFO) << "Start change peers from " << text(peers) << " to " << text(newPeers) << " for " << groupName_;
  if (YdoxRaftBackendUtil::samePeers(peers, newPeers)) {
    LOG(INFO) << "Raft configuration " << text(current) << " equals to " << text(newPeers);
    return;
  }
  auto removed = YdoxRaftBackendUtil::minus(current, newPeers);
  auto added = YdoxRaftBackendUtil::minus(newPeers, current);
  // For A, B, C with C down the answer A, B, D passes: C is removed and D added. An answer that
  // drops B instead stops here, and two down peers fail the size check below, so recovery replaces
  // one peer at a time.
  if (!YdoxRaftBackendUtil::samePeers(removed, downPeers)) {
    LOG(WARNING) << "ErrorCode: " << kYdoRaftEventMembership << ", failed to update raft group , downPeer  " << text(downPeers) << groupName_
                 << ", oldPeer " << text(current) << " to " << text(newPeers);
    return;
  }
  if (added.size() != 1 || removed.size() != 1) {
    LOG(WARNING) << "Diff " << text(current) << " with " << text(newPeers) << " should has only one peer change "
                 << " for " << groupName_;
    return;
  }
  // No caller waits for this outcome, so a context of its own collects the error. The change below
  // can hold this pool thread for up to an hour.
  auto ctx = std::make_shared<YdoMetaBackendHandleCtx>();
  changeRaftPeers(ctx, newPeers);
  if (!ctx->isOk()) {
    LOG(WARNING) << "ErrorCode: " << kYdoRaftEventMembership << ", Failed to update peers to " << text(newPeers) << " due to downPeers"
                 << ", err=" << ctx->getStatus()->code() << ", errMsg " << ctx->getStatus()->toString() << " for "
                 << groupName_;
  }
  LOG(INFO) << "Finish change peers from " << text(current) << " to " << text(newPeers) << " for " << groupName_;
  int32_t code = ctx->isOk() ? 0 : kYdoMetaPeerChangeFailed;
  if (!onRecover_) {
    LOG(WARNING) << "ErrorCode: " << kYdoRaftEventMembership << ", _onRecoverFromDownPeersCallback not set for " << groupName_;
    return;
  }
  // After a failure the callback gets the old peers, while added still names the peer that was
  // meant to join.
  auto result = onRecover_(code, ctx->isOk() ? newPeers : current, added);
  if (result && !result->isOk()) {
    LOG(WARNING) << "ErrorCode: " << kYdoRaftEventMembership << ", Failed to send change reply, err: " << result->toString() << ", code=" << code
                 << ", from " << text(current) << " to " << text(newPeers) << " for " << groupName_;
  }
}

// ---- transport filter ----

bool YdoxRaftPeerImpl::isMemberAddress(const std::string& ip) const {
  // Only the address is compared, because a downloading member connects from a port other than its
  // Raft port.
  for (const auto& p : initialPeers_) {
    if (p.ip == ip) return true;
  }
  // Spares being caught up install snapshots too.
  return machine_ && machine_->hasServerAt(ip);
}

bool YdoxRaftPeerImpl::acceptPeer(raft_id id, const char* address, uv_stream_t* stream) {
  sockaddr_storage ss{};
  int len = sizeof(ss);
  std::string remoteIp;
  // For a failed lookup or a connection that is not IPv4, remoteIp stays empty, matches no member
  // and the connection is refused.
  if (uv_tcp_getpeername(reinterpret_cast<uv_tcp_t*>(stream), reinterpret_cast<sockaddr*>(&ss), &len) == 0 &&
      ss.ss_family == AF_INET) {
    char buf[INET_ADDRSTRLEN] = {0};
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&ss)->sin_addr, buf, sizeof(buf));
    remoteIp = buf;
  }
  std::string claimed = address ? address : "";
  bool ok = false;
  auto check = [&](raft_id sid, const std::string& saddr) {
    std::string ip = saddr.substr(0, saddr.find(':'));
    if (sid == id && saddr == claimed && ip == remoteIp) ok = true;
  };
  // Read without a lock, because libraft accepts connections on the loop thread, where it also
  // changes the configuration.
  for (unsigned i = 0; i < raft_.configuration.n; ++i) {
    check(raft_.configuration.servers[i].id, raft_.configuration.servers[i].address);
  }
  // A joining member starts with an empty configuration, so at first it can recognise the leader
  // only by the initial peers.
  for (const auto& p : initialPeers_) check(p.raftId(), p.address());
  if (!ok) {
    LOG(WARNING) << "Refused raft connection from " << (remoteIp.empty() ? "unknown address" : remoteIp)
                 << " claiming id " << id << " address " << claimed << ": not a member";
  }
  return ok;
}

// ---- snapshots ----

void YdoxRaftPeerImpl::requestSnapshot() {
  // A closing loop takes no more snapshots.
  (void)runOnLoop([this] { machine_->requestSnapshot(); });
}

void YdoxRaftPeerImpl::describe(std::ostream& os, bool html, bool unused) const {
  (void)unused;
  // Writes nothing before start has created the machine.
  if (machine_) machine_->describe(os, html);
}
