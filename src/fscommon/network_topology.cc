/*
 * Keeps a cluster's nodes in a tree keyed by location path and answers questions on it: which leaf
 * sits where, how far apart two nodes are, and which leaf to pick at random. The topology object
 * checks a request and hands it to the root inner node, which recurses one path component at a
 * time and keeps leaf counts up to date on the way back. Those counts let a leaf be addressed by a
 * plain index, which random choice, listing and printing build on. Inner nodes take no lock
 * themselves; the topology's mutex guards the tree, and it is recursive because locked methods
 * call one another.
 */
#include "fscommon/network_topology.h"

#include <algorithm>
#include <climits>
#include <random>
#include <sstream>

#include "common/logging.h"
#include "fscommon/datanode_info.h"
#include "fscommon/fs_util.h"

namespace {

// A string shorter than the prefix yields false without a length check, because compare clips the
// range to the end of the string. An empty prefix matches every string.
bool startsWith(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

std::string text(const YdoStringPtr& s) { return YdoStrUtil::toCStr(s); }

// Gives null for a leaf as well as for a null pointer, so it doubles as the leaf test in this
// code. Where the two cases differ, callers check the pointer as well.
YfsInnerNodePtr asInner(const YfsNodePtr& node) {
  return std::dynamic_pointer_cast<YfsInnerNode>(node);
}

// Non-negative random number below bound (> 0).
int32_t randomBelow(int32_t bound) {
  // The bound must be checked before the call, since a modulo by zero is undefined.
  return YfsUtil::thread_safe_rand_range_int32(0, INT32_MAX) % bound;
}

}  // namespace

const YdoStringPtr YfsNetworkTopology::DEFAULT_RACK = YfsDefaultRack();

YfsInnerNode::YfsInnerNode(const YdoStringPtr& name, const YdoStringPtr& location,
                           const YfsInnerNodePtr& parent, int32_t level)
    : YfsNodeBase(name, location, parent, level) {}

std::string YfsInnerNode::path() const { return toString(); }

// Looks at the first child only, which relies on siblings being of one kind; the topology's check
// that all leaves have the same depth keeps it so. A node without children counts as a rack.
bool YfsInnerNode::isRack() const { return children_.empty() || !asInner(children_.front()); }

// Compares the location with this node's path, so the node need not be in the tree yet. The
// separator added to both sides stops half-matched names: "/d10/" does not start with "/d1/",
// while "/d1/" and "/d1/r1/" do.
bool YfsInnerNode::isAncestor(const YfsNodePtr& node) const {
  const std::string mine = path();
  if (mine == PATH_SEPARATOR_STR) return true;
  return startsWith(text(node->getNetworkLocation()) + PATH_SEPARATOR_STR,
                    mine + PATH_SEPARATOR_STR);
}

// True only for an exact match: a node located at "/d1/r1" has "/d1/r1" as parent, not "/d1".
// add() and remove() end their recursion on this test.
bool YfsInnerNode::isParent(const YfsNodePtr& node) const {
  return text(node->getNetworkLocation()) == path();
}

// Finds the child of this node that leads towards the given node. With path "/d1" and location
// "/d1/r1/x", the rest is "/r1/x", then "r1/x", and name becomes "r1". The name is left untouched
// when the status is an error.
YfsStatusPtr YfsInnerNode::getNextAncestorName(const YfsNodePtr& node, YdoStringPtr& name) const {
  const std::string refused =
      text(getName()) + "is not an ancestor of" + text(node->getName());
  if (!isAncestor(node)) return YfsStatus::InvalidArgument(refused);
  const std::string mine = path();
  const std::string location = text(node->getNetworkLocation());
  // A location no longer than this node's path names no child of it.
  if (location.size() <= mine.size()) return YfsStatus::InvalidArgument(refused);
  std::string rest = location.substr(mine.size());
  if (!rest.empty() && rest.front() == PATH_SEPARATOR) rest.erase(0, 1);
  const size_t slash = rest.find(PATH_SEPARATOR);
  if (slash != std::string::npos) rest.resize(slash);
  if (rest.empty()) return YfsStatus::InvalidArgument(refused);
  name = YdoStrUtil::moveToPtr(std::move(rest));
  return YfsStatus::OK();
}

// Descends from this node to the node's location, creating inner nodes that are absent, and
// attaches the leaf at the end. Each level raises its leaf count only after the level below
// reports success, so a failed add leaves the counts as they were.
YfsStatusPtr YfsInnerNode::add(const YfsNodePtr& node) {
  if (!isAncestor(node)) {
    LOG(INFO) << "error, not an ancestor of the this node ";
    return YfsStatus::InvalidArgument(text(node->getName()) + ", which is located at " +
                                      text(node->getNetworkLocation()) +
                                      ", is not a descendant of " + path());
  }
  if (isParent(node)) {
    // Parent and level must be set here, because contains() and getDistance() walk the parent
    // links and rely on the level to know how far to climb.
    node->setParent(shared_from_this());
    node->setLevel(getLevel() + 1);
    const std::string name = text(node->getName());
    // The second member of the result is false when the name was already present. The new node
    // then takes the old one's place in children_, so its index stays the same, and the Failed
    // status keeps the levels above from counting the leaf twice.
    const bool inserted = childrenMap_.insert_or_assign(name, node).second;
    if (!inserted) {
      for (auto& child : children_) {
        if (text(child->getName()) == name) {
          child = node;
          return YfsStatus::Failed();
        }
      }
    }
    children_.push_back(node);
    ++numOfLeaves_;
    return YfsStatus::OK();
  }
  YdoStringPtr childName;
  YfsStatusPtr st = getNextAncestorName(node, childName);
  if (!st->isOk()) return st;
  YfsInnerNodePtr parentNode;
  auto found = childrenMap_.find(*childName);
  if (found != childrenMap_.end()) parentNode = asInner(found->second);
  if (!parentNode) {
    // The new inner node goes into both children_ and childrenMap_: the list gives the order for
    // indexing leaves, the map finds a child by name. The two must hold the same nodes, or lookups
    // and leaf indexes would disagree.
    parentNode = createParentNode(childName);
    children_.push_back(parentNode);
    childrenMap_[*childName] = parentNode;
  }
  st = parentNode->add(node);
  if (st->isOk()) ++numOfLeaves_;
  return st;
}

// Mirrors add(): descends to the parent by location, takes the leaf out there, and lowers the leaf
// counts on the way back only if the removal succeeded.
YfsStatusPtr YfsInnerNode::remove(const YfsNodePtr& node) {
  if (!isAncestor(node)) {
    return YfsStatus::InvalidArgument(text(node->getName()) + ", which is located at " +
                                      text(node->getNetworkLocation()) +
                                      ", is not a descendant of " + path());
  }
  if (isParent(node)) {
    const std::string name = text(node->getName());
    if (childrenMap_.count(name) == 0) return YfsStatus::Failed();
    for (auto it = children_.begin(); it != children_.end(); ++it) {
      if (text((*it)->getName()) == name) {
        children_.erase(it);
        childrenMap_.erase(name);
        --numOfLeaves_;
        // Cutting the parent link makes contains() answer false for this node from now on.
        node->setParent(nullptr);
        return YfsStatus::OK();
      }
    }
    return YfsStatus::Failed();
  }
  YdoStringPtr childName;
  YfsStatusPtr st = getNextAncestorName(node, childName);
  if (!st->isOk()) return st;
  auto found = childrenMap_.find(*childName);
  YfsInnerNodePtr parentNode = found == childrenMap_.end() ? nullptr : asInner(found->second);
  if (!parentNode) return YfsStatus::Failed();
  st = parentNode->remove(node);
  if (st->isOk()) {
    // An inner node that lost its last child is dropped too, and since this runs at each level on
    // the way back, a whole empty branch disappears. The topology relies on this to notice that a
    // rack is gone.
    if (parentNode->getNumOfChildren() == 0) {
      children_.erase(std::remove(children_.begin(), children_.end(), parentNode),
                      children_.end());
      childrenMap_.erase(*childName);
    }
    --numOfLeaves_;
  }
  return st;
}

// The new node's location is this node's path and its level is one deeper. shared_from_this()
// needs this node to be owned by a shared_ptr already, which holds for nodes built with
// make_shared, as here and in the topology's constructor.
YfsInnerNodePtr YfsInnerNode::createParentNode(const YdoStringPtr& name) {
  return std::make_shared<YfsInnerNode>(name, YdoStrUtil::toPtr(path()),
                                        std::static_pointer_cast<YfsInnerNode>(shared_from_this()),
                                        getLevel() + 1);
}

// Resolves a path relative to this node, one component per call: "d1/r1" is split into "d1",
// looked up here, and "r1", passed on to that child. An empty location means this node itself; an
// unknown name, or a leaf with path left over, gives null.
YfsNodePtr YfsInnerNode::getLoc(const YdoStringPtr& location) {
  if (YdoStrUtil::isEmpty(location)) return shared_from_this();
  std::string rest = *location;
  while (!rest.empty() && rest.front() == PATH_SEPARATOR) rest.erase(0, 1);
  auto pieces = std::make_shared<YdoStringList>();
  YdoStrUtil::splitString(rest, PATH_SEPARATOR_STR.c_str(), 2, pieces);
  if (pieces->empty()) return nullptr;
  auto found = childrenMap_.find(*(*pieces)[0]);
  if (found == childrenMap_.end()) return nullptr;
  if (pieces->size() == 1) return found->second;
  YfsInnerNodePtr inner = asInner(found->second);
  return inner ? inner->getLoc((*pieces)[1]) : nullptr;
}

// Returns the leaf at the given index, counted in child order as if the excluded leaf or subtree
// were not there. Valid indexes therefore run from 0 to the leaf count less the excluded leaves;
// beyond that the result is null.
YfsNodePtr YfsInnerNode::getLeaf(int32_t index, const YfsNodePtr& excluded) {
  const YfsInnerNodePtr excludedInner = asInner(excluded);
  const bool excludedIsLeaf = !excludedInner;
  // For a null exclusion this is 1 but has no effect, since it is subtracted only while something
  // is still excluded.
  const int32_t numOfExcludedLeaves = excludedIsLeaf ? 1 : excludedInner->getNumOfLeaves();
  if (isRack()) {
    if (excludedIsLeaf && excluded && index >= 0 &&
        childrenMap_.count(text(excluded->getName())) != 0) {
      auto pos = std::find(children_.begin(), children_.end(), excluded);
      // Steps over the excluded leaf. With children a, b, c and b excluded, index 0 gives a, and
      // index 1 is moved to 2 and gives c.
      if (pos != children_.end() && index >= pos - children_.begin()) ++index;
    }
    if (index < 0 || index >= static_cast<int32_t>(children_.size())) return nullptr;
    return children_[static_cast<size_t>(index)];
  }
  YfsNodePtr stillExcluded = excluded;
  int32_t count = 0;
  for (const auto& child : children_) {
    if (stillExcluded && child == stillExcluded) {
      // The excluded child has been passed, so later siblings are counted in full and the
      // exclusion is not handed down to them.
      stillExcluded = nullptr;
      continue;
    }
    YfsInnerNodePtr inner = asInner(child);
    if (!inner) continue;
    int32_t numOfLeaves = inner->getNumOfLeaves();
    if (stillExcluded && inner->isAncestor(stillExcluded)) numOfLeaves -= numOfExcludedLeaves;
    // Skips whole subtrees by their counts. With two racks of 3 and 4 leaves, index 5 passes the
    // first rack (0 + 3 is not above 5) and becomes index 2 in the second (3 + 4 is above 5).
    if (count + numOfLeaves > index) return inner->getLeaf(index - count, stillExcluded);
    count += numOfLeaves;
  }
  return nullptr;
}

// The root has no parent and level 0, so the level of a node is the number of steps up to the
// root.
YfsNetworkTopology::YfsNetworkTopology()
    : clusterMap_(std::make_shared<YfsInnerNode>(YdoStrUtil::toPtr(YfsNodeBase::ROOT),
                                                 YdoStrUtil::toPtr(YfsNodeBase::ROOT), nullptr,
                                                 0)) {}

// Adds a leaf and keeps the rack count and the common leaf depth in step with the tree. Null and
// inner nodes are refused, as inner nodes are created by the tree itself when a leaf needs them.
YfsStatusPtr YfsNetworkTopology::add(const YfsNodePtr& node) {
  if (!node) return YfsStatus::Failed();
  const int32_t newDepth = YfsNodeBase::locationToDepth(node->getNetworkLocation()) + 1;
  const std::string path = text(YfsNodeBase::getPath(node));
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (asInner(node)) return YfsStatus::InvalidArgument("Not allow to add an inner node: " + path);
  // The first leaf added fixes the depth, with -1 meaning not yet set. After a leaf at "/r1/x"
  // (depth 2), one at "/d1/r1/y" (depth 3) is refused; mixed depths would break isRack(), which
  // judges by one child.
  if (depthOfAllLeaves_ != -1 && depthOfAllLeaves_ != newDepth) {
    LOG(ERROR) << "Error: can't add leaf node " << path << " at depth " << newDepth
               << " to topology: " << toString();
    return YfsStatus::InvalidTopology(
        "Failed to add " + path +
            ":You cannot have a rack and a non-rack node at the same level of the network "
            "topology",
        "");
  }
  // Must be looked up before the tree's add(), which creates the rack when it is absent.
  // Afterwards it would always be found and new racks would not be counted.
  YfsNodePtr rack = getNodeForNetworkLocation(node);
  if (rack && !asInner(rack)) {
    return YfsStatus::InvalidArgument("Unexpected data node " + text(node->getName()) +
                                      " at an illegal network location");
  }
  YfsStatusPtr st = clusterMap_->add(node);
  if (st->isOk()) {
    LOG(INFO) << "Adding a new node: " << path;
    if (!rack) incrementRacks();
    if (depthOfAllLeaves_ == -1) depthOfAllLeaves_ = node->getLevel();
  }
  VLOG(99) << "YfsNetworkTopology became: " << toString();
  return st;
}

YfsStatusPtr YfsNetworkTopology::remove(const YfsNodePtr& node) {
  if (!node) return YfsStatus::Failed();
  const std::string path = text(YfsNodeBase::getPath(node));
  if (asInner(node)) {
    return YfsStatus::InvalidArgument("Not allow to remove an inner node: " + path);
  }
  LOG(INFO) << "Removing a node: " << path;
  YfsStatusPtr st;
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    st = clusterMap_->remove(node);
    // The tree drops inner nodes left empty, so a location that no longer resolves to an inner
    // node means the rack went away with its last leaf.
    if (st->isOk() && !asInner(getNode(node->getNetworkLocation()))) --numOfRacks_;
  }
  // Outside the block above, so the lock is already released here; toString() takes it again
  // itself.
  VLOG(99) << "YfsNetworkTopology became: " << toString();
  return st;
}

