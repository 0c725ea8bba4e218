// Leadership and membership of a peer: transfer, peer reports, one-peer
// changes and the replacement of followers that stopped answering.
#include <atomic>
#include <chrono>

#include "common/json.h"
#include "common/logging.h"
#include "metastore/raft/details/raft_peer.h"

namespace {

// Handles leadership transfer and peer changes for one Raft member, and replaces followers
// reported down. Public calls check their input against the cached member list on the caller's
// thread, then queue the libraft work to the loop thread. changeNamespacePeers and changeRaftPeers
// both end in startChange, which chains add, promote and remove; the first reports through a
// callback, the second blocks on a waiter. A down report goes from the loop thread to the event
// pool, where recoverFromDownPeers asks for a new peer list and applies it. changing_ and the two
// lists beside it, guarded by changeMu_, mark a running change.
const char* const kBackend = "raft backend error";
// Ten-minute periods a caller waits for a peer change.
constexpr int kChangeWaitPeriods = 6;

YdoStatusPtr raftError(const char* msg) {
  return std::make_shared<YdoStatus>(kYdoMetaRaftError, msg);
}

}  // namespace

// ---- leadership ----

void YdoxRaftPeerImpl::sendHeartbeatInfo() {
  if (!onLeaderStart_) {
    LOG(WARNING) << "ErrorCode: " << kYdoRaftEventLeadership << ", _onLeaderStartCallback not set";
    return;
  }
  onLeaderStart_(getRaftPeersInfo());
}

YdoStringPtr YdoxRaftPeerImpl::getLeaderEndpoint() const {
  // Id 0 stands for no leader, so the caller gets a placeholder endpoint and never a null pointer.
  if (!machine_ || machine_->leaderId() == 0) {
    LOG(WARNING) << "leader_id is empty.";
    return std::make_shared<std::string>("0.0.0.0:0");
  }
  return std::make_shared<std::string>(machine_->leaderAddress());
}

YdoxRaftPeerList YdoxRaftPeerImpl::listPeers() const {
  return machine_ ? machine_->members() : YdoxRaftPeerList{};
}

bool YdoxRaftPeerImpl::isChangeConfiguration() const {
  YcomMutexLock g(changeMu_);
  return changing_;
}

// Port and index are written as JSON strings, and the index goes under "groupId": a peer with port
// 8000 and index 1 gives raftPort "8000" and groupId "1".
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
  // Without a machine listPeers() is empty, so this search also refuses calls made before start,
  // ahead of the lambda below that dereferences machine_.
  if (std::find(peers.begin(), peers.end(), id) == peers.end()) {
    ctx->setError(kYdoMetaBackendRefused, "Cannot find target peer");
    return;
  }
  // Already leading counts as success: the context is left without an error.
  if (machine_ && machine_->leaderId() == id.raftId()) {
    VLOG(1) << "Leader is " << id.toString() << ", no need to change";
    return;
  }
  // Shared with the loop: it may still run after a call that timed out.
  auto rv = std::make_shared<std::atomic<int>>(RAFT_NOTLEADER);
  raft_id targetId = id.raftId();
  bool ran =
      runOnLoopSync([this, rv, targetId] { rv->store(machine_->transferLeadership(targetId)); });
  // The call did not finish on the loop thread, because the loop is closing or the wait ran out.
  // This replaces the initial RAFT_NOTLEADER so that the message reports a shutdown and not a
  // refusal by libraft.
  if (!ran) rv->store(RAFT_SHUTDOWN);
  if (rv->load() != 0) {
    std::string msg = "transferLeadership failed, ret=" + std::to_string(rv->load());
    LOG(ERROR) << msg;
    ctx->setError(kYdoMetaPeerChangeFailed, std::make_shared<std::string>(msg));
  }
}

// ---- membership ----

