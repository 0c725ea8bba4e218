// The object-store under-stores: the operations that send nothing, the
// object input stream over a fake store, request forms and fault handling
// against the scripted HTTP server (retried 5xx, a call over its limit), and
// every store operation against s3rver behind the signature-checking proxy.
#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

#include "common/log_capture.h"
#include "common/test_ports.h"
#include "filestore/file_store_op_context.h"
#include "inode/inode_info.h"
#include "inode/inode_summary.h"
#include "inode/path.h"
#include "iobuf/iobuf.h"
#include "objcalls/call_peers.h"
#include "objfs/fs_peers.h"
#include "objcalls/read_calls.h"
#include "objfilestore/nimbo_file_store.h"
#include "objfilestore/object_input_stream.h"
#include "objfilestore/s3_file_store.h"
#include "wire/yfsx_cache_open_proto.h"
#include "wire/yfsx_common_proto.h"

namespace {

YfsxPathPtr P(const std::string& url) { return std::make_shared<YfsxPath>(S(url)); }

// The default credentials are accepted by the s3rver-backed tests; others are passed for the
// scripted server or to provoke a refusal.
YfsxFileStoreOpContextPtr opContext(const std::string& endpoint, const char* key = "S3RVER",
                                    const char* secret = "S3RVER") {
  auto c = std::make_shared<YfsxFileStoreOpContext>(
      std::make_shared<YdoCredentialInfo>(S(key), S(secret), S("")));
  c->setEndpoint(S(endpoint));
  c->setRegion(S("us-east-1"));
  c->setUseSLD(true);
  // S3RetriesServerErrorsWithinItsLimit depends on two tries: the first is answered with 503, the
  // second with 200.
  c->setRetryCount(2);
  // Has to stay above 11 s, because S3CallOverItsLimitIsATimeout needs the late reply to arrive
  // before the client itself gives up.
  c->setTimeout(20000);
  return c;
}

template <class Store>
std::shared_ptr<Store> makeStore() {
  auto store = std::make_shared<Store>();
  // The context starts out holding an error, so the isOk() check shows that init() replaces or
  // clears it. The configuration pointer is null, which init() must accept.
  YcomHandleCtxPtr ctx = std::make_shared<YcomHandleCtx>(5, S("old"));
  std::shared_ptr<YfsxFileStoreConf> conf;
  store->init(ctx, conf);
  EXPECT_TRUE(ctx->isOk());
  return store;
}

// A context that already carries an error. If it is ok after a call, the call itself must have
// cleared it, which a fresh context could not show.
YcomHandleCtxPtr dirty() { return std::make_shared<YcomHandleCtx>(7, S("earlier error")); }

std::string msg(const YcomHandleCtxPtr& c) { return YdoStrUtil::toStrAllowingEmtpy(c->getErrMsg()); }

// ---- Operations that send nothing ----

TEST(ObjectStoreLocalTest, AnswersWithoutRequests) {
  // Nothing listens at this endpoint: any request would fail.
  const std::string closed = "127.0.0.1:" + std::to_string(testports::freeLoopbackPort());
  auto s3 = makeStore<YfsxS3FileStore>();
  auto nimbo = makeStore<YfsxNimboFileStore>();

  // A null inode and a file with an unset or empty ETag are incomplete; a directory is complete
  // even when its ETag is empty.
  EXPECT_TRUE(s3->isIncomplete(nullptr));
  auto file = std::make_shared<YfsxInodeInfo>();
  file->setType(YfsxFileletType_File);
  EXPECT_TRUE(s3->isIncomplete(file));
  file->setEtag(S(""));
  EXPECT_TRUE(s3->isIncomplete(file));
  file->setEtag(S("e"));
  EXPECT_FALSE(s3->isIncomplete(file));
  auto dir = std::make_shared<YfsxInodeInfo>();
  dir->setType(YfsxFileletType_Directory);
  dir->setEtag(S(""));
  EXPECT_FALSE(nimbo->isIncomplete(dir));

  auto blocks = std::make_shared<YfsxBlockletGroupListProto>();
  // One block is already in the list, so the size of 2 below shows that the call appends and does
  // not replace.
  blocks->addBlock(std::make_shared<YfsxBlockletGroupProto>());
  YcomHandleCtxPtr ctx = dirty();
  s3->getFileBlockLocations(ctx, P("s3://b.e/x"), 5, 6, 7, blocks);
  // This call leaves the context alone, so the earlier code 7 is still there, unlike the calls
  // below, which end with an ok context.
  EXPECT_EQ(7, ctx->getErrCode());
  ASSERT_EQ(2u, blocks->getBlocks()->size());
  // The host names are stored in serialized form inside the block and have to be decoded before
  // they can be compared.
  auto hosts = YfsxStringListProto::fromData(blocks->getBlocks()->back()->getLocationsData());
  ASSERT_TRUE(hosts && hosts->getStrings());
  ASSERT_EQ(1u, hosts->getStrings()->size());
  EXPECT_EQ("localhost", *hosts->getStrings()->front());

  bool isObject = false;
  ctx = dirty();
  nimbo->isObject(ctx, isObject);
  EXPECT_TRUE(isObject);
  EXPECT_TRUE(ctx->isOk());

  // The bucket root: status, metadata and existence without a request.
  for (YfsxObjectFileStore* store : {static_cast<YfsxObjectFileStore*>(s3.get()),
                                     static_cast<YfsxObjectFileStore*>(nimbo.get())}) {
    for (uint32_t kind : {GetStatusOptions::kFileStatus, GetStatusOptions::kObjectMeta}) {
      YfsxInodeInfo inode;
      // Non-zero values go in so that the zeros expected below must have been written by
      // getStatus.
      inode.setSize(99);
      inode.setMtime(99);
      auto o = std::make_shared<GetStatusOptions>(inode);
      o->opContext = opContext(closed);
      o->statusKind = kind;
      ctx = dirty();
      store->getStatus(ctx, P("s3://b.e/"), o);
      EXPECT_TRUE(ctx->isOk()) << msg(ctx);
      EXPECT_TRUE(inode.isDir());
      EXPECT_EQ("", *inode.getName());
      EXPECT_EQ("0", *inode.getParentId());
      EXPECT_EQ(0, inode.getMtime());
      EXPECT_EQ(0, inode.getSize());
    }
    bool exist = false;
    auto e = std::make_shared<ExistOptions>();
    e->opContext = opContext(closed);
    ctx = dirty();
    store->exists(ctx, P("s3://b.e/"), exist, e);
    EXPECT_TRUE(exist);
    EXPECT_TRUE(ctx->isOk());
  }

  // S3 refuses append whatever the context held.
  auto a = std::make_shared<AppendOptions>();
  a->opContext = opContext(closed);
  ctx = dirty();
  s3->append(ctx, P("s3://b.e/x"), a);
  EXPECT_EQ(14001, ctx->getErrCode());
  EXPECT_EQ("S3 not support append.", msg(ctx));
}

TEST(ObjectStoreLocalTest, RefusesMissingContextAndBadRanges) {
  auto s3 = makeStore<YfsxS3FileStore>();
  auto nimbo = makeStore<YfsxNimboFileStore>();
  const auto path = P("s3://b.e/k");
  for (YfsxObjectFileStore* store : {static_cast<YfsxObjectFileStore*>(s3.get()),
                                     static_cast<YfsxObjectFileStore*>(nimbo.get())}) {
    // The context pointer starts out null: the store has to create a context before it can report
    // the missing operation context.
    YcomHandleCtxPtr ctx;
    YfsxInodeInfo inode;
    // The options carry no opContext, which is what the store must notice before it touches the
    // network.
    store->getStatus(ctx, path, std::make_shared<GetStatusOptions>(inode));
    EXPECT_EQ(13000, ctx->getErrCode());
    EXPECT_EQ("Missing operation context", msg(ctx));
    std::vector<YfsxInodeInfo> listed;
    store->listDirectory(ctx, path, std::make_shared<ListDirOptions>(false, listed));
    EXPECT_EQ(13000, ctx->getErrCode());
    // open refuses too, so no stream exists that would read without one.
    YfsxFileStoreInputStreamPtr stream;
    store->open(ctx, path, stream, std::make_shared<OpenOptions>());
    EXPECT_EQ(13000, ctx->getErrCode());
    EXPECT_EQ(nullptr, stream);
    std::shared_ptr<yrpc::IOBuf> buf;
    store->read(ctx, path, std::make_shared<ReadOptions>(0, 10, buf));
    EXPECT_EQ(13000, ctx->getErrCode());

    // Part-copy ranges are [start, end): empty or negative ones are refused
    // before anything is sent (no server at this endpoint).
    YdoStringPtr etag = S("kept");
    for (auto [start, end] : {std::pair<int64_t, int64_t>{5, 5}, {5, 4}, {-1, 3}}) {
      // The options refer to the caller's etag variable, so a result would show up there; "kept"
      // surviving proves that a refused call writes nothing.
      auto o = std::make_shared<CopyPartOptions>(etag);
      o->opContext = opContext("127.0.0.1:1");
      o->uploadId = S("u");
      o->rangeStart = start;
      o->rangeEnd = end;
      store->copyPart(ctx, P("s3://b.e/src"), path, o);
      EXPECT_EQ(13000, ctx->getErrCode()) << start << "~" << end;
      EXPECT_EQ("kept", *etag);
    }
  }
}

// ---- The object input stream over a fake store ----

class FakeStore : public YfsxFileStoreBase {
 public:
  // Sixteen bytes, numbered in hex so that an offset can be read off the result. Reads must start
  // within them, since substr throws when the offset lies beyond the end.
  std::string data = "0123456789abcdef";
  int64_t shortBy = 0;  // bytes left out of the next reply
  // Offset and length of each request, in order, so that the test can compare the whole traffic at
  // its end.
  std::vector<std::pair<uint64_t, uint64_t>> reads;
  void read(YcomHandleCtxPtr& ctx, const YfsxPathPtr&, std::shared_ptr<ReadOptions> o) override {
    reads.emplace_back(o->offset, o->length);
    const int64_t n = static_cast<int64_t>(o->length) - shortBy;
    // The shortage applies to one reply, so the next read of the same range succeeds.
    shortBy = 0;
    auto got = std::make_shared<yrpc::IOBuf>();
    got->append(data.substr(o->offset, static_cast<size_t>(n)));
    o->buffer = got;
    o->bytesRead = n;
    // Hands back a fresh ok context even for a short reply: noticing the missing bytes is left to
    // the stream.
    ctx = std::make_shared<YcomHandleCtx>();
  }
};

TEST(ObjectInputStreamTest, PositionsShortReadsAndBuffers) {
  auto store = std::make_shared<FakeStore>();
  YfsxObjectInputStream stream(P("nimbo://b/k"), opContext("unused"), store);
  YcomHandleCtxPtr ctx = dirty();
  stream.init(ctx);
  EXPECT_TRUE(ctx->isOk());

  char out[16] = {};
  store->shortBy = 5;
  stream.readFully(ctx, out, 10);
  EXPECT_EQ(13005, ctx->getErrCode());
  EXPECT_EQ("read from nimbo://b/k pos 0 size 10 not equal to real size 5", msg(ctx));
  // A short read copies nothing to the caller and does not advance the position, so the same call
  // can simply be repeated from 0.
  EXPECT_EQ('\0', out[0]);
  EXPECT_EQ(0, stream.position());
  stream.readFully(ctx, out, 10);
  ASSERT_TRUE(ctx->isOk());
  EXPECT_EQ("0123456789", std::string(out, 10));
  EXPECT_EQ(10, stream.position());

  stream.seek(ctx, 2);
  std::shared_ptr<yrpc::IOBuf> buf;
  stream.readFully(ctx, buf, 3);
  ASSERT_TRUE(ctx->isOk());
  EXPECT_EQ("234", buf->to_string());
  EXPECT_EQ(5, stream.position());
  // Positioned reads leave the position alone; a non-empty buffer is
  // appended to.
  stream.readFully(ctx, 12, buf, 4);
  // Reading 4 bytes at 12 yields "cdef", which joins the "234" already in the buffer; the position
  // stays at 5.
  ASSERT_TRUE(ctx->isOk());
  EXPECT_EQ("234cdef", buf->to_string());
  stream.readFully(ctx, 1, out, 2);
  EXPECT_EQ("12", std::string(out, 2));
  EXPECT_EQ(5, stream.position());
  // A failed buffer read leaves the buffer as it was.
  store->shortBy = 1;
  stream.readFully(ctx, 0, buf, 4);
  EXPECT_EQ(13005, ctx->getErrCode());
  EXPECT_EQ("234cdef", buf->to_string());
  // Six reads of the stream led to six store requests with the same ranges: the stream neither
  // reads ahead nor caches, and it does not retry a short reply by itself.
  EXPECT_EQ((std::vector<std::pair<uint64_t, uint64_t>>{{0, 10}, {0, 10}, {2, 3}, {12, 4}, {1, 2}, {0, 4}}),
            store->reads);
  ctx = dirty();
  stream.close(ctx);
  EXPECT_TRUE(ctx->isOk());
}

// ---- Request forms and faults against the scripted server ----

class ObjectStoreScriptedTest : public ScriptedStore {
 protected:
  YfsxFileStoreOpContextPtr context() {
    return opContext("127.0.0.1:" + std::to_string(server_.port()), "ak", "sk");
  }
  // The bucket stands in front of the host in the URL, while the routes in these tests are keyed
  // "/bucket/key": the request reaches the server with the bucket in its path.
  std::string url(const std::string& bucket, const std::string& key) {
    return "s3://" + bucket + ".127.0.0.1:" + std::to_string(server_.port()) + "/" + key;
  }
};

TEST_F(ObjectStoreScriptedTest, NimboRequestForms) {
  route(R"({"/bk/k": {"status": 206, "body": "0123456789"}, "/bk/w": {"status": 200, "body": ""},
            "/bk/gone": {"status": 404, "body": ""}})");
  auto nimbo = makeStore<YfsxNimboFileStore>();
  YcomHandleCtxPtr ctx;
  std::shared_ptr<yrpc::IOBuf> buf;
  // ReadOptions refers to buf, so the data shows up in the local variable after the call.
  auto r = std::make_shared<ReadOptions>(100, 10, buf);
  r->opContext = context();
  nimbo->read(ctx, P(url("bk", "k")), r);
  ASSERT_TRUE(ctx->isOk()) << msg(ctx);
  EXPECT_EQ(10, r->bytesRead);
  EXPECT_EQ("0123456789", buf->to_string());
  // HTTP ranges include their last byte: offset 100 with length 10 ends at 109.
  EXPECT_EQ("bytes=100-109", header(requests().back(), "Range"));

