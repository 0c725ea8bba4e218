// The namespace and store-level calls against the fake service.
#include <gtest/gtest.h>

#include "common/log_capture.h"
#include "common/logging.h"
#include "datalake/creation_calls.h"
#include "datalake/ns_calls.h"
#include "datalake/store_calls.h"
#include "lkv_test_env.h"

namespace {

using lkvtest::listingXml;
using lkvtest::ok;
using lkvtest::reply;
using lkvtest::statusXml;

// Checks that calls send the expected XML to the fake service and turn its replies into results or
// context errors. A test gives fake_ canned replies, builds a context over a store, runs a call's
// execute on it, then looks at the result, the context and the recorded requests. The fake keeps
// requests in the order sent, so body(n) relies on the order of the execute calls. An error stays
// in its context and stops later calls there, which is why some tests take a new context midway.
class LkvCallsTest : public lkvtest::LkvTest {
 protected:
  // The body the n-th request carried.
  std::string body(size_t n) { return fake_.requests().at(n).get<std::string>("body"); }
  static bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
};

TEST_F(LkvCallsTest, BodiesSentForTheOperations) {
  // A route keyed by the operation alone answers it for whatever path; later tests add the path to
  // the key to tell requests apart.
  fake_.routes(R"({"createFile": )" + ok(reply(statusXml("f", false))) + R"(, "fsyncFile": )" + ok(reply("")) +
               R"(, "getListing": )" + ok(listingXml({}, false, "")) + R"(, "renewLease": )" + ok(reply("")) +
               R"(, "mkdirs": )" + ok(reply("<result>true</result>")) + "}");
  auto s = store();
  auto ctx = lkvtest::context(s);
  YlkvCreateFileCall create;
  create.setPath(S("/f"));
  create.execute(ctx);
  ASSERT_TRUE(ctx->isOk()) << *ctx->errorMessage;
  // A permission of -1 is sent as it stands. The create before it sets none, and its body has no
  // permission element at all, so -1 does not mean unset.
  YlkvCreateFileCall minus;
  minus.setPath(S("/g"));
  minus.setPermission(-1);
  minus.execute(ctx);
  YlkvFsyncFileCall fsync;
  fsync.setPath(S("/f"));
  fsync.execute(ctx);
  YlkvGetListingCall listing;
  listing.setPath(S("/d"));
  listing.execute(ctx);
  // Without an open output stream renewLease sends nothing, and the mkdirs body would move from
  // index 5 to 4.
  s->registerOpenedOutputStream();
  YlkvRenewLeaseCall renew;
  renew.execute(ctx);
  EXPECT_TRUE(renew.getResult());
  YlkvMkdirsCall mkdirs;
  mkdirs.setPath(S("/m"));
  // 493 is octal 0755 (7*64 + 5*8 + 5); the body carries the decimal form.
  mkdirs.setPermission(493);
  mkdirs.setCreateParent(true);
  mkdirs.execute(ctx);
  EXPECT_TRUE(mkdirs.getResult());
  // One check covers every call since the last one, because an error from any of them would still
  // be in the shared context.
  ASSERT_TRUE(ctx->isOk()) << *ctx->errorMessage;

  // The whole body is compared, so the order of elements and the defaults of a bare create count
  // too. The slash of the path travels as %2F.
  EXPECT_EQ("<requestType>createFile</requestType><user>alice</user><parameters><path>%2Ff</path>"
            "<clientName>client-1</clientName><blockSize>0</blockSize><replication>0</replication>"
            "<createParent>true</createParent></parameters>",
            body(0));
  EXPECT_TRUE(has(body(1), "<permission>-1</permission>"));
  EXPECT_TRUE(has(body(2), "<lastBlockLength>-1</lastBlockLength>"));
  EXPECT_TRUE(has(body(3), "<maxkeys>-1</maxkeys>"));
  // With no start marker set the element is left out, not sent empty.
  EXPECT_FALSE(has(body(3), "<marker>"));
  EXPECT_EQ("<requestType>renewLease</requestType><user>alice</user><parameters><clientName>client-1</clientName>"
            "</parameters>",
            body(4));
  EXPECT_EQ("<requestType>mkdirs</requestType><user>alice</user><parameters><path>%2Fm</path>"
            "<permission>493</permission><createParent>true</createParent></parameters>",
            body(5));
  // The bucket is absent from the target here; with secondLevelDomain set, a later test expects
  // /bkt/?dfs instead.
  for (const auto& r : fake_.requests()) {
    EXPECT_TRUE(r.get<bool>("sig_ok"));
    EXPECT_EQ("/?dfs", r.get<std::string>("target"));
    EXPECT_EQ("ns1", r.get<std::string>("headers.x-nimbo-dfs-ns"));
  }
}

TEST_F(LkvCallsTest, FileInfoKeepsTheRequestedPathAndServiceErrorsLogOnlyVerbose) {
  // The reply for /p names another path on purpose, and the one for /q reports its error in the
  // body under HTTP status 200, so the status alone does not tell success.
  fake_.routes(R"({"getFileInfo /p": )" + ok(reply(statusXml("/other", false, 5))) + R"(, "getFileInfo /q": )" +
               R"({"status": 200, "body": "<response><errCode>30001</errCode><errMsg>no</errMsg></response>",)"
               R"( "headers": {"x-nimbo-request-id": "r1"}}})");
  auto ctx = lkvtest::context(store());
  YlkvGetFileInfoCall info;
  info.setPath(S("/p"));
  info.execute(ctx);
  ASSERT_TRUE(ctx->isOk()) << *ctx->errorMessage;
  // The path comes from the request, while the length 5 comes from the reply.
  EXPECT_EQ("/p", *info.getFileStatus()->path);
  EXPECT_EQ(5, info.getFileStatus()->length);

  // The verbose level is a global flag, so it is saved here and put back straight after the one
  // call that needs it.
  const int32_t level = FLAGS_v.load();
  LogCapture logs;
  FLAGS_v = 3;
  YlkvGetFileInfoCall missing;
  missing.setPath(S("/q"));
  missing.execute(ctx);
  FLAGS_v = level;
  // The context holds its own code, 3001, while the service's 30001 survives only in the message.
  EXPECT_EQ(3001, ctx->getErrorCode());
  EXPECT_EQ("Caused by error 30001: no", *ctx->errorMessage);
  EXPECT_TRUE(logs.contains("[ RequestId : r1 ] Failed to getFileInfo path /q from bucket bkt, errorCode: 30001, "
                            "errorMessage: no"));
  EXPECT_FALSE(logs.contains("WARNING"));
  // The context still holds the error from /q, so this call stops before sending although /p has a
  // route. The count stays at 2: the first /p and /q.
  LogCapture quiet;
  YlkvGetFileInfoCall after;
  after.setPath(S("/p"));
  after.execute(ctx);
  EXPECT_TRUE(quiet.contains("Failed to init rest call"));
  EXPECT_EQ(2u, fake_.requests().size());
}

TEST_F(LkvCallsTest, ReplyWithoutItsResultFailsTheCall) {
  // An empty reply is enough for renewLease and fsyncFile, but mkdirs needs a result element. Its
  // absence has to be an error, or it would look like a plain false from the service.
  fake_.routes(R"({"mkdirs": )" + ok(reply("")) + "}");
  auto ctx = lkvtest::context(store());
  LogCapture logs;
  YlkvMkdirsCall mkdirs;
  mkdirs.setPath(S("/m"));
  mkdirs.execute(ctx);
  EXPECT_EQ(3005, ctx->getErrorCode());
  EXPECT_EQ("Caused by error 30002: Corruption: Not Found required value : result", *ctx->errorMessage);
  EXPECT_TRUE(logs.contains("execute failed to parse response, err=Corruption: Not Found required value : result"));
  EXPECT_FALSE(mkdirs.getResult());
}

TEST_F(LkvCallsTest, RenewLeaseSendsOnlyWithOpenStreams) {
  fake_.routes(R"({"renewLease": )" + ok(reply("")) + "}");
  auto s = store();
  auto ctx = lkvtest::context(s);
  // No stream is registered, so the call ends without a request. That is no error: the context
  // stays ok and only getResult tells that nothing was renewed.
  YlkvRenewLeaseCall idle;
  idle.execute(ctx);
  EXPECT_FALSE(idle.getResult());
  EXPECT_TRUE(ctx->isOk());
  EXPECT_TRUE(fake_.requests().empty());
  // A context without a store must give an error, not a crash.
  auto other = std::make_shared<YlkvContext>(nullptr, nullptr, nullptr);
  YlkvRenewLeaseCall none;
  none.execute(other);
  EXPECT_EQ("Caused by error 30002: Corruption: Invalid Lkv Store", *other->errorMessage);
}

TEST_F(LkvCallsTest, ExistsTurnsNotFoundIntoFalse) {
  fake_.routes(R"({"getFileInfo /there": )" + ok(reply(statusXml("/there", false))) + R"(, "getFileInfo /gone": )" +
               ok(reply("<errCode>30001</errCode><errMsg>gone</errMsg>")) +
               R"(, "getFileInfo /busy": {"status": 500, "body": "busy"}})");
  // The store is shared but each check takes a new context, so one path's error cannot stop the
  // next check. A null message skips the comparison of the text.
  auto s = store();
  auto check = [&](const char* path, bool expected, int code, const char* message = nullptr) {
    auto ctx = lkvtest::context(s);
    YlkvFileExistCall exists;
    exists.setPath(S(path));
    exists.execute(ctx);
    EXPECT_EQ(expected, exists.getResult()) << path;
    EXPECT_EQ(code, ctx->getErrorCode()) << path;
    if (message != nullptr) {
      EXPECT_EQ(message, *ctx->errorMessage);
    }
  };
  check("/there", true, 0);
  // The service's 30001 becomes a plain false, and the context must end up with code 0.
  check("/gone", false, 0, "");
  // HTTP 500 says nothing about whether the path exists, so the error stays. A false result means
  // absent only when the context is ok.
  check("/busy", false, 3005);
}

TEST_F(LkvCallsTest, ListingPathsMarkersAndPages) {
  // Entries carry names relative to the listed directory. The array for /p is served one reply per
  // request: a page with an entry, an empty page that still says more follows, and the last page.
  fake_.routes(R"({"getListing /": )" + ok(listingXml({statusXml("name", false)}, false, "")) +
               R"(, "getListing /a": )" + ok(listingXml({statusXml("name", false), statusXml("", true)}, false, "")) +
               R"(, "getListing /p": [)" + ok(listingXml({statusXml("1", false)}, true, "/p/1")) + ", " +
               ok(listingXml({}, true, "/p/x")) + ", " + ok(listingXml({statusXml("2", false)}, false, "")) + "]}");
  auto s = store();
  auto ctx = lkvtest::context(s);
  YlkvGetListingCall root;
  root.setPath(S("/"));
  root.execute(ctx);
  ASSERT_TRUE(ctx->isOk()) << *ctx->errorMessage;
  // The root already ends in a slash, so none is added: "/" and "name" give "/name".
  EXPECT_EQ("/name", *root.getDirectoryListing()->at(0)->path);

  YlkvGetListingCall slash;
  slash.setPath(S("/a/"));
  slash.execute(ctx);
  auto entries = slash.getDirectoryListing();
  // For other paths a slash is added even after a trailing one, hence the double slash. An entry
  // with an empty name gets the directory's path just as the caller wrote it.
  EXPECT_EQ("/a//name", *entries->at(0)->path);
  EXPECT_EQ("/a/", *entries->at(1)->path);

  // The marker is cut to what follows the last slash. If nothing follows it, or there is no slash,
  // the text stays whole.
  EXPECT_EQ("x", *ylkvCutMarker(S("/d/x")));
  EXPECT_EQ("/d/x/", *ylkvCutMarker(S("/d/x/")));
  EXPECT_EQ("x", *ylkvCutMarker(S("x")));

  // The two listings above are already recorded, so the page requests are counted from here.
  const size_t before = fake_.requests().size();
  YlkvListDirectoryCall all;
  all.setPath(S("/p"));
  all.execute(ctx);
  ASSERT_TRUE(ctx->isOk()) << *ctx->errorMessage;
  // The empty middle page must not end the loop; only the reply's flag does, so the entry of the
  // third page is still found.
  ASSERT_EQ(2u, all.getListResult()->size());
  EXPECT_EQ("/p/1", *all.getListResult()->at(0)->path);
  EXPECT_EQ("/p/2", *all.getListResult()->at(1)->path);
  const auto reqs = fake_.requests();
  ASSERT_EQ(before + 3, reqs.size());
  EXPECT_FALSE(has(reqs[before].get<std::string>("body"), "<marker>"));
  // Each next request carries the cut form of the previous reply's marker: /p/1 becomes 1 and /p/x
  // becomes x.
  EXPECT_TRUE(has(reqs[before + 1].get<std::string>("body"), "<marker>1</marker>"));
  EXPECT_TRUE(has(reqs[before + 2].get<std::string>("body"), "<marker>x</marker>"));
  for (size_t i = before; i < reqs.size(); ++i) EXPECT_TRUE(has(reqs[i].get<std::string>("body"), "<maxkeys>-1"));
}

TEST_F(LkvCallsTest, AListingWhoseMarkerStandsStillEnds) {
  // The same reply comes back each time. The second request already sends marker 1 and gets /s/1
  // again, so the loop gives up after two requests where it would otherwise run forever.
  fake_.routes(R"({"getListing": )" + ok(listingXml({statusXml("1", false)}, true, "/s/1")) + "}");
  auto ctx = lkvtest::context(store());
  YlkvListDirectoryCall all;
  all.setPath(S("/s"));
  all.execute(ctx);
  EXPECT_EQ("Caused by error 30005: IO error: listing marker did not advance for /s", *ctx->errorMessage);
  EXPECT_EQ(2u, fake_.requests().size());
}

// Both the walk and the plain listing leave out the entry under an empty
// name that stands for the listed directory itself.
TEST_F(LkvCallsTest, RecursiveWalkAndContentSummary) {
  // The tree is /r with d and g (30 bytes), /r/d with f (10) and s, and /r/d/s with h (20). The
  // self entries stand first in one listing and in the middle of another, so skipping them cannot
  // depend on position.
  fake_.routes(R"({"getListing /r": )" +
               ok(listingXml({statusXml("", true), statusXml("d", true), statusXml("g", false, 30)}, false, "")) +
               R"(, "getListing /r/d": )" +
               ok(listingXml({statusXml("f", false, 10), statusXml("", true), statusXml("s", true)}, false, "")) +
               R"(, "getListing /r/d/s": )" + ok(listingXml({statusXml("h", false, 20)}, false, "")) +
               R"(, "getFileInfo /r": )" + ok(reply(statusXml("/r", true))) + "}");
  auto s = store();
  auto ctx = lkvtest::context(s);
  YlkvListDirectoryCall walk;
  walk.setPath(S("/r"));
  walk.setRecursive(true);
  walk.execute(ctx);
  ASSERT_TRUE(ctx->isOk()) << *ctx->errorMessage;
  std::vector<std::string> paths;
  for (const auto& e : *walk.getListResult()) paths.push_back(*e->path);
  // The walk goes depth first: a directory comes before its contents, and all of /r/d comes before
  // its sibling /r/g.
  EXPECT_EQ((std::vector<std::string>{"/r/d", "/r/d/f", "/r/d/s", "/r/d/s/h", "/r/g"}), paths);

  // Both modes list one level, so s appears but h below it does not.
  for (const bool iterative : {false, true}) {
    YlkvListDirectoryCall plain;
    plain.setPath(S("/r/d"));
    plain.setIterative(iterative);
    plain.execute(ctx);
    ASSERT_TRUE(ctx->isOk()) << *ctx->errorMessage;
    paths.clear();
    for (const auto& e : *plain.getListResult()) paths.push_back(*e->path);
    EXPECT_EQ((std::vector<std::string>{"/r/d/f", "/r/d/s"}), paths) << iterative;
  }

  YlkvListDirectoryCall both;
  both.setPath(S("/r"));
  both.setRecursive(true);
  both.setIterative(true);
  const size_t sent = fake_.requests().size();
  // The two options exclude each other, and the refusal comes before any request is sent.
  both.execute(ctx);
  EXPECT_EQ(4120, ctx->getErrorCode());
  EXPECT_EQ("Caused by error 30004: Invalid argument: not support iterative and recursive at same time.",
            *ctx->errorMessage);
  EXPECT_EQ(sent, fake_.requests().size());

  // The refused call left its error in ctx, so the summary needs a new context.
  auto sumCtx = lkvtest::context(s);
  YlkvGetContentSummaryCall summary;
  summary.setPath(S("/r"));
  summary.execute(sumCtx);
  ASSERT_TRUE(sumCtx->isOk()) << *sumCtx->errorMessage;
  auto cs = summary.getSummary();
  // The directories are /r itself, d and s; counting the self entries as well would give more. The
  // length is 10 + 20 + 30 = 60.
  EXPECT_EQ(3, cs->getDirectoryCount());
  EXPECT_EQ(3, cs->getFileCount());
  EXPECT_EQ(60, cs->getLength());
  EXPECT_EQ(0, cs->getQuota());
  EXPECT_EQ(0, cs->getSpaceConsumed());
  EXPECT_EQ(0, cs->getSpaceQuota());
  EXPECT_EQ(0, cs->getSnapshotLength() + cs->getSnapshotFileCount() + cs->getSnapshotDirectoryCount() +
                   cs->getSnapshotSpaceConsumed());
}

TEST_F(LkvCallsTest, ContentSummaryIgnoresVanishedDirectoriesOnly) {
  // Despite its name, bad lists successfully and is merely empty. Only gone fails, with the
  // not-found code 30001.
  fake_.routes(R"({"getFileInfo /r": )" + ok(reply(statusXml("/r", true))) + R"(, "getListing /r": )" +
               ok(listingXml({statusXml("", true), statusXml("gone", true), statusXml("bad", true),
                              statusXml("f", false, 4)},
                             false, "")) +
               R"(, "getListing /r/gone": )" + ok(reply("<errCode>30001</errCode><errMsg>gone</errMsg>")) +
               R"(, "getListing /r/bad": )" + ok(listingXml({}, false, "")) + "}");
  auto ctx = lkvtest::context(store());
  YlkvGetContentSummaryCall summary;
  summary.setPath(S("/r"));
  summary.execute(ctx);
  ASSERT_TRUE(ctx->isOk()) << *ctx->errorMessage;
  // The vanished directory still counts, as its parent listed it: /r, gone and bad make 3.
  EXPECT_EQ(3, summary.getSummary()->getDirectoryCount());
  EXPECT_EQ(1, summary.getSummary()->getFileCount());

  // Now the listing of /r fails with HTTP 500, which is not a not-found, so the summary as a whole
  // must fail.
  fake_.routes(R"({"getFileInfo /r": )" + ok(reply(statusXml("/r", true))) + R"(, "getListing /r": )" +
               R"({"status": 500, "body": "broken"}})");
  auto failed = lkvtest::context(store());
  YlkvGetContentSummaryCall broken;
  broken.setPath(S("/r"));
  broken.execute(failed);
  EXPECT_FALSE(failed->isOk());
  // The summary object exists even after a failure, with a length of -1, so callers have to check
  // the context before using it.
  EXPECT_EQ(-1, broken.getSummary()->getLength());
}

TEST_F(LkvCallsTest, PathStyleAndFileSummariesAgainstTheService) {
  fake_.routes(R"({"getFileInfo /file": )" + ok(reply(statusXml("/file", false, 42))) + "}");
  lkvtest::StoreOptions o;
  o.secondLevelDomain = true;
  // The request has to reach the fake, so the list must be split at the comma and the blanks
  // around the address dropped.
  o.endpoint = " " + fake_.endpoint() + " ,other:1";
  auto ctx = lkvtest::context(store(o));
  YlkvGetContentSummaryCall summary;
  summary.setPath(S("/file"));
  summary.execute(ctx);
  ASSERT_TRUE(ctx->isOk()) << *ctx->errorMessage;
  EXPECT_EQ(1, summary.getSummary()->getFileCount());
  EXPECT_EQ(0, summary.getSummary()->getDirectoryCount());
  EXPECT_EQ(42, summary.getSummary()->getLength());
  const auto reqs = fake_.requests();
  // For a file the status alone is enough: one getFileInfo and no listing.
  ASSERT_EQ(1u, reqs.size());
  EXPECT_EQ("/bkt/?dfs", reqs[0].get<std::string>("target"));
  EXPECT_TRUE(reqs[0].get<bool>("sig_ok"));
}

TEST_F(LkvCallsTest, CreationCallsNeedAHandleAndAValidFlag) {
  auto s = store();
  auto ctx = lkvtest::context(s);
  YlkvCreateReaderCall reader;
  reader.setPath(S("/p"));
  // The context has a store but no handle for the reader to go into, so the call fails with the
  // path in its message.
  reader.execute(ctx);
  EXPECT_EQ("Caused by error 30004: Invalid argument: File handle /p is null", *ctx->errorMessage);
  auto handle = std::make_shared<YlkvHandle>();
  auto withHandle = std::make_shared<YlkvContext>(s, handle, nullptr);
  YlkvCreateWriterCall writer;
  writer.setPath(S("/p"));
  // Now the handle is there, so the flag is what gets refused, and the writer must stay unset.
  writer.setFlag(6);
  writer.execute(withHandle);
  EXPECT_EQ(4120, withHandle->getErrorCode());
  EXPECT_EQ(nullptr, handle->writer);
  EXPECT_TRUE(fake_.requests().empty());
}

}  // namespace
