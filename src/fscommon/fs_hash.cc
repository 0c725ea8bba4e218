#include "fscommon/fs_hash.h"

#include <functional>
#include <string>

namespace {

size_t textHash(const YdoStringPtr& s) { return s ? std::hash<std::string>()(*s) : 0; }

uint64_t unsignedFold(int64_t id) {
  const auto u = static_cast<uint64_t>(id);
  return u ^ (u >> 32);
}

}  // namespace

size_t NodePtrKeyHash::operator()(const YfsNodePtr& node) const {
  if (!node) return 0;
  if (auto dn = std::dynamic_pointer_cast<YfsDatanodeInfo>(node)) {
    return textHash(dn->getDatanodeUuid());
  }
  return textHash(node->getNetworkLocation());
}

bool NodePtrKeyEqual::operator()(const YfsNodePtr& a, const YfsNodePtr& b) const {
  return YfsDfsUtilClient::nodeEquals(a, b);
}

size_t DnInfoKeyHash::operator()(const YfsDatanodeInfoPtr& node) const {
  return node ? textHash(node->getDatanodeUuid()) : 0;
}

bool DnInfoKeyEqual::operator()(const YfsDatanodeInfoPtr& a, const YfsDatanodeInfoPtr& b) const {
  if (a == b) return true;
  if (!a || !b) return false;
  return YdoStrUtil::equals(a->getXferAddr(), b->getXferAddr()) &&
         YdoStrUtil::equals(a->getDatanodeUuid(), b->getDatanodeUuid());
}

size_t BlockInfoKeyHash::operator()(const YfsBlockInfoPtr& block) const {
  const int64_t id = block->getBlockId();
  return static_cast<size_t>(static_cast<int32_t>(id ^ (id >> 32)));
}

bool BlockInfoKeyEqual::operator()(const YfsBlockInfoPtr& a, const YfsBlockInfoPtr& b) const {
  return a->getBlockId() == b->getBlockId();
}

size_t BlockKeyHash::operator()(const YfsBlockInfoPtr& block) const {
  return block ? static_cast<size_t>(unsignedFold(block->getBlockId())) : 0;
}

bool BlockKeyEqual::operator()(const YfsBlockInfoPtr& a, const YfsBlockInfoPtr& b) const {
  if (!a || !b) return !a && !b;
  return a->getBlockId() == b->getBlockId();
}

size_t DeltaBlocksInfoHash::operator()(const YfsDeltaBlocksInfoPtr& set) const {
  return set ? static_cast<size_t>(unsignedFold(set->getDeltaGeneration())) : 0;
}

bool DeltaBlocksInfoEqual::operator()(const YfsDeltaBlocksInfoPtr& a,
                                      const YfsDeltaBlocksInfoPtr& b) const {
  if (!a || !b) return !a && !b;
  return a->getDeltaGeneration() == b->getDeltaGeneration();
}

size_t EndpointHash::operator()(const yrpc::EndPoint& ep) const {
  return std::hash<std::string>()(ep.ToString());
}

bool EndpointEqual::operator()(const yrpc::EndPoint& a, const yrpc::EndPoint& b) const {
  return a.ToString() == b.ToString();
}
