// Outer file-system calls against the scripted store (Nimbo kind): the
// client check, failures the inner calls report, and the failures of the
// content-summary walk and of the rename target check.
#include <gtest/gtest.h>

#include <functional>

#include "objfs/fs_peers.h"
#include "objfscalls/content_summary_call.h"
#include "objfscalls/delete_path_calls.h"
#include "objfscalls/dir_calls.h"
#include "objfscalls/rename_path_call.h"
#include "objfscalls/status_list_calls.h"
#include "objfscalls/tagging_calls.h"

namespace {

using FsCallsScriptedTest = ScriptedStore;

TEST_F(FsCallsScriptedTest, WithoutClientEveryCallRefusesBeforeSending) {
  auto none = std::make_shared<YobjRequestOptions>(
      S("127.0.0.1:" + std::to_string(server_.port())), nullptr, 5, 2, 10, 10000, 3000);
  const std::vector<std::function<void(const YobjContextPtr&)>> calls = {
      [&](const YobjContextPtr& c) { YobjGetFileStatusCall(none).execute(c); },
      [&](const YobjContextPtr& c) { YobjListDirCall(none).execute(c); },
      [&](const YobjContextPtr& c) { YobjListPathCall(none).execute(c); },
      [&](const YobjContextPtr& c) { YobjCreateDirCall(none).execute(c); },
      [&](const YobjContextPtr& c) { YobjCopyDirCall(none).execute(c); },
      [&](const YobjContextPtr& c) { YobjDeletePathCall(none).execute(c); },
      [&](const YobjContextPtr& c) { YobjDeleteFilesWithPrefixCall(none).execute(c); },
      [&](const YobjContextPtr& c) { YobjRenamePathCall(none).execute(c); },
      [&](const YobjContextPtr& c) { YobjGetContentSummaryCall(none).execute(c); },
  };
  for (size_t i = 0; i < calls.size(); ++i) {
    auto ctx = newCtx();
    calls[i](ctx);
    EXPECT_EQ(1001, ctxCode(ctx)) << i;
    EXPECT_EQ("Failed to get YobjHttpClient, please check your configuration.", ctxMsg(ctx)) << i;
  }
  EXPECT_TRUE(requests().empty());
}

TEST_F(FsCallsScriptedTest, StatusFailureOtherThanNotFoundKeepsItsCode) {
  route("{\"/bk/e\": " + answer(403) + "}");
  YobjGetFileStatusCall call(options());
  call.setBucket(S("bk"));
  call.setPath(S("e"));
  auto ctx = newCtx();
  call.execute(ctx);
  EXPECT_EQ(6403, ctxCode(ctx));
  EXPECT_EQ(-1, call.getResponse()->getSize());
  EXPECT_FALSE(call.getResponse()->getIsFolder());
  EXPECT_EQ(1u, requests().size());
}

// d holds a (10 bytes) and the subdirectory sub/; the listing of sub/ is
// answered by subListing.
TEST_F(FsCallsScriptedTest, ContentSummaryIgnoresVanishedDirectoriesOnly) {
  const std::string dPage =
      "<ListBucketResult><Name>bk</Name><IsTruncated>false</IsTruncated>"
      "<Contents><Key>d/a</Key><Size>10</Size></Contents>"
      "<CommonPrefixes><Prefix>d/sub/</Prefix></CommonPrefixes></ListBucketResult>";
  struct Case {
    std::string subListing;
    int32_t code;
    const char* messageEnd;
  };
  for (const Case& c : {Case{answer(403), 6403, " on d/sub/"},
                        Case{answer(200, listPage({}, false)), 0, ""}}) {
    // The marker d/ exists; d/sub has none, so its probe lists one key
    // (the second listing request). A server per case: answer lists count
    // per server.
    TestHttpServer server;
    ASSERT_GT(server.port(), 0);
    server.setRoutes("{\"/bk/d%2F\": " + answer(200) + ", \"/bk/\": [" + answer(200, dPage) + ", " +
          c.subListing + "]}");
    YobjGetContentSummaryCall call(
        callOptions("127.0.0.1:" + std::to_string(server.port()), OBJECT_STORE_NIMBO));
    call.setBucket(S("bk"));
    call.setObject(S("d"));
    auto ctx = newCtx();
    call.execute(ctx);
    EXPECT_EQ(c.code, ctxCode(ctx)) << ctxMsg(ctx);
    const std::string msg = ctxMsg(ctx);
    const std::string end = c.messageEnd;
    EXPECT_TRUE(msg.size() >= end.size() && msg.compare(msg.size() - end.size(), end.size(), end) == 0)
        << msg;
    // The counts of the rest stay: d, sub/ and d/a.
    EXPECT_EQ(1, call.getResponse()->getFileCount());
    EXPECT_EQ(2, call.getResponse()->getDirectoryCount());
    EXPECT_EQ(10, call.getResponse()->getFileSize());
  }
}

TEST_F(FsCallsScriptedTest, WildcardTargetProbeFailureStopsTheRename) {
  // d/* matches d/f1; out is a directory; the probe of out/f1 is refused.
  route("{\"/bk/d%2F\": " + answer(200) + ", \"/bk/\": " + answer(200, listPage({"d/f1"}, false)) +
        ", \"/bk/out%2F\": " + answer(200) + ", \"/bk/out%2Ff1\": " + answer(403) + "}");
  YobjRenamePathCall call(options());
  call.setSrcBucket(S("bk"));
  call.setSrcPath(S("d/*"));
  call.setDstPath(S("out"));
  auto ctx = newCtx();
  call.execute(ctx);
  EXPECT_EQ(6403, ctxCode(ctx)) << ctxMsg(ctx);
  EXPECT_EQ(0u, countRequests(requests(), "PUT"));
  EXPECT_EQ(0u, countRequests(requests(), "DELETE"));
  EXPECT_EQ(0u, countRequests(requests(), "POST"));
}

TEST_F(FsCallsScriptedTest, WildcardRenameGoesOnAndReportsTheFirstFailedMatch) {
  // d/* matches d/f1 and d/f2, both to go into the directory out. The copy
  // to out/f1 finds nothing (404); out/f2 is free to both probes and then
  // takes the copy. Later listings (probes, the delete) see empty pages.
  route("{\"/bk/d%2F\": " + answer(200) + ", \"/bk/\": [" +
        answer(200, listPage({"d/f1", "d/f2"}, false)) + ", " + answer(200, listPage({}, false)) +
        "], \"/bk/d%2Ff1\": " + answer(200) + ", \"/bk/d%2Ff2\": " + answer(200) +
        ", \"/bk/out%2F\": " + answer(200) + ", \"/bk/out%2Ff2\": [" + answer(404) + ", " +
        answer(404) + ", " + answer(200) + "]}");
  YobjRenamePathCall call(options());
  call.setSrcBucket(S("bk"));
  call.setSrcPath(S("d/*"));
  call.setDstPath(S("out"));
  auto ctx = newCtx();
  call.execute(ctx);
  EXPECT_FALSE(ctx->isOk());
  EXPECT_EQ(1u, countRequests(requests(), "PUT", "/bk/out%2Ff1"));
  EXPECT_EQ(1u, countRequests(requests(), "PUT", "/bk/out%2Ff2"));
  // Only d/f2 was deleted.
  size_t deletes = 0;
  for (const auto& r : requests()) {
    if (r.get<std::string>("method") != "POST") continue;
    const std::string body = r.get<std::string>("body");
    EXPECT_EQ(std::string::npos, body.find("d/f1")) << body;
    if (body.find("d/f2") != std::string::npos) ++deletes;
  }
  EXPECT_EQ(1u, deletes);
}

TEST_F(FsCallsScriptedTest, WildcardRenameWithAtomicSendsNothing) {
  YobjRenamePathCall call(options());
  call.setSrcBucket(S("bk"));
  call.setSrcPath(S("dir/*"));
  call.setDstPath(S("out"));
  call.setAtomic(true);
  auto ctx = newCtx();
  call.execute(ctx);
  EXPECT_EQ(4001, ctxCode(ctx));
  EXPECT_EQ("The source path : dir/* is a folder, only atomic file rename is supported.",
            ctxMsg(ctx));
  EXPECT_TRUE(requests().empty());
}

TEST_F(FsCallsScriptedTest, PrefixDeletionStopsOnAListingThatDoesNotMoveOn) {
  // Truncated pages of only common prefixes and no next marker.
  const std::string stuck =
      "<ListBucketResult><Name>bk</Name><IsTruncated>true</IsTruncated></ListBucketResult>";
  route("{\"/bk/\": " + answer(200, stuck) + "}");
  YobjDeleteFilesWithPrefixCall call(options());
  call.setBucket(S("bk"));
  call.setPath(S("p/"));
  auto ctx = newCtx();
  call.execute(ctx);
  EXPECT_EQ(1001, ctxCode(ctx)) << ctxMsg(ctx);
  EXPECT_LE(requests().size(), 2u);
}

// The store's tag writes go through the inner calls: a directory is
// listed and each file gets its own PUT; no tag map is refused unsent.
TEST_F(FsCallsScriptedTest, TagWritesTagEachFileAndRefuseAMissingMap) {
  const std::string listing =
      "<ListBucketResult><IsTruncated>false</IsTruncated>"
      "<Contents><Key>d/</Key><Size>0</Size></Contents><Contents><Key>d/a</Key><Size>1</Size></Contents>"
      "<Contents><Key>d/s/b</Key><Size>1</Size></Contents></ListBucketResult>";
  route("{\"/bk/\": " + answer(200, listing) + ", \"/bk/d%2Fa\": " + answer(200) +
        ", \"/bk/d%2Fs%2Fb\": " + answer(403) + ", \"/bk/k\": " + answer(404) + "}");
  auto tags = std::make_shared<YobjCopyMap>();
  (*tags)[S("team")] = S("blue");

  YobjNimboPutDirTaggingCall dir(options());
  dir.setBucket(S("bk"));
  dir.setObject(S("d"));
  dir.setTagPair(tags);
  auto dirCtx = newCtx();
  dir.execute(dirCtx);
  // d/a is tagged; d/s/b's refusal is what the call reports.
  EXPECT_EQ(6403, ctxCode(dirCtx));
  EXPECT_EQ(2u, countRequests(requests(), "PUT"));
  EXPECT_EQ(0u, countRequests(requests(), "PUT", "/bk/d%2F"));

  YobjNimboPutObjectTaggingCall missing(options());
  missing.setBucket(S("bk"));
  missing.setObject(S("k"));
  missing.setTagPair(tags);
  auto missingCtx = newCtx();
  missing.execute(missingCtx);
  EXPECT_EQ(3001, ctxCode(missingCtx));

  const size_t sent = requests().size();
  YobjNimboPutObjectTaggingCall none(options());
  none.setBucket(S("bk"));
  none.setObject(S("k"));
  auto noneCtx = newCtx();
  none.execute(noneCtx);
  EXPECT_EQ(1001, ctxCode(noneCtx));
  EXPECT_EQ(sent, requests().size());
}

}  // namespace