void YdoxRaftPeerImpl::startChange(const YdoxRaftPeerList& oldPeers,
                                   const YdoxRaftPeerList& newPeers,
                                   std::function<void(int32_t, const std::string&)> done) {
  // Example: going from {A,B,C} to {A,B,D} gives added {D} and removed {C}. D is added, then made
  // a voter, and only then is C removed, so the group does not shrink before the new member
  // counts. Only the first element of each list is used, so callers must pass lists that differ by
  // at most one added and one removed peer. Must run on the loop thread, since it calls raft_*
  // directly.
  auto added = YdoxRaftBackendUtil::minus(newPeers, oldPeers);
  auto removed = YdoxRaftBackendUtil::minus(oldPeers, newPeers);
  {
    YcomMutexLock g(changeMu_);
    changing_ = true;
    changeOld_ = oldPeers;
    changeNew_ = newPeers;
  }
  // The common end of every path, successful or not. changing_ is cleared before done runs, so
  // whoever done wakes no longer sees this change as running, and the lock is released first so
  // that callbacks reached through done do not run under changeMu_.
  auto finish = std::make_shared<std::function<void(int)>>([this, done](int rv) {
    {
      YcomMutexLock g(changeMu_);
      changing_ = false;
    }
    machine_->tick();
    // The code handed on is libraft's own status, with its text from raft_strerror; 0 comes with
    // an empty message.
    done(rv == 0 ? 0 : rv, rv == 0 ? std::string() : std::string(raft_strerror(rv)));
  });
  // Keeps one libraft request alive until its callback fires, together with the continuation to
  // run then. libraft holds a pointer to req, so it cannot live on the stack of run.
  struct Step {
    raft_change req{};
    std::function<void(int)> next;
  };
  auto run = [](std::function<int(raft_change*, raft_change_cb)> call,
                std::function<void(int)> next) {
    auto* step = new Step();
    step->req.data = step;
    step->next = std::move(next);
    int rv = call(&step->req, [](raft_change* r, int status) {
      auto* st = static_cast<Step*>(r->data);
      // The continuation is moved out before the delete because it is a member of the step, and it
      // may itself start the next request.
      auto nx = std::move(st->next);
      delete st;
      nx(status);
    });
    // A nonzero return means libraft did not accept the request and will not call the callback,
    // for example when this node is not the leader. The step is therefore freed here and the error
    // goes to the same continuation.
    if (rv != 0) {
      auto nx = std::move(step->next);
      delete step;
      nx(rv);
    }
  };
  // Last link of the chain, and also its error exit: a nonzero rv from adding or promoting goes
  // straight to finish without removing anyone. Earlier steps are not undone, so after a failed
  // removal the added peer stays in the configuration.
  auto removeStep = [this, removed, finish, run](int rv) {
    if (rv != 0 || removed.empty()) return (*finish)(rv);
    raft_id id = removed[0].raftId();
    run([this, id](raft_change* r, raft_change_cb cb) { return raft_remove(&raft_, r, id, cb); },
        [finish](int st) { (*finish)(st); });
  };
  // A pure removal skips the add steps. If nothing differs at all, finish is reached at once with
  // 0.
  if (added.empty()) return removeStep(0);
  auto target = added[0];
  std::string address = target.address();
  run(
      [this, target, address](raft_change* r, raft_change_cb cb) {
        return raft_add(&raft_, r, target.raftId(), address.c_str(), cb);
      },
      [this, target, run, removeStep](int rv) {
        if (rv != 0) return removeStep(rv);
        // libraft adds a server as a spare, which neither votes nor receives the log, so a second
        // request is needed to make it a voter.
        run(
            [this, target](raft_change* r, raft_change_cb cb) {
              return raft_assign(&raft_, r, target.raftId(), RAFT_VOTER, cb);
            },
            removeStep);
      });
}

void YdoxRaftPeerImpl::changeNamespacePeers(const YdoMetaCtx& ctx, const YdoxRaftPeerList& oldPeers,
                                            const YdoxRaftPeerList& newPeers) {
  auto current = listPeers();
  auto text = [](const YdoxRaftPeerList& l) { return YdoxRaftBackendUtil::formatPeerString(l); };
  // The caller's view must match the current members; a request built on an outdated list is
  // refused instead of being applied to a different group.
  if (!YdoxRaftBackendUtil::samePeers(current, oldPeers)) {
    std::string msg = "Raft configuration " + text(current) + " not equals to " + text(oldPeers);
    LOG(WARNING) << msg;
    ctx->setError(kYdoMetaPeerChangeRefused, std::make_shared<std::string>(msg));
    return;
  }
  if (YdoxRaftBackendUtil::samePeers(current, newPeers)) {
    LOG(INFO) << "Raft configuration " << text(current) << " equals to " << text(newPeers);
    return;
  }
  auto removed = YdoxRaftBackendUtil::minus(current, newPeers);
  auto added = YdoxRaftBackendUtil::minus(newPeers, current);
  // From {A,B,C}, the list {A,B,D} passes with one peer removed and one added, while {A,D,E} has
  // two of each and is refused. This keeps to the single add and remove that startChange carries
  // out.
  if (removed.size() > 1 || added.size() > 1) {
    std::string msg = "Diff " + text(oldPeers) + " with " + text(newPeers) +
                      " should has only one peer change " + " for " + groupName_;
    LOG(WARNING) << msg;
    ctx->setError(kYdoMetaPeerChangeRefused, std::make_shared<std::string>(msg));
    return;
  }
  if (!onChangePeers_) {
    ctx->setError(kYdoMetaPeerChangeRefused, "_onChangeNamespacePeersCallback is not set");
    return;
  }
  VLOG(1) << "Start change peers from " << text(current) << " to " << text(newPeers);
  // Copied so that the outcome goes to the callback set at the time of the request. The context is
  // not captured: once the work is queued, errors reach only the callback, which runs on the loop
  // thread.
  auto cb = onChangePeers_;
  bool ran = runOnLoop([this, current, newPeers, oldPeers, cb] {
    startChange(current, newPeers, [cb, oldPeers, newPeers](int32_t code, const std::string& msg) {
      VLOG(99) << "Change peers closure " << code << " " << msg;
      int32_t c = code;
      cb(c, oldPeers, newPeers);
    });
  });
  if (!ran) ctx->setError(kYdoMetaPeerChangeFailed, kBackend);
}

