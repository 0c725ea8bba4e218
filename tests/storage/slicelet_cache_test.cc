// Slicelet caching over a real cache store in temp directories and a local
// under-storage directory: the slicelet cache executor, the slicelet read
// call, and batch filelet caching through the storage RPC service.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cachestore/cache_store.h"
#include "common/log_capture.h"
#include "common/test_gate.h"
#include "common/test_wait.h"
#include "filestore/file_store_manager.h"
#include "filestore/store_gate.h"
#include "inode/inode_info.h"
#include "iobuf/iobuf.h"
#include "rpc/channel.h"
#include "rpc/controller.h"
#include "rpc/endpoint.h"
#include "rpc/server.h"
#include "rpc/vars/latency_recorder.h"
#include "service/call_executor.h"
#include "service/store_gate_setup.h"
#include "storage/blocklet_service.h"
#include "storage/details/sts_admin_hosts.h"
#include "storage/details/sts_cache_writes.h"
#include "storage/filelet_cache_manager.h"
#include "storage/slicelet_cache_executor.h"
#include "storage/sts_dynamic_cache_call.h"
#include "storage/sts_error_codes.h"
#include "storage/sts_get_slicelet_call.h"
#include "storage/sts_main.h"
#include "storage/sts_rpc_service.h"
#include "storage/sts_task_manager.h"
#include "storage/sts_test_calls.h"
#include "storage/sts_test_util.h"
#include "storage/sts_transfer_service.h"
#include "wire/transfer_file.pb.h"
#include "wire/yfsx_blocklet_exchange_proto.h"
#include "wire/yfsx_storage_link_proto.h"
#include "wire/yfsx_storage_request_proto.h"
#include "wire/yfsx_transmit_proto.h"

namespace {

YdoStringPtr S(const std::string& s) { return std::make_shared<std::string>(s); }

struct Done : google::protobuf::Closure {
  void Run() override {}
};

// Where a slicelet read answers.
class SliceletTarget : public YfsxStsSliceletReplyTarget {
 public:
  struct Result {
    int32_t code = 0;
    std::string text;
  };
  void onFailure(int32_t code, const YdoStringPtr& message) override {
    std::lock_guard<std::mutex> l(mu_);
    result_ = Result{code, YdoStrUtil::toStrAllowingEmtpy(message)};
    cv_.notify_all();
  }
  void onData(const std::shared_ptr<yrpc::IOBuf>& data) override {
    std::lock_guard<std::mutex> l(mu_);
    result_ = Result{0, data ? data->to_string() : ""};
    cv_.notify_all();
  }
  std::optional<Result> wait() {
    std::unique_lock<std::mutex> l(mu_);
    cv_.wait_for(l, std::chrono::seconds(20), [&] { return result_.has_value(); });
    return result_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<Result> result_;
};

class SliceletCacheTest : public ::testing::Test {
 protected:
  void SetUp() override { make({}); }
  void TearDown() override { shutdown(); }

  void make(const std::map<std::string, std::string>& extra,
            const std::map<std::string, std::string>& common = {}) {
    ufs_ = dir_.sub("ufs");
    testfiles::writeFileCreatingDirs(ufs_ + "/keep", "");
    auto conf = minimalStorageConf(dir_);
    conf["storage.data-dirs.capacities"] = "1g,1g";
    conf["storage.handler.threads"] = "2";
    conf["storage.dynamic.cache.threads"] = "1";
    conf["storage.cache.filelet.worker.threads"] = "1";
    for (const auto& [k, v] : extra) conf[k] = v;
    bool ok = false;
    auto commonKeys = common;
    commonKeys["yelvofsx.local.roots"] = ufs_;
    options_ = loadStsOptions(dir_, conf, {}, &ok, commonKeys);
    ASSERT_TRUE(ok) << options_->error;
    const char* argv[] = {YfsxStsOptions::kProgramName};
    main_ = std::make_shared<YfsxStsMain>(std::make_shared<YcomArguments>(1, argv));
    main_->setYfsxStsOptions(options_);
    versions_ = std::make_shared<YfsxVersionManager>(options_);
    ASSERT_EQ(versions_->init(), 0);
    main_->setYfsxVersionManager(versions_);
    service_ = std::make_shared<YfsxStsBlockletService>(main_, options_, nullptr);
    service_->setPartitionIdRequester(fixedPartitionIds());
    ASSERT_EQ(service_->init(), 0);
    service_->start();
    main_->setBlockletService(service_);
    main_->setCacheStore(service_->getCacheStore());
    auto manager = std::make_shared<YfsxFileStoreManager>("server");
    // The program's gate, with its settings.
    manager->setGate(ycomMakeStoreGate(*options_, YfsxStsErrorCode::kFailed, "the test stops"));
    main_->setFileStoreManager(manager);
    mountUfs(url(""));
  }
  // The node's one mount point /ufs, over `under`.
  void mountUfs(const std::string& under) {
    auto mounts = std::make_shared<YfsxMountPointletListProto>();
    auto mount = std::make_shared<YfsxMountPointletProto>();
    mount->setMountPoint(S("/ufs"));
    mount->setUnderPath(S(under));
    mounts->addMessage(mount);
    main_->setMountPointConf(YfsxMountPointletListProto::fromData(mounts->encode()));
  }

