// The store system's operations: against the scripted store (object-store
// and S3 replies shaped per case, the requests counted) and against s3rver
// behind the signature-checking proxy (objects written, read back, looked
// up and summed).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "common/crc64.h"
#include "common/scoped_temp_dir.h"
#include "objectstore/nimbo_utils.h"
#include "objfs/fs_peers.h"
#include "objstreams/stream_peers.h"
#include "objsystem/store_system.h"

namespace {

YdoOptions::Map settings(const std::string& endpoint, const std::string& key, const std::string& staging,
                         const YdoOptions::Map& more) {
  YdoOptions::Map map = {{"endpoint", endpoint},
                         {"accessKeyId", key},
                         {"accessKeySecret", key},
                         {"region", "us-east-1"},
                         {"second.level.domain.enable", "true"},
                         {"retry.count", "1"},
                         {"retry.interval.millisecond", "10"},
                         {"tmp.data.cleaner.enable", "false"},
                         {"tmp.data.dirs", staging}};
  for (const auto& [k, v] : more) map[k] = v;
  return map;
}

std::shared_ptr<YobjStoreSystem> initStore(const std::string& uri, const YdoOptions::Map& map) {
  auto system = std::make_shared<YobjStoreSystem>(std::make_shared<YdoOptions>(map), S(uri));
  auto ctx = newCtx();
  system->init(ctx);
  EXPECT_TRUE(ctx->isOk()) << ctxMsg(ctx);
  return system;
}

YobjContextPtr ctxWith(const YdoOptions::Map& callOptions) {
  return std::make_shared<YobjContext>(nullptr, nullptr, std::make_shared<YdoOptions>(callOptions));
}

// A HEAD answer of the object store for an object of length bytes.
std::string nimboHead(size_t length, const std::string& headers) {
  return R"({"status": 200, "body": ")" + std::string(length, 'x') + R"(", "headers": {)" + headers + "}}";
}

// The scripted store in the object store's kind; its keys arrive with "/"
// encoded ("/b/dir%2F" for the key "dir/").
class StoreScriptedTest : public ScriptedStore {
 protected:
  std::shared_ptr<YobjStoreSystem> store(const char* scheme = "nimbo", const YdoOptions::Map& more = {}) {
    return initStore(std::string(scheme) + "://b",
                     settings("127.0.0.1:" + std::to_string(server_.port()), "ak", staging_.path(), more));
  }
  size_t methodCount(const std::string& method) { return countRequests(requests(), method); }

