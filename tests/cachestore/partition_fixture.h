// A partition in a temporary data directory, with an access tracker that
// records what the partition tells it.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/mutex.h"

#include <atomic>
#include <bit>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <map>
#include <string>
#include <vector>

#include "cachestore/access_tracker.h"
#include "cachestore/local_rocksdb.h"
#include "cachestore/partition.h"
#include "cachestore/partition_records.h"
#include "cachestore/storage_volume.h"
#include "common/scoped_temp_dir.h"
#include "test_util.h"
#include "wire/yfsx_cache_partition_proto.h"
#include "wire/yfsx_storage_request_proto.h"

// Keeps the tracker's state in memory so a test can see which filelets the partition created,
// fixed or deleted, and in what order. The methods that touch this state take mu_, since the
// partition may be driven from several threads while a test reads it.
class RecordingAccessManager : public YcsBlockletAccessManager {
 public:
  int init() override { return 0; }
  void setPartitionId(int32_t) override {}
  void createFilelet(const YdoStringPtr& f, int64_t size) override {
    YcomMutexLock lock(mu_);
    // Adds to an existing row, so sizes of 100 and then 50 for one filelet give 150.
    rows_[*f] += size;
    calls_.push_back("create " + *f + " " + std::to_string(size));
  }
  void deleteFilelet(const YdoStringPtr& f) override {
    YcomMutexLock lock(mu_);
    // Drops only the row; the call log and the access count survive a deletion.
    rows_.erase(*f);
    calls_.push_back("delete " + *f);
  }
  void fixAccessInfo(const YdoStringPtr& f, int64_t size, int64_t /*time*/) override {
    YcomMutexLock lock(mu_);
    // An existing row keeps its size, yet the call is logged either way. The log can therefore
    // show a fix that changed nothing in rows_.
    rows_.try_emplace(*f, size);
    calls_.push_back("fix " + *f + " " + std::to_string(size));
  }
  void updateAccess(const YdoStringPtr& f) override {
    YcomMutexLock lock(mu_);
    // Counted apart from calls_, so lookups do not disturb the order of logged create, fix and
    // delete calls.
    ++accesses_[*f];
  }
  void getAccessInfo(const YdoStringPtr& f, bool& maintained, int64_t& createTime) override {
    YcomMutexLock lock(mu_);
    maintained = rows_.contains(*f);
    // A fixed time lets tests compare exactly; -1 goes with a filelet that has no row.
    createTime = maintained ? 1234 : -1;
  }
  // Returns a copy made under the lock, so the caller can walk it while the partition keeps
  // working.
  std::map<std::string, int64_t> rows() {
    YcomMutexLock lock(mu_);
    return rows_;
  }
  std::vector<std::string> calls() {
    YcomMutexLock lock(mu_);
    return calls_;
  }
  int accesses(const std::string& f) {
    YcomMutexLock lock(mu_);
    return accesses_[f];
  }

 private:
  YcomMutex mu_;
  std::map<std::string, int64_t> rows_ ABSL_GUARDED_BY(mu_);
  std::vector<std::string> calls_ ABSL_GUARDED_BY(mu_);
  std::map<std::string, int> accesses_ ABSL_GUARDED_BY(mu_);
};

struct BlockletSpec {
  std::string id;
  int64_t size;
};

constexpr int64_t kMiB = 1048576;

// The bytes of a blocklet: its id repeated to `size` bytes.
inline std::string blockletContent(const std::string& id, int64_t size) {
  std::string bytes;
  bytes.reserve(static_cast<size_t>(size));
  // Whole units are appended until the size is reached and the excess is cut: "a-0" at 6 bytes
  // becomes "a-0|a-". Size 0 gives an empty string.
  std::string unit = id + "|";
  while (static_cast<int64_t>(bytes.size()) < size) bytes += unit;
  bytes.resize(static_cast<size_t>(size));
  return bytes;
}