  // A checksum is passed on as a metadata header; an empty one must leave the header out
  // altogether, not send it blank.
  for (const char* checksum : {"12345", ""}) {
    auto put = std::make_shared<PutOptions>();
    put->data = "abc";
    put->length = 3;
    put->checksum = S(checksum);
    put->opContext = context();
    nimbo->put(ctx, P(url("bk", "w")), put);
    ASSERT_TRUE(ctx->isOk()) << msg(ctx);
    EXPECT_EQ(*checksum != '\0' ? checksum : "<none>", header(requests().back(), "x-nimbo-meta-hash-crc32ecma"));
  }

  auto append = std::make_shared<AppendOptions>();
  append->data = "xy";
  append->size = 2;
  append->opContext = context();
  nimbo->append(ctx, P(url("bk", "w")), append);
  ASSERT_TRUE(ctx->isOk()) << msg(ctx);
  // No position is set in the options here, and the request still has to state one: it goes out as
  // 0.
  EXPECT_NE(std::string::npos, requests().back().get<std::string>("query").find("position=0"));

  YfsxInodeInfo inode;
  auto meta = std::make_shared<GetStatusOptions>(inode);
  meta->opContext = context();
  meta->statusKind = GetStatusOptions::kObjectMeta;
  nimbo->getStatus(ctx, P(url("bk", "gone")), meta);
  EXPECT_EQ(13001, ctx->getErrCode());
  // rfind with start 0 equals 0 just when the message begins with this text; more text may follow
  // it.
  EXPECT_EQ(0u, msg(ctx).rfind("NoSuchKey. The specified key does not exist.", 0)) << msg(ctx);

