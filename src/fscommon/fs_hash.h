// Hash and equality functors for unordered containers keyed by shared
// nodes, datanodes, block records, delta-block sets and end points.
#pragma once

#include <cstddef>
#include <memory>

#include "fscommon/block.h"
#include "fscommon/datanode_info.h"
#include "fscommon/delta_block.h"
#include "fscommon/node_base.h"
#include "rpc/endpoint.h"

// A datanode hashes its UUID, any other node its location.
struct NodePtrKeyHash {
  size_t operator()(const YfsNodePtr& node) const;
};
struct NodePtrKeyEqual {
  bool operator()(const YfsNodePtr& a, const YfsNodePtr& b) const;
};

struct DnInfoKeyHash {
  size_t operator()(const YfsDatanodeInfoPtr& node) const;
};
struct DnInfoKeyEqual {
  bool operator()(const YfsDatanodeInfoPtr& a, const YfsDatanodeInfoPtr& b) const;
};

// Keys must be present.
struct BlockInfoKeyHash {
  size_t operator()(const YfsBlockInfoPtr& block) const;
};
struct BlockInfoKeyEqual {
  bool operator()(const YfsBlockInfoPtr& a, const YfsBlockInfoPtr& b) const;
};

// Absent keys allowed: two are equal, one is not.
struct BlockKeyHash {
  size_t operator()(const YfsBlockInfoPtr& block) const;
};
struct BlockKeyEqual {
  bool operator()(const YfsBlockInfoPtr& a, const YfsBlockInfoPtr& b) const;
};

// By delta generation.
struct DeltaBlocksInfoHash {
  size_t operator()(const YfsDeltaBlocksInfoPtr& set) const;
};
struct DeltaBlocksInfoEqual {
  bool operator()(const YfsDeltaBlocksInfoPtr& a, const YfsDeltaBlocksInfoPtr& b) const;
};

// By the text form "ip:port".
struct EndpointHash {
  size_t operator()(const yrpc::EndPoint& ep) const;
};
struct EndpointEqual {
  bool operator()(const yrpc::EndPoint& a, const yrpc::EndPoint& b) const;
};