  ScopedTempDir staging_;
};

TEST_F(StoreScriptedTest, EmptyAndUnparsablePathsFailBeforeAnyRequest) {
  auto system = store();
  using Op = std::function<bool(const YobjContextPtr&, const YdoStringPtr&)>;
  const std::vector<std::pair<Op, const char*>> ops = {
      {[&](auto c, auto p) { return system->create(c, p) != nullptr; }, "open path is empty."},
      {[&](auto c, auto p) { return system->open(c, p) != nullptr; }, "open path is empty."},
      {[&](auto c, auto p) { return system->getFileStatus(c, p, true) != nullptr; }, "GetFileStatus path is empty."},
      {[&](auto c, auto p) { return system->getContentSummary(c, p, false) != nullptr; },
       "getContentSummary path is empty."},
  };
  for (const auto& [op, emptyMessage] : ops) {
    for (const YdoStringPtr& empty : {YdoStringPtr(), S("")}) {
      auto ctx = newCtx();
      EXPECT_FALSE(op(ctx, empty));
      EXPECT_EQ(1001, ctxCode(ctx));
      EXPECT_EQ(emptyMessage, ctxMsg(ctx));
    }
    // A wildcard before the last component; the user info stays out of
    // the message.
    auto ctx = newCtx();
    EXPECT_FALSE(op(ctx, S("nimbo://id:topsecret@b.ep/a*/c")));
    EXPECT_EQ(4112, ctxCode(ctx)) << emptyMessage;
    EXPECT_NE(std::string::npos, ctxMsg(ctx).find(" [ErrorMessage]: Invalid url for the path ")) << ctxMsg(ctx);
    EXPECT_EQ(std::string::npos, ctxMsg(ctx).find("topsecret")) << ctxMsg(ctx);
  }
  EXPECT_TRUE(requests().empty());
}

TEST_F(StoreScriptedTest, FileStatusOfTheRootObjectsAndFolders) {
  auto system = store();
  for (const char* root : {"nimbo://b.ep", "nimbo://b.ep/"}) {
    const YdoStringPtr path = S(root);
    auto ctx = newCtx();
    auto st = system->getFileStatus(ctx, path, true);
    ASSERT_NE(nullptr, st) << root;
    EXPECT_TRUE(st->isDir());
    EXPECT_EQ(path, st->path);  // the text passed in, itself
    EXPECT_EQ(0, st->length);
    EXPECT_EQ(2, st->storageState);
  }
  EXPECT_TRUE(requests().empty());

  auto meta = std::make_shared<YdoFileMetaInfo>();
  meta->setOwner(S("alice"));
  meta->setGroup(S("staff"));
  const std::string metaHeader = *YobjNimboUtils::fileMetaInfoToJsonString(newCtx(), meta);
  route(R"({"/b/d%2Ff": )" +
        nimboHead(7, R"("ETag": "e1", "Last-Modified": "Thu, 01 Jan 1970 00:01:40 GMT",
                        "x-nimbo-storage-class": "IA", "x-nimbo-object-type": "Appendable",
                        "x-nimbo-hash-crc64ecma": "12345", "x-nimbo-restore": "ongoing-request=\"true\"",
                        "x-nimbo-meta-yelvo": ")" + metaHeader + "\"") +
        R"(, "/b/g": )" + nimboHead(1, R"("x-nimbo-storage-class": "GLACIER")") +
        R"(, "/b/d%2F": {"status": 200}})");
  auto ctx = newCtx();
  auto f = system->getFileStatus(ctx, S("nimbo://b.ep/d/f"), true);
  ASSERT_NE(nullptr, f) << ctxMsg(ctx);
  EXPECT_EQ(2, f->type);
  EXPECT_EQ("d/f", *f->path);
  EXPECT_EQ(7, f->length);
  EXPECT_EQ(100000, f->modificationTime);
  EXPECT_EQ("e1", *f->etag);
  EXPECT_EQ(2, f->storageClass);
  EXPECT_EQ(1, f->objectType);
  EXPECT_EQ(1, f->restoreStatus);
  EXPECT_EQ(2, f->storageState);
  EXPECT_EQ("12345", *f->checksumCrc64);
  EXPECT_EQ(nullptr, f->versionId);
  ASSERT_NE(nullptr, f->owner);
  EXPECT_EQ("alice", *f->owner);
  EXPECT_EQ("staff", *f->group);

  // The object store's own names only: "GLACIER" is no class there.
  auto g = system->getFileStatus(ctx, S("nimbo://b.ep/g"), true);
  ASSERT_NE(nullptr, g);
  EXPECT_EQ(0, g->storageClass);
  EXPECT_EQ(nullptr, g->checksumCrc64);
  EXPECT_EQ(nullptr, g->owner);

  auto d = system->getFileStatus(ctx, S("nimbo://b.ep/d"), true);
  ASSERT_NE(nullptr, d) << ctxMsg(ctx);
  EXPECT_EQ(1, d->type);

  EXPECT_EQ(nullptr, system->getFileStatus(ctx, S("nimbo://b.ep/none"), true));
  EXPECT_EQ(3001, ctxCode(ctx));
  EXPECT_EQ("File not found: none in bucket b", ctxMsg(ctx));
}

TEST_F(StoreScriptedTest, S3StorageClassNames) {
  auto system = store("s3");
  struct Case {
    const char* header;
    int32_t code;
  };
  for (const Case& c : {Case{"GLACIER", 3}, Case{"Archive", 3}, Case{"ARCHIVE", 0}, Case{"STANDARD_IA", 2},
                        Case{"DEEP_ARCHIVE", 4}, Case{nullptr, 1}}) {
    route(std::string(R"({"/b/k": {"status": 200, "headers": {)") +
          (c.header ? std::string(R"("x-amz-storage-class": ")") + c.header + "\"" : "") + "}}}");
    auto ctx = newCtx();
    auto st = system->getFileStatus(ctx, S("s3://b.ep/k"), true);
    ASSERT_NE(nullptr, st) << ctxMsg(ctx);
    EXPECT_EQ(c.code, st->storageClass) << (c.header ? c.header : "<none>");
  }
}

TEST_F(StoreScriptedTest, PerPathCapabilities) {
  route(R"({"/b/app": )" + nimboHead(3, R"("x-nimbo-object-type": "Appendable")") + R"(, "/b/norm": )" +
        nimboHead(3, "") + R"(, "/b/dir%2F": {"status": 200}})");
  struct Case {
    const char* key;
    bool append;  // 74
    bool flush;   // 3
    int32_t code;
  };
  const Case cases[] = {{"none", true, false, 3001}, {"app", true, true, 0}, {"norm", false, false, 0},
                        {"dir", false, false, 0}};
  auto plain = store();
  for (const Case& c : cases) {
    const YdoStringPtr path = S(std::string("nimbo://b.ep/") + c.key);
    auto ctx = newCtx();
    EXPECT_EQ(c.append, plain->hasCapOf(ctx, 74, path)) << c.key;
    EXPECT_EQ(c.code, ctxCode(ctx)) << c.key;  // the lookup's outcome stays
    ctx = newCtx();
    EXPECT_EQ(c.flush, plain->hasCapOf(ctx, 3, path)) << c.key;
  }
  // Other capabilities make no lookup.
  const size_t seen = requests().size();
  auto ctx = newCtx();
  EXPECT_TRUE(plain->hasCapOf(ctx, 70, S("nimbo://b.ep/none")));
  EXPECT_FALSE(plain->hasCapOf(ctx, 4, S("nimbo://b.ep/none")));
  EXPECT_EQ(seen, requests().size());

  // Append configured: true everywhere, one lookup each all the same.
  auto append = store("nimbo", {{"append.enable", "true"}});
  for (const char* key : {"norm", "dir"}) {
    const size_t before = methodCount("HEAD");
    ctx = newCtx();
    EXPECT_TRUE(append->hasCapOf(ctx, 74, S(std::string("nimbo://b.ep/") + key)));
    EXPECT_TRUE(append->hasCapOf(ctx, 3, S(std::string("nimbo://b.ep/") + key)));
    EXPECT_LT(before, methodCount("HEAD")) << key;
  }

  // S3: the generic set alone, no request.
  auto s3 = store("s3");
  const size_t before = requests().size();
  for (int32_t cap : {50, 51, 52, 76}) EXPECT_TRUE(s3->hasCapOf(ctx, cap, S("s3://b.ep/none"))) << cap;
  for (int32_t cap : {3, 70, 74, 81}) EXPECT_FALSE(s3->hasCapOf(ctx, cap, S("s3://b.ep/none"))) << cap;
  EXPECT_EQ(before, requests().size());
}

TEST_F(StoreScriptedTest, CreateAppendableWriters) {
  const std::string appended =
      std::to_string(YcomCrc64::CombineCrc(12345, YcomCrc64::CalcCrc(0, "x", 1), 1));
  route(R"({"/b/new": [{"status": 404}, {"status": 200, "headers": {"x-nimbo-hash-crc64ecma": "0"}}],
            "/b/old": [)" + nimboHead(100, R"("x-nimbo-object-type": "Appendable", "x-nimbo-hash-crc64ecma": "12345")") +
        R"(, {"status": 200, "headers": {"x-nimbo-hash-crc64ecma": ")" + appended + R"("}}],
            "/b/nocrc": )" + nimboHead(100, R"("x-nimbo-object-type": "Appendable")") + R"(,
            "/b/dir%2F": {"status": 200}})");
  const YdoOptions::Map wantAppend = {{"YDO_CREATE_OPTS_IS_APPEND_ENABLED", "true"}};
  auto system = store();