  // Removal failures are logged with the store's own text.
  VerboseLevel v(1);
  LogCapture log;
  auto rm = std::make_shared<RemoveFSOptions>();
  rm->opContext = context();
  nimbo->remove(ctx, P(url("nobucket", "x")), rm);
  EXPECT_NE(0, ctx->getErrCode());
  EXPECT_TRUE(log.contains("Failed to remove path ")) << log.text();
}

TEST_F(ObjectStoreScriptedTest, PartCopyRangesAreHalfOpenForBothStores) {
  route(R"({"/bk/k": {"status": 200,
            "body": "<CopyPartResult><LastModified>2023-01-02T03:04:05.000Z</LastModified><ETag>\"c1\"</ETag></CopyPartResult>"}})");
  // Both stores get the same options, so a difference in how they read the range would show. They
  // differ in the header that carries it.
  for (bool s3 : {false, true}) {
    std::shared_ptr<YfsxObjectFileStore> store;
    if (s3) {
      store = makeStore<YfsxS3FileStore>();
    } else {
      store = makeStore<YfsxNimboFileStore>();
    }
    YdoStringPtr etag;
    auto o = std::make_shared<CopyPartOptions>(etag);
    o->uploadId = S("u1");
    o->partNumber = 2;
    o->rangeStart = 100;
    o->rangeEnd = 150;
    o->opContext = context();
    YcomHandleCtxPtr ctx;
    store->copyPart(ctx, P(url("bk", "src")), P(url("bk", "k")), o);
    ASSERT_TRUE(ctx->isOk()) << msg(ctx);
    EXPECT_FALSE(YdoStrUtil::isEmpty(etag));
    // The options exclude the end while the header includes it, so [100, 150) is sent as 100-149,
    // which is 50 bytes.
    EXPECT_EQ("bytes=100-149",
              header(requests().back(), s3 ? "x-amz-copy-source-range" : "x-nimbo-copy-source-range"));
  }
}

