/*
 * Serves a plain-text page on the state of the replicated metadata store. status() takes one
 * status record from the Raft backend, narrows its serving flag by the HA role, lets render() turn
 * it into text and may append a count of stored uncache commands. render() reads nothing but the
 * record it is given, so it needs no running backend.
 */
#include "namespace/rpc/raft_status_service.h"

#include <sstream>
#include <string>

#include "metastore/raft/raft_backend.h"
#include "namespace/ha_service.h"
#include "namespace/ns_constants.h"
#include "namespace/offer_service.h"
#include "namespace/table_naming_service.h"
#include "rpc/closure_guard.h"
#include "rpc/controller.h"

YfsxNsRaftStatusService::YfsxNsRaftStatusService(std::shared_ptr<YfsxNsOfferService> root)
    : root_(std::move(root)) {}

std::string YfsxNsRaftStatusService::render(const YdoxRaftStatus& st) {
  std::ostringstream os;
  os << "state: " << st.state;
  // Lost quorum is tested first and hides the serving note: a leader without quorum reads "leader
  // (no quorum)", and one with quorum that is not serving reads "leader (not serving yet)". A
  // stopped node gets neither.
  if (!st.quorum && st.state != "stopped") {
    os << " (no quorum)";
  } else if (st.state == "leader" && !st.serving) {
    os << " (not serving yet)";
  }
  os << "\r\n";
  os << "term: " << st.term << "\r\n";
  os << "self: " << st.self << "\r\n";
  os << "leader: " << (st.leader.empty() ? "none" : st.leader) << "\r\n";
  os << "members:";
  for (const auto& m : st.members) os << "\r\n  " << m;
  os << "\r\n";
  os << "last_log_index: " << st.lastLogIndex << "\r\n";
  os << "commit_index: " << st.commitIndex << "\r\n";
  os << "applied_index: " << st.appliedIndex << "\r\n";
  os << "snapshot_index: " << st.snapshotIndex << "\r\n";
  os << st.describe;
  return os.str();
}

void YfsxNsRaftStatusService::status(google::protobuf::RpcController* controller,
                                     const yelvofsxrpc::WebRequest*, yelvofsxrpc::WebResponse*,
                                     google::protobuf::Closure* done) {
  // Runs done on leaving the function, so the early 404 return completes the request as well.
  yrpc::ClosureGuard guard(done);
  auto* cntl = static_cast<yrpc::Controller*>(controller);
  cntl->http_response().set_content_type("text/plain");
  // The cast gives null for a missing root, a missing store or a backend of another kind, and all
  // three end in the 404 below.
  auto raft =
      std::dynamic_pointer_cast<YdoxRaftBackend>(root_ ? root_->getStoreBackend() : nullptr);
  if (!raft) {
    cntl->http_response().set_status_code(404);
    cntl->response_attachment().append("the metadata backend is not replicated\r\n");
    return;
  }
  YdoxRaftStatus st = raft->getStatus();
  // The service serves once its HA role has turned Active too (checked
  // once a second after the barrier).
  const auto& ha = root_->getHaService();
  st.serving = st.serving && ha && ha->isActive();
  cntl->response_attachment().append(render(st));
  // Rows of yfsx_namespace its count does not tell apart: uncache commands
  // kept for storage services that have not reported them done.
  if (!st.describe.empty()) {
    // With an empty description the store is not queried and the page has no
    // stored_uncache_commands line.
    auto ctx = std::make_shared<YdoMetaBackendHandleCtx>();
    const int64_t stored = raft->count(ctx, YfsxNsTableNamingService::formatMetaTable(),
                                       YdoStrUtil::toPtr(YfsxNsConstants::LASTING_UNCACHE_FLAG));
    cntl->response_attachment().append("stored_uncache_commands: " + std::to_string(stored) + "\r\n");
  }
}
