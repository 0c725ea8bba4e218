// Storage-class and restore shells against the scripted store: what they
// pass to the inner calls and the results they hand out.
#include <gtest/gtest.h>

#include "objfs/fs_peers.h"
#include "objfscalls/storage_class_calls.h"

namespace {

using StorageClassCallsTest = ScriptedStore;

// d/a Standard, d/b Archive (no restore), and the directory entry d/sub/.
const std::string kDirPage =
    "<ListBucketResult><Name>bk</Name><IsTruncated>false</IsTruncated>"
    "<Contents><Key>d/a</Key><Size>1</Size><StorageClass>Standard</StorageClass></Contents>"
    "<Contents><Key>d/b</Key><Size>1</Size><StorageClass>Archive</StorageClass></Contents>"
    "<Contents><Key>d/sub/</Key><Size>0</Size></Contents></ListBucketResult>";

TEST_F(StorageClassCallsTest, DirectoryShellsHandOutResultsAndSkips) {
  // The one listing page answers the list request of all three calls below, and the scripted store
  // keeps no state, so each call sees the same storage classes whatever the previous one wrote.
  route("{\"/bk/\": " + answer(200, kDirPage) + ", \"/bk/d%2Fa\": " + answer(200) +
        ", \"/bk/d%2Fb\": " + answer(200) + "}");
  auto ctx = newCtx();
  YobjArchiveDirCall archive(options());
  archive.setBucket(S("bk"));
  archive.setPath(S("d"));
  archive.setStorageClass(S("IA"));
  archive.execute(ctx);
  // A refused entry does not fail a directory call: d/b lands in the skip list with its own code
  // 4001 while the context stays ok. d/sub/ shows up in neither list.
  EXPECT_TRUE(ctx->isOk()) << ctxMsg(ctx);
  const auto& ar = *archive.getResponse();
  ASSERT_EQ(1u, ar.getArchiveResultList()->size());
  EXPECT_EQ("d/a", *ar.getArchiveResultList()->front());
  ASSERT_EQ(1u, ar.getSkipResultList()->size());
  EXPECT_EQ(4001, ar.getSkipResultList()->front()->getCode());
  EXPECT_EQ("d/b", *ar.getSkipResultList()->front()->getPath());
  EXPECT_EQ(1u, countRequests(requests(), "PUT", "/bk/d%2Fa"));

  // Restore: only d/b, for the default 1 day.
  ctx = newCtx();
  YobjRestoreDirCall restore(options());
  restore.setBucket(S("bk"));
  // The trailing slash makes no difference here: "d" above and "d/" both reach the entries below
  // d/.
  restore.setPath(S("d/"));
  restore.execute(ctx);
  EXPECT_TRUE(ctx->isOk()) << ctxMsg(ctx);
  const auto& rr = *restore.getResponse();
  ASSERT_EQ(1u, rr.getRestoreResultList()->size());
  EXPECT_EQ("d/b", *rr.getRestoreResultList()->front());
  ASSERT_EQ(1u, rr.getSkipResultList()->size());
  EXPECT_EQ("d/a", *rr.getSkipResultList()->front()->getPath());
  bool sawBody = false;
  // The request log still holds what the archive call sent, so the filter needs both method and
  // path. The flag keeps the loop from passing when no such POST was made.
  for (const auto& r : requests()) {
    if (r.get<std::string>("method") == "POST" && r.get<std::string>("path") == "/bk/d%2Fb") {
      EXPECT_EQ("<RestoreRequest><Days>1</Days></RestoreRequest>", r.get<std::string>("body"));
      sawBody = true;
    }
  }
  EXPECT_TRUE(sawBody);

  // Unarchive of the Archive object to Standard needs a restore: a skip,
  // and the call still succeeds.
  ctx = newCtx();
  YobjUnarchiveDirCall unarchive(options());
  unarchive.setBucket(S("bk"));
  unarchive.setPath(S("d"));
  unarchive.setStorageClass(S("Standard"));
  unarchive.execute(ctx);
  EXPECT_TRUE(ctx->isOk()) << ctxMsg(ctx);
  EXPECT_TRUE(unarchive.getResponse()->getUnarchiveResultList()->empty());
  // Both files are skipped: d/b as said above, and d/a because it is Standard already.
  ASSERT_EQ(2u, unarchive.getResponse()->getSkipResultList()->size());
}

TEST_F(StorageClassCallsTest, FileShellsFailWithTheRefusalOrTheHead) {
  // For a single file the current class comes from this response header, not from a listing. The
  // path "nope" has no route, which gives the not-found case below.
  route("{\"/bk/f\": {\"status\": 200, \"headers\": {\"x-nimbo-storage-class\": \"Archive\"}}}");
  auto ctx = newCtx();
  YobjArchiveFileCall archive(options());
  archive.setBucket(S("bk"));
  archive.setPath(S("f"));
  archive.setStorageClass(S("Archive"));
  archive.execute(ctx);
  // Unlike in the directory calls, a refusal becomes the error of the call itself, and the skip
  // result still names the path.
  EXPECT_EQ(4001, ctxCode(ctx));
  EXPECT_EQ("not support storage class from Archive to Archive", ctxMsg(ctx));
  EXPECT_EQ("f", *archive.getResponse()->getSkipResult()->getPath());
  EXPECT_TRUE(YdoStrUtil::isEmpty(archive.getResponse()->getArchiveResult()));

  ctx = newCtx();
  YobjUnarchiveFileCall missing(options());
  missing.setBucket(S("bk"));
  missing.setPath(S("nope"));
  missing.setStorageClass(S("Standard"));
  missing.execute(ctx);
  EXPECT_EQ(3001, ctxCode(ctx));
  EXPECT_TRUE(YdoStrUtil::isEmpty(missing.getResponse()->getUnarchiveResult()));
  // Code 0 in the skip result tells a failed lookup from a refused class change, which would carry
  // 4001 there.
  EXPECT_EQ(0, missing.getResponse()->getSkipResult()->getCode());
  EXPECT_EQ(0u, countRequests(requests(), "PUT"));
}

}  // namespace