// Climbs the parent links until it meets the root of this tree, so a node counts as contained only
// if it is linked in, not because its path matches. The level limits the climb: a node at level 2
// is checked against its parent and grandparent.
bool YfsNetworkTopology::contains(const YfsNodePtr& node) {
  if (!node) return false;
  std::lock_guard<std::recursive_mutex> guard(lock_);
  YfsNodePtr parent = node->getParent();
  for (int32_t level = node->getLevel(); parent && level > 0; --level) {
    if (parent == clusterMap_) return true;
    parent = parent->getParent();
  }
  return false;
}

// Normalizes the location and cuts off its first character, since getLoc() expects a path relative
// to the root. Gives null when nothing lies at that location.
YfsNodePtr YfsNetworkTopology::getNode(const YdoStringPtr& location) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  YdoStringPtr normalized = YdoStrUtil::toPtr(YfsNodeBase::ROOT);
  YfsNodeBase::normalize(location, normalized);
  if (!normalized->empty()) normalized = YdoStrUtil::toPtr(normalized->substr(1));
  return clusterMap_->getLoc(normalized);
}

YfsNodePtr YfsNetworkTopology::getNodeForNetworkLocation(const YfsNodePtr& node) {
  return node ? getNode(node->getNetworkLocation()) : nullptr;
}