  void shutdown() {
    // As the program stops: nothing waits on the under-storage any more.
    if (auto manager = main_->getFileStoreManager()) manager->gate()->stop();
    if (tasks_) (void)tasks_->stop();
    main_->setTaskManager(nullptr);
    tasks_.reset();
    if (service_) service_->stop();
    main_->setBlockletService(nullptr);
    main_->setCacheStore(nullptr);
    service_.reset();
    versions_->stop();
  }

  std::string url(const std::string& name) const { return "local://" + ufs_ + (name.empty() ? "" : "/" + name); }
  std::string put(const std::string& name, const std::string& bytes) {
    testfiles::writeFile(ufs_ + "/" + name, bytes);
    return url(name);
  }
  std::shared_ptr<YcsCacheStore> store() const { return service_->getCacheStore(); }
  // A call of the under-storage of ufs_ (keyed `callKey`) that waits at
  // `latch`: the first makes the place hung, the one keyed "probe" is the
  // call that sees whether it answers again.
  std::thread hold(TestGate& latch, const std::string& callKey) {
    return std::thread([this, &latch, callKey] {
      YcomHandleCtx ctx;
      (void)main_->getFileStoreManager()->call(
          ctx, url("keep"), "Held by the test", [&latch] { latch.wait(); }, callKey);
    });
  }

  std::shared_ptr<YfsxInodeInfo> file(const std::string& path, const std::string& etag = "e1", int64_t size = 0) {
    auto info = std::make_shared<YfsxInodeInfo>();
    info->setId(S("f7"));
    info->setName(S(path));
    info->setEtag(S(etag));
    info->setSize(size);
    return info;
  }