  // Not there: a new object at 0, the lookup's 3001 cleared.
  auto ctx = ctxWith(wantAppend);
  auto fresh = system->create(ctx, S("nimbo://b.ep/new"));
  ASSERT_NE(nullptr, fresh) << ctxMsg(ctx);
  EXPECT_TRUE(ctx->isOk());
  EXPECT_EQ(0, ctx->getErrCode());
  EXPECT_EQ(0, fresh->tell(ctx));
  EXPECT_EQ(1u, countRequests(requests(), "POST", "/b/new", "position=0"));

  // There: continued at its length from its CRC-64 (the server's CRC of
  // the result matches only when the chain started at 12345).
  ctx = ctxWith(wantAppend);
  auto old = system->create(ctx, S("nimbo://b.ep/old"));
  ASSERT_NE(nullptr, old) << ctxMsg(ctx);
  EXPECT_EQ(100, old->tell(ctx));
  old->write(ctx, "x", 1);
  old->close(ctx, true);
  EXPECT_TRUE(ctx->isOk()) << ctxMsg(ctx);
  EXPECT_EQ(1u, countRequests(requests(), "POST", "/b/old", "position=100"));

  // Over a folder marker: refused, nothing appended.
  ctx = ctxWith(wantAppend);
  EXPECT_EQ(nullptr, system->create(ctx, S("nimbo://b.ep/dir")));
  EXPECT_EQ(4119, ctxCode(ctx));
  EXPECT_EQ("create appendable object failed, path is a directory.", ctxMsg(ctx));
  EXPECT_EQ(0u, countRequests(requests(), "POST", "/b/dir"));