YfsNodeList YfsNetworkTopology::getDatanodesInRack(const YdoStringPtr& location) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  YfsInnerNodePtr rack = asInner(getNode(location));
  return rack ? rack->getChildren() : YfsNodeList();
}

int32_t YfsNetworkTopology::getNumOfRacks() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return numOfRacks_;
}

int32_t YfsNetworkTopology::getNumOfLeaves() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return clusterMap_->getNumOfLeaves();
}

// Called by add() with the lock held. The multi-rack flag is set when a second rack appears, and
// remove() does not clear it, so it tells about the past rather than the present count.
void YfsNetworkTopology::incrementRacks() {
  ++numOfRacks_;
  if (numOfRacks_ > 1) clusterEverBeenMultiRack_ = true;
}

// Counts the steps between two nodes through their closest common ancestor. Two leaves of one rack
// are 2 apart; "/d1/r1/x" and "/d1/r2/y" are 4 apart: one round of the last loop adds 2, then the
// final 2 is added. A node outside the tree gives INT32_MAX, but a node compared with itself gives
// 0 before that is checked.
int32_t YfsNetworkTopology::getDistance(const YfsNodePtr& a, const YfsNodePtr& b) {
  if (a == b) return 0;
  YfsNodePtr n1 = a;
  YfsNodePtr n2 = b;
  int32_t dis = 0;
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // A node outside the map has no distance, whatever its level says.
    if (!contains(a)) n1 = nullptr;
    if (n1 && !contains(b)) n2 = nullptr;
    int32_t level1 = n1 ? n1->getLevel() : 0;
    int32_t level2 = n2 ? n2->getLevel() : 0;
    // Brings the deeper node up to the level of the other, so that the loop after these two can
    // move both in step.
    while (n1 && level1 > level2) {
      n1 = n1->getParent();
      --level1;
      ++dis;
    }
    while (n2 && level2 > level1) {
      n2 = n2->getParent();
      --level2;
      ++dis;
    }
    while (n1 && n2 && n1->getParent() != n2->getParent()) {
      n1 = n1->getParent();
      n2 = n2->getParent();
      dis += 2;
    }
  }
  if (!n1) {
    LOG(WARNING) << "The cluster does not contain node: " << text(YfsNodeBase::getPath(a));
    return INT32_MAX;
  }
  if (!n2) {
    LOG(WARNING) << "The cluster does not contain node: " << text(YfsNodeBase::getPath(b));
    return INT32_MAX;
  }
  // The climb stops when the two nodes share a parent, so the last step up from each side is still
  // to be added.
  return dis + 2;
}

