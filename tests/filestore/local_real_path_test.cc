// The real path of a local path, walked one component at a time: the same
// answer as std::filesystem::weakly_canonical, each link seen (and where it
// leads told) before the walk enters it; and the roots check, which
// resolves only the roots a path needs.
#include "filestore/local_real_path.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/scoped_temp_dir.h"
#include "filestore/local_roots.h"

namespace {

namespace fs = std::filesystem;

class LocalRealPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::canonical(dir_.path()).string();
    fs::create_directories(root_ + "/a/b");
    fs::create_directories(root_ + "/other/x");
    std::ofstream(root_ + "/a/b/f") << "f";
    std::ofstream(root_ + "/other/x/g") << "g";
    fs::create_symlink("b", root_ + "/a/rel");                      // relative, same folder
    fs::create_symlink(root_ + "/other/x", root_ + "/a/abs");       // absolute, elsewhere
    fs::create_symlink("../other/x/g", root_ + "/a/tofile");        // to a file, with ..
    fs::create_symlink("rel/f", root_ + "/a/chain");                // through another link
    fs::create_symlink(root_ + "/nowhere/y", root_ + "/a/dangling");
    fs::create_symlink("loop2", root_ + "/a/loop1");
    fs::create_symlink("loop1", root_ + "/a/loop2");
  }
  std::string at(const std::string& rel) const { return root_ + "/" + rel; }

  ScopedTempDir dir_;
  std::string root_;
};

TEST_F(LocalRealPathTest, AnswersAsWeaklyCanonicalDoes) {
  for (const char* rel : {"a/b/f", "a/rel/f", "a/abs/g", "a/tofile", "a/chain", "a/abs/../x/g",
                          "a/rel/../b/f", "a/b/missing/more", "a//b/./f", "a/b/f/under-a-file"}) {
    SCOPED_TRACE(rel);
    const auto real = YfsxLocalRealPath::resolve(at(rel));
    EXPECT_FALSE(real.stopped);
    EXPECT_EQ(real.path, fs::weakly_canonical(at(rel)).string());
    std::error_code ec;
    EXPECT_EQ(real.exists, fs::exists(at(rel), ec));
  }
  // A dangling link is where it leads (weakly_canonical keeps the link's
  // own path): one that leads out of a folder does not read as inside it.
  EXPECT_EQ(YfsxLocalRealPath::resolve(at("a/dangling")).path, at("nowhere/y"));
  EXPECT_EQ(YfsxLocalRealPath::resolve(at("a/dangling/z")).path, at("nowhere/y/z"));
  const auto loop = YfsxLocalRealPath::resolve(at("a/loop1/f"));
  EXPECT_TRUE(loop.stopped);
  EXPECT_EQ(loop.path, at("a/loop1/f"));
}

// Where each link leads is told before the walk goes there; a refusal ends
// the walk without touching the other side.
TEST_F(LocalRealPathTest, TellsWhereEachLinkLeadsBeforeGoingThere) {
  std::vector<std::string> told;
  const auto real = YfsxLocalRealPath::resolve(at("a/abs/g"), [&](const std::string& next) {
    told.push_back(next);
    return true;
  });
  EXPECT_EQ(told, std::vector<std::string>{at("other/x/g")});
  ASSERT_EQ(real.links.size(), 1u);
  EXPECT_EQ(real.links[0].at, at("a/abs"));
  EXPECT_EQ(real.links[0].to, at("other/x"));

  // The target removed: a refused walk never looks, so it cannot tell.
  fs::remove_all(at("other"));
  const auto stopped =
      YfsxLocalRealPath::resolve(at("a/abs/g"), [](const std::string&) { return false; });
  EXPECT_TRUE(stopped.stopped);
  EXPECT_FALSE(stopped.exists);
}

// The roots that hold a path by text are resolved first, the others only
// when those do not hold its real path: a path below the second root never
// touches the first (a hung mount's root), a link into another root is
// still inside, and one that leads out of every root is not.
TEST_F(LocalRealPathTest, TheRootsCheckResolvesOnlyTheRootsAPathNeeds) {
  const std::vector<std::string> roots{at("hung"), at("a"), at("other")};
  fs::create_directories(at("hung"));
  fs::create_symlink(root_ + "/../", at("a/out"));
  std::vector<std::string> entered;
  auto enter = [&](const std::string& next) {
    entered.push_back(next);
    return true;
  };
  EXPECT_TRUE(YfsxLocalRoots::contains(roots, at("a/b/f"), enter));
  // The root, then back where the path lies.
  EXPECT_EQ(entered, (std::vector<std::string>{at("a"), at("a/b/f")}));

  entered.clear();
  EXPECT_TRUE(YfsxLocalRoots::contains(roots, at("a/abs/g"), enter));
  // The link's side, then the root that holds the path by text (which
  // does not hold its real path), then the one that does, then back.
  EXPECT_EQ(entered, (std::vector<std::string>{at("other/x/g"), at("a"), at("other"),
                                               at("other/x/g")}));

  entered.clear();
  EXPECT_FALSE(YfsxLocalRoots::contains(roots, at("a/out/x"), enter));
  // Outside by real path: past the link, every root is tried, the one
  // that holds the path by text first.
  ASSERT_EQ(entered.size(), 5u);
  EXPECT_EQ(entered[1], at("a"));

  // A real path (a descriptor's) is not walked again: only its root is.
  entered.clear();
  EXPECT_TRUE(YfsxLocalRoots::containsReal(roots, at("other/x/g"), enter));
  EXPECT_EQ(entered, (std::vector<std::string>{at("other"), at("other/x/g")}));
  EXPECT_FALSE(YfsxLocalRoots::containsReal(roots, at("elsewhere/g"), enter));

  // A refusal (the link leads to a place that does not answer) ends it.
  EXPECT_FALSE(YfsxLocalRoots::contains(roots, at("a/abs/g"),
                                        [](const std::string&) { return false; }));
}

}  // namespace