  // An object without its CRC-64: refused while CRC-64 checks are on.
  ctx = ctxWith(wantAppend);
  EXPECT_EQ(nullptr, system->create(ctx, S("nimbo://b.ep/nocrc")));
  EXPECT_EQ(1001, ctxCode(ctx));
  EXPECT_EQ("create appendable object failed, missing or invalid crc64 of the object: \"\"", ctxMsg(ctx));
  auto unchecked = store("nimbo", {{"checksum.crc64.enable", "false"}, {"append.enable", "true"}});
  ctx = newCtx();  // append configured, no call options
  auto nocrc = unchecked->create(ctx, S("nimbo://b.ep/nocrc"));
  ASSERT_NE(nullptr, nocrc) << ctxMsg(ctx);
  EXPECT_EQ(100, nocrc->tell(ctx));

  // Append on an S3 store: refused before any request.
  const size_t before = requests().size();
  ctx = ctxWith(wantAppend);
  EXPECT_EQ(nullptr, store("s3")->create(ctx, S("s3://b.ep/new")));
  EXPECT_EQ(4001, ctxCode(ctx));
  EXPECT_EQ("create appendable object only support nimbo.", ctxMsg(ctx));
  EXPECT_EQ(before, requests().size());
}

TEST_F(StoreScriptedTest, CreateChoosesTheWriterAndItsStorageClass) {
  route(R"({"/b/k": {"status": 200, "headers": {"x-nimbo-hash-crc64ecma": ")" +
        std::to_string(YcomCrc64::CalcCrc(0, "abc", 3)) + R"("}},
            "/b/a": [{"status": 404}, {"status": 200, "headers": {"x-nimbo-hash-crc64ecma": "0"}},
                     {"status": 200, "headers": {"x-nimbo-hash-crc64ecma": ")" +
        std::to_string(YcomCrc64::CalcCrc(0, "abc", 3)) + R"("}}],
            "/b/down": [{"status": 404}, {"status": 500}]})");
  const YdoOptions::Map flushAndAppend = {{"flush.enable", "true"}, {"append.enable", "true"}};
  struct Case {
    const char* scheme;
    YdoOptions::Map settings;
    YdoOptions::Map call;  // empty: the context carries no call options
    const char* method;  // PUT staged, POST appended
    const char* key;
    const char* header;
    const char* sent;
  };
  const Case cases[] = {
      {"nimbo", {}, {{"YDO_CREATE_OPTS_STORAGE_CLASS", "258"}}, "PUT", "k", "x-nimbo-storage-class", "IA"},
      {"s3", {}, {{"YDO_CREATE_OPTS_STORAGE_CLASS", "258"}}, "PUT", "k", "x-amz-storage-class", "STANDARD_IA"},
      {"s3", {}, {{"YDO_CREATE_OPTS_STORAGE_CLASS", "3"}}, "PUT", "k", "x-amz-storage-class", "GLACIER"},
      {"nimbo", {}, {}, "PUT", "k", "x-nimbo-storage-class", "<none>"},
      // Flush asked for and enabled: the staged writer before append.
      {"nimbo", flushAndAppend, {{"YDO_CREATE_OPTS_IS_FLUSH_ENABLED", "true"}}, "PUT", "k",
       "x-nimbo-storage-class", "Standard"},
      // Flush not asked for: the configured append.
      {"nimbo", flushAndAppend, {{"YDO_CREATE_OPTS_STORAGE_CLASS", "2"}}, "POST", "a",
       "x-nimbo-storage-class", "IA"},
  };
  for (const Case& c : cases) {
    const std::string what = std::string(c.scheme) + " " + c.method + " " + c.sent;
    auto system = store(c.scheme, c.settings);
    auto ctx = c.call.empty() ? newCtx() : ctxWith(c.call);
    const size_t before = requests().size();
    auto writer = system->create(ctx, S(std::string(c.scheme) + "://b.ep/" + c.key));
    ASSERT_NE(nullptr, writer) << what << ": " << ctxMsg(ctx);
    writer->write(ctx, "abc", 3);
    writer->close(ctx, true);
    ASSERT_TRUE(ctx->isOk()) << what << ": " << ctxMsg(ctx);
    // The class goes with the first write of the object.
    const auto r = requests();
    auto first = std::find_if(r.begin() + static_cast<std::ptrdiff_t>(before), r.end(), [](const auto& q) {
      const std::string m = q.template get<std::string>("method");
      return m == "PUT" || m == "POST";
    });
    ASSERT_NE(r.end(), first) << what;
    EXPECT_EQ(c.method, first->template get<std::string>("method")) << what;
    EXPECT_EQ(c.sent, header(*first, c.header)) << what;
  }

  // The appendable writer's first (empty) append fails: its init fails.
  auto ctx = ctxWith({{"YDO_CREATE_OPTS_IS_APPEND_ENABLED", "true"}});
  EXPECT_EQ(nullptr, store()->create(ctx, S("nimbo://b.ep/down")));
  EXPECT_EQ(1001, ctxCode(ctx));
  EXPECT_EQ(0u, ctxMsg(ctx).rfind("create path failed, code: ", 0)) << ctxMsg(ctx);
}