bool YfsNetworkTopology::hasClusterEverBeenMultiRack() const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return clusterEverBeenMultiRack_;
}

bool YfsNetworkTopology::isOnSameRack(const YfsNodePtr& a, const YfsNodePtr& b) {
  if (!a || !b) return false;
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return isSameParents(a, b);
}

// Two nodes without parents count as having the same one; a node with a parent and one without do
// not.
bool YfsNetworkTopology::isSameParents(const YfsNodePtr& a, const YfsNodePtr& b) {
  const YfsNodePtr pa = a->getParent();
  const YfsNodePtr pb = b->getParent();
  if (!pa && !pb) return true;
  if (!pa || !pb) return false;
  return YfsDfsUtilClient::nodeEquals(pa, pb);
}

YfsNodePtr YfsNetworkTopology::chooseRandom(const YdoStringPtr& scope) {
  return chooseRandom(scope, YfsNodeSet());
}

// A leading "~" turns the scope round: "~/r1" means anywhere in the cluster except under "/r1". It
// becomes a search from the root with "/r1" as the excluded scope.
YfsNodePtr YfsNetworkTopology::chooseRandom(const YdoStringPtr& scope,
                                            const YfsNodeSet& excludedNodes) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (YdoStrUtil::startsWith(scope, "~")) {
    return chooseRandom(YdoStrUtil::toPtr(YfsNodeBase::ROOT), YdoStrUtil::toPtr(scope->substr(1)),
                        excludedNodes);
  }
  return chooseRandom(scope, nullptr, excludedNodes);
}

