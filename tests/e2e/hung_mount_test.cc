// A mount that hangs whole (every call on it, stat and readdir included, as
// a hard-mounted NFS export whose server stops answering hangs it), with
// both real programs: status, cache and slicelet calls on it and jobs over
// it cost only themselves. Calls on another file system, 1010, cached
// reads and jobs over other folders are answered at their usual pace; a
// call that needs the hung mount is answered within the bound with 13018
// naming it; a job over it gives its files up naming it; SIGTERM ends each
// service whatever waits on the mount; once the mount answers again its
// files cache.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/hung_mount_fixture.h"

namespace e2e {
namespace {

class HungWholeMountE2e : public HungMountFixture {};

// 8 status calls on files of the hung mount, each given up by its client
// after 3 s, and a cache call over the mount, then 40 more status calls:
// the namespace answers 1010 and status calls on another file system at
// once, caches jobs over it byte-exact, and answers a status and a cache
// call on the mount within the bound, with 13018 naming the mount. Then
// SIGTERM.
TEST_F(HungWholeMountE2e, StatusAndCacheCallsOnTheHungMountLeaveTheNamespaceServing) {
  ASSERT_NO_FATAL_FAILURE(startServices());
  ASSERT_TRUE(fs_.hang());
  int next = 0;
  auto statusCalls = [&](int count) {
    const int from = next;
    next += count;
    sideBySide(count, [&](int i) {
      (void)nsCall(ns_->port(), 3009, statusRecord(onH("s/f" + std::to_string(from + i))),
                   kShortMs);
    });
  };
  statusCalls(8);
  ASSERT_TRUE(fs_.waitBlocked(1)) << fs_.statusLine();
  (void)cacheCall(ns_->port(), "local://" + fs_.mountPoint(), kShortMs);
  expectNamespaceServes("8 status calls and a cache call");
  EXPECT_FALSE(cacheHealthyFolder(*client_, *sts_, root_ + "/n/a", 6).empty());

  statusCalls(40);
  expectNamespaceServes("40 more status calls");
  const NsReply status =
      nsCall(ns_->port(), 3009, statusRecord(onH("s/f" + std::to_string(next))), kBoundMs);
  EXPECT_TRUE(namesTheMount(status.code, status.text));
  const NsReply cache = cacheCall(ns_->port(), onH("k"), kBoundMs);
  EXPECT_TRUE(namesTheMount(cache.code, cache.text));
  EXPECT_FALSE(cacheHealthyFolder(*client_, *sts_, root_ + "/n/b", 2).empty());

  expectBothStopWhileHung();
}

// A job over a folder of the mount that hangs once the namespace took the
// job up, beside a job over another file system: that one caches, 1010 and
// a cache call over it are answered at once, and the hung job gives every
// file up within its tries' bound, with a reason naming the mount. Once
// the mount answers again a job over the folder caches every file
// byte-exact and nothing of the mount stays open. Then another such job,
// and SIGTERM.
TEST_F(HungWholeMountE2e, AJobOverTheHungMountEndsBesideAJobOverAnotherFileSystem) {
  ASSERT_NO_FATAL_FAILURE(startServices());
  const std::vector<std::string> hung = startJobThenHang("j");
  expectNamespaceServes("a job over the mount");
  EXPECT_FALSE(cacheHealthyFolder(*client_, *sts_, root_ + "/n/a", 6).empty());

  // A try fails once the store gate gives the fill's call up (kHungSeconds),
  // at worst at the command's time-out; the next tries at once, or so.
  // While the mount hangs every call naming a path on it is refused (its
  // path check needs the mount): the namespace's log tells each file given
  // up as it records it.
  const int64_t boundMs = (kTries + 2) * kTaskTimeout * 1000 + kCallMs;
  std::vector<std::string> left;
  const bool ended = waitFor(
      [&] {
        const std::string log = ns_->ownLog();
        left.clear();
        for (const auto& uri : hung) {
          if (log.find(" gave up on " + uri + ": ") == std::string::npos) left.push_back(uri);
        }
        return left.empty();
      },
      boundMs, 200);
  EXPECT_TRUE(ended) << left.size() << " files not given up within " << boundMs / 1000
                     << " s, such as " << (left.empty() ? "" : left.front());
  ASSERT_TRUE(fs_.release());
  for (const auto& uri : hung) {
    const auto given = client_->status(uri);
    ASSERT_TRUE(given) << uri;
    EXPECT_STRNE(EnumNameYfsxCacheStatus(given->getCacheStatus()), "WARM") << uri;
    const std::string why = YdoStrUtil::toPrint(given->getCacheErrMsg());
    EXPECT_TRUE(given->hasCacheFailure() &&
                why.find("under-storage at " + place_) != std::string::npos)
        << uri << ": " << given->getCacheErrCode() << " \"" << why << "\", not naming " << place_;
  }

  NsReply recached;
  EXPECT_TRUE(
      waitFor([&] { return (recached = client_->cache(onH("j"))).code == 0; }, kCallMs, 200))
      << recached.code << " " << recached.text;
  EXPECT_TRUE(
      waitFor([&] { return client_->cacheStatus(onH("j")) == YfsxCacheStatus_WARM; }, kCallMs, 200))
      << EnumNameYfsxCacheStatus(client_->cacheStatus(onH("j")));
  expectCached(*client_, fs_, hung);
  std::vector<std::string> open;
  EXPECT_TRUE(waitFor(
      [&] {
        open = openFilesUnder(*sts_, fs_.mountPoint());
        return open.empty();
      },
      kCallMs, 100))
      << open.size() << " files of the mount open, " << (open.empty() ? "" : open.front());

  (void)startJobThenHang("k");
  expectBothStopWhileHung();
}

// 40 slicelet reads of files of the hung mount, each given up by its
// client after 3 s: the same storage service serves a cached blocklet of a
// file on another file system and a slicelet read of one at once, and
// answers a slicelet read of the mount within the bound, with 13018 naming
// the mount. Then SIGTERM.
TEST_F(HungWholeMountE2e, SliceletReadsOfTheHungMountLeaveCachedReadsServed) {
  ASSERT_NO_FATAL_FAILURE(startServices());
  const std::string dir = root_ + "/n/a";
  ASSERT_FALSE(cacheHealthyFolder(*client_, *sts_, dir, 2).empty());
  const auto cached = client_->status("local://" + dir + "/g0");
  ASSERT_TRUE(cached);
  const std::string id = YdoStrUtil::toPrint(cached->getId());

  ASSERT_TRUE(fs_.hang());
  sideBySide(40, [&](int i) {
    (void)readSlicelet(sts_->port(), onH("s/f" + std::to_string(i)), kTargetSize, kShortMs,
                       static_cast<uint64_t>(i) + 1);
  });
  ASSERT_TRUE(fs_.waitBlocked(1)) << fs_.statusLine();

  const Download read = StsClient(sts_->port(), kPromptMs).read(id + "-0", 0, kMiB);
  EXPECT_EQ(read.code, 0) << read.text;
  EXPECT_TRUE(read.bytes == patternText("g0", kMiB)) << read.bytes.size() << " bytes";
  const RpcOutcome other =
      readSlicelet(sts_->port(), "local://" + dir + "/g1", kTargetSize, kPromptMs);
  EXPECT_EQ(other.code, 0) << other.text;
  EXPECT_TRUE(other.attachment == patternText("g1", kMiB).substr(0, kTargetSize))
      << other.attachment.size() << " bytes";
  const RpcOutcome hung = readSlicelet(sts_->port(), onH("s/f40"), kTargetSize, kBoundMs);
  EXPECT_TRUE(namesTheMount(hung.code, hung.text));

  expectBothStopWhileHung();
}

// SIGTERM of both services while every kind of call waits on the hung
// mount at once: fills of a job taken up before the hang, and status calls
// and slicelet reads, each given up by its client after 3 s, that the
// services let go of. Each stops, exits 16 once the mount answers, and
// reports nothing.
TEST_F(HungWholeMountE2e, BothServicesStopCleanlyWhileCallsOfEveryKindWaitOnTheMount) {
  ASSERT_NO_FATAL_FAILURE(startServices());
  (void)startJobThenHang("j");
  ASSERT_TRUE(sts_->waitLog("Receive cache Blocklet ")) << sts_->ownLog();
  sideBySide(16, [&](int i) {
    const std::string uri = onH("s/f" + std::to_string(i));
    if (i % 2 == 0) {
      (void)nsCall(ns_->port(), 3009, statusRecord(uri), kShortMs);
    } else {
      (void)readSlicelet(sts_->port(), uri, kTargetSize, kShortMs, static_cast<uint64_t>(i) + 1);
    }
  });
  ASSERT_TRUE(fs_.waitBlocked(2)) << fs_.statusLine();
  expectBothStopWhileHung();
}

}  // namespace
}  // namespace e2e
