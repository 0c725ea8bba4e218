// Proposals of a peer: one entry per pass, waited for until applied here.
#include <chrono>

#include "common/logging.h"
#include "metastore/raft/details/raft_peer.h"
#include "rpc/vars/latency_recorder.h"
#include "rpc/vars/reducer.h"

namespace {

// Turns each metadata write into one Raft log entry and blocks the caller until the entry is
// applied here or the wait ends. The four typed calls only encode their request and choose the
// kind; applyTask checks leadership, hands the proposal to the loop thread, waits on its waiter
// and records size and latency.
const char* const kBackend = "raft backend error";
const char* const kTimeout = "raft task timeout";

YdoStatusPtr raftError(const char* msg) {
  return std::make_shared<YdoStatus>(kYdoMetaRaftError, msg);
}

// Microseconds from hand-over to the end of the wait, per proposal.
yrpc::vars::LatencyRecorder& nodeApplyLatency() {
  // Created on first use and never destroyed, so threads still recording at process exit do not
  // touch a dead object.
  static auto* recorder = new yrpc::vars::LatencyRecorder("yfs_raftpeer_node_apply");
  return *recorder;
}
// Encoded bytes of each proposal.
yrpc::vars::IntRecorder& applyTaskLogBytes() {
  static auto* recorder = new yrpc::vars::IntRecorder("yfs_raftpeer_apply_task_log_bytes");
  return *recorder;
}

}  // namespace

void YdoxRaftPeerImpl::registerMetrics() {
  nodeApplyLatency();
  applyTaskLogBytes();
}

// The request must not be null here or in the three calls below, since it is encoded before any
// check.
YdoStatusPtr YdoxRaftPeerImpl::put(const std::shared_ptr<YdoxRdbPutRequestProto>& request) {
  return applyTask(RAFT_PUT, request, request->encode());
}
YdoStatusPtr YdoxRaftPeerImpl::rmKey(const std::shared_ptr<YdoxRdbDeleteRequestProto>& request) {
  return applyTask(RAFT_DELETE, request, request->encode());
}
YdoStatusPtr YdoxRaftPeerImpl::writeBatch(
    const std::shared_ptr<YdoxRdbWriteBatchRequestProto>& request) {
  return applyTask(RAFT_WRITE_BATCH, request, request->encode());
}
YdoStatusPtr YdoxRaftPeerImpl::multiWriteBatch(
    const std::shared_ptr<YdoxRdbMultiWriteBatchRequestProto>& request) {
  return applyTask(RAFT_MULTI_WRITE_BATCH, request, request->encode());
}

YdoStatusPtr YdoxRaftPeerImpl::redirect() const {
  return machine_ && !stopped_.load() ? machine_->redirect() : raftError(kBackend);
}

YdoStatusPtr YdoxRaftPeerImpl::applyTask(int8_t kind, const std::shared_ptr<void>& request,
                                         const YdoStringPtr& bytes) {
  size_t size = bytes ? bytes->size() : 0;
  applyTaskLogBytes() << static_cast<int64_t>(size);
  if (stopped_.load() || !machine_) return raftError(kBackend);
  // The term is read on the caller's thread and travels with the proposal, because leadership can
  // change before the loop thread gets to it.
  int64_t term = machine_->leaderTerm();
  if (term < 0) return redirect();
  auto p = std::make_shared<YdoxRaftProposal>();
  p->request = request;
  // Entry layout is one kind byte followed by the encoded request, so 40 encoded bytes make a
  // 41-byte entry.
  p->entry.reserve(1 + (bytes ? bytes->size() : 0));
  p->entry.push_back(static_cast<char>(kind));
  if (bytes) p->entry.append(*bytes);
  auto start = std::chrono::steady_clock::now();
  if (!runOnLoop([this, p, term] { machine_->propose(p, term); })) return raftError(kBackend);
  // True means timed out. A zero or negative applyTimeoutMs becomes 1 ms.
  bool timedOut = p->waiter->wait_for(
      std::chrono::milliseconds(std::max<int64_t>(1, options_->applyTimeoutMs)));
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                  start)
                .count();
  nodeApplyLatency() << us;
  if (us > 5000000) {
    LOG(WARNING) << "applyTask " << size << " bytes costs " << us << " us";
  } else if (us > 1000000) {
    LOG(INFO) << "applyTask " << size << " bytes costs " << us << " us";
  }
  // The proposal is not withdrawn, so the entry may still be applied later; a timeout does not
  // prove that the write failed. The loop's own reference keeps p alive.
  if (timedOut) return raftError(kTimeout);
  YdoStatusPtr result = p->waiter->getResult();
  // A period of 1000 asks for a snapshot at completed proposals 1000, 2000 and so on; zero or less
  // turns this off and keeps the modulo from dividing by zero.
  if (manualSnapshotPeriod_ > 0) {
    int64_t n = machine_->countCompletedProposal();
    if (n % manualSnapshotPeriod_ == 0) {
      LOG(INFO) << "manually trigger snapshot cause _curLogNum=" << n;
      requestSnapshot();
    }
  }
  return result ? result : YdoStatus::OK();
}