YfsNodePtr YfsNetworkTopology::chooseRandom(const YdoStringPtr& scope, YdoStringPtr excludedScope,
                                            const YfsNodeSet& excludedNodes) {
  const std::string scopeText = text(scope);
  if (excludedScope) {
    if (startsWith(scopeText, *excludedScope)) return nullptr;
    // An excluded scope that does not lie under the scope takes nothing away from it, so it is
    // dropped; otherwise its leaves would be subtracted from a count that never included them.
    if (!startsWith(*excludedScope, scopeText)) excludedScope = nullptr;
  }
  YfsNodePtr node = getNode(scope);
  YfsInnerNodePtr scopeNode = asInner(node);
  // The scope names a leaf or nothing at all, so there is no choice to make: the leaf is returned
  // unless it is excluded.
  if (!scopeNode) {
    LOG(INFO) << "excludedNodes " << excludedNodes.size();
    if (!node || excludedNodes.count(node) != 0) return nullptr;
    return node;
  }
  int32_t numOfDatanodes = scopeNode->getNumOfLeaves();
  YfsNodePtr excludedScopeNode;
  if (excludedScope) {
    excludedScopeNode = getNode(excludedScope);
    YfsInnerNodePtr inner = asInner(excludedScopeNode);
    numOfDatanodes -= inner ? inner->getNumOfLeaves() : 1;
  }
  if (numOfDatanodes <= 0) {
    VLOG(99) << "Failed to find datanode (scope=\"" << scopeText << "\" excludedScope=\""
             << text(excludedScope) << " \"). numOfDatanodes=" << numOfDatanodes;
    return nullptr;
  }
  const int32_t availableNodes =
      excludedScope
          ? countNumOfAvailableNodes(YdoStrUtil::toPtr("~" + *excludedScope), excludedNodes)
          : countNumOfAvailableNodes(scope, excludedNodes);
  VLOG(99) << "Choosing random from " << availableNodes << " available nodes on node "
           << scopeNode->toString() << ",  scope=" << scopeText
           << ", excludedScope=" << text(excludedScope)
           << ", excludeNodes=" << excludedNodes.size() << ". numOfDatanodes=" << numOfDatanodes;
  for (const auto& excluded : excludedNodes) {
    LOG(INFO) << "sls excludedNodes " << (excluded ? text(excluded->getName()) : "");
  }
  YfsNodePtr chosen;
  if (availableNodes > 0) {
    chosen = chooseRandom(scopeNode, excludedScopeNode, excludedNodes, numOfDatanodes,
                          availableNodes);
  }
  VLOG(99) << "chooseRandom returning: " << (chosen ? text(chosen->getName()) : "");
  return chosen;
}

