/*
 * Exercises a tree of racks and leaves: adding and removing nodes, path lookups, distances,
 * indexed and random choice of leaves, and sorting by nearness. Small helpers build detached nodes
 * whose location string says where they belong. Each test adds them to its own topology, which
 * links them under inner nodes, and then reads back counts, levels and paths. Nodes are compared
 * by pointer, so a lookup has to return the very object that was added. The last test repeats
 * adds, queries and removals from several threads on one shared topology.
 */
#include "fscommon/network_topology.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>
#include <vector>

#include "common/log_capture.h"
#include "common/test_strings.h"
#include "fscommon/datanode_info.h"

namespace {

// The node starts with no parent and level 0; a successful add links it into the tree and sets its
// level.
YfsNodePtr leaf(const std::string& name, const std::string& location) {
  return std::make_shared<YfsNodeBase>(S(name), S(location), nullptr, 0);
}

YfsDatanodeInfoPtr datanode(const std::string& ip, const std::string& rack) {
  auto id = std::make_shared<YfsDatanodeID>(S(ip), S("host-" + ip), S("uuid-" + ip), 50010, 1, 2,
                                            3);
  auto dn = std::make_shared<YfsDatanodeInfo>(id);
  dn->setNetworkLocation(S(rack));
  return dn;
}

TEST(YfsNetworkTopologyTest, RacksAndRemoval) {
  YfsNetworkTopology topo;
  EXPECT_EQ(*YfsNetworkTopology::DEFAULT_RACK, "/default-rack");
  auto a = leaf("h1", "/r1");
  auto b = leaf("h2", "/r2");
  ASSERT_TRUE(topo.add(a)->isOk());
  EXPECT_FALSE(topo.hasClusterEverBeenMultiRack());
  ASSERT_TRUE(topo.add(b)->isOk());
  EXPECT_EQ(topo.getNumOfRacks(), 2);
  EXPECT_EQ(topo.getNumOfLeaves(), 2);
  EXPECT_TRUE(topo.hasClusterEverBeenMultiRack());
  EXPECT_TRUE(topo.contains(a));
  // Levels count from the root at 0: /r1 is 1 and /r1/h1 is 2.
  EXPECT_EQ(a->getLevel(), 2);
  EXPECT_EQ(topo.toString(),
            "Number of racks: 2\nExpected number of leaves:2\n/r1/h1\n/r2/h2\n");

  ASSERT_TRUE(topo.remove(b)->isOk());
  EXPECT_EQ(topo.getNumOfRacks(), 1);
  EXPECT_EQ(topo.getNumOfLeaves(), 1);
  // The flag records the past, not the present: it stays true although one rack is left.
  EXPECT_TRUE(topo.hasClusterEverBeenMultiRack());
  // h2 was the only leaf of /r2, so the emptied rack goes with it.
  EXPECT_EQ(topo.getNode(S("/r2")), nullptr);
  EXPECT_FALSE(topo.contains(b));
  EXPECT_EQ(b->getParent(), nullptr);
  // Removing it again is refused, not reported as done.
  EXPECT_EQ(topo.remove(b)->code(), YfsCode::kFailed);
  EXPECT_EQ(topo.getNumOfRacks(), 1);

  EXPECT_EQ(topo.add(nullptr)->code(), YfsCode::kFailed);
  EXPECT_EQ(topo.remove(nullptr)->code(), YfsCode::kFailed);
  // With an empty location the path is just "/x", which is what both refusals print. Only leaves
  // may be passed in; inner nodes come and go with them.
  auto inner = std::make_shared<YfsInnerNode>(S("x"), S(""), nullptr, 1);
  EXPECT_EQ(topo.add(inner)->message(), "Not allow to add an inner node: /x");
  EXPECT_EQ(topo.remove(inner)->message(), "Not allow to remove an inner node: /x");
}

TEST(YfsNetworkTopologyTest, DepthRuleAndReplacement) {
  YfsNetworkTopology topo;
  ASSERT_TRUE(topo.add(leaf("h1", "/r1"))->isOk());
  {
    LogCapture log;
    // The first leaf, /r1/h1, fixed the leaf depth at 2. /d1/r1/h2 would sit at depth 3, so it is
    // refused and the current tree is logged.
    auto st = topo.add(leaf("h2", "/d1/r1"));
    EXPECT_EQ(st->code(), YfsCode::kInvalidTopology);
    EXPECT_EQ(st->message(),
              "Failed to add /d1/r1/h2:You cannot have a rack and a non-rack node at the same "
              "level of the network topology");
    EXPECT_TRUE(log.contains("error Error: can't add leaf node /d1/r1/h2 at depth 3 to topology: "
                             "Number of racks: 1"));
  }
  EXPECT_EQ(topo.add(leaf("h3", ""))->code(), YfsCode::kInvalidTopology);
  // A leaf at the location of an existing leaf breaks the depth rule too.
  EXPECT_EQ(topo.add(leaf("h4", "/r1/h1"))->code(), YfsCode::kInvalidTopology);
  EXPECT_EQ(topo.getNumOfLeaves(), 1);

  // Same name at the same location: replaced in place, counts unchanged,
  // and the caller learns that nothing was added.
  auto again = leaf("h1", "/r1");
  // The failure code here means "nothing new was added", not "nothing changed": the lookup below
  // returns the new object in place of the old one.
  EXPECT_EQ(topo.add(again)->code(), YfsCode::kFailed);
  EXPECT_EQ(topo.getNumOfLeaves(), 1);
  EXPECT_EQ(topo.getNumOfRacks(), 1);
  EXPECT_EQ(topo.getDatanodesInRack(S("/r1")).at(0), again);
}

TEST(YfsNetworkTopologyTest, RootLocationLeafIsRefusedSafely) {
  YfsNetworkTopology topo;
  // The tree is still empty, so there is no earlier leaf depth to clash with; a leaf directly
  // under the root must be refused on its own account.
  auto st = topo.add(leaf("h", ""));
  EXPECT_FALSE(st->isOk());
  EXPECT_EQ(topo.getNumOfLeaves(), 0);
  EXPECT_EQ(topo.getNumOfRacks(), 0);
}

TEST(YfsNetworkTopologyTest, LookupsAndDistance) {
  YfsNetworkTopology topo;
  auto a1 = datanode("10.0.0.1", "/dc1/r1");
  auto a2 = datanode("10.0.0.2", "/dc1/r1");
  auto b1 = datanode("10.0.0.3", "/dc1/r2");
  auto c1 = datanode("10.0.0.4", "/dc2/r3");
  for (const auto& n : {a1, a2, b1, c1}) ASSERT_TRUE(topo.add(n)->isOk());
  EXPECT_EQ(topo.getNumOfRacks(), 3);
  EXPECT_EQ(topo.getNumOfLeaves(), 4);

  // Distance counts the steps up to the closest common ancestor and down again: 1+1 in one rack,
  // 2+2 across racks of /dc1, and 3+3 across the root.
  EXPECT_EQ(topo.getDistance(a1, a1), 0);
  EXPECT_EQ(topo.getDistance(a1, a2), 2);
  EXPECT_EQ(topo.getDistance(a1, b1), 4);
  EXPECT_EQ(topo.getDistance(a1, c1), 6);
  LogCapture log;
  // This node names an existing rack but was not added. Membership counts, not the location
  // string, so the distance is INT32_MAX whichever side it is on.
  auto outside = datanode("10.9.9.9", "/dc1/r1");
  EXPECT_EQ(topo.getDistance(a1, outside), INT32_MAX);
  EXPECT_TRUE(log.contains("The cluster does not contain node: /dc1/r1/10.9.9.9:50010"));
  EXPECT_EQ(topo.getDistance(outside, a1), INT32_MAX);
  EXPECT_EQ(topo.getDistance(a1, nullptr), INT32_MAX);

  EXPECT_TRUE(topo.isOnSameRack(a1, a2));
  EXPECT_FALSE(topo.isOnSameRack(a1, b1));
  EXPECT_FALSE(topo.isOnSameRack(a1, nullptr));
  EXPECT_EQ(topo.getNode(S("/dc1/r1/10.0.0.1:50010")), a1);
  EXPECT_EQ(topo.getNodeForNetworkLocation(a1)->getName(), a1->getParent()->getName());
  EXPECT_EQ(topo.getDatanodesInRack(S("/dc1/r1")).size(), 2u);
  // A trailing slash makes no difference to the lookup.
  EXPECT_EQ(topo.getDatanodesInRack(S("/dc1/r1/")).size(), 2u);
  EXPECT_EQ(topo.getDatanodesInRack(S("")).size(), 2u);  // children of the root
  EXPECT_TRUE(topo.getDatanodesInRack(S("/nowhere")).empty());
  // Leaves are gathered through the whole subtree: two under r1 and one under r2.
  EXPECT_EQ(topo.getLeaves(S("/dc1")).size(), 3u);
  EXPECT_EQ(topo.getLeaves(S("/dc1/r1/10.0.0.1:50010")).at(0), a1);
  // The path is split at its last slash, which stays with the second half.
  EXPECT_EQ(*YfsNetworkTopology::getFirstHalf(S("/dc1/r1")), "/dc1");
  EXPECT_EQ(*YfsNetworkTopology::getLastHalf(S("/dc1/r1")), "/r1");

  auto root = std::dynamic_pointer_cast<YfsInnerNode>(topo.getNode(S("")));
  ASSERT_TRUE(root);
  YdoStringPtr name;
  // The result is the child of the asked node that lies on the way to a1: "dc1" seen from the
  // root, "r1" seen from dc1.
  ASSERT_TRUE(root->getNextAncestorName(a1, name)->isOk());
  EXPECT_EQ(*name, "dc1");
  auto dc1 = std::dynamic_pointer_cast<YfsInnerNode>(topo.getNode(S("/dc1")));
  ASSERT_TRUE(dc1->getNextAncestorName(a1, name)->isOk());
  EXPECT_EQ(*name, "r1");
  EXPECT_EQ(dc1->getNextAncestorName(c1, name)->message(), "dc1is not an ancestor of10.0.0.4:50010");
  // A rack is an inner node that holds leaves directly; dc1 holds racks.
  EXPECT_FALSE(dc1->isRack());
  EXPECT_TRUE(std::dynamic_pointer_cast<YfsInnerNode>(topo.getNode(S("/dc1/r1")))->isRack());

  ASSERT_TRUE(topo.remove(c1)->isOk());
  // Removal leaves the level as it was, so a level of 3 does not prove that the node is still in
  // the tree.
  EXPECT_EQ(c1->getLevel(), 3);
  EXPECT_EQ(topo.getDistance(a1, c1), INT32_MAX);
  // Taking out the only leaf below dc2 removes the emptied ancestors as well, not just the rack.
  EXPECT_EQ(topo.getNode(S("/dc2")), nullptr);
}

TEST(YfsNetworkTopologyTest, LeafIndexingAndCounting) {
  YfsNetworkTopology topo;
  auto a = leaf("a", "/r1");
  auto b = leaf("b", "/r1");
  auto c = leaf("c", "/r1");
  auto d = leaf("d", "/r2");
  auto e = leaf("e", "/r2");
  for (const auto& n : {a, b, c, d, e}) ASSERT_TRUE(topo.add(n)->isOk());
  auto rack = std::dynamic_pointer_cast<YfsInnerNode>(topo.getNode(S("/r1")));
  // The index runs over the leaves that remain once the excluded one is skipped: without b they
  // are a and c, so 0 is a, 1 is c and 2 is past the end.
  EXPECT_EQ(rack->getLeaf(0, b), a);
  EXPECT_EQ(rack->getLeaf(1, b), c);
  EXPECT_EQ(rack->getLeaf(2, b), nullptr);
  EXPECT_EQ(rack->getLeaf(-1, nullptr), nullptr);
  auto root = std::dynamic_pointer_cast<YfsInnerNode>(topo.getNode(S("")));
  // From the root the leaves follow in the order a, b, c, d, e, so index 3 is d.
  EXPECT_EQ(root->getLeaf(3, nullptr), d);
  EXPECT_EQ(root->getLeaf(0, rack), d);  // skips the excluded rack
  // Without a the order is b, c, d, e, which puts d at index 2.
  EXPECT_EQ(root->getLeaf(2, a), d);

  YfsNodeSet excluded{b};
  // A leading ~ means everything outside the scope. That leaves d and e, and the excluded b lies
  // in /r1, so it is not subtracted.
  EXPECT_EQ(topo.countNumOfAvailableNodes(S("~/r1"), excluded), 2);
  EXPECT_EQ(topo.countNumOfAvailableNodes(S("/r1"), excluded), 2);
  EXPECT_EQ(topo.countNumOfAvailableNodes(S(""), excluded), 4);
  // Outside /r2 there are a, b and c; d is inside /r2 and so takes nothing off the 3.
  EXPECT_EQ(topo.countNumOfAvailableNodes(S("~/r2"), YfsNodeSet{d}), 3);
}

TEST(YfsNetworkTopologyTest, ChooseRandomHonoursScopes) {
  YfsNetworkTopology topo;
  auto a = leaf("a", "/r1");
  auto b = leaf("b", "/r1");
  auto c = leaf("c", "/r2");
  for (const auto& n : {a, b, c}) ASSERT_TRUE(topo.add(n)->isOk());
  std::map<YfsNodePtr, int> seen;
  // Many rounds make it very unlikely that a random choice over three leaves misses one of them,
  // which the size check below relies on.
  for (int i = 0; i < 300; ++i) {
    auto n = topo.chooseRandom(S("/r1"), YfsNodeSet{a});
    ASSERT_EQ(n, b);
    auto m = topo.chooseRandom(S("~/r1"));
    ASSERT_EQ(m, c);
    seen[topo.chooseRandom(S(""))]++;
  }
  EXPECT_EQ(seen.size(), 3u);
  EXPECT_EQ(topo.chooseRandom(S("/r1"), YfsNodeSet{a, b}), nullptr);
  // A scope may name a single leaf, which is then the only candidate; excluding it leaves null.
  EXPECT_EQ(topo.chooseRandom(S("/r1/a")), a);
  EXPECT_EQ(topo.chooseRandom(S("/r1/a"), YfsNodeSet{a}), nullptr);
  EXPECT_EQ(topo.chooseRandom(S("/none")), nullptr);
  // The second scope is taken out of the first, so equal scopes leave no candidates.
  EXPECT_EQ(topo.chooseRandom(S("/r1"), S("/r1"), YfsNodeSet()), nullptr);
}

TEST(YfsNetworkTopologyTest, SortByDistance) {
  YfsNetworkTopology topo;
  auto reader = datanode("10.0.0.1", "/r1");
  auto mate = datanode("10.0.0.2", "/r1");
  auto far1 = datanode("10.0.0.3", "/r2");
  auto far2 = datanode("10.0.0.4", "/r2");
  for (const auto& n : {reader, mate, far1, far2}) ASSERT_TRUE(topo.add(n)->isOk());
  // Weights are 0 for the reader itself, 1 for its rack and 2 for the rest; without a reader a
  // node also weighs 2.
  EXPECT_EQ(topo.getWeight(reader, reader), 0);
  EXPECT_EQ(topo.getWeight(reader, mate), 1);
  EXPECT_EQ(topo.getWeight(reader, far1), 2);
  EXPECT_EQ(topo.getWeight(nullptr, mate), 2);
  for (int i = 0; i < 20; ++i) {
    YfsNodeList nodes{far1, mate, far2, reader};
    topo.sortByDistance(reader, nodes, 4);
    EXPECT_EQ(nodes[0], reader);
    EXPECT_EQ(nodes[1], mate);
    // Both far nodes weigh 2, and their order between themselves is not fixed.
    EXPECT_TRUE((nodes[2] == far1 && nodes[3] == far2) || (nodes[2] == far2 && nodes[3] == far1));
  }
  // Only the first two entries take part: far1 and reader change places, while mate stays last
  // although it is nearer than far1.
  YfsNodeList partial{far1, reader, mate};
  topo.sortByDistance(reader, partial, 2);
  EXPECT_EQ(partial[0], reader);
  EXPECT_EQ(partial[1], far1);
  EXPECT_EQ(partial[2], mate);
  topo.sortByDistance(reader, partial, 10);  // longer than the list: clamped
  EXPECT_EQ(partial[0], reader);
}

}  // namespace