TEST_F(ObjectStoreScriptedTest, S3RetriesServerErrorsWithinItsLimit) {
  // An array of replies is served in turn, one per request, so the first attempt sees the 503 and
  // the second the object.
  route(R"({"/bk/k": [{"status": 503, "body": ""},
                      {"status": 200, "body": "abc", "headers": {"ETag": "\"e1\""}}]})");
  auto s3 = makeStore<YfsxS3FileStore>();
  YfsxInodeInfo inode;
  auto o = std::make_shared<GetStatusOptions>(inode);
  o->opContext = context();
  o->statusKind = GetStatusOptions::kObjectMeta;
  YcomHandleCtxPtr ctx;
  s3->getStatus(ctx, P(url("bk", "k")), o);
  ASSERT_TRUE(ctx->isOk()) << msg(ctx);
  EXPECT_EQ("e1", *inode.getEtag());
  // The size comes from the reply to a HEAD request, which carries no body: 3 is the length of
  // "abc" as announced in the headers.
  EXPECT_EQ(3, inode.getSize());
  EXPECT_EQ(2u, countRequests(requests(), "HEAD", "/bk/k"));
  // The store marks the caller's operation context with its own object type during the call.
  EXPECT_EQ(YfsxFileStoreOpContext::kObjectTypeS3, o->opContext->getObjectType());
}

