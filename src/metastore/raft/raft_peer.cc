#include "metastore/raft/raft_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "common/checksum.h"
#include "common/json.h"
#include "common/logging.h"
#include "metastore/meta_backend_util.h"

namespace fs = std::filesystem;

namespace {

const char* const kStandby = "raft standby error";
const char* const kBackend = "raft backend error";
const char* const kTimeout = "raft task timeout";
const char kSnapshotMagic[8] = {'Y', 'D', 'X', 'S', 'N', 'P', '0', '1'};

YdoStatusPtr raftError(const char* msg) { return std::make_shared<YdoStatus>(kYdoMetaRaftError, msg); }

uint64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void putU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void putU64(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
bool getU32(const char*& p, const char* end, uint32_t& v) {
  if (end - p < 4) return false;
  v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<unsigned char>(p[i])) << (8 * i);
  p += 4;
  return true;
}
bool getU64(const char*& p, const char* end, uint64_t& v) {
  if (end - p < 8) return false;
  v = 0;
  for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
  p += 8;
  return true;
}

uint32_t crc32c(const char* data, size_t len) {
  auto crc = YcomChecksum::newCrc32c();
  while (len > 0) {
    auto n = static_cast<int32_t>(std::min<size_t>(len, 1 << 30));
    crc->update(data, n);
    data += n;
    len -= n;
  }
  return crc->getValue();
}

bool readFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  out = ss.str();
  return static_cast<bool>(in) || in.eof();
}

// One file of a snapshot: "checkpoint_dir/<name>" with its bytes.
struct SnapshotFile {
  std::string name;
  const char* data = nullptr;
  uint64_t size = 0;
};

// Snapshot buffer: magic, file count, then per file the name, size, CRC-32C
// and bytes. False when it is cut short or a checksum does not match.
bool parseSnapshot(const char* p, size_t len, std::vector<SnapshotFile>& files) {
  const char* end = p + len;
  if (len < sizeof(kSnapshotMagic) || memcmp(p, kSnapshotMagic, sizeof(kSnapshotMagic)) != 0) return false;
  p += sizeof(kSnapshotMagic);
  uint32_t count = 0;
  if (!getU32(p, end, count)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t nameLen = 0, crc = 0;
    uint64_t size = 0;
    if (!getU32(p, end, nameLen) || static_cast<size_t>(end - p) < nameLen) return false;
    SnapshotFile f;
    f.name.assign(p, nameLen);
    p += nameLen;
    if (!getU64(p, end, size) || !getU32(p, end, crc) || static_cast<uint64_t>(end - p) < size) return false;
    f.data = p;
    f.size = size;
    p += size;
    if (crc32c(f.data, f.size) != crc) return false;
    if (f.name.find('/') != f.name.rfind('/') || f.name.find("..") != std::string::npos) return false;
    files.push_back(std::move(f));
  }
  return p == end;
}

}  // namespace

struct YdoxRaftPeerImpl::Proposal {
  YdoxRaftPeerImpl* peer = nullptr;
  int8_t kind = 0;
  std::shared_ptr<void> request;
  std::string entry;
  std::shared_ptr<YcomSyncWaiter<YdoStatusPtr>> waiter = std::make_shared<YcomSyncWaiter<YdoStatusPtr>>();
  YdoStatusPtr applied;
  const void* base = nullptr;
  size_t len = 0;
  raft_index index = 0;
  bool answered = false;
};

// Wraps libraft's TCP transport to accept connections only from members.
struct YdoxRaftPeerImpl::FilterTransport {
  raft_uv_transport base{};
  raft_uv_transport* inner = nullptr;
  raft_uv_accept_cb acceptCb = nullptr;
  raft_uv_transport_close_cb closeCb = nullptr;
  YdoxRaftPeerImpl* peer = nullptr;

  static FilterTransport* of(raft_uv_transport* t) { return static_cast<FilterTransport*>(t->impl); }

  static int init(raft_uv_transport* t, raft_id id, const char* address) {
    auto* f = of(t);
    return f->inner->init(f->inner, id, address);
  }
  static void accepted(raft_uv_transport* inner, raft_id id, const char* address, uv_stream_t* stream) {
    auto* f = static_cast<FilterTransport*>(inner->data);
    if (!f->peer->acceptPeer(id, address, stream)) {
      uv_close(reinterpret_cast<uv_handle_t*>(stream), [](uv_handle_t* h) { raft_free(h); });
      return;
    }
    f->acceptCb(&f->base, id, address, stream);
  }
  static int listen(raft_uv_transport* t, raft_uv_accept_cb cb) {
    auto* f = of(t);
    f->acceptCb = cb;
    f->inner->data = f;
    return f->inner->listen(f->inner, accepted);
  }
  static int connect(raft_uv_transport* t, raft_uv_connect* req, raft_id id, const char* address,
                     raft_uv_connect_cb cb) {
    auto* f = of(t);
    return f->inner->connect(f->inner, req, id, address, cb);
  }
  static void close(raft_uv_transport* t, raft_uv_transport_close_cb cb) {
    auto* f = of(t);
    f->closeCb = cb;
    f->inner->data = f;
    f->inner->close(f->inner, [](raft_uv_transport* inner) {
      auto* self = static_cast<FilterTransport*>(inner->data);
      if (self->closeCb) self->closeCb(&self->base);
    });
  }
};