TEST_F(StoreScriptedTest, OpenRefusesFoldersAndMissingPaths) {
  route(R"({"/b/dir%2F": {"status": 200}})");
  auto system = store();
  auto ctx = newCtx();
  EXPECT_EQ(nullptr, system->open(ctx, S("nimbo://b.ep/none")));
  EXPECT_EQ(3001, ctxCode(ctx));
  EXPECT_EQ("open path FileStatus failed, msg: File not found: none in bucket b", ctxMsg(ctx));
  ctx = newCtx();
  EXPECT_EQ(nullptr, system->open(ctx, S("nimbo://b.ep/dir")));
  EXPECT_EQ(4119, ctxCode(ctx));
  EXPECT_EQ("open path fileType failed", ctxMsg(ctx));
}

TEST_F(StoreScriptedTest, ContentSummaryCountsEveryPageAndReportsTheWalksFailure) {
  // d is a folder marker; its listing comes in two pages.
  route(R"({"/b/d%2F": {"status": 200}, "/b/": [)" + answer(200, listPage({"d/a", "d/b"}, true, "d/b")) + ", " +
        answer(200, listPage({"d/c"}, false)) +
        R"(], "/b/s": {"status": 500, "headers": {"x-nimbo-request-id": "rid7"}}})");
  auto system = store();
  auto ctx = newCtx();
  auto sum = system->getContentSummary(ctx, S("nimbo://b.ep/d"), false);
  ASSERT_NE(nullptr, sum) << ctxMsg(ctx);
  EXPECT_EQ(3, sum->getFileCount());
  EXPECT_EQ(3, sum->getLength());
  EXPECT_EQ(1, sum->getDirectoryCount());
  EXPECT_EQ(1u, countRequests(requests(), "GET", "/b/", "marker=d%2Fb"));

  EXPECT_EQ(nullptr, system->getContentSummary(ctx, S("nimbo://b.ep/s"), false));
  EXPECT_NE(0, ctxCode(ctx));
  EXPECT_NE(3001, ctxCode(ctx));
  // The walk's composed status message.
  EXPECT_EQ(0u, ctxMsg(ctx).rfind(" [RequestId]: rid7", 0)) << ctxMsg(ctx);
}

class StoreS3Test : public S3Store {
 protected:
  // Configured with the given keys (the proxy accepts only S3RVER's).
  std::shared_ptr<YobjStoreSystem> store(const char* key = "S3RVER") {
    return initStore("s3://b1", settings(proxy_.endpoint(), key, staging_.path(), {}));
  }

  ScopedTempDir staging_;
};