  SliceletTarget::Result read(const std::string& path, const std::string& etag, int64_t offset, int64_t size) {
    auto target = std::make_unique<SliceletTarget>();
    SliceletTarget* raw = target.get();
    auto context = std::make_shared<YfsxStsCallContext>(main_);
    auto call = std::make_shared<YfsxStsGetSliceletCall>(context);
    call->setCallback(std::move(target));
    call->setPath(S(path));
    call->setEtag(S(etag));
    call->setOffset(offset);
    call->setSize(size);
    call->execute();
    auto result = raw->wait();
    EXPECT_TRUE(result.has_value());
    // The call may still be finishing on the pool thread: wait until it
    // has let go of the callback it owns.
    for (int i = 0; i < 2000 && call.use_count() > 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return result.value_or(SliceletTarget::Result{-1, "no answer"});
  }

  ScopedTempDir dir_;
  std::string ufs_;
  std::shared_ptr<RecordingStsOptions> options_;
  std::shared_ptr<YfsxStsMain> main_;
  std::shared_ptr<YfsxVersionManager> versions_;
  std::shared_ptr<YfsxStsBlockletService> service_;
  std::shared_ptr<YfsxStsTaskManager> tasks_;
};

TEST_F(SliceletCacheTest, ExecutorCachesAMissOnceAndKeysByEtag) {
  const std::string path = put("small.bin", "0123456789abcdef");
  {
    LogCapture log;
    auto ctx = std::make_shared<YcomHandleCtx>();
    YfsxSliceletCacheExecutor(main_, file(path), 0, 16).doCache(ctx);
    ASSERT_TRUE(ctx->isOk()) << YdoStrUtil::toPrint(ctx->getErrMsg());
    EXPECT_TRUE(log.contains("miss cache, do cache from filestore"));
    EXPECT_TRUE(log.contains("Success read data from"));
  }
  EXPECT_TRUE(store()->existsSlicelet(S(path), S("e1"), 0, 16));
  {
    LogCapture log;
    auto ctx = std::make_shared<YcomHandleCtx>();
    YfsxSliceletCacheExecutor(main_, file(path), 0, 16).doCache(ctx);
    EXPECT_TRUE(ctx->isOk());
    EXPECT_TRUE(log.contains("Slicelet " + path + " already hit slicelet cache, no need to do cache"));
    EXPECT_FALSE(log.contains("Success read data from"));
  }
  {
    // Another ETag is another slicelet; the first stays.
    LogCapture log;
    auto ctx = std::make_shared<YcomHandleCtx>();
    YfsxSliceletCacheExecutor(main_, file(path, "e2"), 0, 16).doCache(ctx);
    EXPECT_TRUE(ctx->isOk());
    EXPECT_TRUE(log.contains("Success read data from"));
    EXPECT_TRUE(store()->existsSlicelet(S(path), S("e2"), 0, 16));
    EXPECT_TRUE(store()->existsSlicelet(S(path), S("e1"), 0, 16));
  }
  // An empty file succeeds and stores nothing.
  const std::string empty = put("empty.bin", "");
  auto ctx = std::make_shared<YcomHandleCtx>();
  YfsxSliceletCacheExecutor(main_, file(empty), 0, 0).doCache(ctx);
  EXPECT_TRUE(ctx->isOk()) << YdoStrUtil::toPrint(ctx->getErrMsg());
  EXPECT_FALSE(store()->existsSlicelet(S(empty), S("e1"), 0, 0));
}

TEST_F(SliceletCacheTest, ExecutorFailuresStoreNothing) {
  const std::string path = put("f.bin", "abc");
  struct Case {
    std::string path;
    int64_t offset;
    int64_t length;
  };
  const int64_t cap = options_->getSliceletReadMaxSize();
  EXPECT_EQ(cap, 268435456);
  const Case cases[] = {
      {path, 0, cap + 1},            // above the read limit: nothing read
      {path, -1, 3},                 //
      {path, 0, -1},                 //
      {url("missing.bin"), 0, 3},    // open fails
      {path, 0, 10},                 // shorter than asked
      {"nonsense", 0, 3},            // not a path
  };
  for (const auto& c : cases) {
    auto ctx = std::make_shared<YcomHandleCtx>();
    YfsxSliceletCacheExecutor(main_, file(c.path), c.offset, c.length).doCache(ctx);
    EXPECT_TRUE(ctx->hasErr()) << c.path << " " << c.offset << " " << c.length;
    EXPECT_FALSE(store()->existsSlicelet(S(c.path), S("e1"), c.offset, c.length)) << c.path;
  }
}

TEST_F(SliceletCacheTest, ReadServesAMissThenHitsAndCountsSuccessesOnly) {
  const std::string path = put("obj", "hello slicelet world");
  auto& latency = YfsxStsGetSliceletCall::latencyRecorder();
  const int64_t before = latency.count();
  {
    LogCapture log;
    auto r = read(path, "e1", 6, 8);
    EXPECT_EQ(r.code, 0) << r.text;
    EXPECT_EQ(r.text, "slicelet");
    EXPECT_TRUE(log.contains("Success read data from"));
    EXPECT_TRUE(log.contains("YfsxStsGetSliceletCall handle dur "));
  }
  {
    // At once a hit, before any flush to disk: the file may even be gone.
    std::filesystem::remove(ufs_ + "/obj");
    LogCapture log;
    auto r = read(path, "e1", 6, 8);
    EXPECT_EQ(r.code, 0) << r.text;
    EXPECT_EQ(r.text, "slicelet");
    EXPECT_FALSE(log.contains("Success read data from"));
    EXPECT_FALSE(log.contains("handle dur"));
  }
  // Another ETag misses and the file is gone: the store's failure.
  auto other = read(path, "e2", 6, 8);
  EXPECT_NE(other.code, 0);
  EXPECT_EQ(latency.count(), before + 2);
}

TEST_F(SliceletCacheTest, ReadRefusesBadRangesAndPathsOutsideTheMounts) {
  shutdown();
  make({{"storage.slicelet.read.max.size", "1k"}});
  const std::string path = put("obj", std::string(2048, 'x'));
  testfiles::writeFile(dir_.sub("secret"), "top secret");
  struct Case {
    std::string path;
    int64_t offset;
    int64_t size;
    std::string text;
    int code = 13005;
  };
  const std::string init = "Failed to init filestore.";
  const Case cases[] = {
      {path, -1, 8, "Invalid argument for reading slicelet"},
      {path, 0, -1, "Invalid argument for reading slicelet"},
      {path, 0, 1025, "Invalid argument for reading slicelet"},
      {"local://" + dir_.sub("secret"), 0, 10, init},
      // Not in the one form: the namespace service's code and message.
      {url("../secret"), 0, 10, "Not valid " + url("../secret"), 14112},
      {"file://" + dir_.sub("secret"), 0, 10, "Not valid file://" + dir_.sub("secret"), 14112},
      {" " + path, 0, 10, "Not valid  " + path, 14112},
      {"s3://bk.e.example/k", 0, 10, init},
  };
  auto& latency = YfsxStsGetSliceletCall::latencyRecorder();
  const int64_t before = latency.count();
  for (const auto& c : cases) {
    LogCapture log;
    auto r = read(c.path, "e1", c.offset, c.size);
    EXPECT_EQ(r.code, c.code) << c.path;
    EXPECT_EQ(r.text.rfind(c.text, 0), 0u) << c.path << ": " << r.text;
    EXPECT_FALSE(log.contains("Success read data from")) << c.path;
  }
  EXPECT_EQ(latency.count(), before);
  // The limit itself is served.
  auto r = read(path, "e1", 0, 1024);
  EXPECT_EQ(r.code, 0) << r.text;
  EXPECT_EQ(r.text.size(), 1024u);
}

TEST_F(SliceletCacheTest, TransferMethodEightOverLoopback) {
  yrpc::Server server;
  ASSERT_EQ(server.AddService(new YfsxStsTransferServiceImpl(main_), yrpc::SERVER_OWNS_SERVICE), 0);
  yrpc::ServerOptions serverOptions;
  ASSERT_EQ(server.Start("127.0.0.1:0", &serverOptions), 0);
  yrpc::Channel channel;
  const std::string address = "127.0.0.1:" + std::to_string(server.listen_address().port);
  ASSERT_EQ(channel.Init(address.c_str(), nullptr), 0);
  auto send = [&](const std::string& path, int64_t offset, int64_t size, const std::string& raw = "") {
    YfsxStsGetSliceletRequestProto record;
    record.setPath(S(path));
    record.setEtag(S("e1"));
    record.setOffset(offset);
    record.setSize(size);
    RpcOutcome out = transferCall(channel, yelvofsxrpc::TransferMethod::getSliceletRequestId, 3,
                                  raw.empty() ? *record.encode() : raw);
    return std::make_pair(out.code, out.code != 0 ? out.text : out.attachment);
  };
  const std::string body(3 << 20, 'z');  // above the reply compression threshold: never compressed
  const std::string path = put("big", body + "tail");
  EXPECT_EQ(send(path, 0, static_cast<int64_t>(body.size())), std::make_pair(0, body));
  EXPECT_EQ(send(path, static_cast<int64_t>(body.size()), 4), std::make_pair(0, std::string("tail")));
  testfiles::writeFile(dir_.sub("secret"), "top secret");
  EXPECT_EQ(send("local://" + dir_.sub("secret"), 0, 10), std::make_pair(13005, std::string("Failed to init filestore.")));
  EXPECT_EQ(send(path, 0, 1, "garbage").first, 13007);
  server.Stop(0);
  server.Join();
}

// ---- batch filelet caching through the storage RPC service ----

// The files this process holds open under `dir`.
size_t openFilesUnder(const std::string& dir) {
  size_t n = 0;
  std::error_code ec;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    const std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
    if (!ec && target.rfind(dir, 0) == 0) ++n;
  }
  return n;
}

// Reads whose opens hang (pipes nobody writes) are each answered within the
// gate's bound, 13018 naming the open and the place, and a read of the same
// pipe again at once while the first hangs; a read of another file of the
// same file system is answered meanwhile. Once the pipes are opened for
// writing, what the given-up opens opened is closed.
TEST_F(SliceletCacheTest, HungReadsAreAnsweredWithinTheBoundAndCostOnlyThemselves) {
  shutdown();
  make({{"storage.handler.threads", "4"}}, {{"yelvofsx.ufs.hung.seconds", "3"}});
  const std::string healthy = put("healthy.bin", "0123456789abcdef");
  std::vector<std::string> pipes;
  for (int i = 0; i < 2; ++i) {
    pipes.push_back(ufs_ + "/pipe" + std::to_string(i));
    ASSERT_EQ(::mkfifo(pipes.back().c_str(), 0644), 0);
  }
  std::vector<SliceletTarget::Result> hung(pipes.size());
  std::vector<std::thread> readers;
  for (size_t i = 0; i < pipes.size(); ++i)
    readers.emplace_back([&, i] { hung[i] = read(url("pipe" + std::to_string(i)), "e1", 0, 16); });
  auto gate = main_->getFileStoreManager()->gate();
  EXPECT_TRUE(waitFor([&] { return gate->counts().running >= 2; }));
  const auto got = read(healthy, "e1", 0, 16);
  EXPECT_EQ(got.code, 0) << got.text;
  EXPECT_EQ(got.text, "0123456789abcdef");
  for (auto& reader : readers) reader.join();
  for (size_t i = 0; i < pipes.size(); ++i) {
    EXPECT_EQ(hung[i].code, YfsxStsErrorCode::kPlaceNotAnswering) << hung[i].text;
    EXPECT_NE(hung[i].text.find("Open of " + url("pipe" + std::to_string(i)) + ": "),
              std::string::npos)
        << hung[i].text;
    EXPECT_NE(hung[i].text.find("has not answered for 3 s"), std::string::npos) << hung[i].text;
  }
  // Not opened again beside the open that hangs: refused naming that open,
  // or, once nothing there was heard from for the bound (the healthy read
  // was the last), as a path of a hung place of which nothing is cached.
  const auto again = read(url("pipe0"), "e1", 0, 16);
  EXPECT_EQ(again.code, YfsxStsErrorCode::kPlaceNotAnswering);
  EXPECT_TRUE(again.text.find("an earlier call of it") != std::string::npos ||
              again.text.find("has not answered for 3 s") != std::string::npos)
      << again.text;

  for (const auto& pipe : pipes) {
    const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  }
  EXPECT_TRUE(waitFor([&] { return openFilesUnder(ufs_) == 0; })) << openFilesUnder(ufs_);
}

// While the file system of a file does not answer, its cached slicelets are
// still read, byte for byte: the path check answers from what it found when
// it last checked the path. What is not cached needs the file system and is
// refused within the bound naming it, and so is a path never checked.
TEST_F(SliceletCacheTest, CachedSliceletsAreReadWhileTheirFileSystemDoesNotAnswer) {
  shutdown();
  make({}, {{"yelvofsx.ufs.hung.seconds", "1"}});
  const std::string body = "cached bytes of a file whose file system hangs";
  const std::string path = put("cached.bin", body);
  const std::string other = put("other.bin", body);
  const auto first = read(path, "e1", 0, static_cast<int64_t>(body.size()));
  ASSERT_EQ(first.code, 0) << first.text;
  ASSERT_EQ(first.text, body);

  auto manager = main_->getFileStoreManager();
  auto gate = manager->gate();
  const std::string key = manager->placeOf(path).key;
  // A call hangs there, and so does the one call that sees whether it
  // answers again.
  TestGate latch;
  std::thread hung = hold(latch, "");
  ASSERT_TRUE(waitFor([&] { return gate->isHung(key); }));
  // Known hung: served without a call there (none sees whether it answers).
  const auto cached = read(path, "e1", 0, static_cast<int64_t>(body.size()));
  EXPECT_EQ(cached.code, 0) << cached.text;
  EXPECT_EQ(cached.text, body);
  const auto miss = read(path, "e1", 1, 4);
  EXPECT_EQ(miss.code, YfsxStsErrorCode::kPlaceNotAnswering) << miss.text;
  EXPECT_TRUE(gate->isHung(key));
  EXPECT_EQ(gate->counts().running, 1);
  std::thread probe = hold(latch, "probe");
  ASSERT_TRUE(waitFor([&] { return gate->counts().running == 2; }));
  const auto again = read(path, "e1", 0, static_cast<int64_t>(body.size()));
  EXPECT_EQ(again.code, 0) << again.text;
  EXPECT_EQ(again.text, body);
  const auto unchecked = read(other, "e1", 0, static_cast<int64_t>(body.size()));
  EXPECT_EQ(unchecked.code, YfsxStsErrorCode::kPlaceNotAnswering) << unchecked.text;
  latch.open();
  hung.join();
  probe.join();
  EXPECT_TRUE(waitFor([&] { return !gate->isHung(key); }));
  const auto answered = read(path, "e1", 1, 4);
  EXPECT_EQ(answered.code, 0) << answered.text;
  EXPECT_EQ(answered.text, body.substr(1, 4));
}

// While the file system of a cached file does not answer, a read of it is
// served from the cache only past the checks of every read that touch
// nothing: a path not in its one form is refused as such, and once the
// node's mount over the file is gone, so is the file.
TEST_F(SliceletCacheTest, CachedSliceletsOfAHungFileSystemPassTheMountTableAndThePathForm) {
  shutdown();
  make({}, {{"yelvofsx.ufs.hung.seconds", "1"}});
  const std::string body = "cached bytes of a file whose mount goes";
  const std::string path = put("cached.bin", body);
  const int64_t size = static_cast<int64_t>(body.size());
  ASSERT_EQ(read(path, "e1", 0, size).code, 0);
  auto manager = main_->getFileStoreManager();
  auto gate = manager->gate();
  TestGate latch;
  std::thread hung = hold(latch, "");
  EXPECT_TRUE(waitFor([&] { return gate->isHung(manager->placeOf(path).key); }));
  std::thread probe = hold(latch, "probe");
  EXPECT_TRUE(waitFor([&] { return gate->counts().running == 2; }));
  const auto cached = read(path, "e1", 0, size);
  EXPECT_EQ(cached.code, 0) << cached.text;
  EXPECT_EQ(cached.text, body);
  for (const std::string& other : {path + "/", url("./cached.bin"), url("keep/../cached.bin")}) {
    const auto refused = read(other, "e1", 0, size);
    EXPECT_EQ(refused.code, 14112) << other << ": " << refused.text;
    EXPECT_EQ(refused.text.rfind("Not valid ", 0), 0u) << other << ": " << refused.text;
  }
  mountUfs(url("elsewhere"));
  const auto unmounted = read(path, "e1", 0, size);
  EXPECT_EQ(unmounted.code, YfsxStsErrorCode::kFailed) << unmounted.text;
  EXPECT_EQ(unmounted.text, "Failed to init filestore.");
  latch.open();
  hung.join();
  probe.join();
}

// A dynamic-cache request is checked and answered on a pool, never on the
// thread that received it: while the place of its path has no room for
// the check, execute() returns at once with nothing answered; the answer
// comes once the check ran.
TEST_F(SliceletCacheTest, ADynamicCacheRequestIsCheckedOffTheReceivingThread) {
  YfsxStoreGate::Options options;
  options.callsPerPlace = 1;
  options.hungAfter = std::chrono::minutes(5);
  auto manager = main_->getFileStoreManager();
  manager->setGate(std::make_shared<YfsxStoreGate>(options));
  TestGate hold;
  std::thread holder([&] {
    YcomHandleCtx ctx;
    EXPECT_TRUE(manager->call(ctx, url("keep"), "Held by the test", [&hold] { hold.wait(); }));
  });
  ASSERT_TRUE(waitFor([&] { return manager->gate()->counts().running == 1; }));

  struct Answer : YfsxStsReplyTarget {
    void onResult(int32_t c, const YdoStringPtr& bytes) override {
      text = YdoStrUtil::toStrAllowingEmtpy(bytes);
      code = c;
      answered = true;
    }
    std::atomic<bool> answered{false};
    std::atomic<int32_t> code{-1};
    std::string text;
  } answer;
  auto context = std::make_shared<YfsxStsCallContext>(main_);
  context->serverCall = &answer;
  YfsxStsDynamicCacheRequestProto request;
  request.setRequestHeaderData(make_request_header_data());
  request.setPath(S(put("dynamic.bin", "x")));
  request.setBlobId(S("77"));
  auto call = std::make_shared<YfsxStsDynamicCacheCall>(context);
  call->setRequest(request.encode());
  call->execute();
  EXPECT_FALSE(answer.answered) << "checked on the receiving thread";
  hold.open();
  holder.join();
  EXPECT_TRUE(waitFor([&] { return answer.answered.load(); }));
  EXPECT_EQ(answer.code.load(), 0) << answer.text;
}

class BatchCacheTest : public SliceletCacheTest {
 protected:
  void SetUp() override {
    SliceletCacheTest::SetUp();
    startTasks();
  }