// Must not be called on the loop thread, which has to run the change and wake the waiter. The
// waiter is shared with the closure, so an outcome arriving after this call has given up still
// finds it alive.
void YdoxRaftPeerImpl::changeRaftPeers(const YdoMetaCtx& ctx, const YdoxRaftPeerList& newPeers) {
  auto waiter = std::make_shared<YcomSyncWaiter<YdoStatusPtr>>();
  auto current = listPeers();
  bool ran = runOnLoop([this, current, newPeers, waiter] {
    startChange(current, newPeers, [waiter](int32_t code, const std::string& msg) {
      VLOG(99) << "Change peers closure " << code << " " << msg;
      if (code == 0) {
        waiter->setResult(YdoStatus::OK());
      } else {
        // The result only marks the failure; libraft's code and text travel beside it through
        // setErr and end up in the log and the caller's context.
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
    // wait_for returns true on a timeout, hence the negation. Six periods of 600 s make 3600 s.
    done = !waiter->wait_for(std::chrono::seconds(600));
    if (!done) LOG(INFO) << "update peers has been last ten minutes";
  }
  // Giving up does not cancel anything: changing_ stays set until finish runs, and follower-down
  // reports are dropped until then.
  if (!done) {
    LOG(WARNING) << "Failed to update peers, err=" << RAFT_BUSY
                 << ", errMsg: no outcome within an hour";
    ctx->setError(kYdoMetaPeerChangeFailed, "raft peer change timeout");
    return;
  }
  auto result = waiter->getResult();
  if (!result || !result->isOk()) {
    auto msg = waiter->getErrMsg();
    LOG(WARNING) << "Failed to update peers, err=" << waiter->getErrCode()
                 << ", errMsg: " << (msg ? *msg : "");
    ctx->setError(kYdoMetaPeerChangeFailed, msg ? msg : std::make_shared<std::string>(kBackend));
  }
}

void YdoxRaftPeerImpl::on_maybe_follower_down(const YdoxRaftPeerList& downPeers) {
  auto text = [](const YdoxRaftPeerList& l) { return YdoxRaftBackendUtil::formatPeerString(l); };
  if (!onGetNewPeers_) {
    LOG(WARNING) << "ErrorCode: " << kYdoRaftEventFollower << ", for " << groupName_
                 << ", _onGetNewNamespacePeersCallback not set";
    return;
  }
  {
    YcomMutexLock g(changeMu_);
    // One change at a time: a report during a running change is dropped, not queued.
    if (changing_) {
      LOG(INFO) << "Change configuration from " << text(changeOld_) << " to " << text(changeNew_)
                << " is still ongoing, down " << text(downPeers) << " for " << groupName_;
      return;
    }
  }
  auto current = listPeers();
  LOG(WARNING) << "ErrorCode: " << kYdoRaftEventFollower << ", " << text(downPeers) << " in "
               << text(current) << " for " << groupName_;
  LOG(INFO) << "on_maybe_follower_down " << text(downPeers) << " in " << text(current) << " for "
            << groupName_;
  // Carries the members seen at report time to the pool thread, where recoverFromDownPeers
  // compares them with the members of that moment.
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
    LOG(WARNING) << "ErrorCode: " << kYdoRaftEventFollower
                 << ", RaftEventPool is full, dropped down report " << text(downPeers) << " for "
                 << groupName_;
  }
}

void YdoxRaftPeerImpl::recoverFromDownPeers(const YdoxRaftPeerList& peers,
                                            const YdoxRaftPeerList& downPeers) {
  auto text = [](const YdoxRaftPeerList& l) { return YdoxRaftBackendUtil::formatPeerString(l); };
  auto current = listPeers();
  // The group may have changed while the task waited in the pool; the report then describes an
  // older group and is dropped.
  if (!YdoxRaftBackendUtil::samePeers(current, peers)) {
    LOG(WARNING) << "ErrorCode: " << kYdoRaftEventMembership << ", old peers " << text(peers)
                 << " not equals " << text(current) << " for " << groupName_;
    return;
  }
  if (!YdoxRaftBackendUtil::minus(downPeers, current).empty()) {
    LOG(WARNING) << "ErrorCode: " << kYdoRaftEventMembership << ", cannot find down peer "
                 << text(downPeers) << " from " << text(current) << " for " << groupName_;
    return;
  }
  if (!onGetNewPeers_) {
    LOG(WARNING) << "ErrorCode: " << kYdoRaftEventMembership
                 << ", _onGetNewNamespacePeersCallback not set for " << groupName_;
    return;
  }
  YdoxRaftPeerList newPeers;
  // Fills newPeers with the proposed group. A null status counts as success, as it does for
  // onRecover_ below.
  auto st = onGetNewPeers_(peers, downPeers, newPeers);
  if (st && !st->isOk()) {
    LOG(WARNING) << "ErrorCode: " << kYdoRaftEventMembership
                 << ", failed to update raft group , errCode " << st->code() << " errMsg "
                 << st->toString() << " for " << groupName_ << ", oldPeer " << text(peers)
                 << " downPeer " << text(downPeers);
    return;
  }
  LOG(INFO) << "Start change peers from " << text(peers) << " to " << text(newPeers) << " for "
            << groupName_;
  if (YdoxRaftBackendUtil::samePeers(peers, newPeers)) {
    LOG(INFO) << "Raft configuration " << text(current) << " equals to " << text(newPeers);
    return;
  }
  auto removed = YdoxRaftBackendUtil::minus(current, newPeers);
  auto added = YdoxRaftBackendUtil::minus(newPeers, current);
  // The proposal must remove exactly the reported peers, so that no answering follower is dropped
  // in place of a down one.
  if (!YdoxRaftBackendUtil::samePeers(removed, downPeers)) {
    LOG(WARNING) << "ErrorCode: " << kYdoRaftEventMembership
                 << ", failed to update raft group , downPeer  " << text(downPeers) << groupName_
                 << ", oldPeer " << text(current) << " to " << text(newPeers);
    return;
  }
  // Only a one-for-one replacement passes: with C down, {A,B,C} to {A,B,D} is accepted. Two down
  // peers match the check above but are refused here, and so is a plain removal without a
  // substitute.
  if (added.size() != 1 || removed.size() != 1) {
    LOG(WARNING) << "Diff " << text(current) << " with " << text(newPeers)
                 << " should has only one peer change "
                 << " for " << groupName_;
    return;
  }
  // There is no caller to answer on the pool thread, so a local context collects the outcome.
  auto ctx = std::make_shared<YdoMetaBackendHandleCtx>();
  changeRaftPeers(ctx, newPeers);
  if (!ctx->isOk()) {
    LOG(WARNING) << "ErrorCode: " << kYdoRaftEventMembership << ", Failed to update peers to "
                 << text(newPeers) << " due to downPeers"
                 << ", err=" << ctx->getStatus()->code() << ", errMsg "
                 << ctx->getStatus()->toString() << " for " << groupName_;
  }
  LOG(INFO) << "Finish change peers from " << text(current) << " to " << text(newPeers) << " for "
            << groupName_;
  int32_t code = ctx->isOk() ? 0 : kYdoMetaPeerChangeFailed;
  if (!onRecover_) {
    LOG(WARNING) << "ErrorCode: " << kYdoRaftEventMembership
                 << ", _onRecoverFromDownPeersCallback not set for " << groupName_;
    return;
  }
  // Called after a failed change too, then with a nonzero code and the members from before the
  // change; the proposed substitute is passed in both cases.
  auto result = onRecover_(code, ctx->isOk() ? newPeers : current, added);
  if (result && !result->isOk()) {
    LOG(WARNING) << "ErrorCode: " << kYdoRaftEventMembership
                 << ", Failed to send change reply, err: " << result->toString()
                 << ", code=" << code << ", from " << text(current) << " to " << text(newPeers)
                 << " for " << groupName_;
  }
}