TEST_F(StoreS3Test, WrittenObjectsReadBackAndReportTheirStatus) {
  auto system = store();
  const std::string data = patternBytes(300000);
  auto ctx = newCtx();
  auto writer = system->create(ctx, objectPath("b1", "w/obj"));
  ASSERT_NE(nullptr, writer) << ctxMsg(ctx);
  writer->write(ctx, data.data(), static_cast<int64_t>(data.size()));
  writer->close(ctx, true);
  ASSERT_TRUE(ctx->isOk()) << ctxMsg(ctx);

  const int64_t now = static_cast<int64_t>(time(nullptr)) * 1000;
  auto st = system->getFileStatus(ctx, objectPath("b1", "w/obj"), true);
  ASSERT_NE(nullptr, st) << ctxMsg(ctx);
  EXPECT_EQ(2, st->type);
  EXPECT_EQ("w/obj", *st->path);
  EXPECT_EQ(static_cast<int64_t>(data.size()), st->length);
  EXPECT_NEAR(static_cast<double>(now), static_cast<double>(st->modificationTime), 120000.0);
  ASSERT_NE(nullptr, st->etag);
  EXPECT_FALSE(st->etag->empty());
  EXPECT_EQ(std::string::npos, st->etag->find('"'));
  EXPECT_EQ(1, st->storageClass);
  EXPECT_EQ(0, st->objectType);
  EXPECT_EQ(2, st->storageState);

  auto reader = system->open(ctx, objectPath("b1", "w/obj"));
  ASSERT_NE(nullptr, reader) << ctxMsg(ctx);
  EXPECT_EQ(static_cast<int64_t>(data.size()), reader->getFileLength(ctx));
  std::string back(data.size(), '\0');
  reader->readFully(ctx, static_cast<int64_t>(back.size()), back.data());
  ASSERT_TRUE(ctx->isOk()) << ctxMsg(ctx);
  EXPECT_TRUE(back == data);
  reader->close(ctx);

  auto dir = system->getFileStatus(ctx, objectPath("b1", "w"), true);
  ASSERT_NE(nullptr, dir) << ctxMsg(ctx);
  EXPECT_TRUE(dir->isDir());
  EXPECT_EQ(nullptr, system->open(ctx, objectPath("b1", "w")));
  EXPECT_EQ(4119, ctxCode(ctx));
}

TEST_F(StoreS3Test, TheContextsCredentialWins) {
  ASSERT_TRUE(put("b1", "c/k", "abc")->isOk());
  auto system = store("WRONG");
  auto ctx = newCtx();
  EXPECT_EQ(nullptr, system->getFileStatus(ctx, objectPath("b1", "c/k"), true));
  EXPECT_NE(0, ctxCode(ctx));
  ctx = std::make_shared<YobjContext>(nullptr, nullptr, nullptr,
                                      std::make_shared<YdoCredentialInfo>(S("S3RVER"), S("S3RVER"), S("")));
  auto st = system->getFileStatus(ctx, objectPath("b1", "c/k"), true);
  ASSERT_NE(nullptr, st) << ctxMsg(ctx);
  EXPECT_EQ(3, st->length);
}

TEST_F(StoreS3Test, ContentSummaryOfATree) {
  for (const char* key : {"s/a", "s/d1/b", "s/d1/c"}) ASSERT_TRUE(put("b1", key, "0123456789")->isOk());
  auto system = store();
  auto ctx = newCtx();
  ctx->setContextError(77, "earlier");
  auto sum = system->getContentSummary(ctx, objectPath("b1", "s"), false);
  ASSERT_NE(nullptr, sum);
  EXPECT_EQ(30, sum->getLength());
  EXPECT_EQ(3, sum->getFileCount());
  EXPECT_EQ(2, sum->getDirectoryCount());  // s and s/d1
  EXPECT_EQ(30, sum->getSpaceConsumed());
  EXPECT_EQ(-1, sum->getQuota());
  EXPECT_EQ(-1, sum->getSpaceQuota());
  // The walk ran on a context of its own.
  EXPECT_EQ(77, ctxCode(ctx));
  EXPECT_EQ("earlier", ctxMsg(ctx));

  ctx = newCtx();
  EXPECT_EQ(nullptr, system->getContentSummary(ctx, objectPath("b1", "nothing"), false));
  EXPECT_EQ(3001, ctxCode(ctx));
  EXPECT_NE(std::string::npos, ctxMsg(ctx).find(" [ErrorMessage]: File not found: nothing")) << ctxMsg(ctx);
}

}  // namespace
