// A rack-aware cluster map held as a tree: inner nodes for data centres
// and racks, leaves for datanodes (any YfsNode). All leaves sit at one
// depth. The map's operations are safe from any thread through one
// recursive lock; the node classes have no lock of their own.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/status.h"
#include "common/str_util.h"
#include "fscommon/node_base.h"

using YfsNodeList = std::vector<YfsNodePtr>;
// Excluded nodes, compared by identity.
using YfsNodeSet = std::unordered_set<YfsNodePtr>;

class YfsInnerNode;
using YfsInnerNodePtr = std::shared_ptr<YfsInnerNode>;

class YfsInnerNode : public YfsNodeBase {
 public:
  YfsInnerNode(const YdoStringPtr& name, const YdoStringPtr& location,
               const YfsInnerNodePtr& parent, int32_t level);

  YfsNodeList getChildren() const { return children_; }
  int32_t getNumOfChildren() const { return static_cast<int32_t>(children_.size()); }
  int32_t getNumOfLeaves() const { return numOfLeaves_; }
  // No children, or children that are leaves.
  bool isRack() const;
  bool isLeafParent() const { return isRack(); }
  bool areChildrenLeaves() const { return isRack(); }

  static YdoStringPtr getPath(const YfsNodePtr& node) { return YfsNodeBase::getPath(node); }
  bool isAncestor(const YfsNodePtr& node) const;
  bool isParent(const YfsNodePtr& node) const;
  // The name of this node's child on the way to the node.
  YfsStatusPtr getNextAncestorName(const YfsNodePtr& node, YdoStringPtr& name) const;

  // Adds a leaf below this node, creating inner nodes on the way. A leaf
  // that replaces a same-named one gives Failed (the counts stay).
  YfsStatusPtr add(const YfsNodePtr& node);
  // Removes a leaf, pruning inner nodes left empty.
  YfsStatusPtr remove(const YfsNodePtr& node);
  YfsInnerNodePtr createParentNode(const YdoStringPtr& name);
  // The node at a location relative to this one ("r1/h"); this node for an
  // empty location.
  YfsNodePtr getLoc(const YdoStringPtr& location);
  // Leaf number index, depth first, skipping the excluded leaf or subtree.
  YfsNodePtr getLeaf(int32_t index, const YfsNodePtr& excluded);

 private:
  std::string path() const;

  YfsNodeList children_;
  std::unordered_map<std::string, YfsNodePtr> childrenMap_;
  int32_t numOfLeaves_ = 0;
};

class YfsNetworkTopology {
 public:
  // "/default-rack".
  static const YdoStringPtr DEFAULT_RACK;

  YfsNetworkTopology();

  // The tree's own status is returned: InvalidArgument or InvalidTopology
  // for a refused leaf, Failed when a same-named leaf was replaced.
  YfsStatusPtr add(const YfsNodePtr& node);
  YfsStatusPtr remove(const YfsNodePtr& node);
  bool contains(const YfsNodePtr& node);
  YfsNodePtr getNode(const YdoStringPtr& location);
  YfsNodePtr getNodeForNetworkLocation(const YfsNodePtr& node);
  YfsNodeList getDatanodesInRack(const YdoStringPtr& location);
  YdoStringPtr getRack(const YdoStringPtr& location) const { return location; }
  int32_t getNumOfRacks();
  int32_t getNumOfLeaves();
  bool hasClusterEverBeenMultiRack() const;
  void incrementRacks();

  // Hops between two nodes; INT32_MAX when one is not in the map.
  int32_t getDistance(const YfsNodePtr& a, const YfsNodePtr& b);
  bool isOnSameRack(const YfsNodePtr& a, const YfsNodePtr& b);
  bool isSameParents(const YfsNodePtr& a, const YfsNodePtr& b);
  bool isNodeGroupAware() const { return false; }
  bool isOnSameNodeGroup(const YfsNodePtr&, const YfsNodePtr&) const { return false; }

  // A random leaf in scope; "~scope" means everywhere but that scope.
  YfsNodePtr chooseRandom(const YdoStringPtr& scope);
  YfsNodePtr chooseRandom(const YdoStringPtr& scope, const YfsNodeSet& excludedNodes);
  YfsNodePtr chooseRandom(const YdoStringPtr& scope, YdoStringPtr excludedScope,
                          const YfsNodeSet& excludedNodes);
  YfsNodePtr chooseRandom(const YfsInnerNodePtr& parentNode, const YfsNodePtr& excludedScopeNode,
                          const YfsNodeSet& excludedNodes, int32_t totalInScopeNodes,
                          int32_t availableNodes);
  int32_t countNumOfAvailableNodes(const YdoStringPtr& scope, const YfsNodeSet& excludedNodes);
  YfsNodeList getLeaves(const YdoStringPtr& scope);

  // 0 the reader itself, 1 on its rack, 2 elsewhere (and without a reader).
  int32_t getWeight(const YfsNodePtr& reader, const YfsNodePtr& node);
  // Orders the first activeLen nodes by weight, shuffling equal weights.
  void sortByDistance(const YfsNodePtr& reader, YfsNodeList& nodes, int32_t activeLen);

  static YdoStringPtr getFirstHalf(const YdoStringPtr& location);
  static YdoStringPtr getLastHalf(const YdoStringPtr& location);
  std::string toString();

 private:
  mutable std::recursive_mutex lock_;
  YfsInnerNodePtr clusterMap_;
  int32_t depthOfAllLeaves_ = -1;
  int32_t numOfRacks_ = 0;
  bool clusterEverBeenMultiRack_ = false;
};