namespace {

TEST(YfsNetworkTopologyTest, ConcurrentChanges) {
  YfsNetworkTopology topo;
  constexpr int kThreads = 8;
  constexpr int kLeaves = 40;
  // Thread t works only on leaves[t], whose leaves share /rack<t>, so threads meet in the topology
  // and not in the test's own lists.
  std::vector<std::vector<YfsNodePtr>> leaves(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kLeaves; ++i) {
      // append, not "literal" + string: g++ 12 gives a false -Wrestrict on that.
      leaves[t].push_back(leaf(std::string("h").append(std::to_string(i)),
                               std::string("/rack").append(std::to_string(t))));
    }
  }
  // Returns only after every thread has joined, so the counts checked afterwards are final.
  auto run = [&](auto body) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back(body, t);
    for (auto& th : threads) th.join();
  };
  run([&](int t) {
    for (const auto& n : leaves[t]) {
      EXPECT_TRUE(topo.add(n)->isOk());
      topo.chooseRandom(YdoStrUtil::toPtr(""));
      // leaves[t][0] is the first leaf this thread adds, so both ends are in the tree by the time
      // of the call.
      topo.getDistance(n, leaves[t][0]);
    }
  });
  EXPECT_EQ(topo.getNumOfLeaves(), kThreads * kLeaves);
  EXPECT_EQ(topo.getNumOfRacks(), kThreads);
  EXPECT_EQ(topo.getDistance(leaves[0][1], leaves[1][1]), 4);
  run([&](int t) {
    // Each rack empties while other threads are still removing theirs, so the pruning of racks
    // runs concurrently too.
    for (const auto& n : leaves[t]) EXPECT_TRUE(topo.remove(n)->isOk());
  });
  EXPECT_EQ(topo.getNumOfLeaves(), 0);
  EXPECT_EQ(topo.getNumOfRacks(), 0);
  EXPECT_TRUE(topo.getDatanodesInRack(YdoStrUtil::toPtr("")).empty());
}

}  // namespace
