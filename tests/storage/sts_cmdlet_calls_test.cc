// The Delete, Uncache and UnpinBlocklet command calls, fed with command
// records as a heartbeat reply carries them through the task manager, over
// a real cache store with two data directories.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cachestore/blocklet_io.h"
#include "cachestore/cache_store.h"
#include "cachestore/cache_store_conf.h"
#include "cachestore/partition.h"
#include "cachestore/partition_manager.h"
#include "common/log_capture.h"
#include "common/progress_note.h"
#include "common/test_gate.h"
#include "common/test_wait.h"
#include "common/thread_pool.h"
#include "filestore/file_store_manager.h"
#include "rpc/controller.h"
#include "rpc/endpoint.h"
#include "service/call_executor.h"
#include "storage/details/held_blocklets.h"
#include "storage/details/sts_admin_hosts.h"
#include "storage/details/sts_cache_fills.h"
#include "storage/details/sts_linked_places.h"
#include "storage/sts_cmdlet_calls.h"
#include "storage/sts_done_queues.h"
#include "storage/sts_main.h"
#include "storage/sts_rpc_service.h"
#include "storage/sts_task_manager.h"
#include "storage/sts_test_util.h"
#include "storage/version_manager.h"
#include "wire/cmdlet_result.h"
#include "wire/yfsx_blocklet_exchange_proto.h"
#include "wire/yfsx_cache_partition_proto.h"
#include "wire/yfsx_common_proto.h"
#include "wire/yfsx_storage_link_proto.h"
#include "wire/yfsx_storage_request_proto.h"

namespace {

YdoStringPtr S(const std::string& s) { return YdoStrUtil::toPtr(s.c_str()); }

// The three command pools; drain() runs everything submitted so far.
class PoolRunner : public YfsxStsCmdletRunner {
 public:
  PoolRunner() { make(); }
  ~PoolRunner() override { stopAll(); }

  void handleAsyncTask(const YfsxStsCallBasePtr& call) override { tasklet_->submit(wrap(call)); }
  void handleSimpleCmdlet(const YfsxStsCallBasePtr& call) override { cmdlet_->submit(wrap(call)); }
  void deleteLocalBlocklet(const YfsxStsCallBasePtr& call) override { delete_->submit(wrap(call)); }

  void drain() {
    stopAll();
    make();
  }

 private:
  struct Task : YcomRunnable {
    explicit Task(YfsxStsCallBasePtr c) : call(std::move(c)) {}
    void doRun() override { call->handle(); }
    YfsxStsCallBasePtr call;
  };
  static std::shared_ptr<YcomRunnable> wrap(const YfsxStsCallBasePtr& call) { return std::make_shared<Task>(call); }
  void make() {
    tasklet_ = std::make_unique<YcomFixedThreadPool>(S("sts_tasklet"), 4, 1000);
    cmdlet_ = std::make_unique<YcomFixedThreadPool>(S("sts_cmdlet"), 4, 1000);
    delete_ = std::make_unique<YcomFixedThreadPool>(S("sts_local_del"), 1, 1000);
    tasklet_->start();
    cmdlet_->start();
    delete_->start();
  }
  void stopAll() {
    tasklet_->stop();
    cmdlet_->stop();
    delete_->stop();
  }
  std::unique_ptr<YcomFixedThreadPool> tasklet_, cmdlet_, delete_;
};

std::shared_ptr<YfsxBatchTaskProto> record(YfsxCmdletType type, const std::vector<std::string>& params) {
  auto task = std::make_shared<YfsxBatchTaskProto>();
  task->setCmd(type);
  task->setNodeAddress(S("10.0.0.9:7000"));
  YfsxStringListProto list;
  for (const auto& p : params) list.addString(S(p));
  task->setParamsData(list.encode());
  return task;
}

std::vector<std::string> paramsOf(const std::shared_ptr<YfsxCmdletResultProto>& result) {
  std::vector<std::string> out;
  auto params = result->getParams();
  if (params && params->getStrings()) {
    for (const auto& s : *params->getStrings()) out.push_back(s ? *s : "<null>");
  }
  return out;
}

class StsCmdletCallsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* argv[] = {YfsxStsOptions::kProgramName};
    main_ = std::make_shared<YfsxStsMain>(std::make_shared<YcomArguments>(1, argv));
    bool ok = false;
    auto conf = minimalStorageConf(dir_);
    conf["storage.data-dirs.capacities"] = "1g,1g";
    options_ = loadStsOptions(dir_, conf, {}, &ok);
    ASSERT_TRUE(ok) << options_->error;
    main_->setYfsxStsOptions(options_);
    // Prepares the data directories the partitions open.
    versions_ = std::make_shared<YfsxVersionManager>(options_);
    ASSERT_EQ(versions_->init(), 0);
    main_->setYfsxVersionManager(versions_);
    store_ = startCacheStore(options_);
    ASSERT_TRUE(store_);
    main_->setCacheStore(store_);
    manager_ = std::make_shared<YfsxStsTaskManager>(main_);
    runner_ = std::make_shared<PoolRunner>();
    ASSERT_TRUE(yfsx_sts_register_cmdlet_calls(*manager_, runner_));
  }
  void TearDown() override {
    runner_->drain();
    main_->setCacheStore(nullptr);
    store_->stop();
    versions_->stop();
  }

  // Writes whole blocklets in one writer; its partition id.
  int32_t write(const std::vector<std::string>& ids, int64_t size = 4096) {
    auto writer = store_->createWriter();
    std::string bytes(static_cast<size_t>(size), 'x');
    for (const auto& id : ids) {
      auto w = std::make_shared<YcsBlockletWriteContext>();
      w->blockletId = S(id);
      w->buffer = bytes.data();
      w->length = size;
      auto c = std::make_shared<YcomHandleCtx>();
      writer->writeBlocklet(c, w);
      EXPECT_TRUE(c->isOk()) << id << ": " << YdoStrUtil::toStrAllowingEmtpy(c->getErrMsg());
    }
    auto c = std::make_shared<YcomHandleCtx>();
    writer->commit(c);
    EXPECT_TRUE(c->isOk());
    writer->close();
    return writer->getParititonId();
  }

  // Blocklet id -> state of what the partitions hold of a filelet.
  std::map<std::string, int> held(const std::string& fileletId) {
    std::map<std::string, int> out;
    auto list = store_->getBlockletsInnerStatus(S(fileletId));
    if (!list) return out;
    for (const auto& b : *list) out[*b->getBlockletId()] = static_cast<int>(b->getState());
    return out;
  }

  void dispatch(const std::vector<std::shared_ptr<YfsxBatchTaskProto>>& tasks) {
    auto list = std::make_shared<YfsxBatchTaskListProto>();
    list->setBatchTasks(std::make_shared<std::vector<std::shared_ptr<YfsxBatchTaskProto>>>(tasks));
    manager_->executeBatchTaskList(list);
    runner_->drain();
  }

  // The finished deletes recorded within a few seconds, id -> partition
  // ids text (they run on the cache store's own delete thread).
  std::map<std::string, std::string> finishedDeletes(size_t expected,
                                                     std::chrono::milliseconds wait = std::chrono::seconds(10)) {
    std::map<std::string, std::string> out;
    auto deadline = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < deadline) {
      auto list = store_->getDeleteDone();
      if (list && list->getBlocklets()) {
        for (const auto& d : *list->getBlocklets()) {
          std::string& pids = out[*d->getId()];
          if (!pids.empty()) pids += ",";
          pids += d->getPartitionIds() ? *d->getPartitionIds() : "";
        }
      }
      if (out.size() >= expected) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return out;
  }

  std::vector<std::shared_ptr<YfsxCmdletResultProto>> results() {
    auto list = main_->getDoneQueues()->takeDoneAsyncTasks();
    return list ? *list : std::vector<std::shared_ptr<YfsxCmdletResultProto>>{};
  }

  ScopedTempDir dir_;
  std::shared_ptr<RecordingStsOptions> options_;
  std::shared_ptr<YfsxStsMain> main_;
  std::shared_ptr<YfsxVersionManager> versions_;
  std::shared_ptr<YcsCacheStore> store_;
  std::shared_ptr<YfsxStsTaskManager> manager_;
  std::shared_ptr<PoolRunner> runner_;
};

TEST_F(StsCmdletCallsTest, DeleteCommandsQueueOneDeletePerPartition) {
  const int32_t p = write({"fa-0", "fa-1"});
  const int32_t q = write({"fb-0", "fb-1", "fb-2"});
  write({"fc-0"});
  ASSERT_GE(p, 11);
  ASSERT_EQ(held("fa").size(), 2u);
  const std::string pids = std::to_string(p);

  // Flags 2 (bit 1 only) leaves everything in place; so does a record that
  // does not decode.
  LogCapture log;
  dispatch({record(YfsxCmdletType_Delete, {"0", "fa-0", "2", pids}),
            record(YfsxCmdletType_Delete, {"0", "fa-0", "1"})});
  EXPECT_EQ(log.count("Failed to decode delete cmdlet"), 1u);
  EXPECT_EQ(finishedDeletes(1, std::chrono::milliseconds(200)).size(), 0u);
  EXPECT_EQ(held("fa").size(), 2u);

  // One blocklet in its partition and an entry that is no number; a whole
  // filelet in its partition; a blocklet without partition ids (every one).
  dispatch({record(YfsxCmdletType_Delete, {"0", "fa-0", "1", pids + ",x"}),
            record(YfsxCmdletType_Delete, {"1", "fb", "3", std::to_string(q)}),
            record(YfsxCmdletType_Delete, {"0", "fc-0", "1", ""})});
  auto done = finishedDeletes(3);
  EXPECT_EQ(done["fa-0"], pids);
  EXPECT_EQ(done["fb"], std::to_string(q));
  EXPECT_EQ(done.count("fc-0"), 1u);
  EXPECT_EQ(held("fa"), (std::map<std::string, int>{{"fa-1", held("fa")["fa-1"]}}));
  EXPECT_TRUE(held("fb").empty());
  EXPECT_TRUE(held("fc").empty());
  EXPECT_TRUE(results().empty());
}

TEST_F(StsCmdletCallsTest, UncacheReportsOnlyARemovedReplica) {
  const int32_t p = write({"fu-0", "fu-1"});
  LogCapture log;
  // Partition -1 looks in every partition. A removal the store cannot do
  // (here: no store) reports nothing.
  main_->setCacheStore(nullptr);
  dispatch({record(YfsxCmdletType_Uncache, {"fu-9", "/d/f", "/b/f", "file-7", "-1"})});
  main_->setCacheStore(store_);
  EXPECT_TRUE(results().empty());
  // Two removals in one container in one heartbeat both succeed: one that
  // finds the container's lock taken tries again shortly.
  dispatch({record(YfsxCmdletType_Uncache, {"fu-0", "/d/f", "/b/f", "file-7", std::to_string(p)}),
            record(YfsxCmdletType_Uncache, {"fu-9", "/d/f", "/b/f", "file-7"}),
            record(YfsxCmdletType_Uncache, {"fu-1", "/d/f", "/b/f", "file-7", "-1"})});
  EXPECT_TRUE(held("fu").empty());
  EXPECT_TRUE(log.contains("Receive uncache "));
  EXPECT_TRUE(log.contains("Failed to uncache blocklet fu-9"));
  EXPECT_EQ(log.count("Failed to decode uncache cmdlet"), 1u);
  EXPECT_TRUE(log.contains("Successfully uncache blocklet fu-0, time taken "));
  std::map<std::string, std::vector<std::string>> byId;
  for (const auto& r : results()) {
    EXPECT_EQ(r->getCmd(), YfsxCmdletType_Uncache);
    EXPECT_EQ(*r->getNodeAddress(), "10.0.0.9:7000");
    auto params = paramsOf(r);
    byId[params.at(0)] = params;
  }
  ASSERT_EQ(byId.size(), 2u);
  EXPECT_EQ(byId["fu-0"], (std::vector<std::string>{"fu-0", "/d/f", "file-7", std::to_string(p)}));
  EXPECT_EQ(byId["fu-1"], (std::vector<std::string>{"fu-1", "/d/f", "file-7", "-1"}));
}

// A removal that finds the slot leased goes on trying until the lease ends,
// well past a few short retries: giving up would leave the blocklet cached
// until the namespace sends the command again, an hour later by default.
TEST_F(StsCmdletCallsTest, UncacheWaitsOutALeaseOnTheSlot) {
  const int32_t p = write({"fl-0"});
  auto lease = store_->getBlockletIndexing(S("fl-0"), p);
  ASSERT_TRUE(lease);
  LogCapture log;
  std::thread releaser([&] {
    // Released once the removal has been refused many times over.
    (void)waitFor([&] { return log.count("Failed to delete blocklet fl-0 due to read lock") >= 12; },
                  30000);
    store_->releaseReadLock(lease);
  });
  dispatch({record(YfsxCmdletType_Uncache, {"fl-0", "/d/l", "/b/l", "file-9", std::to_string(p)})});
  releaser.join();
  EXPECT_GE(log.count("Failed to delete blocklet fl-0 due to read lock"), 12u);
  EXPECT_FALSE(log.contains("Failed to uncache blocklet fl-0"));
  EXPECT_TRUE(held("fl").empty());
  auto done = results();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(paramsOf(done[0]).at(0), "fl-0");
}