YdoxRaftPeerImpl::YdoxRaftPeerImpl(std::shared_ptr<YdoxRaftBackendOptions> options) : options_(std::move(options)) {}

YdoxRaftPeerImpl::~YdoxRaftPeerImpl() { stop(); }

YdoxRocksMetaStorePtr YdoxRaftPeerImpl::getDb() const {
  std::lock_guard<std::mutex> g(storeMu_);
  return store_;
}

YdoxRocksMetaStorePtr YdoxRaftPeerImpl::openStore(bool withInfoLog, const YdoMetaCtx& ctx) {
  auto o = std::make_shared<YdoxRocksBackendOptions>();
  o->parentDir = std::make_shared<std::string>(dataDir_);
  o->dbName = std::make_shared<std::string>("current_fsm_db");
  o->columnFamilies = options_->columnFamilies;
  o->blockCacheSize = 134217728;
  o->parallelism = options_->rocksParallelism;
  if (withInfoLog) o->infoLogName = std::make_shared<std::string>("current_fsm_db");
  auto store = std::make_shared<YdoxRocksMetaStore>();
  store->init(ctx, o);
  return ctx->isOk() ? store : nullptr;
}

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
    base += "/" + groupName_;
    groupId_ = groupName_;
  }
  dataDir_ = base + "/raft_data";
  dbPath_ = dataDir_ + "/current_fsm_db";
  pendingDeletePath_ = dataDir_ + "/current_fsm_db.pendingdelete";
  willBeCurrentPath_ = dataDir_ + "/current_fsm_db.willbecurrent";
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

  auto openCtx = std::make_shared<YdoMetaBackendHandleCtx>();
  auto store = openStore(true, openCtx);
  if (!store) return fail("Fail to open db " + dbPath_);
  {
    std::lock_guard<std::mutex> g(storeMu_);
    store_ = std::move(store);
  }
  if (startServer(ctx) != 0) return fail("Fail to start raft rocksdb node server");
  if (startService(ctx) != 0) return fail("Fail to start raft rocksdb node service");
}

