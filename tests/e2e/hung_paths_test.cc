// What a hung mount must not take with it, with both real programs: the
// paths of the other local roots, listed after the hung one; the file
// system a symbolic link into the mount lies on, in the namespace and in
// the storage service, and the one a link on the mount leads to; the files
// of the mount that are cached already. And a real-path walk on the mount
// that outlives the store manager it was made through.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "e2e/hung_mount_fixture.h"
#include "filestore/file_store_manager.h"
#include "filestore/store_gate.h"
#include "storage/details/sts_real_paths.h"

namespace e2e {
namespace {

class HungPathsE2e : public HungMountFixture {
 protected:
  // Status calls of `count` files n/f<i> side by side, each on a
  // connection of its own: each answered within kPromptMs.
  void expectStatusServed(int count, const std::string& after) {
    SCOPED_TRACE("after " + after);
    std::vector<NsReply> replies(static_cast<size_t>(count));
    sideBySide(count, [&](int i) {
      replies[static_cast<size_t>(i)] = nsCall(
          ns_->port(), 3009, statusRecord(onRoot("n/f" + std::to_string(i))), kPromptMs);
    });
    for (int i = 0; i < count; ++i)
      EXPECT_EQ(replies[static_cast<size_t>(i)].code, 0)
          << "n/f" << i << ": " << replies[static_cast<size_t>(i)].text;
  }
};

// Local roots h,n,m in both services, the hung mount h listed first:
// status calls of files of n are answered at once, each of 40 side by side
// and one after them.
TEST_F(HungPathsE2e, TheRootsListedAfterAHungOneServe) {
  writeFolder(root_, "n", 40, kTargetSize);
  std::filesystem::create_directories(root_ + "/m");
  Settings settings;
  settings.roots = {fs_.mountPoint(), root_ + "/n", root_ + "/m"};
  ASSERT_NO_FATAL_FAILURE(startServices(settings));
  ASSERT_TRUE(fs_.hang());
  expectStatusServed(1, "the hang");
  expectStatusServed(40, "one status call");
  expectStatusServed(1, "40 status calls");
}

// A link l/lnk into the hung mount: 32 status calls through it, each given
// up by its client, and one answered within the bound; a folder beside it
// on the same file system serves at once.
TEST_F(HungPathsE2e, CallsThroughALinkIntoTheHungMountLeaveTheLinksFileSystemServing) {
  writeFolder(root_, "n", 1, kTargetSize);
  std::filesystem::create_directories(root_ + "/l");
  std::filesystem::create_directory_symlink(fs_.sub("s"), root_ + "/l/lnk");
  ASSERT_NO_FATAL_FAILURE(startServices());
  ASSERT_TRUE(fs_.hang());
  sideBySide(32, [&](int i) {
    (void)nsCall(ns_->port(), 3009, statusRecord(onRoot("l/lnk/f" + std::to_string(i))),
                 kShortMs);
  });
  ASSERT_TRUE(fs_.waitBlocked(1)) << fs_.statusLine();
  const NsReply bound =
      nsCall(ns_->port(), 3009, statusRecord(onRoot("l/lnk/f32")), kBoundMs);
  EXPECT_EQ(bound.code, 13018) << bound.text;
  expectStatusServed(1, "calls through the link");
}

// The storage service's side: a link data/m.bin to h/models/m.bin (the
// same name at both ends) read through once (a slicelet read, which opens
// it where it leads); once h hangs, a read through it was given up and
// one through data/m2.bin (to h/models/m2.bin) waits on the mount, the
// files of data, a plain folder, are still read (a slicelet read within
// kPromptMs) and cached.
TEST_F(HungPathsE2e, AFileLinkIntoTheHungMountLeavesItsFolderServed) {
  std::filesystem::create_directories(backing_.sub("models"));
  writePatternFile(backing_.sub("models/m.bin"), "models/m.bin", kMiB);
  writeFolder(root_, "data", 2, kMiB);
  std::filesystem::create_symlink(fs_.sub("models/m.bin"), root_ + "/data/m.bin");
  writePatternFile(backing_.sub("models/m2.bin"), "models/m2.bin", kMiB);
  std::filesystem::create_symlink(fs_.sub("models/m2.bin"), root_ + "/data/m2.bin");
  ASSERT_NO_FATAL_FAILURE(startServices());
  client_->setTimeoutMs(kCallMs);
  const std::string link = onRoot("data/m.bin");
  const RpcOutcome first = readSlicelet(sts_->port(), link, kTargetSize, kCallMs);
  ASSERT_EQ(first.code, 0) << first.text;
  EXPECT_TRUE(first.attachment == patternText("models/m.bin", kTargetSize));

  ASSERT_TRUE(fs_.hang());
  const RpcOutcome through = readSlicelet(sts_->port(), link, 2 * kTargetSize, kBoundMs, 2);
  EXPECT_EQ(through.code, 13018) << through.text;
  // A read through the other link, which waits on the mount beside the
  // given-up one (the one call a hung place runs to see whether it
  // answers again).
  std::thread again(
      [&] { (void)readSlicelet(sts_->port(), onRoot("data/m2.bin"), kTargetSize, kBoundMs, 3); });
  EXPECT_TRUE(waitFor(
      [&] {
        const auto threads = threadsOf(sts_->pid());
        return std::count_if(threads.begin(), threads.end(),
                             [](const ProcThread& t) { return t.onMount; }) >= 2;
      },
      kCallMs, 20))
      << describeThreads(threadsOf(sts_->pid()));
  const RpcOutcome plain =
      readSlicelet(sts_->port(), onRoot("data/f0"), kTargetSize, kPromptMs, 4);
  again.join();
  EXPECT_EQ(plain.code, 0) << plain.text;
  EXPECT_TRUE(plain.attachment == patternText("data/f0", kTargetSize))
      << plain.attachment.size() << " bytes";
  const std::string other = onRoot("data/f1");
  NsReply started = client_->cache(other);
  ASSERT_EQ(started.code, 0) << started.text;
  YfsxInodeInfoPtr status;
  EXPECT_TRUE(waitFor(
      [&] {
        status = client_->status(other);
        return status && (status->getCacheStatus() == YfsxCacheStatus_WARM ||
                          status->hasCacheFailure());
      },
      kCallMs, 200));
  ASSERT_TRUE(status);
  EXPECT_STREQ(EnumNameYfsxCacheStatus(status->getCacheStatus()), "WARM")
      << status->getCacheErrCode() << " " << YdoStrUtil::toPrint(status->getCacheErrMsg());
  const Download got = downloadFile(*client_, {sts_.get()}, other, kMiB);
  EXPECT_EQ(got.code, 0) << got.text;
  EXPECT_TRUE(got.bytes == patternText("data/f1", kMiB));
}

// The storage service's side of a link the other way: lnk on the mount
// into n/d beside it, read through once (so that the service learns where
// it leads). Once the mount hangs, 32 reads through the link side by side,
// each given up by its client, wait on the mount, not on the file system of
// n they were claimed at: a read of n is served at once, and a later read
// through the link is refused naming the mount.
TEST_F(HungPathsE2e, ReadsThroughALinkOnTheHungMountAreChargedToTheMount) {
  constexpr int kReads = 32;
  writeFolder(root_, "n/d", kReads + 2, kTargetSize);
  std::filesystem::create_directory_symlink(root_ + "/n/d", backing_.sub("lnk"));
  ASSERT_NO_FATAL_FAILURE(startServices());
  const RpcOutcome first = readSlicelet(sts_->port(), onRoot("h/lnk/f0"), kTargetSize, kCallMs);
  ASSERT_EQ(first.code, 0) << first.text;
  EXPECT_TRUE(first.attachment == patternText("n/d/f0", kTargetSize));

  ASSERT_TRUE(fs_.hang());
  sideBySide(kReads, [&](int i) {
    (void)readSlicelet(sts_->port(), onRoot("h/lnk/f" + std::to_string(i + 1)), kTargetSize,
                       kShortMs, 2 + static_cast<uint64_t>(i));
  });
  ASSERT_TRUE(fs_.waitBlocked(1)) << fs_.statusLine();
  const RpcOutcome plain = readSlicelet(sts_->port(), onRoot("n/probe"), kTargetSize, kPromptMs);
  EXPECT_EQ(plain.code, 0) << plain.text;
  EXPECT_TRUE(plain.attachment == patternText("probe", kTargetSize))
      << plain.attachment.size() << " bytes";
  const RpcOutcome through = readSlicelet(
      sts_->port(), onRoot("h/lnk/f" + std::to_string(kReads + 1)), kTargetSize, kBoundMs);
  EXPECT_TRUE(namesTheMount(through.code, through.text));
}

// A real-path check given up while its walk waits on the hung mount goes on
// alone once the mount answers, maybe after its service let go of the store
// manager it was made through (at exit): then, at the link the walk meets
// next, it ends, touching nothing of the manager (AddressSanitizer reports
// a use after free otherwise).
TEST_F(HungPathsE2e, ARealPathWalkGivenUpOutlivesItsStoreManager) {
  std::filesystem::create_directories(backing_.sub("a"));
  std::filesystem::create_directory_symlink(root_ + "/n", backing_.sub("a/lnk"));
  YfsxStoreGate::Options options;
  options.hungAfter = std::chrono::milliseconds(200);
  auto gate = std::make_shared<YfsxStoreGate>(options);
  auto manager = std::make_shared<YfsxFileStoreManager>("server");
  manager->setGate(gate);
  auto resolve = YfsxStsRealPaths::throughGate(manager);
  ASSERT_TRUE(fs_.hang());
  YcomHandleCtx ctx;
  YfsxStsRealPaths::Real real;
  EXPECT_FALSE(resolve(ctx, fs_.sub("a/lnk/probe"), &real));
  EXPECT_EQ(ctx.getErrCode(), 13018) << YdoStrUtil::toPrint(ctx.getErrMsg());
  ASSERT_TRUE(fs_.waitBlocked(1)) << fs_.statusLine();
  resolve = nullptr;
  manager.reset();
  ASSERT_TRUE(fs_.release());
  EXPECT_TRUE(waitFor([&] { return gate->counts().running == 0; }));
}

// 32 files of the mount cached, then the mount hangs: the status (3009)
// and block locations (3011) of each are answered at once with its size,
// and its cached blocklet downloads byte-exact from the storage service.
TEST_F(HungPathsE2e, CachedFilesOfTheHungMountAreServed) {
  constexpr int kFiles = 32;
  auto sizeOf = [](int i) { return 256 * 1024 + 4096 * int64_t{i}; };
  std::vector<std::string> uris;
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "c/f" + std::to_string(i);
    std::filesystem::create_directories(backing_.sub("c"));
    writePatternFile(backing_.sub(name), name, sizeOf(i));
    uris.push_back(onH(name));
  }
  ASSERT_NO_FATAL_FAILURE(startServices());
  NsReply started = cacheCall(ns_->port(), onH("c"), kCallMs);
  ASSERT_EQ(started.code, 0) << started.text;
  NsClient patient({ns_->port()});
  ASSERT_TRUE(waitFor([&] { return patient.cacheStatus(onH("c")) == YfsxCacheStatus_WARM; },
                      kCallMs, 200))
      << EnumNameYfsxCacheStatus(patient.cacheStatus(onH("c")));

  ASSERT_TRUE(fs_.hang());
  for (int i = 0; i < kFiles; ++i) {
    const std::string& uri = uris[static_cast<size_t>(i)];
    int code = 0;
    const auto status = client_->status(uri, &code);
    ASSERT_TRUE(status) << uri << ": " << code;
    EXPECT_EQ(status->getSize(), sizeOf(i)) << uri;
    EXPECT_STREQ(EnumNameYfsxCacheStatus(status->getCacheStatus()), "WARM") << uri;
    const auto groups = client_->blockLocations(uri, 0, sizeOf(i), &code);
    EXPECT_EQ(groups.size(), 1u) << uri << ": " << code;
    const Download got = downloadFile(*client_, {sts_.get()}, uri, sizeOf(i));
    EXPECT_EQ(got.code, 0) << uri << ": " << got.text;
    EXPECT_TRUE(got.bytes == patternText("c/f" + std::to_string(i), sizeOf(i))) << uri;
  }
}

}  // namespace
}  // namespace e2e