TEST_F(StsCmdletCallsTest, UnpinReleasesThePinEverywhereAndAlwaysReports) {
  write({"fp-0", "fp-1", "fp-2"});
  for (const char* id : {"fp-0", "fp-1", "fp-2"}) ASSERT_TRUE(store_->pin(S(id), -1));
  const int pinned = held("fp")["fp-0"];
  LogCapture log;
  // A removal that fails (here: no store) falls back to releasing the pin,
  // and the result still goes out.
  main_->setCacheStore(nullptr);
  dispatch({record(YfsxCmdletType_UnpinBlocklet, {"fp-9", "/d/g", "1", "/b/g", "file-8", "-1"})});
  main_->setCacheStore(store_);
  // Partition 11 named without delete-local: released wherever held. With
  // delete-local: removed.
  dispatch({record(YfsxCmdletType_UnpinBlocklet, {"fp-0", "/d/g", "0", "/b/g", "file-8", "11"}),
            record(YfsxCmdletType_UnpinBlocklet, {"fp-1", "/d/g", "1", "/b/g", "file-8", "-1"})});
  auto now = held("fp");
  ASSERT_EQ(now.count("fp-0"), 1u);
  EXPECT_NE(now["fp-0"], pinned);
  EXPECT_EQ(now.count("fp-1"), 0u);
  EXPECT_EQ(now["fp-2"], pinned);
  EXPECT_TRUE(log.contains("Unpin blocklet fp-0 successfully"));
  EXPECT_TRUE(log.contains("Unpin local blocklet fp-1 with delete local successfully"));
  EXPECT_TRUE(log.contains("Failed to delete local blocklet fp-9 now, fall back to unpin"));
  EXPECT_TRUE(log.contains("Unpin local blocklet fp-9 with delete local successfully"));

  std::map<std::string, std::vector<std::string>> byId;
  for (const auto& r : results()) {
    EXPECT_EQ(r->getCmd(), YfsxCmdletType_UnpinBlocklet);
    auto params = paramsOf(r);
    byId[params.at(0)] = params;
    // Round trip through the decoder.
    YfsxUnpinCmdletResult decoded;
    EXPECT_FALSE(decoded.decode(r));  // four strings: the file id is never set
  }
  ASSERT_EQ(byId.size(), 3u);
  EXPECT_EQ(byId["fp-0"], (std::vector<std::string>{"fp-0", "0", "/d/g", "-1"}));
  EXPECT_EQ(byId["fp-1"], (std::vector<std::string>{"fp-1", "1", "/d/g", "-1"}));
  EXPECT_EQ(byId["fp-9"], (std::vector<std::string>{"fp-9", "1", "/d/g", "-1"}));

  YfsxUnpinCmdletResult full;
  full.setBlockletId(S("fp-3"));
  full.setDeleteLocal(true);
  full.setFullPath(S("/d/h"));
  full.setFileId(S("file-9"));
  full.setPartitionId(12);
  YfsxUnpinCmdletResult back;
  ASSERT_TRUE(back.decode(full.encode()));
  EXPECT_EQ(*back.getBlockletId(), "fp-3");
  EXPECT_TRUE(back.getDeleteLocal());
  EXPECT_EQ(*back.getFileId(), "file-9");
  EXPECT_EQ(back.getPartitionId(), 12);
}

// ---- cache ----

constexpr int64_t kBlocklet = 8388608;

// Byte i of the under-storage files is kPattern(i).
char pattern(int64_t i) { return static_cast<char>((i * 7 + i / kBlocklet) & 0xff); }

class StsCacheCallTest : public StsCmdletCallsTest {
 protected:
  void SetUp() override {
    StsCmdletCallsTest::SetUp();
    main_->setFileStoreManager(std::make_shared<YfsxFileStoreManager>("server"));
  }
  void TearDown() override {
    StsCmdletCallsTest::TearDown();
    main_->setFileStoreManager(nullptr);
  }

  // A local under-storage file of `size` pattern bytes; its URL.
  std::string source(const std::string& name, int64_t size) {
    const std::string path = dir_.sub("under") + "/" + name;
    std::filesystem::create_directories(dir_.sub("under"));
    std::ofstream out(path, std::ios::binary);
    std::string chunk;
    for (int64_t at = 0; at < size; at += static_cast<int64_t>(chunk.size())) {
      chunk.resize(static_cast<size_t>(std::min<int64_t>(size - at, 1 << 20)));
      for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = pattern(at + static_cast<int64_t>(i));
      out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
    return "local://" + path;
  }

  // A Cache command record: start id, size, flags, backend path.
  std::shared_ptr<YfsxBatchTaskProto> cache(const std::string& start, uint64_t size, int flags,
                                            const std::string& backend) {
    return record(YfsxCmdletType_Cache,
                  {start, std::to_string(size), "/ns/f", std::to_string(flags), backend, "file-1"});
  }

  // The cached bytes of a blocklet, or "" when it cannot be read.
  std::string cached(const std::string& id, int64_t length) {
    auto reader = store_->openReader();
    auto r = std::make_shared<YcsBlockletReadContext>();
    std::string bytes(static_cast<size_t>(length), '\0');
    r->blockletId = S(id);
    r->buffer = bytes.data();
    r->offset = 0;
    r->length = length;
    auto c = std::make_shared<YcomHandleCtx>();
    reader->readBlocklet(c, r);
    auto closeCtx = std::make_shared<YcomHandleCtx>();
    reader->close(closeCtx);
    return c->isOk() ? bytes : std::string();
  }

  // A writer left open with one blocklet of 4 KiB written.
  std::shared_ptr<YcsBlockletOutputWriter> writeOne(const std::string& id) {
    return writeOneTo(*store_, id);
  }
  static std::shared_ptr<YcsBlockletOutputWriter> writeOneTo(YcsCacheStore& store,
                                                             const std::string& id) {
    auto writer = store.createWriter();
    const std::string bytes(4096, 'x');
    auto w = std::make_shared<YcsBlockletWriteContext>();
    w->blockletId = S(id);
    w->buffer = bytes.data();
    w->length = static_cast<int64_t>(bytes.size());
    auto c = std::make_shared<YcomHandleCtx>();
    writer->writeBlocklet(c, w);
    EXPECT_TRUE(c->isOk()) << YdoStrUtil::toPrint(c->getErrMsg());
    return writer;
  }

  // Files left in the partitions' temp directories.
  size_t tempFiles() {
    size_t n = 0;
    for (const auto& d : {dir_.sub("d1"), dir_.sub("d2")}) {
      for (const auto& e : std::filesystem::recursive_directory_iterator(d)) {
        if (e.is_regular_file() && e.path().parent_path().filename() == "tmp") ++n;
      }
    }
    return n;
  }
};

// 8 MiB + 1 from blocklet 2: two blocklets, the second one byte read at
// 3 x 8 MiB; the result names both with their partition.
TEST_F(StsCacheCallTest, CachesBlockletsAndQueuesTheirPartitions) {
  const std::string url = source("f", 3 * kBlocklet + 1);
  LogCapture log;
  dispatch({cache("cz-2", kBlocklet + 1, 0, url)});
  auto all = results();
  ASSERT_EQ(all.size(), 1u) << log.text();
  EXPECT_EQ(all[0]->getCmd(), YfsxCmdletType_Cache);
  EXPECT_EQ(*all[0]->getNodeAddress(), "10.0.0.9:7000");
  auto params = paramsOf(all[0]);
  ASSERT_EQ(params.size(), 7u);
  const std::string p = params[5].substr(0, params[5].find(','));
  EXPECT_GE(std::stoi(p), 11);
  EXPECT_EQ(params, (std::vector<std::string>{"cz-2", "8388609", "/ns/f", "file-1", "0", p + "," + p, "0,1"}));
  EXPECT_TRUE(log.contains("Receive cache Blocklet cz-2 size 8388609"));
  EXPECT_TRUE(log.contains("Successfully cache blocklet cz-2/8388609 to partition " + p + ", time taken "));

  std::string expect(static_cast<size_t>(kBlocklet), '\0');
  for (int64_t i = 0; i < kBlocklet; ++i) expect[static_cast<size_t>(i)] = pattern(2 * kBlocklet + i);
  EXPECT_TRUE(cached("cz-2", kBlocklet) == expect);
  EXPECT_EQ(cached("cz-3", 1), std::string(1, pattern(3 * kBlocklet)));
  EXPECT_EQ(cached("cz-3", 2), "");  // one byte long
  EXPECT_EQ(tempFiles(), 0u);
}

// 17 blocklets fill two temp containers, which land in the two partitions
// in turn: each blocklet is reported with its own container's partition.
TEST_F(StsCacheCallTest, EachBlockletCarriesItsContainersPartition) {
  const std::string path = dir_.sub("under") + "/sparse";
  std::filesystem::create_directories(dir_.sub("under"));
  std::ofstream(path).close();
  std::filesystem::resize_file(path, 17 * kBlocklet);
  dispatch({cache("cs-0", 17 * kBlocklet, 0, "local://" + path)});
  auto all = results();
  ASSERT_EQ(all.size(), 1u);
  auto params = paramsOf(all[0]);
  auto cached = held("cs");
  ASSERT_EQ(cached.size(), 17u);
  auto status = store_->getBlockletsInnerStatus(S("cs"));
  std::map<std::string, int32_t> partitionOf;
  for (const auto& b : *status) partitionOf[*b->getBlockletId()] = b->getPartitionId();
  std::string pids, idxs;
  for (int i = 0; i < 17; ++i) {
    pids += (i ? "," : "") + std::to_string(partitionOf["cs-" + std::to_string(i)]);
    idxs += (i ? "," : "") + std::to_string(i);
  }
  EXPECT_NE(partitionOf["cs-0"], partitionOf["cs-16"]);
  EXPECT_EQ(params.at(5), pids);
  EXPECT_EQ(params.at(6), idxs);
}

// Held blocklets are not read again (pinned with the pin flag) and are
// reported with their partition, so that locations the namespace lost come
// back; size 0 still reports, with empty lists.
TEST_F(StsCacheCallTest, SkipsHeldBlockletsPinsAndReportsThem) {
  const std::string url = source("g", 3 * kBlocklet);
  // Held in the length the command gives it: kept, not read again.
  const int32_t p = write({"cg-1"}, kBlocklet);
  const int before = held("cg")["cg-1"];
  LogCapture log;
  dispatch({cache("cg-0", 3 * kBlocklet, 1, url)});
  dispatch({cache("cg-0", 0, 0, url)});
  auto all = results();
  ASSERT_EQ(all.size(), 2u) << log.text();
  auto params = paramsOf(all[0]);
  ASSERT_EQ(params.size(), 7u);
  EXPECT_EQ(params[4], "1");
  EXPECT_EQ(params[6], "0,1,2");
  const auto pids = params[5];
  const std::string written = pids.substr(0, pids.find(','));
  EXPECT_EQ(pids, written + "," + std::to_string(p) + "," + written);
  EXPECT_NE(held("cg")["cg-1"], before);  // pinned now
  EXPECT_EQ(held("cg").size(), 3u);
  EXPECT_NE(p, -1);
  EXPECT_EQ(paramsOf(all[1]), (std::vector<std::string>{"cg-0", "0", "/ns/f", "file-1", "0", "", ""}));
  EXPECT_TRUE(log.contains("Successfully cache blocklet cg-0/0 to partition -1"));
}

// A result waits for a heartbeat; what the cache lost meanwhile (an evicted
// disk blocklet, a RAM one) is taken out of it before it is sent, and
// other results stay as they are.
TEST_F(StsCacheCallTest, AResultNamesOnlyWhatIsHeldWhenItIsSent) {
  const std::string url = source("h", 3 * kBlocklet);
  dispatch({cache("ch-0", 3 * kBlocklet, 0, url)});
  auto all = results();
  ASSERT_EQ(all.size(), 1u);
  const auto sent = paramsOf(all[0]);
  ASSERT_EQ(sent.at(6), "0,1,2");
  const std::string p = sent.at(5).substr(0, sent.at(5).find(','));
  ASSERT_TRUE(store_->deleteBlocklet(S("ch-1"), std::stoi(p)));
  // A RAM blocklet the RAM cache does not hold, and an uncache result.
  YfsxCacheCmdletResult ram;
  ram.setNodeAddress(S("10.0.0.9:7000"));
  ram.setStartBlockletId(S("cr-0"));
  ram.setFullPath(S("/ns/r"));
  ram.setFileId(S("cr"));
  ram.setSize(4096);
  ram.setBlockletIdx(0);
  ram.setPartitionId(0);
  YfsxUncacheCmdletResult uncache;
  uncache.setNodeAddress(S("10.0.0.9:7000"));
  uncache.setBlockletId(S("cu-0"));
  uncache.setFullPath(S("/ns/u"));
  uncache.setFileId(S("cu"));
  uncache.setPartitionId(std::stoi(p));
  all.push_back(ram.encode());
  all.push_back(uncache.encode());
  const auto before = paramsOf(all[2]);

  EXPECT_EQ(yfsxStsDropUnheldBlocklets(all, *store_), 2u);
  auto params = paramsOf(all[0]);
  EXPECT_EQ(params.at(5), p + "," + p);
  EXPECT_EQ(params.at(6), "0,2");
  EXPECT_EQ(paramsOf(all[1]).at(6), "");
  EXPECT_EQ(paramsOf(all[2]), before);
  // Nothing more to drop the second time.
  EXPECT_EQ(yfsxStsDropUnheldBlocklets(all, *store_), 0u);
}

// What cannot be carried out is logged with the command and reported as
// failed with the reason, never as done; blocklets the under-storage cannot
// give are left out, and the first failed read ends the fill.
TEST_F(StsCacheCallTest, FailuresAreLoggedAndReportedWithTheReason) {
  const std::string url = source("h", kBlocklet);
  LogCapture log;
  // Each result: failed, with a reason, and no blocklet.
  auto expectFailed = [&](size_t n, const std::string& reason) {
    auto all = results();
    ASSERT_EQ(all.size(), n) << log.text();
    for (const auto& r : all) {
      EXPECT_NE(r->getErrCode(), 0);
      EXPECT_NE(std::string(YdoStrUtil::toPrint(r->getErrMsg())).find(reason), std::string::npos)
          << YdoStrUtil::toPrint(r->getErrMsg());
      EXPECT_EQ(paramsOf(r).at(6), "");
    }
  };
  main_->setCacheStore(nullptr);
  dispatch({cache("ch-0", kBlocklet, 0, url)});
  main_->setCacheStore(store_);
  EXPECT_TRUE(log.contains("No cache store, cache command Blocklet ch-0"));
  expectFailed(1, "No cache store");
  dispatch({cache("ch-0", kBlocklet, 0, "unknown://x/y")});
  EXPECT_TRUE(log.contains("not carried out"));
  expectFailed(1, "No file store for unknown://x/y");
  // Nothing to report it under.
  dispatch({cache("nodash", kBlocklet, 0, url)});
  EXPECT_TRUE(log.contains("Invalid start blocklet id nodash"));
  EXPECT_TRUE(results().empty());

  // Missing file: the first blocklet fails to open, and the fill ends; the
  // past-the-end blocklet of a short file fails to read.
  dispatch({cache("ch-0", 2 * kBlocklet, 0, url + "-missing")});
  dispatch({cache("ch-1", kBlocklet, 0, url)});
  EXPECT_EQ(log.count("Failed to open input stream for "), 1u);
  EXPECT_TRUE(log.contains("Failed to read ch-1 from remote store."));
  EXPECT_EQ(log.count("Failed to cache blocklets "), 4u);
  EXPECT_FALSE(log.contains("Successfully cache blocklet"));
  expectFailed(2, "Failed to");
  EXPECT_TRUE(held("ch").empty());

  // A commit that cannot register the container (its directory is gone).
  for (const auto& d : {dir_.sub("d1"), dir_.sub("d2")}) std::filesystem::rename(d + "/subdir0", d + "/moved");
  dispatch({cache("ch-0", kBlocklet, 0, url)});
  for (const auto& d : {dir_.sub("d1"), dir_.sub("d2")}) std::filesystem::rename(d + "/moved", d + "/subdir0");
  EXPECT_TRUE(log.contains("Failed to close local stream ")) << log.text();
  EXPECT_TRUE(log.contains("cache command Blocklet ch-0 size 8388608"));
  expectFailed(1, "Failed to commit the blocklets of ch-0");
  EXPECT_TRUE(held("ch").empty());
  EXPECT_EQ(tempFiles(), 0u);
}

// A local write that fails aborts the writer: the blocklets it had in its
// open container are discarded and withdrawn from the result, and no temp
// container stays behind. (The failure: a file size limit the second
// blocklet of the container crosses.)
TEST_F(StsCacheCallTest, AbortedWriterBlockletsAreWithdrawn) {
  const std::string url = source("k", 2 * kBlocklet);
  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit low = saved;
  low.rlim_cur = static_cast<rlim_t>(kBlocklet + kBlocklet / 2);
  auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &low), 0);
  LogCapture log;
  dispatch({cache("ck-0", 2 * kBlocklet, 0, url)});
  EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
  signal(SIGXFSZ, oldHandler);
  auto all = results();
  ASSERT_EQ(all.size(), 1u) << log.text();
  EXPECT_EQ(paramsOf(all[0]).at(6), "");
  EXPECT_EQ(paramsOf(all[0]).at(5), "");
  // The write's failure names the container file.
  EXPECT_NE(std::string(YdoStrUtil::toPrint(all[0]->getErrMsg())).find("Failed to write /"), std::string::npos)
      << YdoStrUtil::toPrint(all[0]->getErrMsg());
  EXPECT_TRUE(log.contains("Withdraw 1 blocklets discarded with the writer of ck-1"));
  EXPECT_TRUE(log.contains("Failed to write local for ck-1"));
  EXPECT_TRUE(held("ck").empty());
  EXPECT_EQ(tempFiles(), 0u);
}

