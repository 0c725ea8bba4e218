// Callbacks an owner of the replicated backend may install (before init) to
// take part in membership: replacing down followers, hearing of leader
// starts and of the outcome of peer changes.
#pragma once

#include <cstdint>
#include <functional>

#include "common/status.h"
#include "common/str_util.h"
#include "metastore/raft/raft_backend_util.h"

// Chooses the peers to change to when `down` stopped answering; success
// means `out` holds the new peer set.
using YdoxRaftGetNewPeersCallback = std::function<YdoStatusPtr(
    const YdoxRaftPeerList& peers, const YdoxRaftPeerList& down, YdoxRaftPeerList& out)>;
// Outcome of a down-peer replacement: 0 or the failure code, the resulting
// peers and those added. A failure it returns is only logged.
using YdoxRaftRecoverCallback = std::function<YdoStatusPtr(
    int32_t& code, const YdoxRaftPeerList& peers, const YdoxRaftPeerList& added)>;
// This node serves as leader; the peers report as JSON.
using YdoxRaftLeaderStartCallback = std::function<void(const YdoStringPtr& peersReport)>;
// Outcome of a requested peer change; what it returns is ignored.
using YdoxRaftChangePeersCallback = std::function<YdoStatusPtr(
    int32_t& code, const YdoxRaftPeerList& oldPeers, const YdoxRaftPeerList& newPeers)>;
