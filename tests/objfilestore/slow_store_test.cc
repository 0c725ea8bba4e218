// The object-store under-stores against a slow store whose bytes always
// flow: every reply body paced far below what the calls need to finish
// within the store gate's bound, the S3 store's call limit or the request
// time-out. Run through a gate with a bound of 1 s, a read and a listing of
// several seconds complete, never given up, with each HTTP back end: the
// progress they make (body bytes, pages) reaches the gate from whatever
// thread receives it.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/test_wait.h"
#include "filestore/file_store_op_context.h"
#include "filestore/store_gate.h"
#include "http/test_http_server.h"
#include "inode/inode_info.h"
#include "inode/path.h"
#include "iobuf/iobuf.h"
#include "objcalls/read_calls.h"
#include "objectstore/obj_status.h"
#include "objectstore/strict_s3_peer.h"
#include "objfilestore/nimbo_file_store.h"
#include "objfilestore/object_input_stream.h"
#include "objfilestore/s3_file_store.h"

namespace {

using std::chrono::milliseconds;

YdoStringPtr S(const std::string& s) { return std::make_shared<std::string>(s); }
YfsxPathPtr P(const std::string& url) { return std::make_shared<YfsxPath>(S(url)); }
std::string msg(const YcomHandleCtx& c) { return YdoStrUtil::toStrAllowingEmtpy(c.getErrMsg()); }

// 16 KiB a second: a 48 KiB object takes 3 s, a page of 100 keys well over
// the bound, the listing of 250 keys several seconds.
constexpr int64_t kRate = 16 * 1024;
constexpr int64_t kObjectSize = 48 * 1024;
constexpr int kKeys = 250;
constexpr int kPage = 100;
// The gate's bound, the HTTP time-out and the S3 store's call limit below.
constexpr milliseconds kBound{1000};

std::string content(int64_t size) {
  std::string s(static_cast<size_t>(size), '\0');
  for (int64_t i = 0; i < size; ++i)
    s[static_cast<size_t>(i)] = static_cast<char>('a' + i * 7 % 26);
  return s;
}

template <class Store>
std::shared_ptr<Store> makeStore() {
  auto store = std::make_shared<Store>();
  YcomHandleCtxPtr ctx;
  std::shared_ptr<YfsxFileStoreConf> conf;
  store->init(ctx, conf);
  return store;
}

YfsxFileStoreOpContextPtr opContext(const std::string& endpoint, int32_t httpLib,
                                    const char* key = "S3RVER") {
  auto c = std::make_shared<YfsxFileStoreOpContext>(
      std::make_shared<YdoCredentialInfo>(S(key), S(key), S("")));
  c->setEndpoint(S(endpoint));
  c->setRegion(S("us-east-1"));
  c->setUseSLD(true);
  c->setHttpLib(httpLib);
  // One attempt, and the time-out the whole exchange would blow.
  c->setRetryCount(1);
  c->setTimeout(kBound.count());
  return c;
}

// The entries of the listing of `dir`, pages of kPage keys; empty when it
// failed.
std::vector<YfsxInodeInfo> listDir(const std::shared_ptr<YfsxS3FileStore>& store,
                                   const YfsxFileStoreOpContextPtr& c, const std::string& dir) {
  std::vector<YfsxInodeInfo> out;
  auto o = std::make_shared<ListDirOptions>(false, out);
  o->opContext = c;
  o->maxKeys = kPage;
  YcomHandleCtxPtr ctx;
  store->listDirectory(ctx, P(dir), o);
  return out;
}

// What a read through the gate got (shared with the gate's call, which may
// outlive the wait).
struct ReadResult {
  YcomHandleCtxPtr ctx = std::make_shared<YcomHandleCtx>();
  std::shared_ptr<yrpc::IOBuf> data;
};

// One positioned read of the whole object through its stream, as the
// storage service reads a range.
std::function<void()> readWhole(std::shared_ptr<YfsxFileStore> store, YfsxFileStoreOpContextPtr c,
                                const std::string& url, std::shared_ptr<ReadResult> out) {
  return [store, c, url, out] {
    YfsxObjectInputStream stream(P(url), c, store);
    stream.readFully(out->ctx, 0, out->data, kObjectSize);
  };
}

// Runs `work` through a gate of kBound at one place; its outcome.
YcomHandleCtx throughGate(YfsxStoreGate& gate, const std::string& what,
                          std::function<void()> work) {
  YcomHandleCtx ctx;
  YfsxStoreGate::Call call;
  call.place = {"slow-bucket", "the slow bucket"};
  call.what = what;
  call.work = std::move(work);
  if (!gate.run(ctx, std::move(call))) return ctx;
  return YcomHandleCtx();
}

YfsxStoreGate::Options gateOptions() {
  YfsxStoreGate::Options o;
  o.hungAfter = kBound;
  return o;
}

const char* libName(int32_t lib) {
  return lib == YfsxFileStoreOpContext::kHttpLibCurl ? "curl" : "brpc";
}

class SlowBucketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bool moto = false;
    bool fatal = false;
    if (const std::string why = StrictS3Peer::missingPreferringMoto(&moto, &fatal); !why.empty()) {
      ASSERT_FALSE(fatal) << why;
      GTEST_SKIP() << why;
    }
    peer_ = std::make_unique<StrictS3Peer>(moto, false, std::vector<std::string>{"slow"}, "S3RVER",
                                           "S3RVER", kRate);
    ASSERT_TRUE(peer_->ready()) << peer_->log();
    // Filled straight at the server, at full speed.
    auto fill = opContext(peer_->upstreamEndpoint(), YfsxFileStoreOpContext::kHttpLibBrpc);
    fill->setTimeout(20000);
    fill->setRetryCount(3);
    put(fill, "big", content(kObjectSize));
    for (int i = 0; i < kKeys; ++i) put(fill, "dir/k" + std::to_string(1000 + i), "1");
    // s3rver stores an object shortly after it answered the put.
    const std::string dir = "s3://slow." + peer_->upstreamEndpoint() + "/dir";
    ASSERT_TRUE(
        waitFor([&] { return listDir(s3_, fill, dir).size() == static_cast<size_t>(kKeys); }));
  }

  std::string url(const std::string& key) const {
    return "s3://slow." + peer_->endpoint() + "/" + key;
  }

  void put(const YfsxFileStoreOpContextPtr& c, const std::string& key, const std::string& data) {
    auto o = std::make_shared<PutOptions>();
    o->data = data.data();
    o->length = data.size();
    o->opContext = c;
    YcomHandleCtxPtr ctx;
    s3_->put(ctx, P("s3://slow." + peer_->upstreamEndpoint() + "/" + key), o);
    ASSERT_TRUE(ctx->isOk()) << key << ": " << YdoStrUtil::toPrint(ctx->getErrMsg());
  }

  std::unique_ptr<StrictS3Peer> peer_;
  std::shared_ptr<YfsxS3FileStore> s3_ = makeStore<YfsxS3FileStore>();
};