// Holds the calls handed to it until run() carries them out.
class HoldingRunner : public YfsxStsCmdletRunner {
 public:
  void handleAsyncTask(const YfsxStsCallBasePtr& call) override { calls.push_back(call); }
  void handleSimpleCmdlet(const YfsxStsCallBasePtr& call) override { calls.push_back(call); }
  void deleteLocalBlocklet(const YfsxStsCallBasePtr& call) override { calls.push_back(call); }
  // Runs and drops every call held.
  void run() {
    for (const auto& call : calls) call->handle();
    calls.clear();
  }
  std::vector<YfsxStsCallBasePtr> calls;
};

// A Cache command the namespace hands out again (it took the reply that
// carried it for lost) while the first copy waits or runs is dropped: one
// fill, one result. A copy that comes once it has run finds the blocklets
// held and reports them without reading them again.
TEST_F(StsCacheCallTest, ACommandReceivedAgainWhileItRunsIsCarriedOutOnce) {
  const std::string url = source("r", 2 * kBlocklet);
  auto runner = std::make_shared<HoldingRunner>();
  YfsxStsTaskManager manager(main_);
  ASSERT_TRUE(yfsx_sts_register_cmdlet_calls(manager, runner));
  auto list = [&](std::vector<std::shared_ptr<YfsxBatchTaskProto>> tasks) {
    auto l = std::make_shared<YfsxBatchTaskListProto>();
    l->setBatchTasks(
        std::make_shared<std::vector<std::shared_ptr<YfsxBatchTaskProto>>>(std::move(tasks)));
    return l;
  };
  LogCapture log;
  // The same twice in one reply and once more in the next; another size is
  // another command.
  manager.executeBatchTaskList(
      list({cache("cr-0", 2 * kBlocklet, 0, url), cache("cr-0", 2 * kBlocklet, 0, url),
            cache("cr-0", kBlocklet, 0, url)}));
  manager.executeBatchTaskList(list({cache("cr-0", 2 * kBlocklet, 0, url)}));
  EXPECT_EQ(runner->calls.size(), 2u);
  EXPECT_EQ(log.count("is being carried out already: the copy received again is dropped"), 2u)
      << log.text();
  runner->run();
  auto all = results();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(paramsOf(all[0]).at(6), "0,1");
  EXPECT_EQ(paramsOf(all[1]).at(6), "0");

  manager.executeBatchTaskList(list({cache("cr-0", 2 * kBlocklet, 0, url)}));
  ASSERT_EQ(runner->calls.size(), 1u);
  LogCapture again;
  runner->run();
  all = results();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(paramsOf(all[0]).at(6), "0,1");
  EXPECT_FALSE(again.contains("Successfully registered container")) << again.text();
  EXPECT_EQ(held("cr").size(), 2u);
}

// A new attempt of a command (the namespace gave the earlier one up at its
// time-out, and it waits or is stuck on the under-storage here) is carried
// out; the replaced one, when it runs on, changes nothing and reports
// nothing. A copy of an attempt while it holds the command is dropped.
TEST_F(StsCacheCallTest, ANewAttemptReplacesTheOneHoldingTheCommand) {
  const std::string url = source("n", 2 * kBlocklet);
  auto runner = std::make_shared<HoldingRunner>();
  YfsxStsTaskManager manager(main_);
  ASSERT_TRUE(yfsx_sts_register_cmdlet_calls(manager, runner));
  auto send = [&](std::vector<int64_t> attempts) {
    auto tasks = std::make_shared<std::vector<std::shared_ptr<YfsxBatchTaskProto>>>();
    for (int64_t attempt : attempts) {
      tasks->push_back(cache("cn-0", 2 * kBlocklet, 0, url));
      tasks->back()->setAttempt(attempt);
    }
    auto l = std::make_shared<YfsxBatchTaskListProto>();
    l->setBatchTasks(tasks);
    manager.executeBatchTaskList(l);
  };
  LogCapture log;
  send({7, 7});
  send({8});
  send({8});
  EXPECT_EQ(runner->calls.size(), 2u);
  EXPECT_EQ(log.count("is being carried out already: the copy received again is dropped"), 2u)
      << log.text();
  EXPECT_TRUE(log.contains("attempt 8 replaces attempt 7")) << log.text();
  runner->run();
  EXPECT_TRUE(log.contains("attempt 7 was replaced by a new attempt: it ends without a result"))
      << log.text();
  auto all = results();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(paramsOf(all[0]).at(6), "0,1");
  EXPECT_EQ(log.count("Successfully registered container"), 1u) << log.text();
  EXPECT_EQ(held("cn").size(), 2u);
}

// A new attempt is left to a fill that reads on (an under-storage call
// returned since it started, or since the last attempt was left to it),
// as a copy is; it replaces one that read nothing since. The writer the
// replaced fill left open (blocklets written, not yet registered) is
// aborted as it is replaced: its temp container goes and the room it
// reserved is given back. A replaced fill may call the under-storage only
// to close what it opened, and what it reads counts for nothing; nor does
// a fill setting its store up read on. The command is free again once no
// claim holds it.
TEST_F(StsCacheCallTest, ANewAttemptReplacesOnlyAFillThatReadNothingSince) {
  auto fills = std::make_shared<YfsxStsCacheFills>();
  auto first = fills->claim("k", 1).claim;
  ASSERT_TRUE(first);
  std::shared_ptr<YcsBlockletOutputWriter> left;
  ASSERT_TRUE(first->run(left, [&] { left = writeOne("cw-0"); }));
  auto partition = store_->getPartitionManager()->getPartition(left->getParititonId());
  ASSERT_TRUE(partition);
  EXPECT_GT(partition->getReservedCapacity(), 0);
  EXPECT_EQ(tempFiles(), 1u);
  ASSERT_TRUE(first->enterStore());
  first->leaveStore();
  for (int i = 0; i < 2; ++i) {
    const auto left = fills->claim("k", 2);
    EXPECT_FALSE(left.claim);
    EXPECT_EQ(left.refusal, YfsxStsCacheFills::Refusal::kNone);
  }

  auto second = fills->claim("k", 3).claim;
  ASSERT_TRUE(second);
  EXPECT_EQ(partition->getReservedCapacity(), 0);
  EXPECT_EQ(tempFiles(), 0u);
  std::shared_ptr<YcsBlockletOutputWriter> none;
  bool ran = false;
  EXPECT_TRUE(second->run(none, [&] { ran = true; }));
  EXPECT_TRUE(ran);
  EXPECT_FALSE(first->enterStore());
  ASSERT_TRUE(first->enterStore(YfsxStsCacheFills::Claim::StoreCall::kClose));
  first->leaveStore();
  EXPECT_FALSE(first->run(left, [] { ADD_FAILURE() << "a replaced fill ran a step"; }));
  auto third = fills->claim("k", 4).claim;
  ASSERT_TRUE(third);
  EXPECT_FALSE(second->run(none, [] { ADD_FAILURE() << "a replaced fill ran a step"; }));
  // Setting the store up is no reading on.
  ASSERT_TRUE(third->enterStore(YfsxStsCacheFills::Claim::StoreCall::kSetUp));
  third->leaveStore();
  auto fourth = fills->claim("k", 5).claim;
  EXPECT_TRUE(fourth);
  first.reset();
  second.reset();
  third.reset();
  EXPECT_FALSE(fills->claim("k", 5).claim);
  fourth.reset();
  EXPECT_TRUE(fills->claim("k", 5).claim);
  EXPECT_TRUE(held("cw").empty());
}

