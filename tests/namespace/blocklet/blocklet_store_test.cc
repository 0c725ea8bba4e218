/*
 * Checks the blocklet store through the instance that a full service environment owns. One case
 * follows records through writing, overwriting, listing by filelet, counting and removal; the
 * other makes the backend fail or stop and looks at the codes that come back. The fixture builds a
 * new environment for each case, so failure flags set in one do not reach the other. A result of 0
 * means the call worked, even if nothing was found, and 1 means the backend failed.
 */
#include "namespace/blocklet/details/blocklet_store.h"

#include <gtest/gtest.h>

#include "namespace/blocklet/blocklet_test_util.h"

namespace {

class BlockletStoreTest : public ::testing::Test {
 protected:
  BlockletServiceEnv env_;
  YfsxNsBlockletStore& store() { return *env_.svc().store(); }
};

TEST_F(BlockletStoreTest, ReadsWritesAndListsByFilelet) {
  // Starts non-null so that the check below proves a missing record clears the output instead of
  // leaving the old value in it.
  YdoStringPtr value = S("stale");
  EXPECT_EQ(store().getLocations(S("1-0"), value), 0);
  EXPECT_EQ(value, nullptr);

  // 123-0 begins with the text 12 but belongs to another filelet, so matching on the bare text
  // would list four records where three are expected.
  for (const char* id : {"12-0", "12-1", "12-10", "123-0", "1-2"}) {
    ASSERT_EQ(store().addLocation(S(id), blockletRecord(id, "0#1")), 0);
  }
  ASSERT_EQ(store().addLocation(S("12-1"), blockletRecord("12-1", "5#2")), 0);  // replaces whole
  EXPECT_EQ(*env_.stored("12-1")->getLocations(), "5#2");

  std::map<std::string, YdoStringPtr> listed;
  listed["12-1"] = S("kept");
  ASSERT_EQ(store().listLocationsOfFilelet(S("12"), listed), 0);
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(*listed["12-1"], "kept");  // a key already in the map keeps its value
  EXPECT_TRUE(listed.count("12-10"));
  EXPECT_FALSE(listed.count("123-0"));
  EXPECT_EQ(store().getNumOfBlocklets(S("12")), 3);

  auto ids = std::make_shared<YdoStringList>(YdoStringList{S("12-0"), S("12-10")});
  ASSERT_EQ(store().removeKeys(ids), 0);
  EXPECT_EQ(store().getNumOfBlocklets(S("12")), 1);

  // A value of zero bytes reads as no record.
  ASSERT_EQ(store().addLocation(S("7-0"), S("")), 0);
  EXPECT_EQ(env_.stored("7-0"), nullptr);
}

TEST_F(BlockletStoreTest, BackendFailuresAnswerOne) {
  env_.backend().failWrites = true;
  EXPECT_EQ(store().addLocation(S("1-0"), blockletRecord("1-0", "0")), 1);
  auto records = std::make_shared<YdoStringMap>();
  (*records)[S("1-0")] = blockletRecord("1-0", "0");
  EXPECT_EQ(store().updateKeys(records), 1);
  EXPECT_EQ(store().removeKeys(std::make_shared<YdoStringList>(YdoStringList{S("1-0")})), 1);
  // Cleared first, so that the failing list call below can only come from failLists.
  env_.backend().failWrites = false;
  env_.backend().failLists = true;
  std::map<std::string, YdoStringPtr> listed;
  EXPECT_EQ(store().listLocationsOfFilelet(S("1"), listed), 1);
  env_.backend().failLists = false;
  // A stopped backend: reads fail, counts are 0.
  env_.backend().stop(std::make_shared<YdoMetaBackendHandleCtx>());
  YdoStringPtr value;
  EXPECT_EQ(store().getLocations(S("1-0"), value), 1);
  EXPECT_EQ(value, nullptr);
  // A count has no error code: 0 stands for a failed backend as well as for a filelet without
  // blocklets.
  EXPECT_EQ(store().getNumOfBlocklets(S("1")), 0);
}

}  // namespace
