// A cache store over real partitions in temporary data directories.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cachestore/blocklet_io.h"
#include "cachestore/cache_store.h"
#include "cachestore/partition_manager.h"
#include "cachestore/ram_cache.h"
#include "cachestore/test_partition_ids.h"
#include "common/scoped_temp_dir.h"
#include "common/test_strings.h"
#include "wire/yfsx_blocklet_exchange_proto.h"
#include "wire/yfsx_storage_link_proto.h"

namespace cstest {

// Opens real cache stores on temporary directories and gives tests short helpers to fill them,
// read them back and collect their delete reports. openStore turns a StoreOptions into a
// configuration and returns a started store, which writeAll and read then use through its own
// writer and reader. Contents come from pattern, so a test recomputes the expected bytes from an
// id and a size instead of keeping them. Reopening with an unchanged generation_ finds the earlier
// data again; raising it moves on to new directories.
constexpr int64_t kMiB = 1048576;
constexpr int64_t kGiB = 1024 * kMiB;

// Bytes that differ at every position and between blocklets.
inline std::string pattern(const std::string& id, int64_t size) {
  std::string out(static_cast<size_t>(size), '\0');
  // The seed depends on the id alone, so a shorter size gives a prefix of a longer one. std::hash
  // is stable only within one run of the program, so these bytes can't be compared across runs.
  uint64_t x = std::hash<std::string>{}(id) | 1;
  for (auto& c : out) {
    x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    // The low bits of such a generator repeat soon (the lowest byte after 256 steps), hence the
    // top byte.
    c = static_cast<char>(x >> 56);
  }
  return out;
}

inline YcsBlockletWriteContextPtr piece(const std::string& id, const std::string& bytes, int64_t offset,
                                        int64_t length, bool end, bool ram = false) {
  auto w = std::make_shared<YcsBlockletWriteContext>();
  w->blockletId = S(id);
  // Points into the caller's string without a copy, so bytes must outlive the write. It holds the
  // whole blocklet: offset 4096 with length 1024 sends bytes 4096 to 5119.
  w->buffer = bytes.data() + offset;
  w->offset = offset;
  w->length = length;
  w->endOfBlocklet = end;
  w->useRamCache = ram;
  return w;
}

struct StoreOptions {
  int dirs = 1;
  int64_t capacity = 100 * kGiB;
  // Both watermarks are fractions of the capacity: of 2 GiB, 0.1 is about 205 MiB and 0.03 about
  // 61 MiB.
  double high = 0.9;
  double low = 0.6;
  int64_t ramSize = 0;
  int64_t watermarkCheckSeconds = 60;
  bool disk = true;
  // Compaction of containers with fewer blocklets, checked at every
  // maintenance tick of 1 ms (0: off).
  int compactionThreshold = 0;
};

class CacheStoreFixture : public ::testing::Test {
 protected:
  // A fresh set of data directories for each generation.
  std::string dataDir(int i) const {
    return tmp_.path() + "/g" + std::to_string(generation_) + "d" + std::to_string(i);
  }

  std::shared_ptr<YcsCacheStore> openStore(const StoreOptions& o = StoreOptions()) {
    auto conf = std::make_shared<YcsCacheStoreConf>();
    // On a reopen mkdir finds the directory there and its ignored failure leaves the data in
    // place.
    for (int i = 0; i < o.dirs; ++i) {
      ::mkdir(dataDir(i).c_str(), 0755);
      conf->getDataDirs()->push_back(S(dataDir(i)));
      if (o.disk) conf->getDataDirCapacities()->push_back(o.capacity);
      conf->getVolumeTypes()->push_back(S("disk"));
    }
    conf->setHighWatermark(o.high);
    conf->setLowWatermark(o.low);
    conf->setWatermarkCheckInterval(o.watermarkCheckSeconds);
    conf->setAccessUpdateInterval(10);
    conf->setHealthProbeCheckInterval(1);
    conf->setCompactionPeriod(60);
    conf->setMaintainPeriod(300);
    conf->setRamCacheSize(o.ramSize);
    // Must follow the defaults above, since it replaces the compaction period of 60.
    if (o.compactionThreshold > 0) {
      conf->setEnableCompaction(true);
      conf->setCompactionPeriod(1);
      conf->setCompactionThreshold(o.compactionThreshold);
      conf->setMaintenanceFirstTickMillis(0);
      conf->setMaintenanceTickMillis(1);
    }
    auto store = std::make_shared<YcsCacheStore>(conf);
    // EXPECT rather than ASSERT, which can't be used in a function that returns a value.
    EXPECT_EQ(store->init(), 0);
    // Partitions still waiting for an id get one before start; tests with one directory count on
    // 11.
    if (store->pendingInitPartitionCount() > 0) store->setPartitionIds(partitionIdReply(11, 1000));
    store->start();
    return store;
  }