// Tries one random leaf first, which is quick when few nodes are excluded. If that one is
// excluded, it scans the leaves in order for a randomly chosen position among the valid ones, so
// the work is bounded by one pass instead of repeated draws.
YfsNodePtr YfsNetworkTopology::chooseRandom(const YfsInnerNodePtr& parentNode,
                                            const YfsNodePtr& excludedScopeNode,
                                            const YfsNodeSet& excludedNodes,
                                            int32_t totalInScopeNodes, int32_t availableNodes) {
  // Also guards randomBelow(), which needs positive bounds.
  if (!parentNode || totalInScopeNodes <= 0 || availableNodes <= 0) return nullptr;
  if (excludedNodes.empty()) {
    return parentNode->getLeaf(randomBelow(totalInScopeNodes), excludedScopeNode);
  }
  int32_t nthValidToReturn = randomBelow(availableNodes);
  VLOG(99) << "nthValidToReturn is " << nthValidToReturn;
  YfsNodePtr ret = parentNode->getLeaf(randomBelow(totalInScopeNodes), excludedScopeNode);
  if (ret && excludedNodes.count(ret) == 0) {
    VLOG(99) << "Chosen node " << text(ret->getName()) << " from first random";
    return ret;
  }
  YfsNodePtr lastValidNode;
  bool lastWasValid = false;
  ret = nullptr;
  for (int32_t i = 0; i < totalInScopeNodes; ++i) {
    ret = parentNode->getLeaf(i, excludedScopeNode);
    if (ret && excludedNodes.count(ret) == 0) {
      lastWasValid = true;
      // With five leaves, numbers 1 and 3 excluded and a start value of 1, leaf 0 is valid and
      // lowers the value to 0, leaf 1 is skipped, and leaf 2 is returned.
      if (nthValidToReturn == 0) return ret;
      --nthValidToReturn;
      lastValidNode = ret;
    } else {
      lastWasValid = false;
      VLOG(99) << "Node is excluded, continuing." << (ret ? text(ret->getName()) : "");
    }
  }
  // Reached when the scan ran out of valid leaves before the chosen position. The last valid leaf
  // seen is returned, and null only if there was none.
  if (lastWasValid) return ret;
  if (lastValidNode) {
    LOG(ERROR) << "BUG: Found lastValidNode " << lastValidNode.get()
               << " but not nth valid node. parentNode=" << parentNode->toString()
               << ", excludedScopeNode=" << excludedScopeNode.get()
               << ", excludedNodes=" << excludedNodes.size()
               << ", totalInScopeNodes=" << totalInScopeNodes
               << ", availableNodes=" << availableNodes
               << ", nthValidToReturn=" << nthValidToReturn;
  }
  return lastValidNode;
}