// A local file is read a piece of 1 MiB at a time, each piece an
// under-storage call timed on its own (its stream notes each request of a
// FUSE file system within it), so that a slow file system that serves each
// request within yelvofsx.ufs.hung.seconds is never taken for a hung one.
// Besides the pieces: setting the store up, the open with its seek, and the
// close.
TEST_F(StsCacheCallTest, ALocalFileIsReadAPieceAtATimeEachPieceTimedOnItsOwn) {
  const std::string url = source("p", kBlocklet + 5);
  const auto test = std::this_thread::get_id();
  std::atomic<int> begun{0};
  YfsxStsCacheFills::Options options;
  options.clock = [&] {
    if (std::this_thread::get_id() != test) ++begun;
    return std::chrono::steady_clock::now();
  };
  auto fills = std::make_shared<YfsxStsCacheFills>(options);
  YfsxStsTaskManager manager(main_);
  ASSERT_TRUE(yfsx_sts_register_cmdlet_calls(manager, runner_, fills));
  auto list = std::make_shared<YfsxBatchTaskListProto>();
  list->setBatchTasks(std::make_shared<std::vector<std::shared_ptr<YfsxBatchTaskProto>>>(
      std::vector<std::shared_ptr<YfsxBatchTaskProto>>{cache("cp-0", kBlocklet + 5, 0, url)}));
  manager.executeBatchTaskList(list);
  runner_->drain();
  auto all = results();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(paramsOf(all[0]).at(6), "0,1");
  // The set-up, open and 8 pieces of blocklet 0, open and 1 piece of
  // blocklet 1 (5 bytes), the close.
  EXPECT_EQ(begun.load(), 13);
  std::string expected(static_cast<size_t>(kBlocklet), '\0');
  for (int64_t i = 0; i < kBlocklet; ++i) expected[static_cast<size_t>(i)] = pattern(i);
  EXPECT_TRUE(cached("cp-0", kBlocklet) == expected);
}

// A path through a link to another file system counts there once its open
// found where it leads: the fill moves to that place, and later paths
// through the link go there from the start.
TEST_F(StsCacheCallTest, APathThroughALinkIsChargedToTheFileSystemItLeadsTo) {
  namespace fs = std::filesystem;
  const std::string under = fs::canonical(dir_.path()).string() + "/under";
  fs::create_directories(under + "/a");
  fs::create_directories(under + "/b/x");
  {
    std::ofstream out(under + "/b/x/f", std::ios::binary);
    out << std::string(4096, 'l');
  }
  fs::create_directory_symlink(under + "/b/x", under + "/a/link");
  const std::string mountinfo = "1 0 8:1 / / rw - ext4 /dev/one rw\n2 1 8:2 / " + under +
                                "/b rw - ext4 /dev/two rw\n";
  auto places = std::make_shared<YfsxStorePlaces>([mountinfo] { return mountinfo; });
  const std::string b = places->placeOf("local://" + under + "/b/x/f").name;
  ASSERT_NE(places->placeOf("local://" + under + "/a/link/f").key,
            places->placeOf("local://" + under + "/b/x/f").key);
  YfsxStsTaskManager manager(main_);
  ASSERT_TRUE(yfsx_sts_register_cmdlet_calls(manager, runner_, nullptr, places));
  LogCapture log;
  auto list = std::make_shared<YfsxBatchTaskListProto>();
  list->setBatchTasks(std::make_shared<std::vector<std::shared_ptr<YfsxBatchTaskProto>>>(
      std::vector<std::shared_ptr<YfsxBatchTaskProto>>{
          cache("cl-0", 4096, 0, "local://" + under + "/a/link/f")}));
  manager.executeBatchTaskList(list);
  runner_->drain();
  auto all = results();
  ASSERT_EQ(all.size(), 1u) << log.text();
  EXPECT_EQ(paramsOf(all[0]).at(6), "0");
  EXPECT_TRUE(log.contains(" reads at " + b + ", where its path leads")) << log.text();
  EXPECT_EQ(main_->getLinkedPlaces()->realUrlOf("local://" + under + "/a/link/g"),
            "local://" + under + "/b/x/g");
}

class TestFillCall;

// What the pool threads of a fill test touch besides their own call: its
// gates, its clock, its count of threads let go of and the calls it keeps.
// The calls, the fills' clock and hooks hold it, so that a thread that
// outlives its test (one the pool let go of) never touches what the test
// freed.
struct FillRig {
  std::array<TestGate, 6> gates;
  std::atomic<std::chrono::steady_clock::time_point> now{std::chrono::steady_clock::now()};
  std::atomic<int> letGo{0};
  // Any thread.
  void track(std::shared_ptr<TestFillCall> call) {
    std::lock_guard<std::mutex> lock(mu);
    calls.push_back(std::move(call));
  }
  std::vector<std::shared_ptr<TestFillCall>> tracked() {
    std::lock_guard<std::mutex> lock(mu);
    return calls;
  }
  std::mutex mu;
  std::vector<std::shared_ptr<TestFillCall>> calls;
};

// A call of a fill test on the pool. The fixture keeps every one it makes;
// before its teardown it opens every gate, releases every call and waits
// for each one posted to end, then for every thread the pool let go of.
class TestFillCall : public YcomServerCall {
 public:
  explicit TestFillCall(std::shared_ptr<FillRig> rig) : rig_(std::move(rig)) {}
  void execute() override {}
  void finish() override {}
  void handle() override {
    run();
    done = true;
  }
  // Ends a wait of the call on its own state (the gates are opened apart).
  virtual void release() {}
  TestGate& gate(size_t i) { return rig_->gates.at(i); }

  // Set when it was posted to the pool (its place let it start).
  std::atomic<bool> posted{false};
  std::atomic<bool> done{false};
  // Set when its place refused it, with how.
  std::atomic<bool> refused{false};
  YfsxStsCacheFills::Grant refusal;

 protected:
  // Drops everything it holds of the test before it returns.
  virtual void run() = 0;

 private:
  const std::shared_ptr<FillRig> rig_;
};

// A fill: a first step through its claim (when given), one under-storage
// call that waits at gate `gate`, then a last step; with `closeGate`, a
// fill whose last step is refused then closes its input in a call that
// waits at that gate.
class FillCall : public TestFillCall {
 public:
  using Step = std::function<void(std::shared_ptr<YcsBlockletOutputWriter>&)>;
  FillCall(std::shared_ptr<FillRig> rig, YfsxStsCacheFills::ClaimPtr claim, size_t gate,
           Step first = nullptr, std::optional<size_t> closeGate = std::nullopt)
      : TestFillCall(std::move(rig)),
        claim_(std::move(claim)),
        gate_(gate),
        first_(std::move(first)),
        closeGate_(closeGate) {}
  std::atomic<bool> waiting{false};
  std::atomic<bool> closing{false};
  std::atomic<bool> lastStepRan{false};

 private:
  void run() override {
    if (first_) {
      EXPECT_TRUE(claim_->run(writer_, [&] { first_(writer_); }));
    }
    if (claim_->enterStore()) {
      waiting = true;
      gate(gate_).wait();
      claim_->leaveStore();
    }
    lastStepRan = claim_->run(writer_, [] {});
    if (writer_ && lastStepRan) writer_->close();
    if (!lastStepRan && closeGate_ &&
        claim_->enterStore(YfsxStsCacheFills::Claim::StoreCall::kClose)) {
      closing = true;
      gate(*closeGate_).wait();
      claim_->leaveStore();
    }
    claim_.reset();
    first_ = nullptr;
    writer_.reset();
  }

  YfsxStsCacheFills::ClaimPtr claim_;
  const size_t gate_;
  Step first_;
  const std::optional<size_t> closeGate_;
  std::shared_ptr<YcsBlockletOutputWriter> writer_;
};

// A fill that runs `work` with its claim (which it drops then); the work
// tells the test how far it got in `step`, and what a call answered in
// `answer` and `grant`.
class ScriptCall : public TestFillCall {
 public:
  using Work = std::function<void(ScriptCall&)>;
  ScriptCall(std::shared_ptr<FillRig> rig, YfsxStsCacheFills::ClaimPtr c, Work work)
      : TestFillCall(std::move(rig)), claim(std::move(c)), work_(std::move(work)) {}
  YfsxStsCacheFills::ClaimPtr claim;
  std::atomic<int> step{0};
  std::atomic<bool> answer{false};
  YfsxStsCacheFills::Grant grant;

 private:
  void run() override {
    work_(*this);
    claim.reset();
    work_ = nullptr;
  }
  Work work_;
};

// A fill whose one under-storage call notes progress (common/progress_note.h)
// on its own thread each time step() asks, until end().
class NotingCall : public TestFillCall {
 public:
  NotingCall(std::shared_ptr<FillRig> rig, YfsxStsCacheFills::ClaimPtr claim)
      : TestFillCall(std::move(rig)), claim_(std::move(claim)) {}
  // Once the call is in the under-storage: one note, made before it returns.
  void step() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return inStore.load(); });
    const int64_t target = ++asked_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return noted_ >= target; });
  }
  void end() {
    std::lock_guard<std::mutex> lock(mu_);
    ended_ = true;
    cv_.notify_all();
  }
  void release() override { end(); }
  std::atomic<bool> inStore{false};

 private:
  void run() override {
    if (claim_->enterStore()) {
      std::unique_lock<std::mutex> lock(mu_);
      inStore = true;
      cv_.notify_all();
      while (!ended_) {
        cv_.wait(lock, [&] { return asked_ > noted_ || ended_; });
        for (; noted_ < asked_; ++noted_) YcomProgress::note();
        cv_.notify_all();
      }
      lock.unlock();
      claim_->leaveStore();
    }
    claim_.reset();
  }

  YfsxStsCacheFills::ClaimPtr claim_;
  std::mutex mu_;
  std::condition_variable cv_;
  int64_t asked_ = 0;
  int64_t noted_ = 0;
  bool ended_ = false;
};

// The storage service's calls (a Cache command's fill) on the fixture's
// pool, each run as a call of the test (kept by `track`).
class ExecutorRunner : public YfsxStsCmdletRunner {
 public:
  using Post = std::function<void(const YfsxStsCallBasePtr&)>;
  explicit ExecutorRunner(Post post) : post_(std::move(post)) {}
  void handleAsyncTask(const YfsxStsCallBasePtr& call) override { post_(call); }
  void handleSimpleCmdlet(const YfsxStsCallBasePtr& call) override { post_(call); }
  void deleteLocalBlocklet(const YfsxStsCallBasePtr& call) override { post_(call); }

 private:
  const Post post_;
};

class StsHungFillTest : public StsCacheCallTest {
 protected:
  void makePool(int32_t maxLetGo, int32_t threads = 1) {
    pool_ = std::make_shared<YcomCallExecutor>(S("FillTest"), threads, 13005, "stopped", maxLetGo);
    pool_->start();
  }
  void TearDown() override {
    for (auto& gate : rig_->gates) gate.open();
    for (const auto& call : tracked()) call->release();
    // Every call posted ends, also one posted meanwhile; then the threads
    // of the test, and every thread the pool let go of: nothing they
    // touch goes before.
    EXPECT_TRUE(waitFor([&] {
      const auto calls = tracked();
      return std::all_of(calls.begin(), calls.end(),
                         [](const auto& call) { return !call->posted || call->done; });
    })) << "a fill never ended";
    for (auto& thread : threads_) thread.join();
    if (pool_) {
      EXPECT_TRUE(waitFor([&] { return pool_->letGoThreads() == 0; }))
          << "a thread let go of never ended";
      pool_->stop();
    }
    {
      std::lock_guard<std::mutex> lock(rig_->mu);
      rig_->calls.clear();
    }
    StsCacheCallTest::TearDown();
  }