  static YcomHandleCtxPtr ctx() { return std::make_shared<YcomHandleCtx>(); }

  // Writes whole blocklets (one piece each, end flag set) through a local
  // writer and commits; the writer's partition id.
  static int32_t writeAll(YcsCacheStore& store, const std::vector<std::pair<std::string, int64_t>>& blocklets,
                          bool ram = false) {
    auto writer = store.createWriter();
    for (const auto& [id, size] : blocklets) {
      // Lives for one iteration only, so the write must be done with the buffer when writeBlocklet
      // returns.
      std::string bytes = pattern(id, size);
      auto c = ctx();
      writer->writeBlocklet(c, piece(id, bytes, 0, size, true, ram));
      EXPECT_TRUE(c->isOk()) << id << ": " << YdoStrUtil::toStrAllowingEmtpy(c->getErrMsg());
    }
    auto c = ctx();
    writer->commit(c);
    EXPECT_TRUE(c->isOk()) << YdoStrUtil::toStrAllowingEmtpy(c->getErrMsg());
    writer->close();
    return writer->getParititonId();
  }

  // Reads [offset, offset + length) in one session; the context's code and
  // the bytes.
  static std::pair<int32_t, std::string> read(YcsCacheStore& store, const std::string& id, int32_t partitionId,
                                              int64_t offset, int64_t length, bool verify = true) {
    auto reader = store.openReader();
    // A negative length would become a huge size_t here; it still reaches the reader unchanged
    // below.
    std::string out(static_cast<size_t>(std::max<int64_t>(length, 0)), '\0');
    auto r = std::make_shared<YcsBlockletReadContext>();
    r->blockletId = S(id);
    r->partitionId = partitionId;
    r->buffer = out.data();
    r->dataVerify = verify;
    r->offset = offset;
    r->length = length;
    auto c = ctx();
    reader->readBlocklet(c, r);
    // A context of its own, so that closing can't alter the code of the read.
    auto closeCtx = ctx();
    reader->close(closeCtx);
    return {c->getErrCode(), out};
  }

  // Reports taken from the store until `until` holds or 20 s passed.
  static std::vector<std::shared_ptr<YfsxBlockletsDeleteInfoProto>> waitReports(
      YcsCacheStore& store, size_t count) {
    std::vector<std::shared_ptr<YfsxBlockletsDeleteInfoProto>> got;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Each take removes the reports from the store and keeps whole lists, so the result can exceed
    // count; after a timeout it is shorter, and callers check the size.
    while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
      auto list = store.getDeleteDone()->getBlocklets();
      if (list) got.insert(got.end(), list->begin(), list->end());
      if (got.size() < count) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return got;
  }

  static std::string describe(const std::shared_ptr<YfsxBlockletsDeleteInfoProto>& r) {
    return std::string(r->getIsFilelet() ? "filelet " : "blocklet ") + *r->getId() + " " +
           std::to_string(r->getDeleteLocaton()) + " " + *r->getPartitionIds();
  }

  ScopedTempDir tmp_;
  int generation_ = 0;
};

}  // namespace cstest