// Writes a temporary container at `path` holding the blocklets (slot i at
// i * 8 MiB) and returns its register list.
inline std::shared_ptr<YfsxBlockletRegisterInfosProto> writeTempContainer(
    YfsxStorageVolume& volume, const std::string& path, const std::vector<BlockletSpec>& blocklets,
    int8_t policy = YfsxLocalReplicaPolicy_NO_LOCAL) {
  // One context collects the outcome of the steps below and is checked once, after the close.
  auto ctx = std::make_shared<YcomHandleCtx>();
  std::shared_ptr<YfsxVolumeWriter> writer;
  volume.create(ctx, S(path), writer);
  writer->open(ctx);
  auto infos = std::make_shared<YfsxBlockletRegisterInfosProto>();
  infos->setPath(S(path));
  infos->setReplicaPolicy(policy);
  for (size_t i = 0; i < blocklets.size(); ++i) {
    std::string bytes = blockletContent(blocklets[i].id, blocklets[i].size);
    // Slots are 8 MiB apart, so the third blocklet starts at 16777216. A blocklet larger than that
    // would run into the next one.
    writer->write(ctx, bytes.data(), static_cast<int64_t>(i) * 8 * kMiB, static_cast<int64_t>(bytes.size()));
    auto info = std::make_shared<YfsxBlockletRegisterInfoProto>();
    info->setBlockletId(S(blocklets[i].id));
    info->setSize(blocklets[i].size);
    info->setThumbnail(S(bytes.substr(0, 16)));
    infos->addRegisterInfo(info);
  }
  writer->close(ctx);
  EXPECT_TRUE(ctx->isOk());
  return infos;
}

// Base for partition tests. The data directory outlives a single partition, so a test can reset
// the one it holds and call open again, or inspect the closed database with openDb.
class PartitionTestBase : public ::testing::Test {
 protected:
  std::string dataDir() const { return dir_.path() + "/d1"; }

  // Opens (or reopens) the partition on the data directory.
  std::unique_ptr<YcsPartition> open(const char* volumeType = "disk", int64_t capacity = 100LL << 30,
                                     const std::function<void(YcsPartitionConf&)>& tweak = nullptr) {
    YcsPartitionConf conf;
    conf.dataDir = S(dataDir());
    conf.capacity = capacity;
    conf.volumeType = S(volumeType);
    conf.index = 0;
    // Each open gets a new recorder, so after a reopen access_ shows only what the new partition
    // reported.
    access_ = std::make_shared<RecordingAccessManager>();
    // The factory captures this local copy, not the member, so it keeps handing out the same
    // recorder even after a later open has replaced access_.
    auto access = access_;
    conf.accessManagerFactory = [access](int32_t, const YdoStringPtr&, const std::shared_ptr<YfsxStorageVolume>&,
                                         const std::shared_ptr<YcsSlotStatistics>&) { return access; };
    // Runs after the defaults are set, so a test can override any of them, including the factory.
    if (tweak) tweak(conf);
    auto p = std::make_unique<YcsPartition>(conf);
    EXPECT_EQ(p->init(), 0);
    p->start();
    return p;
  }

  // Writes a temporary container holding the blocklets into the
  // partition's temp directory and returns its register list.
  std::shared_ptr<YfsxBlockletRegisterInfosProto> tempContainer(YcsPartition& p,
                                                                const std::vector<BlockletSpec>& blocklets,
                                                                int8_t policy = YfsxLocalReplicaPolicy_NO_LOCAL) {
    return writeTempContainer(*p.getStorageVolume(), *p.getTmpPath() + "/yelvocache_" + std::to_string(++tempSeq_),
                              blocklets, policy);
  }

  static std::string contentOf(const std::string& id, int64_t size) { return blockletContent(id, size); }

  // Returns the context without asserting on the registration, because callers that race with
  // deletions must accept a failure.
  YcomHandleCtxPtr registerList(YcsPartition& p, const std::vector<BlockletSpec>& blocklets,
                                int8_t policy = YfsxLocalReplicaPolicy_NO_LOCAL) {
    auto ctx = std::make_shared<YcomHandleCtx>();
    p.registerBlocklets(ctx, tempContainer(p, blocklets, policy));
    return ctx;
  }

  // Reads the leased range through a volume reader.
  static std::string readLease(YcsPartition& p, const YfsxReadingSlotPtr& lease) {
    auto ctx = std::make_shared<YcomHandleCtx>();
    std::shared_ptr<YfsxVolumeReader> reader;
    p.getStorageVolume()->open(ctx, lease->getContainerPath(), reader);
    // Failures come back as marker text, which differs from the expected content and so fails the
    // caller's comparison.
    if (ctx->hasErr()) return "<open failed>";
    reader->open(ctx, false);
    std::string out(static_cast<size_t>(lease->getSize()), '\0');
    reader->read(ctx, out.data(), lease->getOffset(), lease->getSize());
    reader->close(ctx);
    return ctx->isOk() ? out : "<read failed>";
  }