TEST_F(ObjectStoreScriptedTest, S3CallOverItsLimitIsATimeout) {
  // The server's sleep route answers after 11 s: within the client's own
  // time-out, beyond the status call's limit of 10 s.
  auto s3 = makeStore<YfsxS3FileStore>();
  YfsxInodeInfo inode;
  // A marker value: the reply that arrives after the limit must not be written into the caller's
  // inode.
  inode.setSize(42);
  auto o = std::make_shared<GetStatusOptions>(inode);
  o->opContext = context();
  // One attempt keeps the test to a single 11 s wait and leaves no retry that could hide the
  // time-out.
  o->opContext->setRetryCount(1);
  YcomHandleCtxPtr ctx;
  LogCapture log;
  s3->getStatus(ctx, P(url("sleep", "11000")), o);
  EXPECT_EQ(22002, ctx->getErrCode());
  EXPECT_EQ("request timeout", msg(ctx));
  EXPECT_EQ(42, inode.getSize());
  // The log is read without any waiting, so the late outcome must already have been logged when
  // getStatus returns.
  EXPECT_TRUE(log.contains("(its effect took place)")) << log.text();
}

// ---- Every operation against s3rver ----

class S3FileStoreTest : public S3Store {
 protected:
  void SetUp() override {
    S3Store::SetUp();
    // A skip or fatal failure in the base SetUp returns from that function alone, so this one has
    // to check before it goes on to build the store.
    if (IsSkipped() || HasFatalFailure()) return;
    store_ = makeStore<YfsxS3FileStore>();
  }
  YfsxFileStoreOpContextPtr context() { return opContext(proxy_.endpoint()); }
  std::string url(const std::string& key, const char* bucket = "b1") {
    return std::string("s3://") + bucket + "." + proxy_.endpoint() + "/" + key;
  }
  YcomHandleCtxPtr putObject(const std::string& key, const std::string& data, const char* checksum = "") {
    auto o = std::make_shared<PutOptions>();
    o->data = data.data();
    o->length = data.size();
    o->checksum = S(checksum);
    o->versionId = S("kept");
    o->opContext = context();
    YcomHandleCtxPtr ctx;
    store_->put(ctx, P(url(key)), o);
    // The version given by the caller must survive a put, whether or not the put succeeds; each
    // use of this helper checks that.
    EXPECT_EQ("kept", *o->versionId);
    return ctx;
  }
  YcomHandleCtxPtr status(const std::string& u, YfsxInodeInfo& inode) {
    auto o = std::make_shared<GetStatusOptions>(inode);
    o->opContext = context();
    o->lsExtended = true;
    YcomHandleCtxPtr ctx;
    store_->getStatus(ctx, P(u), o);
    return ctx;
  }
  // With `out`, the caller supplies the vector, possibly with entries already in it, and can
  // inspect the inodes afterwards. The returned names cover the whole vector, including those
  // earlier entries.
  std::vector<std::string> list(const std::string& u, bool recursive, YcomHandleCtxPtr& ctx,
                                std::vector<YfsxInodeInfo>* out = nullptr) {
    std::vector<YfsxInodeInfo> entries;
    auto o = std::make_shared<ListDirOptions>(recursive, out != nullptr ? *out : entries);
    o->opContext = context();
    store_->listDirectory(ctx, P(u), o);
    std::vector<std::string> names;
    for (const auto& e : o->entries) names.push_back(*e.getName());
    return names;
  }
  std::string readAll(const std::string& key, uint64_t size) {
    std::shared_ptr<yrpc::IOBuf> buf;
    auto o = std::make_shared<ReadOptions>(0, size, buf);
    o->opContext = context();
    YcomHandleCtxPtr ctx;
    store_->read(ctx, P(url(key)), o);
    EXPECT_TRUE(ctx->isOk()) << msg(ctx);
    // The buffer can still be null after a failed read, so it is tested before use.
    return buf ? buf->to_string() : "";
  }

  std::shared_ptr<YfsxS3FileStore> store_;
};

