// Symbolic links of the local under-storage in cache jobs, over real
// filelet, blocklet and system-manager services and the local store: a link
// inside the roots is the file it leads to, whichever call makes its entry
// first; a link to nothing, or out of the roots, is given up by the job with
// the reason; an entry recorded empty for a link is corrected by its job.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "common/scoped_temp_dir.h"
#include "filestore/file_store_manager.h"
#include "namespace/ns_error_codes.h"
#include "task_test_util.h"
#include "wire/cmdlet.h"

namespace {

constexpr int64_t kBig = 9 * 1048576 + 5;

class TaskLinkedFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(env_.inited());
    for (const char* dir : {"t", "e"}) std::filesystem::create_directories(root_.sub(dir));
    std::ofstream(root_.sub("t/a.bin")) << std::string(65536, 'a');
    std::ofstream(root_.sub("t/big.bin")) << std::string(kBig, 'b');
    std::ofstream(out_.sub("secret")) << std::string(17, 's');
    ASSERT_EQ(symlink("../t/a.bin", root_.sub("e/a.bin").c_str()), 0);
    ASSERT_EQ(symlink(root_.sub("t/big.bin").c_str(), root_.sub("e/big.bin").c_str()), 0);
    env_.filelets().root()->setFileStoreManager(std::make_shared<YfsxFileStoreManager>("server"));
    env_.filelets().svc().start();
    node_ = env_.addNode("ha");
  }
  void linkToNothingAndOut() {
    ASSERT_EQ(symlink("../t/gone", root_.sub("e/dangling").c_str()), 0);
    ASSERT_EQ(symlink(out_.sub("secret").c_str(), root_.sub("e/out").c_str()), 0);
  }

  std::string uri(const std::string& rel) const { return "local://" + root_.sub(rel); }
  void store(const std::string& path) {
    YfsxNsHandleCtx ctx;
    env_.svc().storeTask(ctx, TS(path), YfsxCachePolicy_DISK, YfsxTaskType_CACHE_TASK);
    ASSERT_TRUE(ctx.isOk()) << path << ": " << YdoStrUtil::toPrint(ctx.getErrMsg());
  }
  // Scans until cache commands are queued (a few passes at most): the
  // bytes of each file they name, by path.
  std::map<std::string, int64_t> scanForCommands() {
    std::map<std::string, int64_t> bytes;
    for (int pass = 0; pass < 4 && bytes.empty(); ++pass) {
      env_.svc().prepareFilelets(std::make_shared<YfsxNsHandleCtx>());
      size_t left = 0;
      auto list = env_.svc().getCommandQueues()->take(node_, 1000, left);
      for (const auto& c : list ? *list : YfsxNsCommandQueues::CommandList()) {
        YfsxCacheCmdlet cache;
        if (cache.decode(c))
          bytes[YdoStrUtil::toPrint(cache.getFullPath())] = static_cast<int64_t>(cache.getSize());
      }
    }
    return bytes;
  }

  ScopedTempDir root_;
  ScopedTempDir out_;
  TaskServiceEnv env_{"namespace.mount.local.roots = " + root_.path() + "\n", "once"};
  std::string node_;
};

// A status read before anything listed the link's folder records the
// target's size; a job over the link itself caches those bytes.
TEST_F(TaskLinkedFileTest, ALinkFirstReadByItsStatusIsItsTarget) {
  for (const auto& [rel, size] :
       {std::pair{"e/big.bin", kBig}, std::pair{"e/a.bin", int64_t{65536}}}) {
    auto entry = env_.status(uri(rel));
    ASSERT_TRUE(entry) << rel;
    EXPECT_TRUE(entry->isFile()) << rel;
    EXPECT_EQ(entry->getSize(), size) << rel;
  }
  store(uri("e/big.bin"));
  EXPECT_EQ(scanForCommands(), (std::map<std::string, int64_t>{{uri("e/big.bin"), kBig}}));
}

// A job over the folder holding the links caches what the good ones lead
// to, and gives up the one that leads to nothing (13001) and the one that
// leads out of the roots (14112), each saying why; none of those two reads
// cached.
TEST_F(TaskLinkedFileTest, AFolderJobGivesUpLinksToNothingAndOutOfTheRoots) {
  ASSERT_NO_FATAL_FAILURE(linkToNothingAndOut());
  store(uri("e"));
  EXPECT_EQ(scanForCommands(),
            (std::map<std::string, int64_t>{{uri("e/a.bin"), 65536}, {uri("e/big.bin"), kBig}}));
  YfsxNsHandleCtx ctx;
  YfsxInodeInfoListPtr chain;
  for (const auto& [rel, code, why] :
       {std::tuple{"e/dangling", YfsxNsErrorCode::kNotFound, "Not in the under-storage"},
        std::tuple{"e/out", YfsxNsErrorCode::kInvalidPath, "outside the local roots"}}) {
    auto entry = env_.filelets().svc().getInternalInfo(ctx, YfsxResolvedPathInfo(uri(rel)), chain);
    ASSERT_TRUE(entry && !entry->isEmpty()) << rel;
    EXPECT_EQ(entry->getCacheStatus(), YfsxCacheStatus_COLD) << rel;
    EXPECT_EQ(entry->getCacheErrCode(), code) << rel;
    const std::string message = YdoStrUtil::toPrint(entry->getCacheErrMsg());
    EXPECT_NE(message.find(why), std::string::npos) << message;
    EXPECT_NE(message.find(uri(rel)), std::string::npos) << message;
  }
}

// An entry an older namespace recorded empty for a link (complete, so no
// lookup loads it again) is corrected by the job over it: its command
// carries the target's bytes.
TEST_F(TaskLinkedFileTest, AnEntryRecordedEmptyForALinkIsCorrectedByItsJob) {
  YfsxResolvedPathInfo path(uri("e/a.bin"));
  {
    NsYcomGuardLock guard(env_.filelets().service().get(), path);
    YfsxNsHandleCtx ctx;
    auto inode = std::make_shared<YfsxInodeInfo>();
    inode->setSize(0);
    inode->setAtime(1000);
    inode->setMtime(1000);
    inode->setState(YfsxFileState_FINALIZED);
    env_.filelets().svc().protectedCreate(ctx, path, inode, false, false);
    ASSERT_TRUE(ctx.isOk()) << YdoStrUtil::toPrint(ctx.getErrMsg());
  }
  ASSERT_EQ(env_.status(uri("e/a.bin"))->getSize(), 0);
  store(uri("e/a.bin"));
  EXPECT_EQ(scanForCommands(), (std::map<std::string, int64_t>{{uri("e/a.bin"), 65536}}));
  EXPECT_EQ(env_.status(uri("e/a.bin"))->getSize(), 65536);
}

}  // namespace
