#include "metastore/raft/details/raft_state_machine.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>

#include "common/logging.h"
#include "metastore/meta_backend_util.h"

namespace fs = std::filesystem;

namespace {

const char* const kStandby = "raft standby error";
const char* const kNoQuorum = "raft no quorum error";
const char* const kBackend = "raft backend error";
YdoStatusPtr raftError(const char* msg) { return std::make_shared<YdoStatus>(kYdoMetaRaftError, msg); }

int64_t leaseNow(const std::function<int64_t()>& clock) {
  if (clock) return clock();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The lease keeps this part of an election timeout back from what the
// followers promise. Clocks that count the same time differently: quartz
// oscillators are within 0.01% and NTP slews a clock by at most 0.05%, so a
// tenth covers any plausible pair hundredfold, and leaves room for the time
// an admitted call takes to read.
constexpr int64_t kLeaseMarginDivisor = 10;
// An idle leader adds an empty entry once no entry was created for this
// part of an election timeout: three quarters of one remain for it to be
// stored by a majority before the lease runs out.
constexpr int64_t kRenewalDivisor = 4;
}  // namespace

YdoxRaftStateMachine::YdoxRaftStateMachine(std::shared_ptr<YdoxRaftBackendOptions> options, Layout layout,
                                           std::string groupName, YdoxRaftPeerList knownPeers)
    : options_(std::move(options)),
      layout_(std::move(layout)),
      groupName_(std::move(groupName)),
      knownPeers_(std::move(knownPeers)) {
  // Version 3: snapshots are written off the driving thread.
  fsm_.version = 3;
  fsm_.data = this;
  fsm_.apply = [](raft_fsm* f, const raft_buffer* buf, void** result) {
    return static_cast<YdoxRaftStateMachine*>(f->data)->onApply(buf, result);
  };
  fsm_.snapshot = [](raft_fsm* f, raft_buffer* bufs[], unsigned* n) {
    return static_cast<YdoxRaftStateMachine*>(f->data)->onSnapshot(bufs, n);
  };
  fsm_.restore = [](raft_fsm* f, raft_buffer* buf) {
    return static_cast<YdoxRaftStateMachine*>(f->data)->onRestore(buf);
  };
  fsm_.snapshot_finalize = [](raft_fsm* f, raft_buffer* bufs[], unsigned* n) {
    return static_cast<YdoxRaftStateMachine*>(f->data)->onSnapshotFinalize(bufs, n);
  };
  fsm_.snapshot_async = [](raft_fsm* f, raft_buffer* bufs[], unsigned* n) {
    return static_cast<YdoxRaftStateMachine*>(f->data)->onSnapshotAsync(bufs, n);
  };
  snapshotThreshold_ = static_cast<unsigned>(std::max(1, options_->snapshotThreshold));
  checkpoints_ = std::make_shared<YdoxRaftCheckpoints>(layout_.checkpointDir);
}

YdoxRaftStateMachine::~YdoxRaftStateMachine() { failPending(); }

std::atomic<void (*)()> YdoxRaftStateMachine::betweenRenamesHook_{nullptr};
std::atomic<void (*)(uint64_t)> YdoxRaftStateMachine::beforeCheckpointHook_{nullptr};

YdoxRocksMetaStorePtr YdoxRaftStateMachine::openLiveStore(bool withInfoLog, const YdoMetaCtx& ctx) {
  auto o = std::make_shared<YdoxRocksBackendOptions>();
  o->parentDir = std::make_shared<std::string>(layout_.dataDir);
  o->dbName = std::make_shared<std::string>(fs::path(layout_.dbPath).filename().string());
  o->columnFamilies = options_->columnFamilies;
  o->blockCacheSize = 134217728;
  o->parallelism = options_->rocksParallelism;
  if (withInfoLog) o->infoLogName = o->dbName;
  auto store = std::make_shared<YdoxRocksMetaStore>();
  store->init(ctx, o);
  return ctx->isOk() ? store : nullptr;
}

bool YdoxRaftStateMachine::openStore(const YdoMetaCtx& ctx) {
  auto store = openLiveStore(true, ctx);
  if (!store) return false;
  YcomMutexLock g(storeMu_);
  store_ = std::move(store);
  return true;
}

YdoxRocksMetaStorePtr YdoxRaftStateMachine::store() const {
  YcomMutexLock g(storeMu_);
  return store_;
}

void YdoxRaftStateMachine::attach(struct raft* r, YdoxRaftIoMonitor* monitor) {
  raft_ = r;
  monitor_ = monitor;
  raft_set_snapshot_threshold(raft_, snapshotThreshold_);
  lastSnapshotAt_ = r->io->time(r->io);
  // Every member counts as heard at the start: the quorum is lost only
  // after a window without it.
  if (monitor_ != nullptr) monitor_->reset(lastSnapshotAt_);
}

void YdoxRaftStateMachine::setSnapshotSource(std::string server, std::string token) {
  snapshotServer_ = std::move(server);
  snapshotToken_ = std::move(token);
}

void YdoxRaftStateMachine::setHooks(LeaderStartHook onLeaderStart, FollowersDownHook onFollowersDown) {
  onLeaderStart_ = std::move(onLeaderStart);
  onFollowersDown_ = std::move(onFollowersDown);
}

// ---- proposals ----

YdoStatusPtr YdoxRaftStateMachine::redirect() const {
  if (!stopped_.load() && !hasQuorum()) return raftError(kNoQuorum);
  YcomMutexLock g(cacheMu_);
  return raftError(leaderId_ != 0 && !stopped_.load() ? kStandby : kBackend);
}

void YdoxRaftStateMachine::answer(const YdoxRaftProposalPtr& p, YdoStatusPtr status) {
  if (p->answered) return;
  p->answered = true;
  p->waiter->setResult(std::move(status));
  p->waiter->notify();
}

void YdoxRaftStateMachine::failPending() {
  auto pending = std::move(pending_);
  pending_.clear();
  for (auto& [index, p] : pending) answer(p, raftError(kBackend));
}

void YdoxRaftStateMachine::propose(const YdoxRaftProposalPtr& p, int64_t term) {
  if (stopped_.load() || raft_state(raft_) != RAFT_LEADER || static_cast<int64_t>(raft_->current_term) != term ||
      leaderTerm_.load() != term) {
    return answer(p, redirect());
  }
  p->machine = this;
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
  p->index = raft_last_index(raft_) + 1;
  p->proposedAt = raft_->io->time(raft_->io);
  pending_[p->index] = p;
  auto* req = new struct raft_apply();
  req->data = new YdoxRaftProposalPtr(p);
  const int64_t createdAt = leaseNow(leaseClock_);
  int rv = raft_apply(raft_, req, &buf, 1, applyCb);
  if (rv != 0) {
    LOG(WARNING) << "Fail to propose entry: " << raft_strerror(rv) << " for " << groupName_;
    pending_.erase(p->index);
    raft_free(buf.base);
    delete static_cast<YdoxRaftProposalPtr*>(req->data);
    delete req;
    return answer(p, redirect());
  }
  if (req->index != p->index) {
    pending_.erase(p->index);
    p->index = req->index;
    pending_[p->index] = p;
  }
  noteCreated(p->index, createdAt);
}

void YdoxRaftStateMachine::applyCb(struct raft_apply* req, int status, void* result) {
  (void)result;
  auto* holder = static_cast<YdoxRaftProposalPtr*>(req->data);
  YdoxRaftProposalPtr p = std::move(*holder);
  delete holder;
  delete req;
  YdoxRaftStateMachine* self = p->machine;
  auto it = self->pending_.find(p->index);
  if (it != self->pending_.end() && it->second == p) self->pending_.erase(it);
  if (status == 0) {
    self->answer(p, p->applied ? p->applied : YdoStatus::OK());
  } else {
    // Not committed here: leadership lost, or the instance is closing.
    LOG(WARNING) << "Entry " << p->index << " not committed: " << raft_strerror(status) << " for "
                 << self->groupName_;
    self->answer(p, self->redirect());
  }
}

int YdoxRaftStateMachine::onApply(const raft_buffer* buf, void** result) {
  *result = nullptr;
  raft_index index = raft_->last_applied + 1;
  YdoxRaftProposalPtr p;
  auto it = pending_.find(index);
  if (it != pending_.end() && it->second->base == buf->base && it->second->len == buf->len) p = it->second;
  auto db = store();
  YdoStatusPtr status;
  bool storeFailed = false;
  if (!db) {
    status = std::make_shared<YdoStatus>(kYdoMetaStoreError, "db is not open!");
    storeFailed = true;
  } else if (buf->len == 0) {
    status = YdoxMetaBackendUtil::applyRequestToDB(db, -1, nullptr, nullptr, &storeFailed);
  } else {
    auto kind = static_cast<int8_t>(static_cast<const char*>(buf->base)[0]);
    if (p) {
      // The leader applies its own entry from the request it proposed.
      status = YdoxMetaBackendUtil::applyRequestToDB(db, kind, p->request, nullptr, &storeFailed);
    } else {
      // A finished table buffer is a multiple of 4 bytes long; what follows
      // it is the zero padding added at proposal.
      auto bytes = std::make_shared<std::string>(static_cast<const char*>(buf->base) + 1, (buf->len - 1) / 4 * 4);
      status = YdoxMetaBackendUtil::applyRequestToDB(db, kind, nullptr, bytes, &storeFailed);
    }
  }
  if (storeFailed) {
    // Never skipped: the library keeps the entry and applies it again later.
    LOG(ERROR) << "ErrorCode: " << kYdoRaftEventError << ", Met raft error store failure applying entry " << index << ": "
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

// ---- role ----

YdoxRaftPeerId YdoxRaftStateMachine::peerOf(raft_id id) const {
  YcomMutexLock g(cacheMu_);
  auto it = peerById_.find(id);
  return it == peerById_.end() ? YdoxRaftPeerId{} : it->second;
}

bool YdoxRaftStateMachine::hasServerAt(const std::string& ip) const {
  YcomMutexLock g(cacheMu_);
  for (const auto& [id, peer] : peerById_) {
    if (peer.ip == ip) return true;
  }
  return false;
}

raft_id YdoxRaftStateMachine::leaderId() const {
  YcomMutexLock g(cacheMu_);
  return leaderId_;
}

std::string YdoxRaftStateMachine::leaderAddress() const {
  YcomMutexLock g(cacheMu_);
  return leaderAddress_;
}

std::string YdoxRaftStateMachine::leaderPeer() const {
  YcomMutexLock g(cacheMu_);
  if (leaderId_ == 0) return "";
  auto it = peerById_.find(leaderId_);
  return it != peerById_.end() ? it->second.toString() : leaderAddress_;
}

YdoxRaftPeerList YdoxRaftStateMachine::members() const {
  YcomMutexLock g(cacheMu_);
  return members_;
}

void YdoxRaftStateMachine::refreshCaches() {
  raft_id id = 0;
  const char* address = nullptr;
  raft_leader(raft_, &id, &address);
  YdoxRaftPeerList members;
  std::vector<std::string> servers;
  std::unordered_map<raft_id, YdoxRaftPeerId> byId;
  for (unsigned i = 0; i < raft_->configuration.n; ++i) {
    const raft_server& s = raft_->configuration.servers[i];
    YdoxRaftPeerId match;
    bool found = false;
    for (const auto& p : knownPeers_) {
      if (p.raftId() == s.id) {
        match = p;
        found = true;
      }
    }
    // A member added later: its address is "ip:port", index 0.
    if (!found && !YdoxRaftPeerId::parse(s.address, match)) match = YdoxRaftPeerId{};
    byId[s.id] = match;
    if (s.role == RAFT_VOTER) members.push_back(match);
    const char* role = s.role == RAFT_VOTER ? "voter" : s.role == RAFT_STANDBY ? "standby" : "spare";
    servers.push_back(match.toString() + " " + role);
  }
  const char* state = "unavailable";
  switch (raft_state(raft_)) {
    case RAFT_LEADER: state = "leader"; break;
    case RAFT_CANDIDATE: state = "candidate"; break;
    case RAFT_FOLLOWER: state = "follower"; break;
    default: break;
  }
  {
    YcomMutexLock g(cacheMu_);
    leaderId_ = id;
    leaderAddress_ = address != nullptr ? address : "";
    members_ = std::move(members);
    servers_ = std::move(servers);
    state_ = state;
    term_ = raft_->current_term;
    lastLogIndex_ = raft_last_index(raft_);
    snapshotIndex_ = raft_->log.snapshot.last_index;
    peerById_ = std::move(byId);
  }
  committedIndex_.store(static_cast<int64_t>(raft_->commit_index));
  appliedIndex_.store(static_cast<int64_t>(raft_->last_applied));
  if (id != lastLeaderId_) {
    if (lastLeaderId_ != 0 && lastLeaderId_ != raft_->id) {
      LOG(INFO) << "ErrorCode: " << kYdoRaftEventFollower << ", Node stops following leader " << lastLeaderAddress_
                << " term " << raft_->current_term << " for " << groupName_;
    }
    if (id != 0 && id != raft_->id) {
      LOG(INFO) << "Node start following leader " << (address ? address : "") << " term " << raft_->current_term;
    }
    lastLeaderId_ = id;
    lastLeaderAddress_ = address != nullptr ? address : "";
  }
}

void YdoxRaftStateMachine::refreshQuorum() {
  if (monitor_ == nullptr) return;
  const raft_time now = raft_->io->time(raft_->io);
  const bool leading = raft_state(raft_) == RAFT_LEADER;
  raft_time window = static_cast<raft_time>(raft_->election_timeout) * (leading ? 1 : 2);
  // Once lost, only what is heard afterwards brings the quorum back (a
  // leader stepping down widens the window, and would count its silent
  // peers again).
  if (!quorum_.load()) window = std::min(window, now - quorumLostAt_);
  unsigned voters = 0;
  unsigned heard = 0;
  for (unsigned i = 0; i < raft_->configuration.n; ++i) {
    const raft_server& s = raft_->configuration.servers[i];
    if (s.role != RAFT_VOTER) continue;
    ++voters;
    if (s.id == raft_->id || monitor_->heardWithin(s.id, now, window)) ++heard;
  }
  const bool quorum = voters == 0 || heard * 2 > voters;
  if (!quorum && quorum_.load()) quorumLostAt_ = now;
  if (quorum_.exchange(quorum) != quorum) {
    if (quorum) {
      LOG(INFO) << "Quorum reached again: " << heard << " of " << voters << " voters heard";
    } else {
      LOG(WARNING) << "No quorum: " << heard << " of " << voters << " voters heard within "
                   << window << " ms (state " << raft_state(raft_) << " term "
                   << raft_->current_term << ")";
    }
  }
}

int64_t YdoxRaftStateMachine::servingTerm() const {
  const int64_t term = leaderTerm_.load();
  if (term <= 0) return -1;
  const int64_t until = leaseUntil_.load();
  // The term changed meanwhile: the lease read may be of the next one.
  if (leaderTerm_.load() != term) return -1;
  return leaseNow(leaseClock_) < until ? term : -1;
}

void YdoxRaftStateMachine::noteCreated(raft_index index, int64_t at) {
  if (raft_->current_term != createdTerm_) {
    created_.clear();
    createdTerm_ = raft_->current_term;
  }
  // An index taken again (the log was cut after a failed write) is the
  // newer entry's.
  while (!created_.empty() && created_.back().index >= index) created_.pop_back();
  created_.push_back(Created{index, at});
  lastCreatedAt_ = at;
}

void YdoxRaftStateMachine::renewLease() {
  // Answers to heartbeats cannot be told apart (they carry nothing of the
  // request, and can be lost or overtaken across reconnections); a stored
  // entry can: every member that stored it received a request sent after
  // it was created, and then waits an election timeout before it votes for
  // another candidate.
  if (raft_state(raft_) != RAFT_LEADER || raft_->transfer != nullptr) return;
  if (raft_->current_term != createdTerm_) return;
  int64_t sentAt = -1;
  while (!created_.empty() && created_.front().index <= raft_->commit_index) {
    sentAt = created_.front().at;
    created_.pop_front();
  }
  if (sentAt < 0) return;
  const auto timeout = static_cast<int64_t>(raft_->election_timeout);
  const int64_t until = sentAt + timeout - timeout / kLeaseMarginDivisor;
  if (until > leaseUntil_.load()) leaseUntil_.store(until);
}

int YdoxRaftStateMachine::transferLeadership(raft_id target) {
  // What was sent until now may be stored only after the target won.
  leaseUntil_.store(0);
  created_.clear();
  auto* req = new struct raft_transfer();
  const int rv = raft_transfer(raft_, req, target, [](struct raft_transfer* t) { delete t; });
  if (rv != 0) delete req;
  return rv;
}

void YdoxRaftStateMachine::tick() {
  if (stopped_.load()) return;
  refreshCaches();
  refreshQuorum();
  renewLease();
  const raft_term term = raft_->current_term;
  // Edge-triggered on the term: a node deposed and elected again between two
  // ticks is in a new term, and serves again only after a new barrier.
  if (term != observedTerm_) {
    observedTerm_ = term;
    barrierTerm_ = 0;
    stepDown();
  }
  if (raft_state(raft_) == RAFT_LEADER) {
    if (leaderTerm_.load() < 0 && barrierTerm_ != term) issueBarrier(term);
    if (leaderTerm_.load() > 0) {
      watchFollowers();
      renewWhenIdle();
    }
  } else {
    barrierTerm_ = 0;
    stepDown();
  }
  raft_time now = raft_->io->time(raft_->io);
  reportSlowProposal(now);
  if (options_->snapshotIntervalSecond > 0 &&
      now - lastSnapshotAt_ >= static_cast<raft_time>(options_->snapshotIntervalSecond) * 1000) {
    lastSnapshotAt_ = now;
    raft_set_snapshot_threshold(raft_, 1);
  }
}

void YdoxRaftStateMachine::reportSlowProposal(raft_time now) {
  // Runs every tick: the waiting entries are looked at only once one of
  // them can have become slow.
  const auto slow = static_cast<raft_time>(std::max<int64_t>(0, options_->slowProposalReportMs));
  if (slow == 0 || pending_.empty() || now < nextSlowCheckAt_) return;
  const YdoxRaftProposal* oldest = nullptr;
  for (const auto& [index, p] : pending_) {
    if (oldest == nullptr || p->proposedAt < oldest->proposedAt) oldest = p.get();
  }
  if (now - oldest->proposedAt < slow) {
    nextSlowCheckAt_ = oldest->proposedAt + slow;
    return;
  }
  nextSlowCheckAt_ = now + slow;
  std::ostringstream os;
  os << "Entry " << oldest->index << " waits for " << now - oldest->proposedAt << " ms (" << pending_.size()
     << " waiting): state " << raft_state(raft_) << " term " << raft_->current_term << " last index "
     << raft_last_index(raft_) << " stored " << raft_->last_stored << " committed " << raft_->commit_index
     << " applied " << raft_->last_applied << " snapshot storing " << (raft_->snapshot.put.data != nullptr);
  if (raft_state(raft_) == RAFT_LEADER && raft_->leader_state.progress != nullptr) {
    for (unsigned i = 0; i < raft_->configuration.n; ++i) {
      const raft_server& server = raft_->configuration.servers[i];
      const raft_progress& pr = raft_->leader_state.progress[i];
      os << "; server " << server.id << " role " << server.role << " progress " << pr.state << " next "
         << pr.next_index << " match " << pr.match_index << " sent " << now - pr.last_send << " ms ago recent "
         << pr.recent_recv;
    }
  }
  LOG(WARNING) << os.str() << " for " << groupName_;
}

void YdoxRaftStateMachine::stepDown() {
  const bool led = leaderTerm_.exchange(-1) >= 0;
  leaseUntil_.store(0);
  created_.clear();
  if (led) {
    LOG(INFO) << "ErrorCode: " << kYdoRaftEventLeadership << ", Node stepped down : state " << raft_state(raft_) << " term "
              << raft_->current_term << " for " << groupName_;
  }
}

namespace {
// One barrier request and the term it was issued in.
struct BarrierRequest {
  struct raft_barrier req {};
  YdoxRaftStateMachine* machine = nullptr;
  raft_term term = 0;
};
}  // namespace

void YdoxRaftStateMachine::issueBarrier(raft_term term) {
  // Serve only after every earlier entry is applied: a barrier first.
  barrierTerm_ = term;
  auto* b = new BarrierRequest();
  b->req.data = b;
  b->machine = this;
  b->term = term;
  const int64_t createdAt = leaseNow(leaseClock_);
  if (raft_barrier(raft_, &b->req, barrierCb) != 0) {
    delete b;
    barrierTerm_ = 0;
    return;
  }
  noteCreated(raft_last_index(raft_), createdAt);
}

void YdoxRaftStateMachine::renewWhenIdle() {
  const auto timeout = static_cast<int64_t>(raft_->election_timeout);
  const int64_t now = leaseNow(leaseClock_);
  if (renewalTerm_ == raft_->current_term) return;  // one at a time
  if (now - lastCreatedAt_ < timeout / kRenewalDivisor) return;
  auto* b = new BarrierRequest();
  b->req.data = b;
  b->machine = this;
  b->term = raft_->current_term;
  if (raft_barrier(raft_, &b->req, renewalCb) != 0) {
    delete b;
    return;
  }
  renewalTerm_ = b->term;
  noteCreated(raft_last_index(raft_), now);
}

void YdoxRaftStateMachine::renewalCb(struct raft_barrier* req, int status) {
  (void)status;  // a failed one is issued again by the next idle tick
  auto* b = static_cast<BarrierRequest*>(req->data);
  YdoxRaftStateMachine* self = b->machine;
  const raft_term issuedIn = b->term;
  delete b;
  if (self->stopped_.load()) return;
  if (self->renewalTerm_ == issuedIn) self->renewalTerm_ = 0;
  self->renewLease();
}

void YdoxRaftStateMachine::barrierCb(struct raft_barrier* req, int status) {
  auto* b = static_cast<BarrierRequest*>(req->data);
  YdoxRaftStateMachine* self = b->machine;
  const raft_term issuedIn = b->term;
  delete b;
  if (self->stopped_.load()) return;
  struct raft* r = self->raft_;
  // A barrier of an earlier term never makes the node serve in a later one.
  if (status != 0 || raft_state(r) != RAFT_LEADER || issuedIn != r->current_term ||
      self->barrierTerm_ != r->current_term) {
    if (self->barrierTerm_ == issuedIn) self->barrierTerm_ = 0;
    return;
  }
  if (self->monitor_ != nullptr) self->monitor_->reset(r->io->time(r->io));
  self->observedTerm_ = r->current_term;
  // The lease first, from the barrier itself: the term serves only with it.
  self->renewLease();
  self->leaderTerm_.store(static_cast<int64_t>(r->current_term));
  self->refreshCaches();
  LOG(INFO) << "ErrorCode: " << kYdoRaftEventLeadership << ", Node becomes leader for " << self->groupName_;
  if (self->onLeaderStart_) self->onLeaderStart_();
}

void YdoxRaftStateMachine::watchFollowers() {
  if (monitor_ == nullptr || !onFollowersDown_) return;
  std::vector<raft_id> followers;
  for (unsigned i = 0; i < raft_->configuration.n; ++i) {
    const raft_server& s = raft_->configuration.servers[i];
    if (s.id != raft_->id && s.role == RAFT_VOTER) followers.push_back(s.id);
  }
  auto down = monitor_->takeDown(followers, raft_->io->time(raft_->io), options_->maxConsecutiveErrors,
                                 options_->maxFollowerDisconnectMs);
  if (!down.empty()) onFollowersDown_(down);
}

// ---- snapshots ----

void YdoxRaftStateMachine::requestSnapshot() { raft_set_snapshot_threshold(raft_, 1); }

int YdoxRaftStateMachine::onSnapshot(raft_buffer* bufs[], unsigned* n) {
  curLogNum_ = 0;
  raft_set_snapshot_threshold(raft_, snapshotThreshold_);
  lastSnapshotAt_ = raft_->io->time(raft_->io);
  *bufs = nullptr;
  *n = 0;
  // Only the file list is taken here: every applied entry is in the store,
  // and none after it, so the checkpoint is of exactly this index.
  auto inFlight = std::make_unique<SnapshotInFlight>();
  inFlight->index = raft_->last_applied;
  inFlight->store = store();
  auto ctx = std::make_shared<YdoMetaBackendHandleCtx>();
  if (inFlight->store) inFlight->files = inFlight->store->pinCheckpoint(ctx);
  if (!inFlight->files) {
    LOG(ERROR) << "Fail to CreateCheckpoint at " << checkpoints_->pathOf(inFlight->index) << ": "
               << (inFlight->store ? YdoStrUtil::toPrint(ctx->getErrMsg()) : "db is not open!");
    return RAFT_IOERR;
  }
  snapshotInFlight_ = std::move(inFlight);
  if (fsm_.snapshot_async != nullptr) return 0;
  const int rv = onSnapshotAsync(bufs, n);
  if (rv != 0) snapshotInFlight_.reset();
  return rv;
}

int YdoxRaftStateMachine::onSnapshotAsync(raft_buffer* bufs[], unsigned* n) {
  if (!snapshotInFlight_) return RAFT_IOERR;
  if (auto hook = beforeCheckpointHook_.load()) hook(snapshotInFlight_->index);
  // Only the manifest goes to the library (freed by finalize); the
  // checkpoint stays on disk.
  raft_buffer buf{nullptr, 0};
  int rv = writeSnapshot(*snapshotInFlight_, &buf);
  auto* arr = rv == 0 ? static_cast<raft_buffer*>(raft_malloc(sizeof(raft_buffer))) : nullptr;
  if (arr == nullptr) {
    raft_free(buf.base);
    return rv != 0 ? rv : RAFT_NOMEM;
  }
  arr[0] = buf;
  *bufs = arr;
  *n = 1;
  return 0;
}

int YdoxRaftStateMachine::onSnapshotFinalize(raft_buffer* bufs[], unsigned* n) {
  if (*bufs != nullptr) {
    for (unsigned i = 0; i < *n; ++i) raft_free((*bufs)[i].base);
    raft_free(*bufs);
  }
  *bufs = nullptr;
  *n = 0;
  snapshotInFlight_.reset();
  // The library keeps its two newest snapshots; so do we.
  checkpoints_->prune(kCheckpointsKept);
  return 0;
}

int YdoxRaftStateMachine::writeSnapshot(const SnapshotInFlight& inFlight, raft_buffer* out) {
  const uint64_t index = inFlight.index;
  std::string target = checkpoints_->pathOf(index);
  std::error_code ec;
  fs::remove_all(fs::path(target).parent_path(), ec);
  fs::create_directories(fs::path(target).parent_path(), ec);
  LOG(INFO) << "Saving snapshot to " << target;
  auto ctx = std::make_shared<YdoMetaBackendHandleCtx>();
  inFlight.store->writePinned(ctx, *inFlight.files, std::make_shared<std::string>(target));
  YdoxRaftSnapshotManifest m;
  m.index = index;
  m.server = snapshotServer_;
  m.token = snapshotToken_;
  if (!ctx->isOk() || !checkpoints_->list(index, m.files) || !m.has("CURRENT")) {
    LOG(ERROR) << "Fail to CreateCheckpoint at " << target;
    fs::remove_all(fs::path(target).parent_path(), ec);
    return RAFT_IOERR;
  }
  for (const auto& f : m.files) LOG(INFO) << "save_snapshot: add_file " << f.name;
  std::string data = m.encode();
  out->base = raft_malloc(data.size());
  if (out->base == nullptr) return RAFT_NOMEM;
  memcpy(out->base, data.data(), data.size());
  out->len = data.size();
  return 0;
}

int YdoxRaftStateMachine::onRestore(raft_buffer* buf) {
  if (raft_state(raft_) == RAFT_LEADER) {
    // Never asked of a leader; refused, the live store stays as it is.
    LOG(FATAL) << "Check failed: !is_leader() Leader is not supposed to load snapshot";
    return RAFT_BADROLE;
  }
  YdoxRaftSnapshotManifest m;
  if (!YdoxRaftSnapshotManifest::decode(static_cast<const char*>(buf->base), buf->len, m) || !m.has("CURRENT")) {
    // libraft keeps the buffer when the restore fails.
    LOG(ERROR) << "Fail to find `checkpoint_dir/CURRENT` on snapshot of " << buf->len << " bytes";
    return RAFT_CORRUPT;
  }
  const std::string& dbPath = layout_.dbPath;
  const std::string& pendingDelete = layout_.pendingDeletePath;
  const std::string& willBeCurrent = layout_.willBeCurrentPath;
  std::string source = checkpoints_->pathOf(m.index);
  LOG(INFO) << "start loading snapshot from " << source;
  if (!checkpoints_->complete(m)) {
    // Another member's snapshot: its files come from that member.
    std::string err;
    bool fetched = false;
    for (int attempt = 0; attempt < 3 && !fetched; ++attempt) {
      if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(200 * attempt));
      fetched = checkpoints_->fetch(m, &err);
      if (!fetched) LOG(WARNING) << "Fail to fetch snapshot " << m.index << ": " << err;
    }
    if (!fetched) {
      LOG(ERROR) << "Fail to fetch snapshot " << m.index << " from " << m.server << ": " << err;
      return RAFT_IOERR;
    }
  }
  std::string err;
  // Lay the checkpoint out in full before the live store is touched.
  if (!checkpoints_->materialize(m.index, willBeCurrent, &err)) {
    LOG(ERROR) << "Failed to CreateCheckpoint from _snapshot_db to current_db_dir " << err;
    return RAFT_IOERR;
  }
  LOG(INFO) << "successfully create checkpoint from " << source << " to " << willBeCurrent;
  {
    YcomMutexLock g(storeMu_);
    if (store_) store_->close(std::make_shared<YdoMetaBackendHandleCtx>());
  }
  std::error_code ec;
  if (fs::exists(pendingDelete)) {
    fs::remove_all(pendingDelete, ec);
    LOG(INFO) << "deleted " << pendingDelete;
  }
  fs::rename(dbPath, pendingDelete, ec);
  if (ec) {
    LOG(ERROR) << "Fail to rename " << dbPath << " to " << pendingDelete << ": " << ec.message();
    return RAFT_IOERR;
  }
  LOG(INFO) << "renamed " << dbPath << " to " << pendingDelete;
  if (auto hook = betweenRenamesHook_.load()) hook();
  fs::rename(willBeCurrent, dbPath, ec);
  if (ec) {
    LOG(ERROR) << "Fail to rename " << willBeCurrent << " to " << dbPath << ": " << ec.message();
    return RAFT_IOERR;
  }
  LOG(INFO) << "renamed " << willBeCurrent << " to " << dbPath;
  auto ctx = std::make_shared<YdoMetaBackendHandleCtx>();
  auto db = openLiveStore(false, ctx);
  if (!db) {
    LOG(ERROR) << "Fail to open db ";
    return RAFT_IOERR;
  }
  {
    YcomMutexLock g(storeMu_);
    store_ = std::move(db);
  }
  fs::remove_all(pendingDelete, ec);
  LOG(INFO) << "deleted " << pendingDelete;
  LOG(INFO) << "successfully loaded snapshot from " << source << " to " << dbPath;
  checkpoints_->prune(kCheckpointsKept);
  raft_free(buf->base);
  return 0;
}

YdoxRaftStatus YdoxRaftStateMachine::status() const {
  YdoxRaftStatus st;
  {
    YcomMutexLock g(cacheMu_);
    st.state = stopped_.load() ? "stopped" : state_;
    st.term = term_;
    st.members = servers_;
    st.lastLogIndex = lastLogIndex_;
    st.snapshotIndex = snapshotIndex_;
  }
  st.leader = leaderPeer();
  st.serving = isLeader();
  st.quorum = hasQuorum();
  st.commitIndex = static_cast<uint64_t>(committedIndex());
  st.appliedIndex = static_cast<uint64_t>(appliedIndex());
  std::ostringstream rows;
  describe(rows, false);
  st.describe = rows.str();
  return st;
}

void YdoxRaftStateMachine::describe(std::ostream& os, bool html) const {
  auto db = store();
  if (!db || !isLeader()) return;
  const char* eol = html ? "<br>" : "\r\n";
  os << "[RocksDB Row Counts of each CF(Table)]" << eol;
  if (!options_->columnFamilies) return;
  auto ctx = std::make_shared<YdoMetaBackendHandleCtx>();
  for (const auto& cf : *options_->columnFamilies) {
    os << "  " << (cf ? *cf : "") << ": " << db->approxCount(ctx, cf) << eol;
  }
}