int YdoxRaftPeerImpl::startServer(const YdoMetaCtx& ctx) {
  (void)ctx;
  initialConf_ = options_->initialConf ? *options_->initialConf : std::string();
  ownIp_ = YdoxRaftBackendUtil::primaryIp();
  if (initialConf_.find("127.0.0.1") != std::string::npos || initialConf_.find("localhost") != std::string::npos) {
    ownIp_ = "127.0.0.1";
  }
  LOG(INFO) << "my_ip is " << ownIp_ << " conf " << initialConf_;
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
  for (const auto& p : initialPeers_) {
    if (p.port == port && p.idx == idx && (p.ip == ownIp_ || p.ip == "127.0.0.1")) self_ = p;
  }

  if (uv_loop_init(&loop_) != 0) {
    LOG(ERROR) << "Fail to add raft service on port " << port;
    return -1;
  }
  loopInited_ = true;
  int rv = raft_uv_tcp_init(&tcp_, &loop_);
  if (rv != 0) {
    LOG(ERROR) << "Fail to add raft service on port " << port;
    return -1;
  }
  transportInited_ = true;
  std::string bind = "0.0.0.0:" + std::to_string(port);
  rv = raft_uv_tcp_set_bind_address(&tcp_, bind.c_str());
  if (rv != 0) {
    LOG(ERROR) << "Fail to start Server on port " << port << ", err=" << rv << ", errMsg: " << raft_strerror(rv);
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
  fsm_.version = 1;
  fsm_.data = this;
  fsm_.apply = [](raft_fsm* f, const raft_buffer* buf, void** result) {
    return static_cast<YdoxRaftPeerImpl*>(f->data)->onApply(buf, result);
  };
  fsm_.snapshot = [](raft_fsm* f, raft_buffer* bufs[], unsigned* n) {
    return static_cast<YdoxRaftPeerImpl*>(f->data)->onSnapshot(bufs, n);
  };
  fsm_.restore = [](raft_fsm* f, raft_buffer* buf) {
    return static_cast<YdoxRaftPeerImpl*>(f->data)->onRestore(buf);
  };
  std::string address = self_.address();
  rv = raft_init(&raft_, &io_, &fsm_, self_.raftId(), address.c_str());
  if (rv != 0) {
    LOG(ERROR) << "Fail to init raft node: " << raft_errmsg(&raft_);
    return -1;
  }
  raftInited_ = true;
  raft_.data = this;
  unsigned election = static_cast<unsigned>(std::max(10, options_->electionTimeoutMs));
  raft_set_election_timeout(&raft_, election);
  raft_set_heartbeat_timeout(&raft_, std::max(1u, election / 10));
  snapshotThreshold_ = static_cast<unsigned>(std::max(1, options_->snapshotThreshold));
  raft_set_snapshot_threshold(&raft_, snapshotThreshold_);
  raft_set_snapshot_trailing(&raft_, static_cast<unsigned>(std::max(0, options_->snapshotTrailing)));
  raft_set_pre_vote(&raft_, true);
  if (pristine) {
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
  uv_async_init(&loop_, &async_, [](uv_async_t* a) {
    auto* self = static_cast<YdoxRaftPeerImpl*>(a->data);
    std::deque<std::function<void()>> cmds;
    {
      std::lock_guard<std::mutex> g(self->cmdMu_);
      cmds.swap(self->cmds_);
    }
    for (auto& fn : cmds) fn();
  });
  async_.data = this;
  uv_timer_init(&loop_, &watchTimer_);
  watchTimer_.data = this;
  uint64_t tick = std::max<uint64_t>(5, std::min<uint64_t>(50, election / 20));
  uv_timer_start(
      &watchTimer_, [](uv_timer_t* t) { static_cast<YdoxRaftPeerImpl*>(t->data)->watch(); }, tick, tick);
  lastSnapshotMs_ = nowMs();
  refreshCaches();
  loopThread_ = std::thread([this] { loopMain(); });
  return 0;
}

void YdoxRaftPeerImpl::loopMain() {
  uv_run(&loop_, UV_RUN_DEFAULT);
}

bool YdoxRaftPeerImpl::runOnLoop(std::function<void()> fn) {
  std::lock_guard<std::mutex> g(cmdMu_);
  if (closing_ || !loopThread_.joinable()) return false;
  cmds_.push_back(std::move(fn));
  uv_async_send(&async_);
  return true;
}

bool YdoxRaftPeerImpl::runOnLoopSync(const std::function<void()>& fn) {
  auto done = std::make_shared<std::promise<void>>();
  auto fut = done->get_future();
  if (!runOnLoop([fn, done] {
        fn();
        done->set_value();
      })) {
    return false;
  }
  fut.wait();
  return true;
}

void YdoxRaftPeerImpl::stop() {
  if (stopped_.exchange(true)) return;
  if (eventPool_) eventPool_->stop();
  bool running = false;
  {
    std::lock_guard<std::mutex> g(cmdMu_);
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
  leaderTerm_.store(-1, std::memory_order_release);
  LOG(INFO) << "This node is down";
}

// ---- proposals ----

YdoStatusPtr YdoxRaftPeerImpl::put(const std::shared_ptr<YdoxRdbPutRequestProto>& request) {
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
  std::lock_guard<std::mutex> g(cacheMu_);
  return raftError(leaderId_ != 0 && !stopped_.load() ? kStandby : kBackend);
}

YdoStatusPtr YdoxRaftPeerImpl::redirectOnLoop() const { return redirect(); }

YdoStatusPtr YdoxRaftPeerImpl::applyTask(int8_t kind, const std::shared_ptr<void>& request, const YdoStringPtr& bytes) {
  if (stopped_.load()) return raftError(kBackend);
  int64_t term = leaderTerm_.load(std::memory_order_relaxed);
  if (term < 0) return redirect();
  auto p = std::make_shared<Proposal>();
  p->peer = this;
  p->kind = kind;
  p->request = request;
  p->entry.reserve(1 + (bytes ? bytes->size() : 0));
  p->entry.push_back(static_cast<char>(kind));
  if (bytes) p->entry.append(*bytes);
  auto start = std::chrono::steady_clock::now();
  if (!runOnLoop([this, p, term] { propose(p, term); })) return raftError(kBackend);
  bool timedOut = p->waiter->wait_for(std::chrono::milliseconds(std::max<int64_t>(1, options_->applyTimeoutMs)));
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
  if (us > 5000000) {
    LOG(WARNING) << "applyTask " << p->entry.size() - 1 << " bytes costs " << us << " us";
  } else if (us > 1000000) {
    LOG(INFO) << "applyTask " << p->entry.size() - 1 << " bytes costs " << us << " us";
  }
  if (timedOut) return raftError(kTimeout);
  YdoStatusPtr result = p->waiter->getResult();
  if (manualSnapshotPeriod_ > 0) {
    int64_t n = ++curLogNum_;
    if (n % manualSnapshotPeriod_ == 0) {
      LOG(INFO) << "manually trigger snapshot cause _curLogNum=" << n;
      requestSnapshot();
    }
  }
  return result ? result : YdoStatus::OK();
}

void YdoxRaftPeerImpl::answer(const std::shared_ptr<Proposal>& p, YdoStatusPtr status) {
  if (p->answered) return;
  p->answered = true;
  p->waiter->setResult(std::move(status));
  p->waiter->notify();
}

void YdoxRaftPeerImpl::propose(const std::shared_ptr<Proposal>& p, int64_t term) {
  if (raft_state(&raft_) != RAFT_LEADER || static_cast<int64_t>(raft_.current_term) != term ||
      leaderTerm_.load() != term) {
    return answer(p, redirectOnLoop());
  }
  raft_buffer buf;
  // libraft's wire and disk formats want entry lengths in multiples of 8:
  // the entry is padded with zero bytes, which the table verifier ignores.
  buf.len = (p->entry.size() + 7) / 8 * 8;
  buf.base = raft_malloc(buf.len);
  if (buf.base == nullptr) return answer(p, raftError(kBackend));
  memset(buf.base, 0, buf.len);
  memcpy(buf.base, p->entry.data(), p->entry.size());
  p->entry.clear();
  p->entry.shrink_to_fit();
  p->base = buf.base;
  p->len = buf.len;
  p->index = raft_last_index(&raft_) + 1;
  pending_[p->index] = p;
  auto* req = new struct raft_apply();
  req->data = new std::shared_ptr<Proposal>(p);
  int rv = raft_apply(&raft_, req, &buf, 1, applyCb);
  if (rv != 0) {
    LOG(WARNING) << "Fail to propose entry: " << raft_strerror(rv) << " for " << groupName_;
    pending_.erase(p->index);
    raft_free(buf.base);
    delete static_cast<std::shared_ptr<Proposal>*>(req->data);
    delete req;
    return answer(p, redirectOnLoop());
  }
  if (req->index != p->index) {
    pending_.erase(p->index);
    p->index = req->index;
    pending_[p->index] = p;
  }
}

void YdoxRaftPeerImpl::applyCb(struct raft_apply* req, int status, void* result) {
  (void)result;
  auto* holder = static_cast<std::shared_ptr<Proposal>*>(req->data);
  std::shared_ptr<Proposal> p = std::move(*holder);
  delete holder;
  delete req;
  YdoxRaftPeerImpl* self = p->peer;
  auto it = self->pending_.find(p->index);
  if (it != self->pending_.end() && it->second == p) self->pending_.erase(it);
  if (status == 0) {
    self->answer(p, p->applied ? p->applied : YdoStatus::OK());
  } else {
    // Not committed here: leadership lost, or the node is closing.
    LOG(WARNING) << "Entry " << p->index << " not committed: " << raft_strerror(status) << " for " << self->groupName_;
    self->answer(p, self->redirectOnLoop());
  }
}

int YdoxRaftPeerImpl::onApply(const raft_buffer* buf, void** result) {
  *result = nullptr;
  raft_index index = raft_.last_applied + 1;
  std::shared_ptr<Proposal> p;
  auto it = pending_.find(index);
  if (it != pending_.end() && it->second->base == buf->base && it->second->len == buf->len) p = it->second;
  auto store = getDb();
  YdoStatusPtr status;
  bool storeFailed = false;
  if (!store) {
    status = std::make_shared<YdoStatus>(kYdoMetaStoreError, "db is not open!");
    storeFailed = true;
  } else if (buf->len == 0) {
    status = YdoxMetaBackendUtil::applyRequestToDB(store, -1, nullptr, nullptr, &storeFailed);
  } else {
    auto kind = static_cast<int8_t>(static_cast<const char*>(buf->base)[0]);
    if (p) {
      status = YdoxMetaBackendUtil::applyRequestToDB(store, kind, p->request, nullptr, &storeFailed);
    } else {
      // A finished table buffer is a multiple of 4 bytes long; what follows
      // it is the zero padding added at proposal.
      auto bytes = std::make_shared<std::string>(static_cast<const char*>(buf->base) + 1, (buf->len - 1) / 4 * 4);
      status = YdoxMetaBackendUtil::applyRequestToDB(store, kind, nullptr, bytes, &storeFailed);
    }
  }
  if (storeFailed) {
    // Never skipped: the library keeps the entry and applies it again later.
    LOG(ERROR) << "ErrorCode: 30201, Met raft error store failure applying entry " << index << ": "
               << status->toString() << " for " << groupName_;
    if (p) answer(p, status);
    return RAFT_IOERR;
  }
  // Published before the proposer is answered: it may read it at once.
  appliedIndex_.store(static_cast<int64_t>(index));
  if (p) {
    p->applied = status;
    answer(p, status);
    pending_.erase(index);
  }
  return 0;
}

// ---- leadership ----

void YdoxRaftPeerImpl::refreshCaches() {
  raft_id id = 0;
  const char* address = nullptr;
  raft_leader(&raft_, &id, &address);
  YdoxRaftPeerList peers;
  for (unsigned i = 0; i < raft_.configuration.n; ++i) {
    const raft_server& s = raft_.configuration.servers[i];
    YdoxRaftPeerId match;
    bool found = false;
    for (const auto& p : initialPeers_) {
      if (p.raftId() == s.id) {
        match = p;
        found = true;
      }
    }
    if (!found) {
      // A member added later: its address is "ip:port", index 0.
      YdoxRaftPeerId::parse(s.address, match);
    }
    if (s.role == RAFT_VOTER) peers.push_back(match);
  }
  {
    std::lock_guard<std::mutex> g(cacheMu_);
    leaderId_ = id;
    leaderAddress_ = address != nullptr ? address : "";
    peers_ = std::move(peers);
  }
  committedIndex_.store(static_cast<int64_t>(raft_.commit_index));
  appliedIndex_.store(static_cast<int64_t>(raft_.last_applied));
  if (id != lastLeaderId_) {
    if (lastLeaderId_ != 0 && lastLeaderId_ != raft_.id) {
      LOG(INFO) << "ErrorCode: 30200, Node stops following leader " << lastLeaderId_ << " for " << groupName_;
    }
    if (id != 0 && id != raft_.id) {
      LOG(INFO) << "Node start following leader " << (address ? address : "") << " term " << raft_.current_term;
    }
    lastLeaderId_ = id;
  }
}

void YdoxRaftPeerImpl::watch() {
  refreshCaches();
  if (raft_state(&raft_) == RAFT_LEADER) {
    if (leaderTerm_.load() < 0 && barrierTerm_ != raft_.current_term) {
      // Serve only after every earlier entry is applied: a barrier first.
      barrierTerm_ = raft_.current_term;
      auto* req = new struct raft_barrier();
      req->data = this;
      if (raft_barrier(&raft_, req, barrierCb) != 0) {
        delete req;
        barrierTerm_ = 0;
      }
    }
  } else {
    barrierTerm_ = 0;
    if (leaderTerm_.exchange(-1) >= 0) {
      LOG(INFO) << "ErrorCode: 30206, Node stepped down : state " << raft_state(&raft_) << " term "
                << raft_.current_term << " for " << groupName_;
    }
  }
  if (options_->snapshotIntervalSecond > 0 &&
      nowMs() - lastSnapshotMs_ >= static_cast<uint64_t>(options_->snapshotIntervalSecond) * 1000) {
    lastSnapshotMs_ = nowMs();
    raft_set_snapshot_threshold(&raft_, 1);
  }
}

void YdoxRaftPeerImpl::barrierCb(struct raft_barrier* req, int status) {
  auto* self = static_cast<YdoxRaftPeerImpl*>(req->data);
  delete req;
  if (self->stopped_.load()) return;
  if (status != 0 || raft_state(&self->raft_) != RAFT_LEADER || self->barrierTerm_ != self->raft_.current_term) {
    self->barrierTerm_ = 0;
    return;
  }
  self->leaderTerm_.store(static_cast<int64_t>(self->raft_.current_term), std::memory_order_release);
  self->refreshCaches();
  LOG(INFO) << "ErrorCode: 30206, Node becomes leader for " << self->groupName_;
  if (!self->onLeaderStart_) {
    LOG(WARNING) << "ErrorCode: 30206, _onLeaderStartCallback not set";
    return;
  }
  class LeaderHeartbeatRequest : public YcomRunnable {
   public:
    explicit LeaderHeartbeatRequest(YdoxRaftPeerImpl* peer) : peer_(peer) {}
    void doRun() override { peer_->sendHeartbeatInfo(); }

   private:
    YdoxRaftPeerImpl* peer_;
  };
  self->eventPool_->submit(std::make_shared<LeaderHeartbeatRequest>(self));
}

void YdoxRaftPeerImpl::sendHeartbeatInfo() {
  if (!onLeaderStart_) {
    LOG(WARNING) << "ErrorCode: 30206, _onLeaderStartCallback not set";
    return;
  }
  onLeaderStart_(getRaftPeersInfo());
}

YdoStringPtr YdoxRaftPeerImpl::getLeaderEndpoint() const {
  std::lock_guard<std::mutex> g(cacheMu_);
  if (leaderId_ == 0) {
    LOG(WARNING) << "leader_id is empty.";
    return std::make_shared<std::string>("0.0.0.0:0");
  }
  return std::make_shared<std::string>(leaderAddress_);
}

YdoxRaftPeerList YdoxRaftPeerImpl::listPeers() const {
  std::lock_guard<std::mutex> g(cacheMu_);
  return peers_;
}

bool YdoxRaftPeerImpl::isChangeConfiguration() const {
  std::lock_guard<std::mutex> g(cacheMu_);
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
  {
    std::lock_guard<std::mutex> g(cacheMu_);
    if (leaderId_ == id.raftId()) {
      VLOG(1) << "Leader is " << id.toString() << ", no need to change";
      return;
    }
  }
  int rv = RAFT_NOTLEADER;
  bool ran = runOnLoopSync([&] {
    auto* req = new struct raft_transfer();
    rv = raft_transfer(&raft_, req, id.raftId(), [](struct raft_transfer* r) { delete r; });
    if (rv != 0) delete req;
  });
  if (!ran) rv = RAFT_SHUTDOWN;
  if (rv != 0) {
    std::string msg = "transferLeadership failed, ret=" + std::to_string(rv);
    LOG(ERROR) << msg;
    ctx->setError(3005, std::make_shared<std::string>(msg));
  }
}

// ---- membership ----

void YdoxRaftPeerImpl::startChange(const YdoxRaftPeerList& oldPeers, const YdoxRaftPeerList& newPeers,
                                   std::function<void(int32_t, const std::string&)> done) {
  auto added = YdoxRaftBackendUtil::minus(newPeers, oldPeers);
  auto removed = YdoxRaftBackendUtil::minus(oldPeers, newPeers);
  {
    std::lock_guard<std::mutex> g(cacheMu_);
    changing_ = true;
    changeOld_ = oldPeers;
    changeNew_ = newPeers;
  }
  auto finish = std::make_shared<std::function<void(int)>>([this, done](int rv) {
    {
      std::lock_guard<std::mutex> g(cacheMu_);
      changing_ = false;
    }
    refreshCaches();
    done(rv == 0 ? 0 : rv, rv == 0 ? std::string() : std::string(raft_strerror(rv)));
  });
  struct Step {
    raft_change req{};
    std::function<void(int)> next;
  };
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
    if (rv != 0 || removed.empty()) return (*finish)(rv);
    raft_id id = removed[0].raftId();
    run([this, id](raft_change* r, raft_change_cb cb) { return raft_remove(&raft_, r, id, cb); },
        [finish](int st) { (*finish)(st); });
  };
  if (added.empty()) return removeStep(0);
  auto target = added[0];
  std::string address = target.address();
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
  if (!YdoxRaftBackendUtil::samePeers(current, oldPeers)) {
    std::string msg = "Raft configuration " + text(current) + " not equals to " + text(oldPeers);
    LOG(WARNING) << msg;
    ctx->setError(3007, std::make_shared<std::string>(msg));
    return;
  }
  if (YdoxRaftBackendUtil::samePeers(current, newPeers)) {
    LOG(INFO) << "Raft configuration " << text(current) << " equals to " << text(newPeers);
    return;
  }
  auto removed = YdoxRaftBackendUtil::minus(current, newPeers);
  auto added = YdoxRaftBackendUtil::minus(newPeers, current);
  if (removed.size() > 1 || added.size() > 1) {
    std::string msg = "Diff " + text(oldPeers) + " with " + text(newPeers) + " should has only one peer change " +
                      " for " + groupName_;
    LOG(WARNING) << msg;
    ctx->setError(3007, std::make_shared<std::string>(msg));
    return;
  }
  if (!onChangePeers_) {
    ctx->setError(3007, "_onChangeNamespacePeersCallback is not set");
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
  if (!ran) ctx->setError(3005, kBackend);
}

void YdoxRaftPeerImpl::changeRaftPeers(const YdoMetaCtx& ctx, const YdoxRaftPeerList& newPeers) {
  auto waiter = std::make_shared<YcomSyncWaiter<YdoStatusPtr>>();
  auto current = listPeers();
  bool ran = runOnLoop([this, current, newPeers, waiter] {
    startChange(current, newPeers, [waiter](int32_t code, const std::string& msg) {
      VLOG(99) << "Change peers closure " << code << " " << msg;
      if (code == 0) {
        waiter->setResult(YdoStatus::OK());
      } else {
        waiter->setResult(raftError(kBackend));
        waiter->setErr(code, std::make_shared<std::string>(msg));
      }
      waiter->notify();
    });
  });
  if (!ran) {
    ctx->setError(3005, kBackend);
    return;
  }
  while (waiter->wait_for(std::chrono::seconds(600))) LOG(INFO) << "update peers has been last ten minutes";
  auto result = waiter->getResult();
  if (!result || !result->isOk()) {
    auto msg = waiter->getErrMsg();
    LOG(WARNING) << "Failed to update peers, err=" << waiter->getErrCode() << ", errMsg: " << (msg ? *msg : "");
    ctx->setError(3005, msg ? msg : std::make_shared<std::string>(kBackend));
  }
}

void YdoxRaftPeerImpl::recoverFromDownPeers(const YdoxRaftPeerList& peers, const YdoxRaftPeerList& downPeers) {
  auto text = [](const YdoxRaftPeerList& l) { return YdoxRaftBackendUtil::formatPeerString(l); };
  auto current = listPeers();
  if (!YdoxRaftBackendUtil::samePeers(current, peers)) {
    LOG(WARNING) << "ErrorCode: 30203, old peers " << text(peers) << " not equals " << text(current) << " for "
                 << groupName_;
    return;
  }
  if (!YdoxRaftBackendUtil::minus(downPeers, current).empty()) {
    LOG(WARNING) << "ErrorCode: 30203, cannot find down peer " << text(downPeers) << " from " << text(current)
                 << " for " << groupName_;
    return;
  }
  if (!onGetNewPeers_) {
    LOG(WARNING) << "ErrorCode: 30203, _onGetNewNamespacePeersCallback not set for " << groupName_;
    return;
  }
  YdoxRaftPeerList newPeers;
  auto st = onGetNewPeers_(peers, downPeers, newPeers);
  if (st && !st->isOk()) {
    LOG(WARNING) << "ErrorCode: 30203, failed to update raft group , errCode " << st->code() << " errMsg "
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
  if (!YdoxRaftBackendUtil::samePeers(removed, downPeers)) {
    LOG(WARNING) << "ErrorCode: 30203, failed to update raft group , downPeer  " << text(downPeers) << groupName_
                 << ", oldPeer " << text(current) << " to " << text(newPeers);
    return;
  }
  if (added.size() != 1 || removed.size() != 1) {
    LOG(WARNING) << "Diff " << text(current) << " with " << text(newPeers) << " should has only one peer change "
                 << " for " << groupName_;
    return;
  }
  auto ctx = std::make_shared<YdoMetaBackendHandleCtx>();
  changeRaftPeers(ctx, newPeers);
  if (!ctx->isOk()) {
    LOG(WARNING) << "ErrorCode: 30203, Failed to update peers to " << text(newPeers) << " due to downPeers"
                 << ", err=" << ctx->getStatus()->code() << ", errMsg " << ctx->getStatus()->toString() << " for "
                 << groupName_;
  }
  LOG(INFO) << "Finish change peers from " << text(current) << " to " << text(newPeers) << " for " << groupName_;
  int32_t code = ctx->isOk() ? 0 : 3005;
  if (!onRecover_) {
    LOG(WARNING) << "ErrorCode: 30203, _onRecoverFromDownPeersCallback not set for " << groupName_;
    return;
  }
  auto result = onRecover_(code, ctx->isOk() ? newPeers : current, added);
  if (result && !result->isOk()) {
    LOG(WARNING) << "ErrorCode: 30203, Failed to send change reply, err: " << result->toString() << ", code=" << code
                 << ", from " << text(current) << " to " << text(newPeers) << " for " << groupName_;
  }
}

// ---- transport filter ----

bool YdoxRaftPeerImpl::acceptPeer(raft_id id, const char* address, uv_stream_t* stream) {
  sockaddr_storage ss{};
  int len = sizeof(ss);
  std::string remoteIp;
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
  for (unsigned i = 0; i < raft_.configuration.n; ++i) {
    check(raft_.configuration.servers[i].id, raft_.configuration.servers[i].address);
  }
  for (const auto& p : initialPeers_) check(p.raftId(), p.address());
  if (!ok) {
    LOG(WARNING) << "Refused raft connection from " << (remoteIp.empty() ? "unknown address" : remoteIp)
                 << " claiming id " << id << " address " << claimed << ": not a member";
  }
  return ok;
}

// ---- snapshots ----

void YdoxRaftPeerImpl::requestSnapshot() {
  runOnLoop([this] { raft_set_snapshot_threshold(&raft_, 1); });
}

int YdoxRaftPeerImpl::onSnapshot(raft_buffer* bufs[], unsigned* n) {
  curLogNum_ = 0;
  raft_set_snapshot_threshold(&raft_, snapshotThreshold_);
  lastSnapshotMs_ = nowMs();
  auto store = getDb();
  if (!store) return RAFT_IOERR;
  std::string work = snapshotDir_ + "/" + std::to_string(raft_.last_applied);
  std::error_code ec;
  fs::remove_all(work, ec);
  fs::create_directories(work, ec);
  std::string target = work + "/checkpoint_dir";
  LOG(INFO) << "Saving snapshot to " << target;
  auto ctx = std::make_shared<YdoMetaBackendHandleCtx>();
  store->createSnapshot(ctx, std::make_shared<std::string>(target));
  if (!ctx->isOk()) {
    LOG(ERROR) << "Fail to CreateCheckpoint at " << target;
    fs::remove_all(work, ec);
    return RAFT_IOERR;
  }
  std::string out(kSnapshotMagic, sizeof(kSnapshotMagic));
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(target, ec)) {
    if (e.is_regular_file()) files.push_back(e.path());
  }
  putU32(out, static_cast<uint32_t>(files.size()));
  bool ok = !ec;
  for (const auto& f : files) {
    std::string data;
    if (!readFile(f.string(), data)) {
      ok = false;
      break;
    }
    std::string name = "checkpoint_dir/" + f.filename().string();
    putU32(out, static_cast<uint32_t>(name.size()));
    out += name;
    putU64(out, data.size());
    putU32(out, crc32c(data.data(), data.size()));
    out += data;
    LOG(INFO) << "save_snapshot: add_file " << f.filename().string();
  }
  fs::remove_all(work, ec);
  if (!ok) {
    LOG(ERROR) << "Fail to add file to writer";
    return RAFT_IOERR;
  }
  auto* arr = static_cast<raft_buffer*>(raft_malloc(sizeof(raft_buffer)));
  void* base = raft_malloc(out.size());
  if (arr == nullptr || base == nullptr) {
    raft_free(arr);
    raft_free(base);
    return RAFT_NOMEM;
  }
  memcpy(base, out.data(), out.size());
  arr[0].base = base;
  arr[0].len = out.size();
  *bufs = arr;
  *n = 1;
  return 0;
}

int YdoxRaftPeerImpl::onRestore(raft_buffer* buf) {
  if (raft_state(&raft_) == RAFT_LEADER) {
    LOG(FATAL) << "Check failed: !is_leader() Leader is not supposed to load snapshot";
  }
  std::vector<SnapshotFile> files;
  bool parsed = parseSnapshot(static_cast<const char*>(buf->base), buf->len, files);
  bool hasCurrent = false;
  for (const auto& f : files) hasCurrent = hasCurrent || f.name == "checkpoint_dir/CURRENT";
  if (!parsed || !hasCurrent) {
    LOG(ERROR) << "Fail to find `checkpoint_dir/CURRENT` on snapshot of " << buf->len << " bytes";
    return RAFT_CORRUPT;
  }
  std::string source = snapshotDir_ + "/received";
  LOG(INFO) << "start loading snapshot from " << source;
  std::error_code ec;
  // Lay the checkpoint out in full before the live store is touched.
  fs::remove_all(willBeCurrentPath_, ec);
  fs::create_directories(willBeCurrentPath_, ec);
  for (const auto& f : files) {
    std::string path = willBeCurrentPath_ + "/" + f.name.substr(f.name.find('/') + 1);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(f.data, static_cast<std::streamsize>(f.size));
    out.close();
    if (!out) {
      LOG(ERROR) << "Failed to CreateCheckpoint from _snapshot_db to current_db_dir " << path;
      fs::remove_all(willBeCurrentPath_, ec);
      return RAFT_IOERR;
    }
  }
  LOG(INFO) << "successfully create checkpoint from " << source << " to " << willBeCurrentPath_;
  {
    std::lock_guard<std::mutex> g(storeMu_);
    if (store_) store_->close(std::make_shared<YdoMetaBackendHandleCtx>());
  }
  if (fs::exists(pendingDeletePath_)) {
    fs::remove_all(pendingDeletePath_, ec);
    LOG(INFO) << "deleted " << pendingDeletePath_;
  }
  fs::rename(dbPath_, pendingDeletePath_, ec);
  if (ec) {
    LOG(ERROR) << "Fail to rename " << dbPath_ << " to " << pendingDeletePath_ << ": " << ec.message();
    return RAFT_IOERR;
  }
  LOG(INFO) << "renamed " << dbPath_ << " to " << pendingDeletePath_;
  fs::rename(willBeCurrentPath_, dbPath_, ec);
  if (ec) {
    LOG(ERROR) << "Fail to rename " << willBeCurrentPath_ << " to " << dbPath_ << ": " << ec.message();
    return RAFT_IOERR;
  }
  LOG(INFO) << "renamed " << willBeCurrentPath_ << " to " << dbPath_;
  auto ctx = std::make_shared<YdoMetaBackendHandleCtx>();
  auto store = openStore(false, ctx);
  if (!store) {
    LOG(ERROR) << "Fail to open db ";
    return RAFT_IOERR;
  }
  {
    std::lock_guard<std::mutex> g(storeMu_);
    store_ = std::move(store);
  }
  fs::remove_all(pendingDeletePath_, ec);
  LOG(INFO) << "deleted " << pendingDeletePath_;
  LOG(INFO) << "successfully loaded snapshot from " << source << " to " << dbPath_;
  raft_free(buf->base);
  return 0;
}

void YdoxRaftPeerImpl::describe(std::ostream& os, bool html, bool unused) const {
  (void)unused;
  auto store = getDb();
  if (!store || !is_leader()) return;
  const char* eol = html ? "<br>" : "\r\n";
  os << "[RocksDB Row Counts of each CF(Table)]" << eol;
  if (!options_->columnFamilies) return;
  auto ctx = std::make_shared<YdoMetaBackendHandleCtx>();
  for (const auto& cf : *options_->columnFamilies) {
    os << "  " << (cf ? *cf : "") << ": " << store->approxCount(ctx, cf) << eol;
  }
}