  void startTasks(std::function<void(YfsxStsFileletCacheManager&)> prepare = nullptr) {
    tasks_ = std::make_shared<YfsxStsTaskManager>(main_);
    tasks_->getFileletCacheManager()->setClock([clock = clock_] {
      // Only a worker's scan reads the clock on a worker thread.
      char name[16] = {};
      pthread_getname_np(pthread_self(), name, sizeof(name));
      if (std::strcmp(name, YfsxStsFileletCacheManager::kThreadName) == 0) ++clock->scans;
      return clock->now.load();
    });
    // No namespace here: every blocklet task names the file at its path.
    tasks_->getFileletCacheManager()->setFileCheck(
        [](const YdoStringPtr&, const YdoStringPtr&, int64_t) { return std::string(); });
    if (prepare) prepare(*tasks_->getFileletCacheManager());
    ASSERT_TRUE(tasks_->start());
    main_->setTaskManager(tasks_);
    rpc_ = std::make_unique<YfsxStsRpcServiceImpl>(main_,
                                                   std::make_shared<YfsxStsAdminHosts>(options_->getAdminHosts()));
  }

  void TearDown() override {
    rpc_.reset();
    SliceletCacheTest::TearDown();
  }

  struct Reply {
    int code = 0;
    std::string text;
    std::shared_ptr<YfsxStsBatchCacheFileletReplyProto> record;
  };