TEST_F(S3FileStoreTest, StatusListingAndExistence) {
  ASSERT_TRUE(putObject("dir/a.txt", "hello")->isOk());
  ASSERT_TRUE(putObject("dir/sub/x", "x")->isOk());

  YfsxInodeInfo file;
  // The store must leave this version alone when it fills in the other fields, as the check for
  // "v0" shows.
  file.setVersionId(S("v0"));
  auto ctx = status(url("dir/a.txt"), file);
  ASSERT_TRUE(ctx->isOk()) << msg(ctx);
  EXPECT_TRUE(file.isFile());
  EXPECT_EQ(5, file.getSize());
  EXPECT_FALSE(YdoStrUtil::isEmpty(file.getEtag()));
  EXPECT_GT(file.getMtime(), 0);
  EXPECT_EQ("v0", *file.getVersionId());
  YfsxInodeInfo dir;
  // No object called "dir" was put; the directory is known just from the keys that start with
  // "dir/".
  ctx = status(url("dir"), dir);
  ASSERT_TRUE(ctx->isOk()) << msg(ctx);
  EXPECT_TRUE(dir.isDir());

  YfsxInodeInfo missing;
  missing.setSize(7);
  ctx = status(url("dir/none"), missing);
  EXPECT_EQ(13001, ctx->getErrCode());
  // A failed lookup leaves the caller's inode as it was.
  EXPECT_EQ(7, missing.getSize());

  // Non-recursive: the file and the sub-directory; recursive: the files.
  // A trailing slash names the same entries; earlier entries stay.
  for (const std::string& u : {url("dir"), url("dir/")}) {
    // One entry is present beforehand, so the listed ones start at index 1.
    std::vector<YfsxInodeInfo> entries(1);
    entries[0].setName(S("earlier"));
    auto names = list(u, false, ctx, &entries);
    ASSERT_TRUE(ctx->isOk()) << msg(ctx);
    // Names are full URLs, not relative paths, and a sub-directory ends in a slash.
    EXPECT_EQ((std::vector<std::string>{"earlier", url("dir/a.txt"), url("dir/sub/")}), names) << u;
    EXPECT_TRUE(entries[1].isFile());
    EXPECT_EQ(5, entries[1].getSize());
    EXPECT_FALSE(YdoStrUtil::isEmpty(entries[1].getEtag()));
    EXPECT_TRUE(entries[2].isDir());
  }
  // The recursive listing descends into "dir/sub/" and reports the file in it, without an entry
  // for the sub-directory itself.
  EXPECT_EQ((std::vector<std::string>{url("dir/a.txt"), url("dir/sub/x")}), list(url("dir"), true, ctx));
  // Listing a path that is a file gives that one file, not an error.
  EXPECT_EQ((std::vector<std::string>{url("dir/a.txt")}), list(url("dir/a.txt"), false, ctx));
  EXPECT_EQ((std::vector<std::string>{url("dir/")}), list(url(""), false, ctx));

  bool exist = false;
  auto e = std::make_shared<ExistOptions>();
  e->opContext = context();
  store_->exists(ctx, P(url("dir/a.txt")), exist, e);
  EXPECT_TRUE(exist);
  EXPECT_TRUE(ctx->isOk());
  store_->exists(ctx, P(url("dir/none")), exist, e);
  EXPECT_FALSE(exist);
  // A missing object is reported twice, through the flag and through an error code, so a false
  // flag comes with a context that is not ok.
  EXPECT_EQ(13001, ctx->getErrCode());
}

TEST_F(S3FileStoreTest, RefusalsOfTheService) {
  // A bucket that does not exist, and a key the service refuses to sign for.
  YfsxInodeInfo inode;
  auto ctx = status(url("k", "nobucket"), inode);
  EXPECT_GT(ctx->getErrCode(), 10000) << msg(ctx);
  std::shared_ptr<yrpc::IOBuf> buf;
  auto r = std::make_shared<ReadOptions>(0, 4, buf);
  r->opContext = context();
  store_->read(ctx, P(url("nothing")), r);
  // 13001 is 10000 above 3001, the code that status_test.cc treats as file not found; 16403 below
  // relates to 6403 in the same way.
  EXPECT_EQ(13001, ctx->getErrCode()) << msg(ctx);
  r->opContext = opContext(proxy_.endpoint(), "S3RVER", "wrong-secret");
  // Stored with the right secret first, so that the refusal below must come from the signature and
  // not from a missing key.
  ASSERT_TRUE(putObject("k", "data")->isOk());
  store_->read(ctx, P(url("k")), r);
  EXPECT_EQ(16403, ctx->getErrCode()) << msg(ctx);
  EXPECT_EQ(nullptr, buf);
  EXPECT_EQ(0, r->bytesRead);
}