  // Keeps `call` for the teardown.
  template <class Call>
  std::shared_ptr<Call> track(std::shared_ptr<Call> call) {
    rig_->track(call);
    return call;
  }
  std::vector<std::shared_ptr<TestFillCall>> tracked() { return rig_->tracked(); }
  // Posts `call` to the pool.
  template <class Call>
  std::shared_ptr<Call> post(std::shared_ptr<Call> call) {
    call->posted = true;
    pool_->asyncHandle(call);
    return call;
  }
  // Hands `call`, the fill of `claim`, to `fills` to start at its place (on
  // the pool) or to refuse.
  template <class Call>
  std::shared_ptr<Call> start(YfsxStsCacheFills& fills, const YfsxStsCacheFills::ClaimPtr& claim,
                              std::shared_ptr<Call> call) {
    std::weak_ptr<YcomCallExecutor> pool = pool_;
    TestFillCall* raw = call.get();
    fills.start(claim, {[pool, call] {
                          call->posted = true;
                          if (auto p = pool.lock()) p->asyncHandle(call);
                        },
                        [raw](const YfsxStsCacheFills::Grant& refusal) {
                          raw->refusal = refusal;
                          raw->refused = true;
                        }});
    return call;
  }
  // Runs the fill of `claim` on the pool; it waits in its under-storage
  // call until gate(i) opens.
  std::shared_ptr<FillCall> fill(YfsxStsCacheFills::ClaimPtr claim, size_t gate,
                                 FillCall::Step first = nullptr,
                                 std::optional<size_t> closeGate = std::nullopt) {
    return post(track(
        std::make_shared<FillCall>(rig_, std::move(claim), gate, std::move(first), closeGate)));
  }
  // The fill of `grant`'s claim, handed to `fills` (start); null when
  // `grant` holds no claim.
  std::shared_ptr<FillCall> placed(YfsxStsCacheFills& fills, YfsxStsCacheFills::Grant grant,
                                   size_t gate) {
    if (!grant.claim) return nullptr;
    const auto claim = grant.claim;
    return start(fills, claim,
                 track(std::make_shared<FillCall>(rig_, std::move(grant.claim), gate)));
  }
  // A fill that runs `work` (see ScriptCall), neither posted nor started.
  std::shared_ptr<ScriptCall> script(YfsxStsCacheFills::ClaimPtr claim, ScriptCall::Work work) {
    return track(std::make_shared<ScriptCall>(rig_, std::move(claim), std::move(work)));
  }
  // Stops the pool on a thread of the test (joined by the teardown once
  // every gate is open and every call ended); set once that stop returned.
  std::shared_ptr<std::atomic<bool>> stopPoolInBackground() {
    auto stopped = std::make_shared<std::atomic<bool>>(false);
    threads_.emplace_back([pool = pool_, stopped] {
      pool->stop();
      *stopped = true;
    });
    return stopped;
  }
  // Posts the storage service's calls to the pool as calls of the test.
  std::shared_ptr<ExecutorRunner> executorRunner() {
    struct Handle : TestFillCall {
      Handle(std::shared_ptr<FillRig> rig, YfsxStsCallBasePtr c)
          : TestFillCall(std::move(rig)), call(std::move(c)) {}
      void run() override {
        call->handle();
        call.reset();
      }
      YfsxStsCallBasePtr call;
    };
    std::weak_ptr<YcomCallExecutor> pool = pool_;
    return std::make_shared<ExecutorRunner>([rig = rig_, pool](const YfsxStsCallBasePtr& call) {
      auto handle = std::make_shared<Handle>(rig, call);
      rig->track(handle);
      handle->posted = true;
      if (auto p = pool.lock()) p->asyncHandle(handle);
    });
  }
  TestGate& gate(size_t i) { return rig_->gates.at(i); }
  void advance(std::chrono::seconds by) { rig_->now = rig_->now.load() + by; }
  int letGoCount() const { return rig_->letGo.load(); }
  // The place's fills in the pool, threads let go of and fills queued.
  std::vector<int64_t> counts(const YfsxStsCacheFills& fills, const std::string& key) {
    const auto n = fills.placeCounts(key);
    return {n.inPool, n.letGo, static_cast<int64_t>(n.queued)};
  }
  // Options on the fixture's clock (advance), counting threads let go of.
  YfsxStsCacheFills::Options riggedOptions() {
    YfsxStsCacheFills::Options options;
    options.clock = [rig = rig_] { return rig->now.load(); };
    options.onLetGo = [rig = rig_] { ++rig->letGo; };
    return options;
  }
  // Rigged fills with the shipped shape of bounds: a call quiet 10 s
  // hangs, one quiet 5 s is needed elsewhere, one quiet 60 s is stuck.
  std::shared_ptr<YfsxStsCacheFills> clockedFills(int32_t perPlace, int32_t poolThreads,
                                                  int32_t letGoPerPlace, int32_t letGoMax) {
    YfsxStsCacheFills::Options options = riggedOptions();
    options.stuckAfter = std::chrono::seconds(60);
    options.neededAfter = std::chrono::seconds(5);
    options.hungAfter = std::chrono::seconds(10);
    options.threadsPerPlace = perPlace;
    options.poolThreads = poolThreads;
    options.letGoPerPlace = letGoPerPlace;
    options.letGoMax = letGoMax;
    return std::make_shared<YfsxStsCacheFills>(options);
  }

  const std::shared_ptr<FillRig> rig_ = std::make_shared<FillRig>();
  std::shared_ptr<YcomCallExecutor> pool_;

 private:
  std::vector<std::thread> threads_;
};

// On a pool of one thread: a fill whose under-storage call hangs is
// replaced by the next attempt, which runs at once (the hung one's thread
// left the pool); the attempt after that, which would wait beside two, is
// refused at once, and the thread of the one it replaces leaves the pool
// too. The pool's thread stays free for other commands. Once a hung call
// returns its fill ends without a step, and a new attempt may run beside
// the one still hung.
TEST_F(StsHungFillTest, AHungCommandHoldsAtMostTwoThreadsOutOfThePool) {
  makePool(4);
  auto fills = std::make_shared<YfsxStsCacheFills>(riggedOptions());
  LogCapture log;
  auto first = fill(fills->claim("k", 1).claim, 0);
  ASSERT_TRUE(waitFor([&] { return first->waiting.load(); }));
  auto second = fill(fills->claim("k", 2).claim, 1);
  EXPECT_EQ(pool_->letGoThreads(), 1);
  EXPECT_TRUE(
      log.contains("Cache k attempt 1 waits on the under-storage: its thread leaves the pool"))
      << log.text();
  ASSERT_TRUE(waitFor([&] { return second->waiting.load(); }));
  EXPECT_EQ(fills->waitingFills(), 2u);

  for (int64_t attempt : {3, 4}) {
    const auto refused = fills->claim("k", attempt);
    EXPECT_FALSE(refused.claim);
    EXPECT_EQ(refused.refusal, YfsxStsCacheFills::Refusal::kBesideHungReads) << attempt;
    EXPECT_GE(refused.waitedSeconds, 0);
  }
  EXPECT_EQ(pool_->letGoThreads(), 2);
  EXPECT_EQ(letGoCount(), 2);
  const auto copy = fills->claim("k", 4);
  EXPECT_FALSE(copy.claim);
  EXPECT_EQ(copy.refusal, YfsxStsCacheFills::Refusal::kNone);

  gate(2).open();
  auto other = fill(fills->claim("o", 1).claim, 2);
  EXPECT_TRUE(waitFor([&] { return other->done.load(); }));
  EXPECT_TRUE(other->lastStepRan);

  gate(0).open();
  ASSERT_TRUE(waitFor([&] { return first->done.load(); }));
  EXPECT_FALSE(first->lastStepRan);
  EXPECT_EQ(fills->waitingFills(), 1u);
  auto beside = fills->claim("k", 5);
  EXPECT_TRUE(beside.claim);
  beside.claim.reset();
  gate(1).open();
  EXPECT_TRUE(waitFor([&] { return second->done.load(); }));
  EXPECT_FALSE(second->lastStepRan);
  EXPECT_TRUE(waitFor([&] { return pool_->letGoThreads() == 0; }));
  EXPECT_EQ(fills->waitingFills(), 0u);
}

// A fill whose under-storage call has waited `stuckAfter` lets its thread
// go, up to the pool's maximum; past it a fill keeps its thread, and a new
// attempt replacing such a fill is refused at once.
TEST_F(StsHungFillTest, AFillWaitingPastTheBoundLetsItsThreadGoWithinTheMaximum) {
  makePool(1);
  YfsxStsCacheFills::Options options = riggedOptions();
  options.stuckAfter = std::chrono::seconds(60);
  auto fills = std::make_shared<YfsxStsCacheFills>(options);
  LogCapture log;
  auto a = fill(fills->claim("a", 1).claim, 0);
  ASSERT_TRUE(waitFor([&] { return a->waiting.load(); }));
  advance(std::chrono::seconds(59));
  fills->letGoStuck();
  EXPECT_EQ(pool_->letGoThreads(), 0);
  advance(std::chrono::seconds(1));
  fills->letGoStuck();
  EXPECT_EQ(pool_->letGoThreads(), 1);
  EXPECT_EQ(letGoCount(), 1);
  EXPECT_TRUE(
      log.contains("Cache a has waited 60 s on the under-storage: its thread leaves the pool"))
      << log.text();

  auto b = fill(fills->claim("b", 1).claim, 1);
  ASSERT_TRUE(waitFor([&] { return b->waiting.load(); }));
  advance(std::chrono::seconds(60));
  fills->letGoStuck();
  fills->letGoStuck();
  EXPECT_EQ(pool_->letGoThreads(), 1);
  EXPECT_EQ(log.count("no more threads may leave the pool, it keeps its own"), 1u) << log.text();
  const auto refused = fills->claim("b", 2);
  EXPECT_FALSE(refused.claim);
  EXPECT_EQ(refused.refusal, YfsxStsCacheFills::Refusal::kTooManyHung);
  // `a` left the pool already: its next attempt runs beside it.
  EXPECT_TRUE(fills->claim("a", 2).claim);
}

// A stop ends every fill at its next step, aborts the writer a fill left
// open, and lets go of the threads of fills waiting on the under-storage
// (past the pool's maximum), so the pool's stop does not wait for them.
// Nothing is claimed after it.
TEST_F(StsHungFillTest, AStopEndsEveryFillAndDoesNotWaitForHungOnes) {
  makePool(0);
  auto fills = std::make_shared<YfsxStsCacheFills>(riggedOptions());
  // Written on the pool before the fill waits.
  auto opened = std::make_shared<std::shared_ptr<YcsBlockletOutputWriter>>();
  auto hung = fill(fills->claim("k", 1).claim, 0,
                   [store = store_, opened](std::shared_ptr<YcsBlockletOutputWriter>& writer) {
                     writer = writeOneTo(*store, "cs-0");
                     *opened = writer;
                   });
  ASSERT_TRUE(waitFor([&] { return hung->waiting.load(); }));
  auto partition = store_->getPartitionManager()->getPartition((*opened)->getParititonId());
  ASSERT_TRUE(partition);
  EXPECT_GT(partition->getReservedCapacity(), 0);
  LogCapture log;
  fills->stop();
  EXPECT_EQ(pool_->letGoThreads(), 1);
  EXPECT_EQ(partition->getReservedCapacity(), 0);
  EXPECT_EQ(tempFiles(), 0u);
  EXPECT_TRUE(
      log.contains("1 cache fills waiting on the under-storage are left behind by the stop"))
      << log.text();
  const auto after = fills->claim("x", 1);
  EXPECT_FALSE(after.claim);
  EXPECT_EQ(after.refusal, YfsxStsCacheFills::Refusal::kNone);
  const auto stopped = stopPoolInBackground();
  EXPECT_TRUE(waitFor([&] { return stopped->load(); }));
  gate(0).open();
  EXPECT_TRUE(waitFor([&] { return hung->done.load(); }));
  EXPECT_FALSE(hung->lastStepRan);
  EXPECT_TRUE(held("cs").empty());
}

// Fills at two places on a pool of three threads, at most two of a place
// in it: the third fill of a place waits in that place's queue, never in
// front of another place's. Fills let go of (replaced while they hang)
// leave the place's turn to the ones queued, while each of those could
// leave the pool too; once the reads that hang at a place hold all it may
// (four), every fill of it is refused at once, the queued ones with it,
// while the other places are served. Once no thread may be let go any
// more (five in all), a place with hung reads is refused, one without is
// served. Once the reads return, the place is served again.
TEST_F(StsHungFillTest, EachPlaceHoldsAtMostItsShareOfThePoolAndOfTheThreadsLetGoOf) {
  makePool(8, 3);
  YfsxStsCacheFills::Options options = riggedOptions();
  options.threadsPerPlace = 2;
  options.letGoPerPlace = 4;
  options.letGoMax = 5;
  auto fills = std::make_shared<YfsxStsCacheFills>(options);
  const YfsxStorePlace a{"a", "the file system at /a (test a)"};
  const YfsxStorePlace b{"b", "s3://b"};
  const YfsxStorePlace c{"c", "hdfs://c"};
  std::vector<std::shared_ptr<FillCall>> first;
  for (int i = 0; i < 4; ++i)
    first.push_back(placed(*fills, fills->claim("a" + std::to_string(i), 1, a), 0));
  ASSERT_TRUE(waitFor([&] { return first[0]->waiting && first[1]->waiting; }));
  EXPECT_EQ(counts(*fills, "a"), (std::vector<int64_t>{2, 0, 2}));
  EXPECT_FALSE(first[2]->posted || first[3]->posted);
  gate(2).open();
  auto quick = placed(*fills, fills->claim("b0", 1, b), 2);
  EXPECT_TRUE(waitFor([&] { return quick->done.load(); }));
  EXPECT_TRUE(quick->lastStepRan);

  // a0 and a1 hang and are replaced: a2 and a3 take their turns, the new
  // attempts wait.
  std::vector<std::shared_ptr<FillCall>> second;
  for (int i = 0; i < 2; ++i)
    second.push_back(placed(*fills, fills->claim("a" + std::to_string(i), 2, a), 0));
  ASSERT_TRUE(waitFor([&] { return first[2]->waiting && first[3]->waiting; }));
  EXPECT_EQ(counts(*fills, "a"), (std::vector<int64_t>{2, 2, 2}));
  // a2 replaced: one more let go; a fill that then started could not leave
  // the pool should it hang, so none starts.
  second.push_back(placed(*fills, fills->claim("a2", 2, a), 0));
  EXPECT_EQ(counts(*fills, "a"), (std::vector<int64_t>{1, 3, 3}));
  // a3 replaced: the place's share is held; what waits there is refused.
  const auto refused = fills->claim("a3", 2, a);
  EXPECT_FALSE(refused.claim);
  EXPECT_EQ(refused.refusal, YfsxStsCacheFills::Refusal::kPlaceHung);
  EXPECT_EQ(refused.place, a.name);
  EXPECT_EQ(refused.hung, 4);
  EXPECT_EQ(counts(*fills, "a"), (std::vector<int64_t>{0, 4, 0}));
  for (const auto& call : second) {
    EXPECT_TRUE(call->refused) << "a queued fill was not refused";
    EXPECT_EQ(call->refusal.refusal, YfsxStsCacheFills::Refusal::kPlaceHung);
    EXPECT_EQ(call->refusal.place, a.name);
    EXPECT_FALSE(call->posted);
  }
  EXPECT_EQ(fills->claim("a9", 1, a).refusal, YfsxStsCacheFills::Refusal::kPlaceHung);
  EXPECT_EQ(pool_->letGoThreads(), 4);

  // A fifth let go of, at b: past it a place with hung reads is refused,
  // one without is served.
  auto hungB = placed(*fills, fills->claim("b1", 1, b), 1);
  ASSERT_TRUE(waitFor([&] { return hungB->waiting.load(); }));
  EXPECT_TRUE(placed(*fills, fills->claim("b1", 2, b), 1) == nullptr);
  EXPECT_EQ(counts(*fills, "b"), (std::vector<int64_t>{0, 1, 0}));
  const auto capped = fills->claim("b2", 1, b);
  EXPECT_EQ(capped.refusal, YfsxStsCacheFills::Refusal::kTooManyHung);
  EXPECT_EQ(capped.place, b.name);
  EXPECT_EQ(capped.hung, 1);
  gate(3).open();
  auto fresh = placed(*fills, fills->claim("c0", 1, c), 3);
  EXPECT_TRUE(waitFor([&] { return fresh->done.load(); }));
  EXPECT_TRUE(fresh->lastStepRan);

  // The reads return: every fill let go of ends without a step, and the
  // places are served again.
  gate(0).open();
  gate(1).open();
  EXPECT_TRUE(waitFor([&] { return pool_->letGoThreads() == 0; }));
  for (const auto& call : first) {
    EXPECT_TRUE(waitFor([&] { return call->done.load(); }));
    EXPECT_FALSE(call->lastStepRan);
  }
  EXPECT_EQ(counts(*fills, "a"), (std::vector<int64_t>{0, 0, 0}));
  auto again = placed(*fills, fills->claim("a9", 1, a), 3);
  ASSERT_TRUE(again);
  EXPECT_TRUE(waitFor([&] { return again->done.load(); }));
  EXPECT_TRUE(again->lastStepRan);
}