  Reply call(const std::string& cmd, const std::string& batchId,
             const std::vector<std::shared_ptr<YfsxBatchTaskProto>>& list = {}) {
    YfsxStsBatchCacheFileletRequestProto request;
    request.setCmd(S(cmd));
    if (!batchId.empty()) request.setBatchId(S(batchId));
    if (!list.empty()) {
      auto tasks = std::make_shared<YfsxBatchTaskListProto>();
      for (const auto& t : list) tasks->addBatchTask(t);
      request.setBatchTaskListData(tasks->encode());
    }
    yrpc::Controller cntl;
    yrpc::EndPoint end;
    end.ip = yrpc::IpAddress::FromString("127.0.0.1");
    end.port = 40000;
    cntl.set_remote_side(end);
    cntl.request_attachment().append(*request.encode());
    yelvofsxrpc::StorageRequest envelope;
    envelope.set_method(yelvofsxrpc::StorageMethod::stsBatchCacheFileletRequestId);
    envelope.set_callid(9);
    yelvofsxrpc::StorageReply reply;
    Done done;
    rpc_->storageRpcCall(&cntl, &envelope, &reply, &done);
    Reply out{cntl.ErrorCode(), cntl.ErrorText(), nullptr};
    if (out.code == 0) {
      out.record = YfsxStsBatchCacheFileletReplyProto::fromData(S(cntl.response_attachment().to_string()));
      if (!out.record) out.record = std::make_shared<YfsxStsBatchCacheFileletReplyProto>();
    }
    return out;
  }