// Counts the leaves of a scope, or of everything outside it for a leading "~", less the excluded
// nodes found there. With 10 leaves, 4 of them under "/r1", scope "~/r1" and excluded nodes one
// inside and two outside, the result is 10 - 4 - 2 = 4; the inside one already left with its rack.
int32_t YfsNetworkTopology::countNumOfAvailableNodes(const YdoStringPtr& scope,
                                                     const YfsNodeSet& excludedNodes) {
  bool isExcluded = false;
  YdoStringPtr raw = scope ? scope : YdoStrUtil::toPtr();
  if (YdoStrUtil::startsWith(raw, "~")) {
    isExcluded = true;
    raw = YdoStrUtil::toPtr(raw->substr(1));
  }
  YdoStringPtr normalized = YdoStrUtil::toPtr(YfsNodeBase::ROOT);
  YfsNodeBase::normalize(raw, normalized);
  const std::string scopePrefix = *normalized + YfsNodeBase::PATH_SEPARATOR_STR;
  std::lock_guard<std::recursive_mutex> guard(lock_);
  int32_t excludedCountInScope = 0;
  int32_t excludedCountOffScope = 0;
  for (const auto& node : excludedNodes) {
    if (!node) continue;
    YfsNodePtr found = getNode(YfsNodeBase::getPath(node));
    // A node whose path is not in the tree was not part of the leaf count either, so it must not
    // be subtracted.
    if (!found) continue;
    if (startsWith(text(YfsNodeBase::getPath(found)) + YfsNodeBase::PATH_SEPARATOR_STR,
                   scopePrefix)) {
      ++excludedCountInScope;
    } else {
      ++excludedCountOffScope;
    }
  }
  YfsNodePtr n = getNode(normalized);
  int32_t scopeNodeCount = 0;
  if (auto inner = asInner(n)) {
    scopeNodeCount = inner->getNumOfLeaves();
  } else if (n) {
    scopeNodeCount = 1;
  }
  if (isExcluded) {
    return clusterMap_->getNumOfLeaves() - scopeNodeCount - excludedCountOffScope;
  }
  return scopeNodeCount - excludedCountInScope;
}