// Reads hang at two places at once and hold every thread of a pool of
// three between them: the fills queued at a third place and at the second
// wait in their queues, not behind them in the pool's. Once the calls have
// waited `neededAfter` (not `stuckAfter`) the longest lets its thread go
// for each place waiting, the place served longest ago first: the third
// place's fill runs at once.
TEST_F(StsHungFillTest, ReadsHangingAtTwoPlacesKeepAThirdWaitingOnlyAFewSeconds) {
  makePool(8, 3);
  YfsxStsCacheFills::Options options = riggedOptions();
  options.stuckAfter = std::chrono::seconds(60);
  options.neededAfter = std::chrono::seconds(5);
  options.threadsPerPlace = 2;
  options.poolThreads = 3;
  options.letGoPerPlace = 4;
  options.letGoMax = 8;
  auto fills = std::make_shared<YfsxStsCacheFills>(options);
  LogCapture log;
  const YfsxStorePlace a{"a", "the file system at /a (test a)"};
  const YfsxStorePlace b{"b", "the file system at /b (test b)"};
  const YfsxStorePlace c{"c", "the file system at /c (test c)"};
  auto a0 = placed(*fills, fills->claim("a0", 1, a), 0);
  auto a1 = placed(*fills, fills->claim("a1", 1, a), 0);
  ASSERT_TRUE(waitFor([&] { return a0->waiting && a1->waiting; }));
  advance(std::chrono::seconds(1));
  auto b0 = placed(*fills, fills->claim("b0", 1, b), 1);
  auto b1 = placed(*fills, fills->claim("b1", 1, b), 1);
  ASSERT_TRUE(waitFor([&] { return b0->waiting.load(); }));
  gate(2).open();
  auto c0 = placed(*fills, fills->claim("c0", 1, c), 2);
  EXPECT_FALSE(b1->posted || c0->posted);
  EXPECT_EQ(fills->placeCounts("c").queued, 1u);

  advance(std::chrono::seconds(3));
  fills->letGoStuck();
  EXPECT_FALSE(c0->posted);
  EXPECT_EQ(pool_->letGoThreads(), 0);
  advance(std::chrono::seconds(1));
  fills->letGoStuck();
  EXPECT_TRUE(waitFor([&] { return c0->done.load(); }));
  EXPECT_TRUE(c0->lastStepRan);
  // a0 or a1: both began their calls at the same time.
  EXPECT_TRUE(log.contains("has waited 5 s on the under-storage at " + a.name +
                           " while every thread of the pool is taken and fills at " + c.name +
                           " wait: its thread leaves the pool"))
      << log.text();
  EXPECT_TRUE(waitFor([&] { return b1->waiting.load(); }));
  EXPECT_EQ(pool_->letGoThreads(), 2);
  EXPECT_EQ(fills->placeCounts("a").letGo, 2);
  EXPECT_EQ(fills->placeCounts("b").inPool, 2);
}

// A mount that hangs whole: once every pool thread its place may hold has
// been quiet for hungAfter, one of them leaves the pool and one fill runs
// there to see whether the place answers, while the next ones wait in its
// queue; once that one too has been quiet as long, what waits there is
// refused naming the place instead of waiting out its command's time-out.
// The next fill claimed there tries again, one at a time. Another place is
// served meanwhile, and once the place answers, what waits there runs (a
// new attempt of a hung fill too).
TEST_F(StsHungFillTest, FillsWaitingAtAPlaceWhoseEveryCallHangsAreRefusedNamingIt) {
  makePool(8, 3);
  auto fills = clockedFills(2, 3, 4, 8);
  LogCapture log;
  const YfsxStorePlace a{"a", "the file system at /a (test a)"};
  const YfsxStorePlace b{"b", "the file system at /b (test b)"};
  auto a0 = placed(*fills, fills->claim("a0", 1, a), 0);
  auto a1 = placed(*fills, fills->claim("a1", 1, a), 0);
  ASSERT_TRUE(waitFor([&] { return a0->waiting && a1->waiting; }));
  auto a2 = placed(*fills, fills->claim("a2", 1, a), 0);
  EXPECT_EQ(fills->placeCounts("a").queued, 1u);

  advance(std::chrono::seconds(9));
  fills->letGoStuck();
  EXPECT_FALSE(a2->refused || a2->posted);
  advance(std::chrono::seconds(1));
  fills->letGoStuck();
  EXPECT_FALSE(a2->refused);
  ASSERT_TRUE(waitFor([&] { return a2->waiting.load(); }));
  EXPECT_EQ(fills->placeCounts("a").letGo, 1);
  EXPECT_TRUE(log.contains("where nothing begun since returned: its thread leaves the pool, and a "
                           "fill there sees whether the place answers"))
      << log.text();
  auto a3 = placed(*fills, fills->claim("a3", 1, a), 0);
  ASSERT_TRUE(a3);
  advance(std::chrono::seconds(9));
  fills->letGoStuck();
  EXPECT_FALSE(a3->refused || a3->posted);
  advance(std::chrono::seconds(1));
  fills->letGoStuck();
  ASSERT_TRUE(a3->refused);
  EXPECT_EQ(a3->refusal.refusal, YfsxStsCacheFills::Refusal::kPlaceNotAnswering);
  EXPECT_EQ(a3->refusal.place, a.name);
  EXPECT_EQ(a3->refusal.hung, 3);
  EXPECT_EQ(a3->refusal.waitedSeconds, 10);
  // So is the command of the fill that was to show whether the place
  // answers: it would only wait out its time-out.
  ASSERT_TRUE(a2->refused);
  EXPECT_EQ(a2->refusal.refusal, YfsxStsCacheFills::Refusal::kPlaceNotAnswering);
  EXPECT_EQ(a2->refusal.place, a.name);

  // The next one tries again, the one after waits for it.
  auto a4 = placed(*fills, fills->claim("a4", 1, a), 0);
  ASSERT_TRUE(a4);
  ASSERT_TRUE(waitFor([&] { return a4->waiting.load(); }));
  auto a5 = placed(*fills, fills->claim("a5", 1, a), 0);
  ASSERT_TRUE(a5);
  EXPECT_FALSE(a5->refused || a5->posted);
  EXPECT_EQ(fills->placeCounts("a").letGo, 2);

  gate(1).open();
  auto b0 = placed(*fills, fills->claim("b0", 1, b), 1);
  EXPECT_TRUE(waitFor([&] { return b0->done.load(); }));
  EXPECT_TRUE(b0->lastStepRan);
  auto fresh = placed(*fills, fills->claim("a0", 2, a), 0);
  ASSERT_TRUE(fresh);
  gate(0).open();
  for (const auto& call : {a1, a4, a5, fresh}) {
    EXPECT_TRUE(waitFor([&] { return call->done.load(); }));
    EXPECT_TRUE(call->lastStepRan);
  }
  for (const auto& call : {a0, a2}) {
    EXPECT_TRUE(waitFor([&] { return call->done.load(); }));
    EXPECT_FALSE(call->lastStepRan);
  }
}

// Once no thread may leave the pool any more (the reads of two places
// hang, let go of, up to the maximum), reads hang at two places never heard
// from: each tries one fill at a time, and such tries leave a pool thread
// to the others, so a healthy place is served beside them and they never
// hold every thread between them.
TEST_F(StsHungFillTest, HungPlacesNeverHoldEveryThreadOfThePoolBetweenThem) {
  makePool(4, 4);
  YfsxStsCacheFills::Options options = riggedOptions();
  options.threadsPerPlace = 3;
  options.poolThreads = 4;
  options.letGoPerPlace = 3;
  options.letGoMax = 4;
  auto fills = std::make_shared<YfsxStsCacheFills>(options);
  const YfsxStorePlace a{"a", "the file system at /a (test a)"};
  const YfsxStorePlace b{"b", "the file system at /b (test b)"};
  const YfsxStorePlace c{"c", "the file system at /c (test c)"};
  const YfsxStorePlace d{"d", "the file system at /d (test d)"};
  const YfsxStorePlace e{"e", "the file system at /e (test e)"};
  std::vector<std::shared_ptr<FillCall>> hung;
  for (int i = 0; i < 3; ++i)
    hung.push_back(placed(*fills, fills->claim("a" + std::to_string(i), 1, a), 0));
  hung.push_back(placed(*fills, fills->claim("b0", 1, b), 0));
  for (const auto& call : hung) ASSERT_TRUE(waitFor([&] { return call->waiting.load(); }));
  // Replaced, their threads leave the pool: the maximum is reached.
  for (const char* key : {"a0", "a1", "a2"}) (void)fills->claim(key, 2, a);
  (void)fills->claim("b0", 2, b);
  EXPECT_EQ(pool_->letGoThreads(), 4);

  std::vector<std::shared_ptr<FillCall>> fresh;
  for (int i = 0; i < 3; ++i)
    fresh.push_back(placed(*fills, fills->claim("c" + std::to_string(i), 1, c), 1));
  fresh.push_back(placed(*fills, fills->claim("d0", 1, d), 1));
  ASSERT_TRUE(waitFor([&] { return fresh[0]->waiting && fresh[3]->waiting; }));
  EXPECT_EQ(fills->placeCounts("c").inPool, 1);
  EXPECT_EQ(fills->placeCounts("c").queued, 2u);
  EXPECT_EQ(fills->placeCounts("d").inPool, 1);
  gate(2).open();
  auto healthy = placed(*fills, fills->claim("e0", 1, e), 2);
  EXPECT_TRUE(waitFor([&] { return healthy->done.load(); }))
      << "a healthy place waits behind hung ones";
  EXPECT_TRUE(healthy->lastStepRan);
}

// A fill whose thread was let go of (another place waited while every
// thread was taken), whose read then returned and who reads on, is a slow
// store, not a hung one: its place is not refused for it. Its next read
// counts as hung only once it waited as long as any stuck read.
TEST_F(StsHungFillTest, AFillLetGoOfThatReadsOnIsNoHungRead) {
  makePool(4, 1);
  YfsxStsCacheFills::Options options = riggedOptions();
  options.stuckAfter = std::chrono::seconds(60);
  options.neededAfter = std::chrono::seconds(5);
  options.threadsPerPlace = 1;
  options.poolThreads = 1;
  options.letGoPerPlace = 1;
  options.letGoMax = 4;
  auto fills = std::make_shared<YfsxStsCacheFills>(options);
  const YfsxStorePlace p{"p", "the file system at /p (test p)"};
  const YfsxStorePlace q{"q", "the file system at /q (test q)"};
  // Two reads: the first waits at gate 0, the second at gate 1.
  auto reads = script(fills->claim("p0", 1, p).claim, [](ScriptCall& self) {
    for (int i = 0; i < 2; ++i) {
      if (!self.claim->enterStore()) break;
      self.step = i + 1;
      self.gate(static_cast<size_t>(i)).wait();
      self.claim->leaveStore();
    }
  });
  start(*fills, YfsxStsCacheFills::ClaimPtr(reads->claim), reads);
  ASSERT_TRUE(waitFor([&] { return reads->step.load() == 1; }));
  auto other = placed(*fills, fills->claim("q0", 1, q), 2);
  EXPECT_FALSE(other->posted);
  advance(std::chrono::seconds(5));
  fills->letGoStuck();
  EXPECT_TRUE(waitFor([&] { return other->posted.load(); }));
  EXPECT_EQ(fills->placeCounts("p").letGo, 1);

  gate(0).open();
  ASSERT_TRUE(waitFor([&] { return reads->step.load() == 2; }));
  const auto beside = fills->claim("p1", 1, p);
  EXPECT_EQ(beside.refusal, YfsxStsCacheFills::Refusal::kNone);
  EXPECT_TRUE(beside.claim);
  advance(std::chrono::seconds(60));
  const auto stuck = fills->claim("p2", 1, p);
  EXPECT_EQ(stuck.refusal, YfsxStsCacheFills::Refusal::kPlaceHung);
  EXPECT_EQ(stuck.waitedSeconds, 60);
  gate(1).open();
  EXPECT_TRUE(waitFor([&] { return reads->done.load(); }));
}

