// Store-level and namenode calls against the fake namenode: main paths,
// remote exceptions mapped to public codes, listing pages, and calls on an
// unconnected store.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "fake_namenode.h"
#include "hdfs/namenode_calls.h"
#include "hdfs/store_calls.h"
#include "test_helpers.h"

namespace {

using namespace yfs::test;

using HdfsCalls = FakeNamenodeFixture;

// The blocks share one fake namespace and depend on their order: the rename turns f into g, the
// truncate shortens g to 7 bytes, the summary counts what is then there, and the delete removes g.
// Moving a block changes what later ones expect. Relative paths such as "x" resolve against
// /user/alice, as the recorded mkdirs request shows.
TEST_F(HdfsCalls, StoreCallsMainPaths) {
  nn().addDir("/user");
  nn().addDir("/user/alice");
  nn().addFile("/user/alice/f", 42);
  {
    YhdfsMkdirsCall c;
    c.setPath(P("x"));
    c.setPermission(0750);
    c.setCreateParent(true);
    auto x = ctx();
    c.execute(x);
    ASSERT_TRUE(x->isOk()) << x->getStatus()->toString();
    EXPECT_TRUE(c.getResult());
    const auto req = Parsed<hh::MkdirsRequestProto>(nn().requests("mkdirs").back());
    EXPECT_EQ(req.src(), "/user/alice/x");
    EXPECT_EQ(req.masked().perm(), 0750u);
    EXPECT_TRUE(req.createparent());
    EXPECT_EQ(nn().requests().back().user, "alice");
  }
  {
    YhdfsGetFileInfoCall c;
    c.setPath(P("/user/alice/f"));
    auto x = ctx();
    c.execute(x);
    ASSERT_TRUE(x->isOk());
    EXPECT_EQ(c.getFileStatus()->length, 42);
    EXPECT_EQ(*c.getFileStatus()->path, "/user/alice/f");
    EXPECT_EQ(c.getFileStatus()->type, YdoFileStatus::kTypeFile);
    // A missing path makes this call fail with 3001, the public code that kFileNotFound maps to in
    // the next test.
    YhdfsGetFileInfoCall missing;
    missing.setPath(P("/nope"));
    auto y = ctx();
    missing.execute(y);
    EXPECT_EQ(y->errorCode, 3001u);
    EXPECT_EQ(y->getStatus()->message(), "Path does not exist.");
  }
  // For an existence check a missing path is an answer, not an error: the context stays ok with
  // errorCode 0 and only the result turns false.
  for (const auto& [path, exists] : std::vector<std::pair<std::string, bool>>{{"f", true}, {"/missing", false}}) {
    YhdfsFileExistCall c;
    c.setPath(P(path));
    auto x = ctx();
    c.execute(x);
    EXPECT_TRUE(x->isOk());
    EXPECT_EQ(x->errorCode, 0u);
    EXPECT_EQ(c.getResult(), exists) << path;
  }
  {
    // A colon makes the name invalid, so here the same call does fail instead of answering false.
    YhdfsFileExistCall c;
    c.setPath(P("/a:b"));
    auto x = ctx();
    c.execute(x);
    EXPECT_EQ(x->getStatus()->message(), "Path is not a valid filename");
  }
  {
    YhdfsRenameCall c;
    c.setSrc(P("f"));
    c.setDst(P("/user/alice/g"));
    auto x = ctx();
    c.execute(x);
    ASSERT_TRUE(x->isOk());
    EXPECT_TRUE(c.getResult());
    EXPECT_TRUE(nn().exists("/user/alice/g"));
    // The source f is gone after the first rename. The namenode's refusal arrives as a false
    // result on an ok context, so callers must check both.
    YhdfsRenameCall again;
    again.setSrc(P("f"));
    again.setDst(P("g"));
    auto y = ctx();
    again.execute(y);
    EXPECT_TRUE(y->isOk());
    EXPECT_FALSE(again.getResult());
  }
  {
    YhdfsTruncateFileCall c;
    c.setPath(P("g"));
    c.setSize(7);
    auto x = ctx();
    c.execute(x);
    ASSERT_TRUE(x->isOk());
    EXPECT_TRUE(c.getResult());
    const auto req = Parsed<hh::TruncateRequestProto>(nn().requests("truncate").back());
    EXPECT_EQ(req.newlength(), 7u);
    // The truncate request has to carry the store's own client name, not one made up for the call.
    EXPECT_EQ(req.clientname(), *store_->getClientName());
  }
  {
    YhdfsGetContentSummaryCall c;
    c.setPath(P("/user"));
    auto x = ctx();
    c.execute(x);
    ASSERT_TRUE(x->isOk());
    // The length is 7, not the original 42, because the truncate ran first.
    EXPECT_EQ(c.getContentSummary()->getLength(), 7);
    EXPECT_EQ(c.getContentSummary()->getFileCount(), 1);
    // The three directories are /user itself, /user/alice and the /user/alice/x made by the mkdirs
    // block.
    EXPECT_EQ(c.getContentSummary()->getDirectoryCount(), 3);
    // Space consumed counts replicas: 21 is three times the 7 bytes of g.
    EXPECT_EQ(c.getContentSummary()->getSpaceConsumed(), 21);
  }
  {
    YhdfsDeleteFileCall c;
    c.setPath(P("g"));
    c.setRecursive(true);
    auto x = ctx();
    c.execute(x);
    ASSERT_TRUE(x->isOk());
    EXPECT_TRUE(c.getResult());
    EXPECT_TRUE(Parsed<hh::DeleteRequestProto>(nn().requests("remove").back()).recursive());
    // Deleting a path that is already gone is again ok with a false result, like the repeated
    // rename.
    YhdfsDeleteFileCall again;
    again.setPath(P("g"));
    auto y = ctx();
    again.execute(y);
    EXPECT_TRUE(y->isOk());
    EXPECT_FALSE(again.getResult());
  }
}

// Runs each of the 13 calls against each of the 14 codes, 182 runs in all, with a fresh context
// per run.
TEST_F(HdfsCalls, RemoteExceptionsMapToPublicCodesWithoutFailover) {
  // Several internal codes share a public one, for example three map to 3005 and two to 4112. The
  // loop therefore compares the internal code as well, since the public code alone could not tell
  // them apart.
  const struct {
    YfsCode code;
    uint32_t publicCode;
  } codes[] = {
      {YfsCode::kFileNotFound, 3001},      {YfsCode::kAccessControl, 5002},     {YfsCode::kFileAlreadyExists, 4111},
      {YfsCode::kParentNotDirectory, 4110}, {YfsCode::kLeaseExpired, 4122},     {YfsCode::kAlreadyBeingCreated, 4129},
      {YfsCode::kSnapshot, 4125},          {YfsCode::kUnresolvedPath, 4112},    {YfsCode::kInvalidPath, 4112},
      {YfsCode::kUnsupportedOperation, 4001}, {YfsCode::kRetriable, 3005},     {YfsCode::kNotReplicatedYet, 3005},
      {YfsCode::kRecoveryInProgress, 3005}, {YfsCode::kInvalidArgument, 4120},
  };
  using Run = std::function<void(const YhdfsContextPtr&)>;
  // The string is the method name under which the fake namenode injects the failure, so it must
  // name the request that the call beside it sends. The test creates none of the paths such as /d
  // or /n; the injected failure decides the outcome.
  const std::vector<std::pair<std::string, Run>> calls = {
      {"mkdirs", [](const YhdfsContextPtr& c) { YhdfsMkdirsCall m; m.setPath(P("/d")); m.execute(c); }},
      {"remove", [](const YhdfsContextPtr& c) { YhdfsDeleteFileCall m; m.setPath(P("/d")); m.execute(c); }},
      {"rename",
       [](const YhdfsContextPtr& c) { YhdfsRenameCall m; m.setSrc(P("/a")); m.setDst(P("/b")); m.execute(c); }},
      {"truncate", [](const YhdfsContextPtr& c) { YhdfsTruncateFileCall m; m.setPath(P("/a")); m.execute(c); }},
      {"getContentSummary",
       [](const YhdfsContextPtr& c) { YhdfsGetContentSummaryCall m; m.setPath(P("/")); m.execute(c); }},
      {"getListing", [](const YhdfsContextPtr& c) { YhdfsListDirectoryCall m; m.setPath(P("/")); m.execute(c); }},
      {"getFileInfo", [](const YhdfsContextPtr& c) { YhdfsGetFileStatusCall m; m.setPath(P("/")); m.execute(c); }},
      {"create", [](const YhdfsContextPtr& c) { YhdfsCreateCall m; m.setPath(P("/n")); m.execute(c); }},
      {"append", [](const YhdfsContextPtr& c) { YhdfsAppendFileCall m; m.setPath(P("/n")); m.execute(c); }},
      {"addBlock", [](const YhdfsContextPtr& c) { YhdfsAddBlockCall m; m.setPath(P("/n")); m.execute(c); }},
      {"complete", [](const YhdfsContextPtr& c) { YhdfsCompleteFileCall m; m.setPath(P("/n")); m.execute(c); }},
      {"fsync", [](const YhdfsContextPtr& c) { YhdfsFsyncFileCall m; m.setPath(P("/n")); m.execute(c); }},
      {"getBlockLocations",
       [](const YhdfsContextPtr& c) { YhdfsGetBlockLocationsCall m; m.setPath(P("/n")); m.execute(c); }},
  };
  for (const auto& [method, run] : calls) {
    for (const auto& c : codes) {
      // Without this the count checked below would include requests of earlier runs.
      nn().clearRequests();
      nn().failNext(method, c.code, "refused " + method);
      auto x = ctx();
      run(x);
      EXPECT_EQ(static_cast<int>(x->getStatus()->code()), static_cast<int>(c.code)) << method;
      EXPECT_EQ(x->errorCode, c.publicCode) << method << " " << static_cast<int>(c.code);
      EXPECT_NE(x->errorMessage->find("refused " + method), std::string::npos) << *x->errorMessage;
      // One request means the failure was neither retried nor sent again after a failover, even
      // for kRetriable.
      EXPECT_EQ(nn().requestCount(), 1u) << method;
    }
  }
}

TEST_F(HdfsCalls, ListingPagesAndRecursion) {
  nn().addDir("/big");
  char name[16];
  for (int i = 1; i <= 2500; ++i) {
    // Zero padding makes name order equal numeric order; unpadded, f10 would sort before f2 and
    // the first, last and page-boundary names below would differ.
    std::snprintf(name, sizeof(name), "f%04d", i);
    nn().addFile(std::string("/big/") + name, 1);
  }
  nn().clearRequests();
  YhdfsListDirectoryCall all;
  all.setPath(P("/big"));
  auto x = ctx();
  all.execute(x);
  ASSERT_TRUE(x->isOk()) << x->getStatus()->toString();
  ASSERT_EQ(all.getFileStatuss()->size(), 2500u);
  EXPECT_EQ(*all.getFileStatuss()->front()->path, "/big/f0001");
  EXPECT_EQ(*all.getFileStatuss()->back()->path, "/big/f2500");
  const auto pages = nn().requests("getListing");
  // 2500 entries arrive as pages of 1000, 1000 and 500. Each further request starts after the last
  // name of the page before, given as a bare name without the directory.
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(Parsed<hh::GetListingRequestProto>(pages[0]).startafter(), "");
  EXPECT_EQ(Parsed<hh::GetListingRequestProto>(pages[1]).startafter(), "f1000");
  EXPECT_EQ(Parsed<hh::GetListingRequestProto>(pages[2]).startafter(), "f2000");

  nn().addDir("/a");
  nn().addFile("/a/b", 1);
  nn().addDir("/a/d");
  nn().addFile("/a/d/g", 1);
  nn().addFile("/a/f", 1);
  YhdfsListDirectoryCall rec;
  rec.setPath(P("/a"));
  rec.setRecursive(true);
  auto y = ctx();
  rec.execute(y);
  ASSERT_TRUE(y->isOk());
  std::vector<std::string> paths;
  for (const auto& s : *rec.getFileStatuss()) paths.push_back(*s->path);
  // A directory is followed at once by its contents, before its next sibling: /a/d/g comes ahead
  // of /a/f.
  EXPECT_EQ(paths, (std::vector<std::string>{"/a/b", "/a/d", "/a/d/g", "/a/f"}));

  // A failing subdirectory: its failure stays, earlier entries are kept.
  nn().failNext("getListing", YfsCode::kAccessControl, "no", 1, "/a/d");
  YhdfsListDirectoryCall failing;
  failing.setPath(P("/a"));
  failing.setRecursive(true);
  auto w = ctx();
  failing.execute(w);
  EXPECT_EQ(w->getStatus()->code(), YfsCode::kAccessControl);
  // /a/b and /a/d come from the listing of /a, which succeeded before /a/d was refused. The lower
  // bound leaves open whether /a/f is also present.
  ASSERT_GE(failing.getFileStatuss()->size(), 2u);
  EXPECT_EQ(*(*failing.getFileStatuss())[1]->path, "/a/d");

  // Pages that promise more but hold nothing end the listing.
  nn().setEmptyPages(true);
  // Trusting the promise of more alone would repeat the same request endlessly, so an empty page
  // has to end in an error.
  YhdfsListDirectoryCall stuck;
  stuck.setPath(P("/a"));
  auto e = ctx();
  stuck.execute(e);
  EXPECT_EQ(e->getStatus()->message(), "Listing made no progress");
  // The single-page listing below needs real entries again.
  nn().setEmptyPages(false);

  // This call fills a list supplied by the caller. The start may be a full path, but only its last
  // component is sent: "/x/a" becomes "a".
  YhdfsGetListingCall single;
  single.setPath(P("/"));
  single.setStart(P("/x/a"));
  auto list = std::make_shared<YdoFileStatusList>();
  single.setFileListing(list);
  auto v = ctx();
  single.execute(v);
  ASSERT_TRUE(v->isOk());
  EXPECT_EQ(Parsed<hh::GetListingRequestProto>(nn().requests("getListing").back()).startafter(), "a");
  for (const auto& s : *list) EXPECT_EQ(s->path->rfind("/", 0), 0u);
  // The start name is exclusive: /a exists in the root but is skipped, so /big comes first.
  EXPECT_EQ(*list->front()->path, "/big");
  // The list is a precondition, and leaving it out yields an error status.
  YhdfsGetListingCall noList;
  noList.setPath(P("/"));
  auto u = ctx();
  noList.execute(u);
  EXPECT_EQ(u->getStatus()->message(), "Input file list is null");
  YhdfsGetListingCall missing;
  missing.setPath(P("/nope"));
  missing.setFileListing(list);
  auto t = ctx();
  missing.execute(t);
  EXPECT_EQ(t->getStatus()->message(), "File /nope does not exist");
}

}  // namespace
