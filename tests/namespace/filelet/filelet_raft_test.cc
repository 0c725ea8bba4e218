// The filelet service over the replicated backend: three namespace
// composition roots in this process, their Raft members on loopback.
#include <gtest/gtest.h>

#include <array>
#include <thread>

#include "metastore/raft_test_util.h"
#include "namespace/filelet/filelet_test_util.h"
#include "namespace/ha_service.h"
#include "namespace/ns_error_codes.h"

namespace {

// Each root has its own metadata directory and Raft port, so the three behave like separate
// machines although they share a process.
class FileletRaftClusterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<int> ports;
    // The ports are picked before any root is built, because the initial configuration given to
    // each member names all three.
    for (int i = 0; i < 3; ++i) ports.push_back(freeLoopbackPort());
    const std::string conf = localConf(ports);
    for (int i = 0; i < 3; ++i) {
      auto options = loadNsOptions(dirs_[i], "[yelvofsx-namespace]\n"
                                             "namespace.meta-dir = " + dirs_[i].sub("meta") + "\n"
                                             "namespace.backend.type = raft\n"
                                             "namespace.backend.raft.initial-conf = " + conf + "\n"
                                             "namespace.backend.raft.own-port = " + std::to_string(ports[i]) + "\n"
                                             "namespace.backend.raft.election.timeout.millisecond = 300\n"
                                             "namespace.sysmanager.threads = 1\n"
                                             "namespace.filelet.threads = 2\n"
                                             "namespace.long-running.threads = 1\n");
      ASSERT_TRUE(options->validate());
      roots_[i] = std::make_shared<YfsxNsOfferService>(options);
    }
    // Each start has to return before the next begins. One member of three has no majority, so a
    // start that waited for a leader would block the first one here.
    for (auto& root : roots_) ASSERT_TRUE(root->start());
  }
  void TearDown() override {
    for (auto& r : roots_) {
      // A slot is null if SetUp stopped early. The test also stops the leader itself, so stop has
      // to bear a second call on the same root.
      if (r) r->stop();
    }
  }
  // The member whose HA role is active (its services prepared), or -1.
  int awaitActive(int skip = -1) {
    int active = -1;
    waitFor(
        [&] {
          for (int i = 0; i < 3; ++i) {
            if (i != skip && roots_[i]->getHaService()->isActive()) active = i;
          }
          return active >= 0;
        },
        20000);
    return active;
  }
  YfsxNsFileletService& svc(int i) { return *roots_[i]->getFileletService(); }

  // Declared ahead of the roots, so the roots are destroyed first, while their directories still
  // exist.
  NsTempDir dirs_[3];
  std::array<std::shared_ptr<YfsxNsOfferService>, 3> roots_;
};

TEST_F(FileletRaftClusterTest, EntriesReplicateAndActivationEmptiesCaches) {
  const int leader = awaitActive();
  ASSERT_GE(leader, 0);
  // Created on the leader under its guard, read back everywhere.
  YfsxInodeInfoPtr file;
  {
    YfsxResolvedPathInfo path("nimbo://bkt/a/b/f");
    NsYcomGuardLock guard(&svc(leader), path);
    YfsxNsHandleCtx ctx;
    file = std::make_shared<YfsxInodeInfo>();
    svc(leader).protectedCreate(ctx, path, file, false, false);
    ASSERT_TRUE(ctx.isOk()) << YdoStrUtil::toPrint(ctx.getErrMsg());
  }
  ASSERT_EQ(svc(leader).storeImageVersion(nullptr), 0);
  for (int i = 0; i < 3; ++i) {
    // Followers apply a write some time after the leader, so each member is polled. The context is
    // made anew per try, so an error from an early miss doesn't carry over.
    EXPECT_TRUE(waitFor([&] {
      YfsxNsHandleCtx ctx;
      auto found = svc(i).getFileletStatus(ctx, S("nimbo://bkt/a/b/f"));
      return found && *found->getId() == *file->getId();
    })) << i;
    YdoStringPtr version;
    // The version must be there as well as the status 0, since the read can succeed before the
    // value has arrived.
    EXPECT_TRUE(waitFor([&] { return svc(i).getImageVersion(version) == 0 && version; })) << i;
  }
  // A follower refuses writes: the creation fails whole.
  const int follower = (leader + 1) % 3;
  {
    YfsxResolvedPathInfo path("nimbo://bkt/c/g");
    NsYcomGuardLock guard(&svc(follower), path);
    YfsxNsHandleCtx ctx;
    auto inode = std::make_shared<YfsxInodeInfo>();
    YfsxInodeInfoPtr ref = inode;
    svc(follower).protectedCreate(ctx, path, ref, false, false);
    EXPECT_EQ(ctx.getErrCode(), YfsxNsErrorCode::kStoreFailed);
    EXPECT_EQ(YdoStrUtil::toPrint(ctx.getErrMsg()), std::string("Failed to create nimbo://bkt/c/g"));
  }
  // The members that were followers hold cached entries; the one that takes
  // over drops them before it serves.
  for (int i = 0; i < 3; ++i) EXPECT_GT(svc(i).getStore().getCacheCount(), 0u) << i;
  roots_[leader]->stop();
  // The two members left are still a majority of three, so they can elect a leader.
  const int next = awaitActive(leader);
  ASSERT_GE(next, 0);
  // Counted before the lookup below, because reading an entry can put it into the cache again.
  EXPECT_EQ(svc(next).getStore().getCacheCount(), 0u);
  YfsxNsHandleCtx ctx;
  auto found = svc(next).getFileletStatus(ctx, S("nimbo://bkt/a/b/f"));
  ASSERT_TRUE(found);
  // The new leader creates with ids the old one never handed out.
  auto again = std::make_shared<YfsxInodeInfo>();
  {
    YfsxResolvedPathInfo path("nimbo://bkt/a/b/f2");
    NsYcomGuardLock guard(&svc(next), path);
    YfsxInodeInfoPtr ref = again;
    svc(next).protectedCreate(ctx, path, ref, false, false);
    ASSERT_TRUE(ctx.isOk()) << YdoStrUtil::toPrint(ctx.getErrMsg());
  }
  EXPECT_NE(*again->getId(), *file->getId());
}

}  // namespace