// A hung read counts against its place while only calls of another kind
// return there (opens of other files, while every read of the file system
// hangs); once a read begun after it returns, it hangs alone.
TEST_F(StsHungFillTest, AReadHangsAloneOnlyOnceALaterReadReturned) {
  makePool(8, 1);
  auto fills = clockedFills(1, 2, 1, 8);
  const YfsxStorePlace p{"p", "the file system at /p (test p)"};
  auto hung = placed(*fills, fills->claim("r0", 1, p), 0);
  ASSERT_TRUE(hung);
  ASSERT_TRUE(waitFor([&] { return hung->waiting.load(); }));
  auto other = fills->claim("o0", 1, p).claim;
  ASSERT_TRUE(other);
  (void)fills->claim("r0", 2, p);
  ASSERT_EQ(fills->placeCounts("p").letGo, 1);
  ASSERT_TRUE(other->enterStore(YfsxStsCacheFills::Claim::StoreCall::kOpen));
  other->leaveStore();
  EXPECT_EQ(fills->claim("x", 1, p).refusal, YfsxStsCacheFills::Refusal::kPlaceHung);
  ASSERT_TRUE(other->enterStore(YfsxStsCacheFills::Claim::StoreCall::kRead));
  other->leaveStore();
  const auto served = fills->claim("y", 1, p);
  EXPECT_EQ(served.refusal, YfsxStsCacheFills::Refusal::kNone);
  EXPECT_TRUE(served.claim);
}

// Links are learnt as links: a link to a file (/a/m.bin -> /b/x/m.bin)
// leads only itself elsewhere, not its folder's other files. A link learnt
// once that is gone since (a folder in its place) cannot lock that folder
// out while the file system the link led to refuses fills: the fill starts
// where its path lies, finds no link, reads, and forgets what it learnt.
TEST_F(StsHungFillTest, LinksAreLearntAsLinksAndAnOldOneCannotLockAFolderOut) {
  namespace fs = std::filesystem;
  makePool(8, 1);
  const std::string under = fs::canonical(dir_.path()).string() + "/under";
  fs::create_directories(under + "/a");
  fs::create_directories(under + "/b/x");
  for (const char* name : {"/b/x/m.bin", "/b/x/f", "/a/n.bin"}) {
    std::ofstream out(under + name, std::ios::binary);
    out << std::string(4096, 'l');
  }
  fs::create_symlink(under + "/b/x/m.bin", under + "/a/m.bin");
  fs::create_directory_symlink(under + "/b/x", under + "/a/l");
  const std::string mountinfo = "1 0 8:1 / / rw - ext4 /dev/one rw\n2 1 8:2 / " + under +
                                "/b rw - ext4 /dev/two rw\n";
  auto places = std::make_shared<YfsxStorePlaces>([mountinfo] { return mountinfo; });
  const YfsxStorePlace b = places->placeOf("local://" + under + "/b/x/f");
  YfsxStsCacheFills::Options options = riggedOptions();
  options.letGoPerPlace = 1;
  options.letGoMax = 8;
  auto fills = std::make_shared<YfsxStsCacheFills>(options);
  YfsxStsTaskManager manager(main_);
  ASSERT_TRUE(yfsx_sts_register_cmdlet_calls(manager, runner_, fills, places));
  auto send = [&](const std::string& start, const std::string& path) {
    auto list = std::make_shared<YfsxBatchTaskListProto>();
    list->setBatchTasks(std::make_shared<std::vector<std::shared_ptr<YfsxBatchTaskProto>>>(
        std::vector<std::shared_ptr<YfsxBatchTaskProto>>{cache(start, 4096, 0, "local://" + path)}));
    manager.executeBatchTaskList(list);
    runner_->drain();
    auto all = results();
    EXPECT_EQ(all.size(), 1u) << path;
    return all.empty() ? std::shared_ptr<YfsxCmdletResultProto>() : all[0];
  };
  LogCapture log;
  for (const char* path : {"/a/m.bin", "/a/l/f"}) {
    auto done = send(std::string("c") + (path[3] == 'm' ? "m" : "l") + "-0", under + path);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->getErrCode(), 0) << YdoStrUtil::toPrint(done->getErrMsg());
  }
  const auto linked = main_->getLinkedPlaces();
  EXPECT_EQ(linked->realUrlOf("local://" + under + "/a/m.bin"), "local://" + under + "/b/x/m.bin");
  EXPECT_EQ(linked->realUrlOf("local://" + under + "/a/n.bin"), "local://" + under + "/a/n.bin");
  EXPECT_EQ(linked->realUrlOf("local://" + under + "/a/l/g"), "local://" + under + "/b/x/g");

  // The link becomes a folder; the file system it led to refuses fills
  // (its hung reads hold all one place may).
  fs::remove(under + "/a/l");
  fs::create_directories(under + "/a/l");
  {
    std::ofstream out(under + "/a/l/f", std::ios::binary);
    out << std::string(4096, 'n');
  }
  auto hung = placed(*fills, fills->claim("hold", 1, b), 0);
  ASSERT_TRUE(hung);
  ASSERT_TRUE(waitFor([&] { return hung->waiting.load(); }));
  (void)fills->claim("hold", 2, b);
  ASSERT_EQ(fills->claim("other", 1, b).refusal, YfsxStsCacheFills::Refusal::kPlaceHung);
  auto done = send("cn-0", under + "/a/l/f");
  ASSERT_TRUE(done);
  EXPECT_EQ(done->getErrCode(), 0) << YdoStrUtil::toPrint(done->getErrMsg());
  EXPECT_EQ(paramsOf(done).at(6), "0");
  EXPECT_EQ(linked->realUrlOf("local://" + under + "/a/l/g"), "local://" + under + "/a/l/g");
  gate(0).open();
}

// A call that shows progress (a slow store serving its bytes, a few seconds
// apart) is never taken for a hung one, however long it takes: what waits
// at its place is not refused, its thread stays in the pool, and new fills
// there are claimed.
TEST_F(StsHungFillTest, ACallThatShowsProgressIsNeverTakenForAHungOne) {
  makePool(8, 2);
  auto fills = clockedFills(1, 2, 4, 8);
  const YfsxStorePlace a{"a", "the file system at /a (test a)"};
  auto claim = fills->claim("s0", 1, a).claim;
  ASSERT_TRUE(claim);
  auto slow = start(*fills, claim, track(std::make_shared<NotingCall>(rig_, claim)));
  claim.reset();
  ASSERT_TRUE(waitFor([&] { return slow->inStore.load(); }));
  auto queued = placed(*fills, fills->claim("s1", 1, a), 0);
  ASSERT_TRUE(queued);
  for (int i = 0; i < 12; ++i) {
    advance(std::chrono::seconds(6));
    slow->step();
    fills->letGoStuck();
  }
  EXPECT_FALSE(queued->refused) << "refused after " << queued->refusal.waitedSeconds << " s";
  EXPECT_EQ(fills->placeCounts("a").queued, 1u);
  EXPECT_EQ(pool_->letGoThreads(), 0);
  const auto beside = fills->claim("s2", 1, a);
  EXPECT_EQ(beside.refusal, YfsxStsCacheFills::Refusal::kNone);
  EXPECT_TRUE(beside.claim);
  slow->end();
  EXPECT_TRUE(waitFor([&] { return slow->done.load(); }));
  gate(0).open();
  EXPECT_TRUE(waitFor([&] { return queued->done.load(); }));
  EXPECT_TRUE(queued->lastStepRan);
}

// Opens that hang alone (pipes nobody writes) on a file system whose other
// files read: once its pool threads have all waited hungAfter, one of them
// leaves the pool and the next fill there runs to see whether the place
// answers; it does, so each hung open is charged one thread (let go of as
// the place's fills need their threads, within the bounds), and the
// place's other files are served, also once the hung opens hold every
// thread one place may let go of.
TEST_F(StsHungFillTest, CallsThatHangAloneCostOneThreadEachAndTheirPlaceIsServed) {
  makePool(8, 3);
  auto fills = clockedFills(2, 3, 2, 8);
  const YfsxStorePlace p{"p", "the file system at /p (test p)"};
  auto pipe0 = placed(*fills, fills->claim("pipe0", 1, p), 0);
  auto pipe1 = placed(*fills, fills->claim("pipe1", 1, p), 0);
  ASSERT_TRUE(waitFor([&] { return pipe0->waiting && pipe1->waiting; }));
  gate(1).open();
  auto file0 = placed(*fills, fills->claim("file0", 1, p), 1);
  ASSERT_TRUE(file0);
  EXPECT_EQ(fills->placeCounts("p").queued, 1u);
  advance(std::chrono::seconds(10));
  fills->letGoStuck();
  EXPECT_FALSE(file0->refused) << "refused: " << static_cast<int>(file0->refusal.refusal);
  EXPECT_TRUE(waitFor([&] { return file0->done.load(); }));
  EXPECT_TRUE(file0->lastStepRan);
  EXPECT_EQ(fills->placeCounts("p").letGo, 1);

  std::vector<std::shared_ptr<FillCall>> files;
  for (int i = 1; i <= 4; ++i) {
    files.push_back(placed(*fills, fills->claim("file" + std::to_string(i), 1, p), 2));
    ASSERT_TRUE(files.back()) << i;
  }
  ASSERT_TRUE(waitFor([&] { return files[0]->waiting && files[1]->waiting; }));
  EXPECT_EQ(fills->placeCounts("p").letGo, 2);
  EXPECT_EQ(pool_->letGoThreads(), 2);
  gate(2).open();
  for (const auto& file : files) {
    EXPECT_FALSE(file->refused);
    EXPECT_TRUE(waitFor([&] { return file->done.load(); }));
    EXPECT_TRUE(file->lastStepRan);
  }
  const auto more = fills->claim("file9", 1, p);
  EXPECT_EQ(more.refusal, YfsxStsCacheFills::Refusal::kNone);
  EXPECT_TRUE(more.claim);
}

// Opens that hang alone (pipes) fill a place's share of threads let go of
// before any later open there returned: a fill of another file still runs
// there, one at a time, to see whether the place answers, and once it
// returns the place is served.
TEST_F(StsHungFillTest, APlaceFullOfCallsThatHangAloneStillTriesOneFill) {
  makePool(8, 3);
  auto fills = clockedFills(2, 3, 2, 8);
  const YfsxStorePlace p{"p", "the file system at /p (test p)"};
  auto pipe0 = placed(*fills, fills->claim("pipe0", 1, p), 0);
  auto pipe1 = placed(*fills, fills->claim("pipe1", 1, p), 0);
  ASSERT_TRUE(waitFor([&] { return pipe0->waiting && pipe1->waiting; }));
  advance(std::chrono::seconds(60));
  fills->letGoStuck();
  ASSERT_EQ(fills->placeCounts("p").letGo, 2);

  gate(1).open();
  auto file0 = placed(*fills, fills->claim("file0", 1, p), 1);
  ASSERT_TRUE(file0);
  auto file1 = placed(*fills, fills->claim("file1", 1, p), 1);
  ASSERT_TRUE(file1);
  for (const auto& file : {file0, file1}) {
    EXPECT_TRUE(waitFor([&] { return file->done.load(); }));
    EXPECT_FALSE(file->refused) << static_cast<int>(file->refusal.refusal);
    EXPECT_TRUE(file->lastStepRan);
  }
  const auto more = fills->claim("file2", 1, p);
  EXPECT_EQ(more.refusal, YfsxStsCacheFills::Refusal::kNone);
  EXPECT_TRUE(more.claim);
}

// A replaced fill closing what it opened is no read of its command that
// has not returned: a later attempt is not refused beside it.
TEST_F(StsHungFillTest, AReplacedFillsCloseDoesNotCountAsAHungRead) {
  makePool(4, 2);
  auto fills = std::make_shared<YfsxStsCacheFills>(riggedOptions());
  // Its close waits at gate 4.
  auto first = fill(fills->claim("k", 1).claim, 0, nullptr, 4);
  ASSERT_TRUE(waitFor([&] { return first->waiting.load(); }));
  auto second = fill(fills->claim("k", 2).claim, 1);
  ASSERT_TRUE(waitFor([&] { return second->waiting.load(); }));
  // The first read returns; the replaced fill closes its input.
  gate(0).open();
  ASSERT_TRUE(waitFor([&] { return first->closing.load(); }));
  const auto third = fills->claim("k", 3);
  EXPECT_EQ(third.refusal, YfsxStsCacheFills::Refusal::kNone);
  EXPECT_TRUE(third.claim);
  gate(4).open();
}