  // A closed partition's database, opened directly.
  std::unique_ptr<YfsxRocksdb> openDb() {
    ::mkdir(dataDir().c_str(), 0755);
    auto db = std::make_unique<YfsxRocksdb>(S(dataDir()), "stspart0", 1 << 20);
    // The index is updated through merges, so RocksDB needs the same merge operator to resolve
    // them when the database is opened directly.
    EXPECT_EQ(db->init(ycs::newBlockletIndexMergeOp()), 0);
    return db;
  }

  static std::shared_ptr<YfsxBlockletContainerInfoProto> containerRecord(YfsxRocksdb& db, int64_t id) {
    YdoStringPtr value;
    // A database error and a missing record both give null.
    if (db.get(ycs::getContainerIdKey(id), value) != 0 || !value) return nullptr;
    return YfsxBlockletContainerInfoProto::fromData(value);
  }

  // With the partition closed: every used slot is referenced by exactly one
  // index entry, the accounting (used bytes, slot counts) equals what the
  // index refers to, and every container file has a record.
  void expectIndexMatchesContainers(int64_t used, const std::vector<int64_t>& slots) {
    auto db = openDb();
    // Maps a container id to a bit mask of the slots that index entries point at.
    std::map<int64_t, uint64_t> referenced;
    int64_t referencedBytes = 0;
    int64_t entries[3] = {0, 0, 0};
    YdoStringList keys;
    YdoStringList values;
    db->list(S("B_"), keys, values, INT64_MAX);
    for (size_t i = 0; i < keys.size(); ++i) {
      auto list = YfsxBlockletIndexInfoListProto::fromData(values[i]);
      // A failed ASSERT leaves only this helper; the calling test carries on.
      ASSERT_NE(list, nullptr) << *keys[i];
      ASSERT_NE(list->getBlockletIndexInfos(), nullptr) << *keys[i];
      for (const auto& e : *list->getBlockletIndexInfos()) {
        // Slot 5 becomes bit value 32. If the bit is already set, two index entries claim the same
        // slot.
        uint64_t bit = 1ull << e->getIndex();
        EXPECT_EQ(referenced[e->getContainerId()] & bit, 0u) << "slot referenced twice, " << *keys[i];
        referenced[e->getContainerId()] |= bit;
        referencedBytes += e->getLength();
        ++entries[e->getContainerType()];
      }
    }
    keys.clear();
    values.clear();
    db->list(S("C_"), keys, values, INT64_MAX);
    std::set<std::string> recordedFiles;
    for (size_t i = 0; i < keys.size(); ++i) {
      // Skips the two characters of "C_", so "C_17" gives 17.
      int64_t id = std::stoll(keys[i]->substr(2));
      auto record = YfsxBlockletContainerInfoProto::fromData(values[i]);
      ASSERT_NE(record, nullptr);
      // A container without index entries reads as 0 here, so a record that still marks a slot as
      // used fails: that slot has leaked.
      EXPECT_EQ(record->getSlots(), referenced[id]) << "container " << id;
      // Removing matched containers leaves behind those the index mentions without a record, which
      // the next loop reports unless their mask is 0.
      referenced.erase(id);
      recordedFiles.insert(*YfsxPathRule::getContainerPath(S(dataDir()), id));
    }
    for (const auto& [id, bits] : referenced) {
      EXPECT_EQ(bits, 0u) << "index entries in container " << id << " without a record";
    }
    // The counters are indexed by container type, the same order the partition uses for its slot
    // counts.
    EXPECT_EQ(slots, (std::vector<int64_t>{entries[0], entries[1], entries[2]}));
    EXPECT_EQ(used, referencedBytes);
    // Looks for the opposite leak, a container file on disk that no record knows. Temporary
    // containers are named yelvocache_ and do not match.
    std::istringstream files(runCommand("find '" + dataDir() + "' -path '*/subdir*' -name 'cntr_*' -type f"));
    for (std::string file; std::getline(files, file);) {
      EXPECT_TRUE(recordedFiles.contains(file)) << file << " has no record";
    }
  }

  static bool exists(const std::string& path) {
    struct stat st;
    // lstat does not follow links, so a symbolic link counts as existing even if its target is
    // gone.
    return ::lstat(path.c_str(), &st) == 0;
  }

  // Declared first and so destroyed last, after the other members.
  ScopedTempDir dir_;
  std::shared_ptr<RecordingAccessManager> access_;
  // Atomic because several threads may register at once, and each temporary container needs its
  // own path.
  std::atomic<int> tempSeq_{0};
};