  std::shared_ptr<YfsxBatchTaskProto> task(const std::string& path, int64_t size, std::optional<bool> small,
                                           int64_t offset = 0, int64_t length = 0) {
    auto t = std::make_shared<YfsxBatchTaskProto>();
    t->setFileData(file(path, "e1", size)->encodeForRpc());
    t->setOffset(offset);
    t->setLength(length);
    if (small) t->setIsSmallFile(*small);
    return t;
  }

  // Progress of a batch once its state is no longer 1 (or after 20 s).
  std::shared_ptr<YfsxStsBatchCacheFileletReplyProto> finished(const std::string& id) {
    std::shared_ptr<YfsxStsBatchCacheFileletReplyProto> last;
    for (int i = 0; i < 2000; ++i) {
      last = call("progress", id).record;
      if (!last || last->getState() != 1) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return last;
  }

  // Waits until a worker has scanned the batches with the clock as it is
  // now. A scan holds the manager's lock from its clock read to its end, so
  // a query after this sees what the scan did.
  void waitForScan() {
    const int64_t seen = clock_->scans.load();
    ASSERT_TRUE(waitFor([&] { return clock_->scans.load() > seen; }, 20000, 5));
  }

  // The manager's clock and its workers' scans, held by the clock: a
  // worker its pool let go of may read it after the test.
  struct ScanClock {
    std::atomic<int64_t> now{1000000};
    std::atomic<int64_t> scans{0};
  };
  const std::shared_ptr<ScanClock> clock_ = std::make_shared<ScanClock>();
  std::unique_ptr<YfsxStsRpcServiceImpl> rpc_;
};

TEST_F(BatchCacheTest, AddRunsEveryTaskAndProgressCountsThem) {
  const std::string a = put("a", "aaaa");
  const std::string b = put("b", "bbbbbbbb");
  const std::string c = put("c", "c");
  // isSmallFile absent: the whole file as one slicelet, whatever the range.
  auto added = call("add", "", {task(a, 4, std::nullopt, 2, 1), task(b, 8, true), task(c, 1, true)});
  ASSERT_EQ(added.code, 0) << added.text;
  const std::string id = YdoStrUtil::toStrAllowingEmtpy(added.record->getBatchId());
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(id.find_first_not_of("0123456789"), std::string::npos) << id;
  EXPECT_EQ(added.record->getState(), 1);

  auto done = finished(id);
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(done->getState(), 0);
  EXPECT_EQ(done->getFinishCount(), 3);
  EXPECT_EQ(done->getErrorCount(), 0);
  EXPECT_TRUE(store()->existsSlicelet(S(a), S("e1"), 0, 4));
  EXPECT_FALSE(store()->existsSlicelet(S(a), S("e1"), 2, 1));
  EXPECT_TRUE(store()->existsSlicelet(S(b), S("e1"), 0, 8));
  EXPECT_TRUE(store()->existsSlicelet(S(c), S("e1"), 0, 1));
}

TEST_F(BatchCacheTest, RefusedTasksAreCountedAsErrors) {
  shutdown();
  make({{"storage.slicelet.read.max.size", "1k"}});
  startTasks();
  const std::string big = put("big", std::string(2048, 'b'));
  const std::string ok = put("ok", "fine");
  testfiles::writeFile(dir_.sub("secret"), "secret");
  auto undecodable = std::make_shared<YfsxBatchTaskProto>();
  undecodable->setFileData(S("not a record"));
  LogCapture log;
  // The last task is a blocklet task: it goes to the blocklet cache
  // executor.
  auto added = call("add", "",
                    {task(big, 2048, true), task("local://" + dir_.sub("secret"), 6, true), task(ok, 4, true),
                     undecodable, task(url("missing"), 3, true), task(ok, 4, false, 0, 4)});
  ASSERT_EQ(added.code, 0) << added.text;
  auto done = finished(YdoStrUtil::toStrAllowingEmtpy(added.record->getBatchId()));
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(done->getState(), 0);
  EXPECT_EQ(done->getFinishCount(), 2);
  EXPECT_EQ(done->getErrorCount(), 4);
  EXPECT_TRUE(log.contains("Successfully finished caching"));
  EXPECT_FALSE(store()->existsSlicelet(S(big), S("e1"), 0, 2048));
  EXPECT_FALSE(store()->existsSlicelet(S("local://" + dir_.sub("secret")), S("e1"), 0, 6));
}

// Reads of the under-storage that wait in the gate when the blocklet
// service stops (their threads let go of, so the pools' stop does not wait
// for them) and return after it write nothing into the cache store: the
// slicelet a read fetched is answered but not kept, a batch task's
// blocklets are not written, and no temp container is left.
TEST_F(BatchCacheTest, ReadsThatReturnAfterTheStopWriteNothingIntoTheCache) {
  const std::string body(4096, 's');
  const std::string small = put("slicelet.bin", body);
  const std::string blocklets = put("batch.bin", body);
  // One call at a time per place, none given up soon; a caller that waits
  // lets its pool thread go, as the program's gate does, and counts it.
  auto letGo = std::make_shared<std::atomic<int>>(0);
  YfsxStoreGate::Options options;
  options.callsPerPlace = 1;
  options.hungAfter = std::chrono::minutes(5);
  options.onLongWait = [letGo] {
    auto lease = YcomCallExecutor::currentLease();
    if (lease && lease->letGo()) ++*letGo;
  };
  auto manager = main_->getFileStoreManager();
  manager->setGate(std::make_shared<YfsxStoreGate>(options));
  auto gate = manager->gate();
  // Every call of the folder's file system waits behind this one.
  TestGate hold;
  std::thread holder([&] {
    YcomHandleCtx ctx;
    EXPECT_TRUE(manager->call(ctx, url("keep"), "Held by the test", [&hold] { hold.wait(); }));
  });
  ASSERT_TRUE(waitFor([&] { return gate->counts().running == 1; }));
  LogCapture log;
  SliceletTarget::Result got;
  std::thread reader([&] { got = read(small, "e1", 0, 4096); });
  auto added = call("add", "", {task(blocklets, 4096, false, 0, 4096)});
  ASSERT_EQ(added.code, 0) << added.text;
  ASSERT_TRUE(waitFor([&] { return gate->counts().queued == 2 && letGo->load() == 2; }));
  service_->stop();
  hold.open();
  holder.join();
  reader.join();
  EXPECT_EQ(got.code, 0) << got.text;
  EXPECT_EQ(got.text, body);
  EXPECT_TRUE(waitFor([&] {
    return log.contains("Successfully finished caching") ||
           log.contains(YfsxStsCacheWrites::kClosedMessage);
  })) << log.text();
  EXPECT_TRUE(waitFor([&] { return gate->counts().running == 0; }));
  EXPECT_FALSE(store()->existsSlicelet(S(small), S("e1"), 0, 4096));
  auto held = store()->getBlockletsInnerStatus(S("f7"));
  EXPECT_TRUE(!held || held->empty()) << held->size() << " blocklets written after the stop";
  size_t temp = 0;
  for (const auto& d : {dir_.sub("d1"), dir_.sub("d2")}) {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(d + "/tmp", ec)) {
      if (e.is_regular_file() && e.path().filename() != "disk.probe") ++temp;
    }
  }
  EXPECT_EQ(temp, 0u);
}

TEST_F(BatchCacheTest, BlockletTasksGoThroughTheRunnerLastFirst) {
  // One worker; the runner stands in for the blocklet fill.
  shutdown();
  make({});
  // Held by the runner, which the workers may run after the test.
  struct Seen {
    std::mutex mu;
    std::vector<std::string> tasks;
  };
  auto seen = std::make_shared<Seen>();
  startTasks([seen](YfsxStsFileletCacheManager& manager) {
    manager.setBlockletCacheRunner(
        [seen](YcomHandleCtxPtr& ctx, const std::shared_ptr<YfsxStsMain>&,
               const std::shared_ptr<YfsxInodeInfo>& f, int64_t offset, int64_t length,
               bool loadMemory, const YfsxStsFileletCacheManager::OpenedCheck& admitsOpened) {
          // What the open reaches is checked as for every other read.
          EXPECT_TRUE(admitsOpened);
          std::lock_guard<std::mutex> l(seen->mu);
          seen->tasks.push_back(*f->getName() + "@" + std::to_string(offset) + "+" +
                                std::to_string(length) + (loadMemory ? " mem" : ""));
          if (seen->tasks.size() == 2) ctx->setErr(13005, "failed");
        });
  });
  auto a = task(url("A"), 100, false, 0, 10);
  auto b = task(url("B"), 100, false, 10, 20);
  auto c = task(url("C"), 100, false, 30, 40);
  c->setLoadMemory(true);
  auto added = call("add", "", {a, b, c});
  ASSERT_EQ(added.code, 0);
  auto done = finished(YdoStrUtil::toStrAllowingEmtpy(added.record->getBatchId()));
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(done->getFinishCount(), 2);
  EXPECT_EQ(done->getErrorCount(), 1);
  std::lock_guard<std::mutex> l(seen->mu);
  EXPECT_EQ(seen->tasks, (std::vector<std::string>{url("C") + "@30+40 mem", url("B") + "@10+20",
                                                   url("A") + "@0+10"}));
}

TEST_F(BatchCacheTest, UnknownIdsCommandsAndForgottenBatches) {
  auto unknown = call("progress", "12345");
  ASSERT_EQ(unknown.code, 0);
  EXPECT_EQ(unknown.record->getState(), -1);
  EXPECT_EQ(unknown.record->getFinishCount(), 0);
  EXPECT_EQ(unknown.record->getErrorCount(), 0);

  for (const char* cmd : {"Add", "PROGRESS", ""}) {
    auto r = call(cmd, "", {task(url("x"), 1, true)});
    EXPECT_EQ(r.code, 13000) << cmd;
  }

  // Zero tasks: finished at the first scan.
  auto empty = call("add", "");
  ASSERT_EQ(empty.code, 0);
  const std::string id = YdoStrUtil::toStrAllowingEmtpy(empty.record->getBatchId());
  auto done = finished(id);
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(done->getState(), 0);
  // A query touches it; it is forgotten only 600 s after the last touch.
  clock_->now += 400;
  EXPECT_EQ(call("progress", id).record->getState(), 0);
  clock_->now += 400;
  waitForScan();
  EXPECT_EQ(call("progress", id).record->getState(), 0);
  clock_->now += 601;
  // Not queried in between: the next scan drops it.
  waitForScan();
  EXPECT_EQ(call("progress", id).record->getState(), -1);
}

TEST_F(BatchCacheTest, WithoutWorkersBatchesStayRunning) {
  shutdown();
  make({{"storage.cache.filelet.worker.threads", "0"}});
  LogCapture log;
  startTasks();
  EXPECT_TRUE(log.contains("No storage cache filelet worker"));
  const std::string a = put("a", "aaaa");
  auto added = call("add", "", {task(a, 4, true)});
  ASSERT_EQ(added.code, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  auto r = call("progress", YdoStrUtil::toStrAllowingEmtpy(added.record->getBatchId()));
  EXPECT_EQ(r.record->getState(), 1);
  EXPECT_EQ(r.record->getFinishCount(), 0);
  EXPECT_FALSE(store()->existsSlicelet(S(a), S("e1"), 0, 4));
}

}  // namespace
