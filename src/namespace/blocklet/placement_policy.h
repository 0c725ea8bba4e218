// YfsxNsBlockletPlacementPolicy: the storage services a client writes new
// blocklets to. The client's own node comes first when it can take data
// (healthy, storage healthy, not full); the rest are spread over the able
// nodes of the given list, scanned from a time-dependent position, each
// choice made between candidates i and i + k, preferring the lower disk
// usage four times in five. One object per request; it keeps no state.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/safe_containers.h"
#include "common/str_util.h"

class YfsxNode;

class YfsxNsBlockletPlacementPolicy {
 public:
  using NodePtr = std::shared_ptr<YfsxNode>;
  using NodeMap = YcomSafeHashMap<std::string, NodePtr>;
  using NodeListPtr = std::shared_ptr<std::vector<NodePtr>>;

  // Percent of draws that prefer the lower disk usage of a pair.
  static constexpr int32_t kPreferencePercentage = 80;

  // |nodes|: the registered nodes by transfer address (only read);
  // |candidates|: the nodes remote choices come from, in scan order.
  YfsxNsBlockletPlacementPolicy(const NodeMap& nodes, NodeListPtr candidates);

  // At most k transfer addresses; the chosen local address is also appended
  // to |excluded| (a null list is replaced by a private one).
  YdoStringListPtr chooseNodes(int32_t k, YdoStringPtr preferred, YdoStringListPtr excluded);
  // The preferred node's address when it can take data; else null.
  YdoStringPtr chooseLocal(const YdoStringPtr& preferred);
  // Appends at most k addresses of able nodes not in |excluded|.
  void chooseRemote(const YdoStringListPtr& result, int32_t k, const YdoStringListPtr& excluded);

  // Tests fix the draws (0..99) and the scan start.
  void setDraw(std::function<int32_t()> draw) { draw_ = std::move(draw); }
  void setStart(std::function<uint64_t()> start) { start_ = std::move(start); }

  static bool canTakeData(const YfsxNode& node);

 private:
  const NodeMap& nodes_;
  NodeListPtr candidates_;
  std::function<int32_t()> draw_;
  std::function<uint64_t()> start_;
};