TEST_F(S3FileStoreTest, ReadsWritesAndChecksums) {
  std::string data(300000, '\0');
  // i * 7 alone repeats every 256 bytes; the slowly growing i / 251 breaks that, so a piece
  // displaced by 256 bytes no longer compares equal.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 251);
  ASSERT_TRUE(putObject("obj", data, "12345")->isOk());
  ASSERT_TRUE(putObject("plain", "p")->isOk());

  std::shared_ptr<yrpc::IOBuf> buf;
  auto r = std::make_shared<ReadOptions>(100, 10, buf);
  r->opContext = context();
  YcomHandleCtxPtr ctx;
  store_->read(ctx, P(url("obj")), r);
  ASSERT_TRUE(ctx->isOk()) << msg(ctx);
  EXPECT_EQ(10, r->bytesRead);
  EXPECT_EQ(data.substr(100, 10), buf->to_string());

  // Through an opened stream: sequential and positioned.
  YfsxFileStoreInputStreamPtr stream = std::make_shared<YfsxObjectInputStream>(nullptr, nullptr, nullptr);
  auto open = std::make_shared<OpenOptions>();
  open->opContext = context();
  ctx = dirty();
  store_->open(ctx, P(url("obj")), stream, open);
  ASSERT_TRUE(ctx->isOk());
  std::string out(data.size(), '\0');
  stream->readFully(ctx, out.data(), 1000);
  // Continues at byte 1000, where the first read left the position; the final comparison fails if
  // the two reads overlap or leave a gap.
  stream->readFully(ctx, out.data() + 1000, static_cast<int64_t>(data.size()) - 1000);
  ASSERT_TRUE(ctx->isOk()) << msg(ctx);
  EXPECT_TRUE(out == data);
  // The position now equals the object's size, so there is nothing left for these 10 bytes.
  stream->readFully(ctx, out.data(), 10);
  EXPECT_NE(0, ctx->getErrCode());  // past the end

  YdoStringPtr checksum;
  auto c = std::make_shared<ChecksumOptions>(checksum);
  c->opContext = context();
  store_->getFileChecksum(ctx, P(url("obj")), c);
  ASSERT_TRUE(ctx->isOk()) << msg(ctx);
  YfsxInodeInfo inode;
  ASSERT_TRUE(status(url("obj"), inode)->isOk());
  // The default kind returns the object's ETag without its quotes.
  EXPECT_EQ(*inode.getEtag(), *checksum);
  EXPECT_EQ(std::string::npos, checksum->find('"'));
  // Kind 1 returns the text that was given to put as the checksum, and it overwrites the ETag left
  // in the variable by the previous call.
  c->checksumKind = 1;
  store_->getFileChecksum(ctx, P(url("obj")), c);
  EXPECT_EQ("12345", *checksum);

  YfsxInodeInfo head;
  auto h = std::make_shared<GetStatusOptions>(head);
  h->opContext = context();
  h->statusKind = GetStatusOptions::kObjectHead;
  store_->getStatus(ctx, P(url("obj")), h);
  ASSERT_TRUE(ctx->isOk()) << msg(ctx);
  EXPECT_EQ("12345", *h->headCrc32);
  // These two head fields stay null for this store, so code that reads them has to allow for that.
  EXPECT_EQ(nullptr, h->headCrc64);
  EXPECT_EQ(nullptr, h->headNextAppendPosition);
  store_->getStatus(ctx, P(url("plain")), h);
  // An object stored with an empty checksum gives an empty string, not null. As the options are
  // reused, this also shows that "12345" from the previous call is overwritten.
  EXPECT_EQ("", *h->headCrc32);
  h->statusKind = GetStatusOptions::kObjectMeta;
  store_->getStatus(ctx, P(url("obj")), h);
  ASSERT_TRUE(ctx->isOk());
  EXPECT_EQ(static_cast<int64_t>(data.size()), head.getSize());
  EXPECT_EQ(url("obj"), *head.getName());
  store_->getStatus(ctx, P(url("none")), h);
  EXPECT_EQ(13001, ctx->getErrCode());
  EXPECT_EQ(0u, msg(ctx).rfind("NoSuchKey. The specified key does not exist.", 0)) << msg(ctx);
}

TEST_F(S3FileStoreTest, DirectoriesCopiesRenamesRemovalsAndSummaries) {
  YcomHandleCtxPtr ctx;
  auto mk = std::make_shared<MkdirOptions>();
  mk->opContext = context();
  store_->mkdirs(ctx, P(url("t/new/deep")), mk);
  ASSERT_TRUE(ctx->isOk()) << msg(ctx);
  YfsxInodeInfo inode;
  ASSERT_TRUE(status(url("t/new/deep"), inode)->isOk());
  EXPECT_TRUE(inode.isDir());

  ASSERT_TRUE(putObject("t/f", std::string(10, 'f'))->isOk());
  ASSERT_TRUE(putObject("t/sub/g", std::string(5, 'g'))->isOk());
  auto cp = std::make_shared<CopyObjectOptions>();
  cp->opContext = context();
  store_->copy(ctx, P(url("t/f")), P(url("t/f2")), cp);
  ASSERT_TRUE(ctx->isOk()) << msg(ctx);
  YfsxInodeInfo copied;
  ASSERT_TRUE(status(url("t/f2"), copied)->isOk());
  EXPECT_EQ(10, copied.getSize());

  auto summary = std::make_shared<YfsxInodeInfoSummary>();
  auto cs = std::make_shared<GetContentSummaryOptions>();
  cs->opContext = context();
  // A batch of 2 is smaller than the tree, so the totals have to add up over more than one batch.
  cs->batchSize = 2;
  cs->summary = summary;
  store_->getContentSummary(ctx, P(url("t")), cs);
  ASSERT_TRUE(ctx->isOk()) << msg(ctx);
  // The files are t/f, t/f2 and t/sub/g, with 10 + 10 + 5 = 25 bytes; the directories made by
  // mkdirs are not counted as files.
  EXPECT_EQ(3, summary->getFileCount());
  EXPECT_EQ(25, summary->getFileSize());
  EXPECT_EQ(4, summary->getDirectoryCount());  // t, new, deep, sub

  // Not atomic without a rename context.
  auto rn = std::make_shared<RenameFSOptions>();
  rn->opContext = context();
  store_->rename(ctx, P(url("t/f2")), P(url("t/f3")), rn);
  ASSERT_TRUE(ctx->isOk()) << msg(ctx);
  // Success alone would also fit a plain copy, so the test checks that the source is gone and that
  // the target exists.
  EXPECT_EQ(13001, status(url("t/f2"), inode)->getErrCode());
  EXPECT_TRUE(status(url("t/f3"), inode)->isOk());

  VerboseLevel v(1);
  LogCapture log;
  auto rm = std::make_shared<RemoveFSOptions>();
  rm->opContext = context();
  // Without the recursive flag a directory that has content is refused and the failure is logged;
  // the same options with the flag set then remove the tree.
  store_->remove(ctx, P(url("t")), rm);
  EXPECT_NE(0, ctx->getErrCode());
  EXPECT_TRUE(log.contains("Failed to delete path " + url("t"))) << log.text();
  rm->recursive = true;
  store_->remove(ctx, P(url("t")), rm);
  ASSERT_TRUE(ctx->isOk()) << msg(ctx);
  EXPECT_EQ(13001, status(url("t/f"), inode)->getErrCode());
}

