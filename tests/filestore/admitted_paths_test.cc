// The record of local paths found inside when last checked: what stays
// past its bound.
#include "filestore/admitted_paths.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// Past the bound, a path that checks and calls keep asking about stays,
// however many others come in.
TEST(YfsxAdmittedPathsTest, APathAskedAboutLatelyStaysPastTheBound) {
  YfsxAdmittedPaths paths(64);
  paths.admit("/roots/read");
  for (int i = 0; i < 10000; ++i) {
    paths.admit("/roots/other/" + std::to_string(i));
    ASSERT_TRUE(paths.admitted("/roots/read")) << "after " << i + 1 << " others";
  }
}

// One shard, so that the order of going is the record's alone.
TEST(YfsxAdmittedPathsTest, ListedPathsGoBeforeUsedOnesAndTheLeastLatelyUsedGoesThen) {
  YfsxAdmittedPaths paths(4, 1);
  paths.admit("/r/checked");
  paths.admitListed("/r/asked");
  EXPECT_TRUE(paths.admitted("/r/asked"));  // used from now on
  for (int i = 0; i < 100; ++i) paths.admitListed("/r/l" + std::to_string(i));
  EXPECT_EQ(paths.size(), 4u);
  EXPECT_TRUE(paths.admitted("/r/checked"));
  EXPECT_TRUE(paths.admitted("/r/asked"));
  // The newest two listed ones.
  EXPECT_TRUE(paths.admitted("/r/l99"));
  EXPECT_TRUE(paths.admitted("/r/l98"));
  EXPECT_EQ(paths.found("/r/l97"), std::nullopt);

  // All used now: /r/checked was used least lately of them.
  paths.admit("/r/new");
  EXPECT_EQ(paths.found("/r/checked"), std::nullopt);
  for (const char* kept : {"/r/asked", "/r/l99", "/r/l98", "/r/new"}) {
    EXPECT_EQ(paths.found(kept), true) << kept;
  }
}

// What a check found outside stays so: nothing but another check or a
// listing that finds it inside takes it in again.
TEST(YfsxAdmittedPathsTest, APathFoundOutsideStaysOutsideUntilFoundInside) {
  YfsxAdmittedPaths paths(64);
  EXPECT_EQ(paths.found("/r/a"), std::nullopt);
  paths.admitUnlessKnown("/r/a");
  EXPECT_EQ(paths.found("/r/a"), true);
  paths.forget("/r/a");
  EXPECT_EQ(paths.found("/r/a"), false);
  EXPECT_FALSE(paths.admitted("/r/a"));
  paths.admitUnlessKnown("/r/a");
  EXPECT_EQ(paths.found("/r/a"), false);
  paths.admit("/r/a");
  EXPECT_EQ(paths.found("/r/a"), true);
  paths.forget("/r/a");
  paths.admitListed("/r/a");
  EXPECT_EQ(paths.found("/r/a"), true);
  // Never seen, found outside.
  paths.forget("/r/b");
  EXPECT_EQ(paths.found("/r/b"), false);
}

// Paths are kept by their one form; what names no absolute path is never
// inside, and never kept.
TEST(YfsxAdmittedPathsTest, PathsAreKeptByTheirNormalForm) {
  YfsxAdmittedPaths paths(64);
  paths.admit("/r//a/./b/");
  EXPECT_TRUE(paths.admitted("/r/a/b"));
  paths.admit("/r/a/c");
  EXPECT_TRUE(paths.admitted("/r//a/c/"));
  for (const std::string& bad : {std::string("r/a"), std::string(""), std::string("/r/\0a", 5)}) {
    paths.admit(bad);
    EXPECT_EQ(paths.found(bad), false) << bad;
  }
  EXPECT_EQ(paths.size(), 2u);
}

// A smaller bound lets what is past it go at once, listed ones first; the
// bound holds across shards.
TEST(YfsxAdmittedPathsTest, TheBoundHoldsAcrossShardsAndWhenItShrinks) {
  YfsxAdmittedPaths one(100, 1);
  for (int i = 0; i < 50; ++i) one.admitListed("/r/l" + std::to_string(i));
  for (int i = 0; i < 10; ++i) one.admit("/r/c" + std::to_string(i));
  one.setMaxKept(12);
  EXPECT_EQ(one.size(), 12u);
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(one.admitted("/r/c" + std::to_string(i))) << i;
  EXPECT_TRUE(one.admitted("/r/l49"));
  EXPECT_TRUE(one.admitted("/r/l48"));

  YfsxAdmittedPaths sharded(160);
  for (int i = 0; i < 10000; ++i) sharded.admitListed("/r/l" + std::to_string(i));
  EXPECT_LE(sharded.size(), 160u);
  EXPECT_GE(sharded.size(), 150u);
}

}  // namespace