// A fill that is between two steps when the fills stop, and whose close of
// its input begins only once the pool's stop waits for it, is let go of
// then: the pool's stop does not wait for that close.
TEST_F(StsHungFillTest, AStopDoesNotWaitForACloseBegunAfterIt) {
  makePool(0);
  auto fills = std::make_shared<YfsxStsCacheFills>(riggedOptions());
  // It waits at gate 0 out of the under-storage, so that the stop finds it
  // between steps, and its close at gate 4.
  auto call = script(fills->claim("k", 1).claim, [](ScriptCall& self) {
    self.step = 1;
    self.gate(0).wait();
    if (!self.claim->enterStore() &&
        self.claim->enterStore(YfsxStsCacheFills::Claim::StoreCall::kClose)) {
      self.step = 2;
      self.gate(4).wait();
      self.claim->leaveStore();
    }
  });
  post(call);
  ASSERT_TRUE(waitFor([&] { return call->step.load() == 1; }));
  fills->stop();
  const auto stopped = stopPoolInBackground();
  ASSERT_TRUE(waitFor([&] { return pool_->isStopped(); }));
  gate(0).open();
  ASSERT_TRUE(waitFor([&] { return call->step.load() == 2; }));
  EXPECT_TRUE(waitFor([&] { return stopped->load(); })) << "the stop waits for a close";
  gate(4).open();
  EXPECT_TRUE(waitFor([&] { return call->done.load(); }));
}

// A fill whose path leads into another place is charged there within that
// place's bounds. Where no fill may start now it waits its turn in that
// place's queue, its thread out of the pool (among the place's threads let
// go of) and the place it leaves free, and runs there once a fill there
// ends. A move that could only wait while holding its pool thread (the
// place may let no more go) is refused at once naming the place; one
// replaced by a new attempt while it waits ends, nothing called there, and
// the new attempt takes its turn; once the place refuses what waits there,
// a fill waiting to move in is refused with the rest.
TEST_F(StsHungFillTest, AFillMovingIntoAPlaceWaitsItsTurnThere) {
  makePool(8, 4);
  auto fills = clockedFills(1, 4, 1, 8);
  const YfsxStorePlace a{"a", "the file system at /a (test a)"};
  const YfsxStorePlace b{"b", "the file system at /b (test b)"};
  // b's one pool thread waits at gate 1.
  auto busy = placed(*fills, fills->claim("b0", 1, b), 1);
  ASSERT_TRUE(busy);
  ASSERT_TRUE(waitFor([&] { return busy->waiting.load(); }));
  // A fill of a whose open moves into b (step 1: in its open; step 2: the
  // move answered), then waits at gate 2.
  auto mover = [&](const std::string& key) {
    auto claim = fills->claim(key, 1, a).claim;
    auto call = script(claim, [b](ScriptCall& self) {
      if (!self.claim->enterStore(YfsxStsCacheFills::Claim::StoreCall::kOpen)) return;
      self.step = 1;
      self.answer = self.claim->moveTo(b, &self.grant);
      self.step = 2;
      if (self.answer) self.gate(2).wait();
      self.claim->leaveStore();
    });
    return start(*fills, claim, call);
  };
  LogCapture log;
  auto m0 = mover("a0");
  ASSERT_TRUE(waitFor([&] { return m0->step.load() == 1 && fills->placeCounts("b").queued == 1; }))
      << "moved at once: " << counts(*fills, "b")[0] << " in b's pool share";
  EXPECT_EQ(counts(*fills, "b"), (std::vector<int64_t>{1, 1, 1}));
  EXPECT_EQ(counts(*fills, "a"), (std::vector<int64_t>{0, 0, 0}));
  EXPECT_EQ(pool_->letGoThreads(), 1);
  EXPECT_EQ(letGoCount(), 0);
  EXPECT_TRUE(log.contains("Cache a0 waits for its turn at " + b.name + ", where its path leads"))
      << log.text();
  gate(3).open();
  auto other = placed(*fills, fills->claim("a9", 1, a), 3);
  EXPECT_TRUE(waitFor([&] { return other->done.load(); }));
  EXPECT_TRUE(other->lastStepRan);
  // b may let no more threads go (one, m0's wait).
  auto m1 = mover("a1");
  ASSERT_TRUE(waitFor([&] { return m1->done.load(); }));
  EXPECT_FALSE(m1->answer);
  EXPECT_EQ(m1->grant.refusal, YfsxStsCacheFills::Refusal::kPlaceFull);
  EXPECT_EQ(m1->grant.place, b.name);
  EXPECT_EQ(m1->grant.hung, 1);
  // b's fill ends: m0 runs at b, in its share.
  EXPECT_EQ(m0->step.load(), 1);
  gate(1).open();
  ASSERT_TRUE(waitFor([&] { return m0->step.load() == 2; }));
  EXPECT_TRUE(m0->answer);
  EXPECT_TRUE(waitFor([&] { return busy->done.load(); }));
  EXPECT_EQ(counts(*fills, "b"), (std::vector<int64_t>{1, 0, 0}));
  EXPECT_EQ(fills->waitingFills(), 1u);

  // Replaced while it waits: the new attempt, claimed at b, takes its turn.
  auto m2 = mover("a2");
  ASSERT_TRUE(waitFor([&] { return m2->step.load() == 1 && fills->placeCounts("b").queued == 1; }));
  auto heir = placed(*fills, fills->claim("a2", 2, b), 0);
  ASSERT_TRUE(heir);
  ASSERT_TRUE(waitFor([&] { return m2->done.load(); }));
  EXPECT_FALSE(m2->answer);
  EXPECT_EQ(m2->grant.refusal, YfsxStsCacheFills::Refusal::kNone);
  EXPECT_EQ(counts(*fills, "b"), (std::vector<int64_t>{1, 0, 1}));

  // b's one thread hangs: what waits there is refused naming it, also a
  // fill waiting to move in.
  auto m3 = mover("a3");
  ASSERT_TRUE(waitFor([&] { return m3->step.load() == 1 && fills->placeCounts("b").queued == 2; }));
  advance(std::chrono::seconds(10));
  fills->letGoStuck();
  ASSERT_TRUE(waitFor([&] { return m3->done.load(); }));
  EXPECT_FALSE(m3->answer);
  EXPECT_EQ(m3->grant.refusal, YfsxStsCacheFills::Refusal::kPlaceNotAnswering);
  EXPECT_EQ(m3->grant.place, b.name);
  EXPECT_TRUE(heir->refused);
  EXPECT_EQ(heir->refusal.refusal, YfsxStsCacheFills::Refusal::kPlaceNotAnswering);
  EXPECT_EQ(counts(*fills, "b"), (std::vector<int64_t>{1, 0, 0}));
}

// A Cache command whose path leads through a link into a file system whose
// fills hold all its share waits there for its turn (its own file system
// free meanwhile); a new attempt takes its turn, the one waiting ends
// without a result, and once the file system's fill ends the new attempt
// reads there.
TEST_F(StsHungFillTest, APathThroughALinkWaitsItsTurnAtTheFileSystemItLeadsTo) {
  namespace fs = std::filesystem;
  makePool(8, 3);
  const std::string under = fs::canonical(dir_.path()).string() + "/under";
  fs::create_directories(under + "/a");
  fs::create_directories(under + "/b/x");
  {
    std::ofstream out(under + "/b/x/f", std::ios::binary);
    out << std::string(4096, 'l');
  }
  fs::create_directory_symlink(under + "/b/x", under + "/a/link");
  const std::string mountinfo =
      "1 0 8:1 / / rw - ext4 /dev/one rw\n2 1 8:2 / " + under + "/b rw - ext4 /dev/two rw\n";
  auto places = std::make_shared<YfsxStorePlaces>([mountinfo] { return mountinfo; });
  const YfsxStorePlace b = places->placeOf("local://" + under + "/b/x/f");
  auto fills = clockedFills(1, 3, 2, 8);
  YfsxStsTaskManager manager(main_);
  ASSERT_TRUE(yfsx_sts_register_cmdlet_calls(manager, executorRunner(), fills, places));
  auto busy = placed(*fills, fills->claim("hold", 1, b), 1);
  ASSERT_TRUE(busy);
  ASSERT_TRUE(waitFor([&] { return busy->waiting.load(); }));
  auto send = [&](int64_t attempt) {
    auto tasks = std::make_shared<std::vector<std::shared_ptr<YfsxBatchTaskProto>>>();
    tasks->push_back(cache("ct-0", 4096, 0, "local://" + under + "/a/link/f"));
    tasks->back()->setAttempt(attempt);
    auto list = std::make_shared<YfsxBatchTaskListProto>();
    list->setBatchTasks(tasks);
    manager.executeBatchTaskList(list);
  };
  LogCapture log;
  send(1);
  ASSERT_TRUE(waitFor([&] { return fills->placeCounts(b.key).queued == 1; })) << log.text();
  EXPECT_EQ(counts(*fills, b.key), (std::vector<int64_t>{1, 1, 1}));
  EXPECT_TRUE(log.contains(" waits for its turn at " + b.name + ", where its path leads"))
      << log.text();
  send(2);
  EXPECT_TRUE(waitFor([&] {
    return log.contains("attempt 1 was replaced by a new attempt: it ends without a result");
  })) << log.text();
  EXPECT_TRUE(results().empty());
  gate(1).open();
  std::vector<std::shared_ptr<YfsxCmdletResultProto>> all;
  ASSERT_TRUE(waitFor([&] {
    for (const auto& result : results()) all.push_back(result);
    return !all.empty();
  }));
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0]->getErrCode(), 0) << YdoStrUtil::toPrint(all[0]->getErrMsg());
  EXPECT_EQ(paramsOf(all[0]).at(6), "0");
  EXPECT_TRUE(cached("ct-0", 4096) == std::string(4096, 'l'));
  EXPECT_TRUE(waitFor([&] { return fills->waitingFills() == 0; }));
  EXPECT_TRUE(results().empty());
}

// Write directory (2011) through the storage RPC service: local clients
// get the partitions' temporary directories in rotation; others nothing.
TEST_F(StsCmdletCallsTest, WriteDirRotatesOverPartitionsForLocalClientsOnly) {
  YfsxStsRpcServiceImpl service(main_, std::make_shared<YfsxStsAdminHosts>(options_->getAdminHosts()));
  struct Done : google::protobuf::Closure {
    void Run() override {}
  };
  YfsxStsWriteDirRequestProto request;
  request.setRequestHeaderData(make_request_header_data());
  const YdoStringPtr bytes = request.encode();
  auto call = [&](const std::string& peer) {
    yrpc::Controller cntl;
    yrpc::EndPoint end;
    end.ip = yrpc::IpAddress::FromString(peer);
    end.port = 40000;
    cntl.set_remote_side(end);
    cntl.request_attachment().append(*bytes);
    yelvofsxrpc::StorageRequest req;
    req.set_method(yelvofsxrpc::stsGetWriteDirRequestId);
    req.set_callid(5);
    yelvofsxrpc::StorageReply reply;
    Done done;
    service.storageRpcCall(&cntl, &req, &reply, &done);
    return std::make_pair(cntl.ErrorCode(), cntl.response_attachment().to_string());
  };
  std::vector<std::string> temps;
  for (int i = 0; i < 4; ++i) {
    auto [code, body] = call(i % 2 == 0 ? "127.0.0.1" : "::1");
    ASSERT_EQ(code, 0);
    auto reply = YfsxStsWriteDirReplyProto::fromData(std::make_shared<std::string>(body));
    ASSERT_TRUE(reply && reply->getTempDir() && reply->getDataDir());
    const std::string& temp = *reply->getTempDir();
    const std::string& data = *reply->getDataDir();
    EXPECT_TRUE(data == dir_.sub("d1") || data == dir_.sub("d2")) << data;
    EXPECT_EQ(temp.rfind(data, 0), 0u) << temp;
    temps.push_back(temp);
  }
  EXPECT_NE(temps[0], temps[1]);
  EXPECT_EQ(temps[0], temps[2]);
  EXPECT_EQ(temps[1], temps[3]);

  // A remote peer is refused.
  auto [code, body] = call("10.1.2.3");
  EXPECT_EQ(code, 23006);
  EXPECT_EQ(body, "");

  // Without a cache store in the process: success without a temporary
  // directory and with an empty data directory.
  main_->setCacheStore(nullptr);
  auto [code2, body2] = call("127.0.0.1");
  ASSERT_EQ(code2, 0);
  auto reply = YfsxStsWriteDirReplyProto::fromData(std::make_shared<std::string>(body2));
  ASSERT_TRUE(reply);
  EXPECT_FALSE(reply->getTempDir());
  ASSERT_TRUE(reply->getDataDir());
  EXPECT_EQ(*reply->getDataDir(), "");
  main_->setCacheStore(store_);
}

}  // namespace