TEST_F(SlowBucketTest, AFlowingReadAndListingPastEveryBoundAreAnswered) {
  const std::string data = content(kObjectSize);
  YfsxStoreGate gate(gateOptions());
  for (int32_t lib : {YfsxFileStoreOpContext::kHttpLibBrpc, YfsxFileStoreOpContext::kHttpLibCurl}) {
    SCOPED_TRACE(libName(lib));
    auto c = opContext(peer_->endpoint(), lib);

    auto read = std::make_shared<ReadResult>();
    YcomHandleCtx ran =
        throughGate(gate, "Read of " + url("big"), readWhole(s3_, c, url("big"), read));
    ASSERT_TRUE(ran.isOk()) << msg(ran);
    ASSERT_TRUE(read->ctx->isOk()) << YdoStrUtil::toPrint(read->ctx->getErrMsg());
    EXPECT_TRUE(read->data->to_string() == data);

    auto entries = std::make_shared<std::vector<YfsxInodeInfo>>();
    ran = throughGate(
        gate, "Listing of " + url("dir"),
        [store = s3_, c, dir = url("dir"), entries] { *entries = listDir(store, c, dir); });
    ASSERT_TRUE(ran.isOk()) << msg(ran);
    EXPECT_EQ(static_cast<size_t>(kKeys), entries->size());

    // The S3 store's own limit counts quiet time too.
    YobjGetObjectCall get(yfsxObjectRequestOptions(*c));
    get.setBucket(S("slow"));
    get.setObject(S("big"));
    auto call = s3_->createObjHandleCtx();
    s3_->executeRemoteCall(static_cast<int32_t>(kBound.count()), call, &YobjGetObjectCall::execute,
                           get);
    ASSERT_TRUE(call->isOk()) << YdoStrUtil::toPrint(call->errorMessage);
    EXPECT_EQ(kObjectSize, get.getResponse()->getSize());
  }
  EXPECT_EQ(std::string::npos, peer_->log().find("refused")) << peer_->log();
}

// The Nimbo store calls on the caller's thread: its reads make progress
// through the same back ends.
TEST(SlowNimboStoreTest, AFlowingReadPastEveryBoundIsAnswered) {
  TestHttpServer server;
  ASSERT_GT(server.port(), 0);
  const std::string data = content(kObjectSize);
  server.setRoutes(R"({"/bk/big": {"status": 206, "body": ")" + data + R"(", "rate": )" +
                   std::to_string(kRate) + "}}");
  auto nimbo = makeStore<YfsxNimboFileStore>();
  YfsxStoreGate gate(gateOptions());
  const std::string endpoint = "127.0.0.1:" + std::to_string(server.port());
  const std::string path = "nimbo://bk." + endpoint + "/big";
  for (int32_t lib : {YfsxFileStoreOpContext::kHttpLibBrpc, YfsxFileStoreOpContext::kHttpLibCurl}) {
    SCOPED_TRACE(libName(lib));
    auto c = opContext(endpoint, lib, "ak");
    auto read = std::make_shared<ReadResult>();
    YcomHandleCtx ran = throughGate(gate, "Read of " + path, readWhole(nimbo, c, path, read));
    ASSERT_TRUE(ran.isOk()) << msg(ran);
    ASSERT_TRUE(read->ctx->isOk()) << YdoStrUtil::toPrint(read->ctx->getErrMsg());
    EXPECT_TRUE(read->data->to_string() == data);
  }
}

}  // namespace
