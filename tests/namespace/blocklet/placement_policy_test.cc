#include "namespace/blocklet/placement_policy.h"

#include <gtest/gtest.h>

#include <set>

#include "service/node.h"

namespace {

YdoStringPtr S(const std::string& s) { return YdoStrUtil::toPtr(s); }

class PlacementPolicyTest : public ::testing::Test {
 protected:
  // A node at host:6101 using |used| of 1000 GiB; healthy unless told.
  std::shared_ptr<YfsxNode> add(const std::string& host, double used, bool healthy = true, bool inList = true) {
    auto n = std::make_shared<YfsxNode>();
    n->setTransferAddress(S(host), 6101);
    n->setTotalCapacity(1000LL << 30);
    n->setTotalDiskUsage(static_cast<int64_t>(used * (1000LL << 30)));
    n->updateLastContactTime();
    if (!healthy) n->setLastContactTime(1);
    map_.insert(host + ":6101", n);
    if (inList) list_->push_back(n);
    return n;
  }
  std::vector<std::string> choose(int32_t k, const char* preferred, const YdoStringListPtr& excluded = nullptr,
                                  int32_t draw = 0, uint64_t start = 0) {
    YfsxNsBlockletPlacementPolicy policy(map_, list_);
    policy.setDraw([draw] { return draw; });
    policy.setStart([start] { return start; });
    std::vector<std::string> out;
    auto chosen = policy.chooseNodes(k, preferred ? S(preferred) : nullptr, excluded);
    for (const auto& a : *chosen) out.push_back(*a);
    return out;
  }

  YfsxNsBlockletPlacementPolicy::NodeMap map_;
  YfsxNsBlockletPlacementPolicy::NodeListPtr list_ = std::make_shared<std::vector<std::shared_ptr<YfsxNode>>>();
};

TEST_F(PlacementPolicyTest, LocalFirstThenPairedRemotes) {
  add("h0", 0.5);
  add("h1", 0.1);
  add("h2", 0.9);
  add("h3", 0.2);
  add("h4", 0.3);
  auto excluded = std::make_shared<YdoStringList>();
  // Start 1: candidates h1 h2 h3 h4 (h0 is the local node, excluded once
  // chosen). Pairs (h1, h3), (h2, h4); a draw below 80 takes the lower usage.
  auto got = choose(3, "h0:6101", excluded, 0, 1);
  EXPECT_EQ(got, (std::vector<std::string>{"h0:6101", "h1:6101", "h4:6101"}));
  ASSERT_EQ(excluded->size(), 1u);
  EXPECT_EQ(*excluded->at(0), "h0:6101");
  // A draw of 80 or more takes the higher usage.
  got = choose(3, "h0:6101", nullptr, 90, 1);
  EXPECT_EQ(got, (std::vector<std::string>{"h0:6101", "h3:6101", "h2:6101"}));
  EXPECT_TRUE(choose(0, "h0:6101").empty());
}

TEST_F(PlacementPolicyTest, PreferredNodeThatCannotTakeDataIsSkipped) {
  add("h0", 0.5, /*healthy=*/false);
  add("full", 0.9999);
  add("h1", 0.1);
  add("h2", 0.2);
  add("h3", 0.3);
  for (const char* preferred : {"h0:6101", "full:6101", "unknown:6101", ""}) {
    auto got = choose(3, preferred, nullptr, 0, 0);
    EXPECT_EQ(std::set<std::string>(got.begin(), got.end()),
              (std::set<std::string>{"h1:6101", "h2:6101", "h3:6101"}))
        << preferred;
  }
}

TEST_F(PlacementPolicyTest, ExcludedPreferredStillChosenAndEqualUsageTakesSecond) {
  add("h0", 0.5);
  add("h1", 0.4);
  add("h2", 0.4);
  auto excluded = std::make_shared<YdoStringList>(YdoStringList{S("h0:6101")});
  // Local despite the exclusion; one remote from the pair (h1, h2) of equal
  // usage: the second of the pair whatever the draw.
  for (int draw : {0, 99}) {
    EXPECT_EQ(choose(2, "h0:6101", excluded, draw, 1), (std::vector<std::string>{"h0:6101", "h2:6101"})) << draw;
  }
  // Fewer able candidates than asked: all, in scan order, without draws.
  EXPECT_EQ(choose(3, nullptr, nullptr, 0, 1), (std::vector<std::string>{"h1:6101", "h2:6101", "h0:6101"}));
  list_->clear();
  EXPECT_EQ(choose(3, "h0:6101"), std::vector<std::string>{"h0:6101"});
  list_->push_back(nullptr);
  EXPECT_TRUE(choose(3, nullptr).empty());
}

}  // namespace
