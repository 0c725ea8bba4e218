/*
 * Picks up to k transfer addresses in two steps that share one exclusion list: the preferred node
 * is tried first, then a circular scan of the candidates fills the rest. The scan gathers up to
 * twice the number still needed, so that a choice can weigh two nodes by disk usage. When too few
 * nodes qualify, the result is shorter than k.
 */
#include "namespace/blocklet/placement_policy.h"

#include <random>

#include "common/logging.h"
#include "common/timer.h"
#include "service/node.h"

namespace {

int32_t defaultDraw() {
  // One generator per thread, seeded at its first use there, so concurrent requests draw without a
  // lock.
  thread_local std::minstd_rand rng(std::random_device{}());
  return static_cast<int32_t>(rng() % 100);
}

bool isExcluded(const YdoStringPtr& address, const YdoStringListPtr& excluded) {
  for (const auto& e : *excluded) {
    if ((e == nullptr && address == nullptr) || YdoStrUtil::equals(e, address)) return true;
  }
  return false;
}

}  // namespace

YfsxNsBlockletPlacementPolicy::YfsxNsBlockletPlacementPolicy(const NodeMap& nodes, NodeListPtr candidates)
    : nodes_(nodes),
      candidates_(std::move(candidates)),
      draw_(defaultDraw),
      start_([] { return static_cast<uint64_t>(CommonTimer::currentTimeMicros()); }) {}

bool YfsxNsBlockletPlacementPolicy::canTakeData(const YfsxNode& node) {
  return node.isHealthy() && node.storageHealthy() && !node.storageFull();
}

YdoStringListPtr YfsxNsBlockletPlacementPolicy::chooseNodes(int32_t k, YdoStringPtr preferred,
                                                            YdoStringListPtr excluded) {
  auto result = std::make_shared<YdoStringList>();
  if (k <= 0) return result;
  if (!excluded) excluded = std::make_shared<YdoStringList>();
  YdoStringPtr local = chooseLocal(preferred);
  if (local) {
    result->push_back(local);
    // Keeps the remote scan from picking the local node a second time when it is also a candidate.
    excluded->push_back(local);
    --k;
  }
  chooseRemote(result, k, excluded);
  return result;
}

YdoStringPtr YfsxNsBlockletPlacementPolicy::chooseLocal(const YdoStringPtr& preferred) {
  if (YdoStrUtil::isEmpty(preferred)) return nullptr;
  auto node = nodes_.get(*preferred).value_or(nullptr);
  if (!node || !canTakeData(*node)) return nullptr;
  return node->getTransferAddress();
}

void YfsxNsBlockletPlacementPolicy::chooseRemote(const YdoStringListPtr& result, int32_t k,
                                                 const YdoStringListPtr& excluded) {
  if (k <= 0 || !candidates_ || candidates_->empty()) return;
  const size_t n = candidates_->size();
  const size_t limit = 2 * static_cast<size_t>(k);
  // n is not zero here, since an empty list returned above. With 5 candidates and a start value of
  // 1003, the scan visits positions 3, 4, 0, 1, 2.
  const size_t start = static_cast<size_t>(start_() % n);
  std::vector<NodePtr> able;
  for (size_t c = 0; c < n && able.size() < limit; ++c) {
    const size_t p = (start + c) % n;
    const auto& node = (*candidates_)[p];
    if (!node) {
      LOG(WARNING) << "Node info is null in node list at position " << p;
      continue;
    }
    YdoStringPtr address = node->getTransferAddress();
    if (YdoStrUtil::isEmpty(address)) {
      LOG(WARNING) << "Node transfer address is empty in node list at position " << p;
      continue;
    }
    if (excluded && isExcluded(address, excluded)) continue;
    if (canTakeData(*node)) able.push_back(node);
  }
  const size_t m = able.size();
  for (size_t i = 0; i < static_cast<size_t>(k) && i < m; ++i) {
    // Without a partner the node is taken with no draw. With k = 3 and 5 able nodes, 0 meets 3, 1
    // meets 4, and 2 goes in alone.
    if (i + k >= m) {
      result->push_back(able[i]->getTransferAddress());
      continue;
    }
    const auto& first = able[i];
    const auto& second = able[i + k];
    const float u1 = first->getDiskUsagePercent();
    const float u2 = second->getDiskUsagePercent();
    const bool preferLower = draw_() < kPreferencePercentage;
    // With usages 30 and 50, a draw of 79 takes the first and 80 the second. Equal usages fail
    // both strict comparisons, so the second wins whatever the draw.
    const bool takeFirst = preferLower ? u1 < u2 : u1 > u2;
    const auto& chosen = takeFirst ? first : second;
    const auto& other = takeFirst ? second : first;
    VLOG(99) << "Choose " << YdoStrUtil::toPrint(chosen->getTransferAddress()) << "/" << chosen->getDiskUsagePercent()
             << " instead of " << YdoStrUtil::toPrint(other->getTransferAddress()) << "/"
             << other->getDiskUsagePercent();
    result->push_back(chosen->getTransferAddress());
  }
}
