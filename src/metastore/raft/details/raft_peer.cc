#include "metastore/raft/details/raft_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <chrono>
#include <filesystem>
#include <future>

#include "common/logging.h"
#include "common/process_util.h"
#include "metastore/raft/details/raft_transport_filter.h"

namespace fs = std::filesystem;

namespace {

// Work handed to the loop is short; a loop that does not run it in this
// time is stuck or closing.
constexpr std::chrono::seconds kLoopCallTimeout{30};

}  // namespace

namespace {

// 0 when a listener could bind 0.0.0.0:port (as the transport will), else
// the errno.
int probeListen(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(static_cast<uint16_t>(port));
  int err = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || ::listen(fd, 1) != 0) err = errno;
  ::close(fd);
  return err;
}

}  // namespace

YdoxRaftPeerImpl::YdoxRaftPeerImpl(std::shared_ptr<YdoxRaftBackendOptions> options)
    : options_(std::move(options)) {}

YdoxRaftPeerImpl::~YdoxRaftPeerImpl() { stop(); }

void YdoxRaftPeerImpl::start(const YdoMetaCtx& ctx) {
  if (started_.exchange(true)) return;
  // A peer that goes away mid-write must not end the process: keep a handler
  // the program installed, else ignore the signal (writes then fail EPIPE).
  struct sigaction old {};
  if (sigaction(SIGPIPE, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) signal(SIGPIPE, SIG_IGN);
  // The context carries the reason too, so the program can show it.
  auto fail = [&](const std::string& msg) {
    LOG(ERROR) << msg;
    std::string text = startError_.empty() ? msg : msg + ": " + startError_;
    ctx->setError(kYdoMetaRaftError, std::make_shared<std::string>(text));
  };
  std::string base = options_->metaDir ? *options_->metaDir : std::string(".");
  groupName_ = options_->groupName ? *options_->groupName : std::string();
  if (!groupName_.empty()) {
    base += "/" + groupName_;
    groupId_ = groupName_;
  }
  dataDir_ = base + "/raft_data";
  dbPath_ = dataDir_ + "/current_fsm_db";
  logDir_ = dataDir_ + "/raft_log";
  snapshotDir_ = dataDir_ + "/raft_snapshot";
  std::error_code ec;
  for (const auto& dir : {dbPath_, snapshotDir_}) {
    fs::create_directories(dir, ec);
    if (ec) return fail("Fail to create_directories " + dir);
  }
  eventPool_ = std::make_shared<YcomFixedThreadPool>(std::make_shared<std::string>("RaftEventPool"),
                                                     std::max(1, options_->eventPoolThreads), 1000);
  eventPool_->start();
  // Expose the proposal metrics from the start.
  registerMetrics();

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
  if (!machine_->openStore(openCtx)) return fail("Fail to open db " + dbPath_);
  if (startService(ctx) != 0) return fail("Fail to start raft rocksdb node service");
}

int YdoxRaftPeerImpl::startServer(const YdoMetaCtx& ctx) {
  (void)ctx;
  initialConf_ = options_->initialConf ? *options_->initialConf : std::string();
  ownIp_ = YdoxRaftBackendUtil::primaryIp();
  if (initialConf_.find("127.0.0.1") != std::string::npos ||
      initialConf_.find("localhost") != std::string::npos) {
    ownIp_ = "127.0.0.1";
  }
  LOG(INFO) << "my_ip is " << ownIp_ << " conf " << initialConf_;
  auto conf = std::make_shared<std::string>(initialConf_);
  std::string reason;
  if (YdoxRaftBackendUtil::confHostname2ip(conf, &reason) != 0 ||
      !YdoxRaftBackendUtil::parseConf(*conf, initialPeers_)) {
    if (reason.empty()) reason = "a member is not ip:port:index with a port of 1..65535";
    LOG(ERROR) << "invalid raft conf " << initialConf_ << " (" << reason << ")";
    startError_ = "invalid raft conf " + initialConf_ + " (" + reason + ")";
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
    LOG(INFO) << "This member " << self_.toString()
              << " is not in the initial configuration; it waits to be added";
  }

  // The Raft port is bound by the library only later, where a clash would
  // read as a node failure: say plainly that the port is taken.
  int err = probeListen(self_.port);
  if (err != 0) {
    LOG(ERROR) << "Fail to start Server on port " << self_.port << ", err=" << err << ", errMsg: " << strerror(err);
    startError_ = "raft port " + std::to_string(self_.port) + " (own-port) cannot be bound: " + strerror(err);
    return -1;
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
  std::string bind = "0.0.0.0:" + std::to_string(self_.port);
  rv = raft_uv_tcp_set_bind_address(&tcp_, bind.c_str());
  if (rv != 0) {
    LOG(ERROR) << "Fail to start Server on port " << self_.port << ", err=" << rv
               << ", errMsg: " << raft_strerror(rv);
    return -1;
  }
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

int YdoxRaftPeerImpl::startService(const YdoMetaCtx& ctx) {
  (void)ctx;
  manualSnapshotPeriod_ = options_->manualSnapshotPeriod;
  bool pristine = !fs::exists(logDir_) || fs::is_empty(logDir_);
  std::error_code ec;
  fs::create_directories(logDir_, ec);
  // Why a libraft call failed: its message (the instance's, else the io's)
  // and the code's text.
  auto failed = [this](int rv, const char* errmsg) {
    std::string reason = errmsg != nullptr && errmsg[0] != '\0' ? errmsg : "";
    if (reason.empty() && io_.errmsg[0] != '\0') reason = io_.errmsg;
    if (reason.empty()) reason = listenError_;
    reason += (reason.empty() ? "" : " (") + std::string(raft_strerror(rv)) + (reason.empty() ? "" : ")");
    startError_ = "Fail to init raft node: " + reason;
    LOG(ERROR) << startError_;
    return -1;
  };
  int rv = raft_uv_init(&io_, &loop_, logDir_.c_str(), &filter_->base);
  if (rv != 0) return failed(rv, io_.errmsg);
  ioInited_ = true;
  // Reconnect well within an election timeout, or a member that starts late
  // stays unreachable long enough to cost the leader its quorum.
  raft_uv_set_connect_retry_delay(
      &io_, static_cast<unsigned>(std::max(20, std::min(1000, options_->electionTimeoutMs / 5))));
  std::string address = self_.address();
  rv = raft_init(&raft_, monitor_.wrap(&io_), machine_->fsm(), self_.raftId(), address.c_str());
  if (rv != 0) return failed(rv, raft_errmsg(&raft_));
  raftInited_ = true;
  raft_.data = this;
  unsigned election = static_cast<unsigned>(std::max(10, options_->electionTimeoutMs));
  raft_set_election_timeout(&raft_, election);
  raft_set_heartbeat_timeout(&raft_, std::max(1u, election / 10));
  // A member that is taking its own snapshot or installing one drops an
  // install request without an answer, and the leader sends it again only
  // after this timeout (30 s by default). A member catching up takes its own
  // snapshot as the old entries it is sent are applied, so the leader's
  // snapshot often arrives just then. Sending it again is cheap: it is only
  // the manifest, and a member that already installed it answers at once.
  raft_set_install_snapshot_timeout(&raft_, election);
  machine_->attach(&raft_, &monitor_);
  installHooks();
  raft_set_snapshot_trailing(&raft_,
                             static_cast<unsigned>(std::max(0, options_->snapshotTrailing)));
  raft_set_pre_vote(&raft_, true);
  // Only members of the initial configuration bootstrap it; a joining member
  // starts with an empty log and learns the configuration from the leader.
  if (pristine && inInitialConf_ && bootstrap() != 0) return -1;
  // Loads the newest snapshot (restoring the store from it) and the log.
  rv = raft_start(&raft_);
  if (rv != 0) return failed(rv, raft_errmsg(&raft_));
  // Snapshot files go only to members (addresses of the configuration).
  // Started once the Raft port is held, so a free port taken here is never
  // the Raft port.
  if (snapshotServer_.start(self_.ip, options_->snapshotPort, machine_->checkpoints(),
                            [this](const std::string& ip) { return isMemberAddress(ip); }) != 0) {
    LOG(ERROR) << "Fail to start Server on port " << options_->snapshotPort;
    return -1;
  }
  machine_->setSnapshotSource(snapshotServer_.address(), snapshotServer_.token());
  startLoop(election);
  return 0;
}

void YdoxRaftPeerImpl::noteListenFailure() {
  const int err = probeListen(self_.port);
  listenError_ = "raft port " + std::to_string(self_.port) + " (own-port) cannot be listened on" +
                 (err != 0 ? std::string(": ") + strerror(err) : std::string());
}

void YdoxRaftPeerImpl::installHooks() {
  machine_->setHooks(
      [this] {
        if (!onLeaderStart_) {
          LOG(WARNING) << "ErrorCode: " << kYdoRaftEventLeadership
                       << ", _onLeaderStartCallback not set";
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
          LOG(WARNING) << "ErrorCode: " << kYdoRaftEventLeadership
                       << ", RaftEventPool refused the leader start report for " << groupName_;
        }
      },
      [this](const std::vector<raft_id>& down) {
        YdoxRaftPeerList peers;
        for (raft_id id : down) peers.push_back(machine_->peerOf(id));
        on_maybe_follower_down(peers);
      });
}

int YdoxRaftPeerImpl::bootstrap() {
  raft_configuration conf;
  raft_configuration_init(&conf);
  for (const auto& p : initialPeers_) {
    std::string a = p.address();
    raft_configuration_add(&conf, p.raftId(), a.c_str(), RAFT_VOTER);
  }
  int rv = raft_bootstrap(&raft_, &conf);
  raft_configuration_close(&conf);
  if (rv != 0) {
    LOG(ERROR) << "Fail to parse configuration `" << initialConf_ << "'";
    return -1;
  }
  return 0;
}

void YdoxRaftPeerImpl::startLoop(unsigned electionMs) {
  uv_async_init(&loop_, &async_, [](uv_async_t* a) {
    auto* self = static_cast<YdoxRaftPeerImpl*>(a->data);
    std::deque<std::function<void()>> cmds;
    {
      YcomMutexLock g(self->cmdMu_);
      cmds.swap(self->cmds_);
    }
    for (auto& fn : cmds) fn();
  });
  async_.data = this;
  uv_timer_init(&loop_, &watchTimer_);
  watchTimer_.data = this;
  uint64_t tick = std::max<uint64_t>(5, std::min<uint64_t>(50, electionMs / 20));
  uv_timer_start(
      &watchTimer_,
      [](uv_timer_t* t) { static_cast<YdoxRaftPeerImpl*>(t->data)->machine_->tick(); }, tick, tick);
  machine_->tick();
  loopThread_ = std::thread([this] {
    YcomUtil::setThreadName("raft_loop");
    loopMain();
  });
}

void YdoxRaftPeerImpl::loopMain() { uv_run(&loop_, UV_RUN_DEFAULT); }

bool YdoxRaftPeerImpl::runOnLoop(std::function<void()> fn) {
  YcomMutexLock g(cmdMu_);
  if (closing_ || !loopThread_.joinable()) return false;
  cmds_.push_back(std::move(fn));
  uv_async_send(&async_);
  return true;
}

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
  if (eventPool_) eventPool_->stop();
  bool running = false;
  {
    YcomMutexLock g(cmdMu_);
    running = loopThread_.joinable() && !closing_;
    if (running) {
      cmds_.push_back([this] {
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
    loopThread_.join();
    raft_uv_close(&io_);
    raft_uv_tcp_close(&tcp_);
    uv_loop_close(&loop_);
  } else if (loopInited_) {
    // Start failed half way: release what was set up, on this thread.
    if (raftInited_) {
      raft_close(&raft_, nullptr);
      uv_run(&loop_, UV_RUN_DEFAULT);
    }
    if (ioInited_) raft_uv_close(&io_);
    if (transportInited_) raft_uv_tcp_close(&tcp_);
    uv_run(&loop_, UV_RUN_DEFAULT);
    uv_loop_close(&loop_);
  }
  if (machine_) machine_->failPending();
  LOG(INFO) << "This node is down";
}

// ---- snapshots ----

void YdoxRaftPeerImpl::requestSnapshot() {
  // A closing loop takes no more snapshots.
  (void)runOnLoop([this] { machine_->requestSnapshot(); });
}

YdoxRaftStatus YdoxRaftPeerImpl::status() const {
  YdoxRaftStatus st;
  if (machine_) st = machine_->status();
  if (!machine_ || stopped_.load()) st.state = "stopped";
  st.self = self_.toString();
  return st;
}

void YdoxRaftPeerImpl::describe(std::ostream& os, bool html, bool unused) const {
  (void)unused;
  if (machine_) machine_->describe(os, html);
}