YfsNodeList YfsNetworkTopology::getLeaves(const YdoStringPtr& scope) {
  YfsNodeList out;
  YfsNodePtr node = getNode(scope);
  YfsInnerNodePtr inner = asInner(node);
  if (!inner) {
    out.push_back(node);
    return out;
  }
  std::lock_guard<std::recursive_mutex> guard(lock_);
  for (int32_t i = 0; i < inner->getNumOfLeaves(); ++i) out.push_back(inner->getLeaf(i, nullptr));
  return out;
}

// Ranks a node by closeness: 0 for the reader itself, 1 for the same rack, 2 for the rest or when
// there is no reader. sortByDistance() uses the result as an index into three groups, so it must
// stay within 0 to 2.
int32_t YfsNetworkTopology::getWeight(const YfsNodePtr& reader, const YfsNodePtr& node) {
  int32_t weight = 2;
  if (reader) {
    if (YfsDfsUtilClient::nodeEquals(reader, node)) {
      weight = 0;
    } else if (isOnSameRack(reader, node)) {
      weight = 1;
    }
  }
  return weight;
}

// Reorders only the first activeLen nodes, nearest first; the others keep their places, and a
// negative length counts as 0. Weights 2, 0, 1, 2 come out as 0, 1, 2, 2.
void YfsNetworkTopology::sortByDistance(const YfsNodePtr& reader, YfsNodeList& nodes,
                                        int32_t activeLen) {
  const size_t n = std::min(nodes.size(), static_cast<size_t>(std::max(activeLen, 0)));
  YfsNodeList groups[3];
  for (size_t i = 0; i < n; ++i) {
    groups[getWeight(reader, nodes[i])].push_back(nodes[i]);
  }
  size_t pos = 0;
  for (auto& group : groups) {
    if (group.empty()) continue;
    std::random_device device;
    std::mt19937 gen(device());
    // Nodes of equal weight are shuffled so that readers do not all go to the same one first.
    std::shuffle(group.begin(), group.end(), gen);
    for (auto& node : group) nodes[pos++] = node;
  }
}

// Cuts at the last separator: "/d1/r1" gives "/d1". Text without a separator comes back whole.
YdoStringPtr YfsNetworkTopology::getFirstHalf(const YdoStringPtr& location) {
  const std::string s = text(location);
  const size_t slash = s.rfind(YfsNodeBase::PATH_SEPARATOR);
  return YdoStrUtil::toPtr(slash == std::string::npos ? s : s.substr(0, slash));
}

// The counterpart of getFirstHalf(); it keeps the separator, so "/d1/r1" gives "/r1" and the two
// halves join to the original. Without a separator both return the whole text.
YdoStringPtr YfsNetworkTopology::getLastHalf(const YdoStringPtr& location) {
  const std::string s = text(location);
  const size_t slash = s.rfind(YfsNodeBase::PATH_SEPARATOR);
  return YdoStrUtil::toPtr(slash == std::string::npos ? s : s.substr(slash));
}

// Lists every leaf path, finding each by index from the root, so the cost grows with the cluster.
// The lock is held throughout so that the leaf count stays valid for the loop.
std::string YfsNetworkTopology::toString() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  std::ostringstream os;
  os << "Number of racks: " << numOfRacks_ << "\n";
  const int32_t leaves = getNumOfLeaves();
  os << "Expected number of leaves:" << leaves << "\n";
  for (int32_t i = 0; i < leaves; ++i) {
    os << text(YfsNodeBase::getPath(clusterMap_->getLeaf(i, nullptr))) << "\n";
  }
  return os.str();
}