TEST_F(S3FileStoreTest, MultipartUploadAndPartCopy) {
  // S3 requires at least 5 MiB for each part but the last, so the first part has exactly that size
  // and the 1 MiB part must come second.
  const int64_t five = 5 * 1048576;
  std::string a(static_cast<size_t>(five), 'a');
  std::string b(1048576, 'b');
  // Puts a digit at each 4096th byte, running 0, 6, 2, 8, 4 and then repeating, so that
  // neighbouring blocks differ and a swap would show.
  for (size_t i = 0; i < a.size(); i += 4096) a[i] = static_cast<char>('0' + i % 10);
  YdoStringPtr uploadId;
  // The options refer to uploadId, which initUpload fills; the later part and completion calls
  // need that value.
  auto init = std::make_shared<InitUploadOptions>(uploadId);
  init->opContext = context();
  YcomHandleCtxPtr ctx;
  store_->initUpload(ctx, P(url("mp")), init);
  ASSERT_TRUE(ctx->isOk()) << msg(ctx);
  ASSERT_FALSE(YdoStrUtil::isEmpty(uploadId));

  auto parts = std::make_shared<std::list<std::shared_ptr<YdoObjectPartInfo>>>();
  int32_t number = 0;
  for (const std::string* part : {&a, &b}) {
    YdoStringPtr etag;
    auto up = std::make_shared<UploadPartOptions>(etag);
    up->uploadId = uploadId;
    up->data = part->data();
    up->length = static_cast<int64_t>(part->size());
    // Part numbers start at 1 and rise in the order of the data, which is the order in which the
    // service joins the parts.
    up->partNumber = ++number;
    up->opContext = context();
    store_->uploadPart(ctx, P(url("mp")), up);
    ASSERT_TRUE(ctx->isOk()) << msg(ctx);
    ASSERT_FALSE(YdoStrUtil::isEmpty(etag));
    parts->push_back(std::make_shared<YdoObjectPartInfo>());
    parts->back()->setPartNum(number);
    // The ETag returned for each part has to be kept, because completing the upload names each
    // part by its number and ETag.
    parts->back()->setPartEtag(etag);
    parts->back()->setPartSize(static_cast<int64_t>(part->size()));
  }
  auto done = std::make_shared<CompleteUploadOptions>();
  done->uploadId = uploadId;
  done->parts = parts;
  done->versionId = S("kept");
  done->opContext = context();
  // Remembers the entry itself, not a copy, to show afterwards that completeUpload neither
  // consumed nor reordered the caller's list.
  const auto firstEntry = parts->front();
  store_->completeUpload(ctx, P(url("mp")), done);
  ASSERT_TRUE(ctx->isOk()) << msg(ctx);
  EXPECT_EQ("kept", *done->versionId);
  EXPECT_FALSE(YdoStrUtil::isEmpty(done->etag));
  EXPECT_EQ(2u, parts->size());
  EXPECT_EQ(firstEntry, parts->front());
  // Reads 6 MiB back in one request and compares the bytes, which proves that the parts were
  // joined in order.
  EXPECT_TRUE(readAll("mp", a.size() + b.size()) == a + b);

  auto abort = std::make_shared<AbortUploadOptions>();
  // Aborting an upload the service does not know has to surface as an error instead of passing
  // silently.
  abort->uploadId = S("no-such-upload");
  abort->opContext = context();
  store_->abortUpload(ctx, P(url("mp")), abort);
  EXPECT_GT(ctx->getErrCode(), 10000) << msg(ctx);
}

}  // namespace
