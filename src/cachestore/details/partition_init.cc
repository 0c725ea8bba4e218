// Opening, ids, stop, destroy and the health probe of a partition.
#include <absl/container/flat_hash_map.h>

#include <algorithm>
#include <bit>

#include "cachestore/cachestore_errors.h"
#include "cachestore/details/partition_impl.h"
#include "cachestore/storage_volume_manager.h"
#include "common/file_util.h"
#include "common/logging.h"
#include "common/safe_log.h"
#include "common/timer.h"

namespace {

constexpr uint64_t kPartitionBlockCache = 67108864;
constexpr int64_t kAccountingPage = 1000;
// What the cache creates in a data directory besides the container tree.
const char* const kCacheEntries[] = {"tmp", "accessdb", "slice_db", "ramBlockId"};

// Up to 18 digits fit in an int64_t, so std::stoll cannot overflow on an accepted string. Signs,
// blanks and the empty string are refused; leading zeros pass.
bool isDecimal(const std::string& s) {
  if (s.empty() || s.size() > 18) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

// Each page is read in full before `f` sees its records, so `f` may remove or overwrite the record
// it is given, as repairAtOpen does. At most kAccountingPage records are held at a time.
void forEachRecord(YfsxRocksdb& db, const YdoStringPtr& prefix,
                   const std::function<void(const YdoStringPtr&, const YdoStringPtr&)>& f) {
  YdoStringPtr start;
  do {
    YdoStringList keys;
    YdoStringList values;
    YdoStringPtr next;
    db.list(prefix, keys, values, kAccountingPage, start, &next);
    for (size_t i = 0; i < keys.size(); ++i) f(keys[i], values[i]);
    start = next;
  } while (start);
}

YcsPartition::Impl::Impl(const YcsPartitionConf& conf) : conf_(conf) {
  // A null directory becomes an empty one, which init refuses. Trailing slashes are cut, so
  // "/data/c1//" becomes "/data/c1", while a lone "/" stays and is refused as well.
  std::string dir = conf.dataDir ? *conf.dataDir : std::string();
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  dataDir_ = YdoStrUtil::toPtr(dir);
  tmpDir_ = YdoStrUtil::toPtr(dir + "/tmp");
  stats_ = std::make_shared<YcsSlotStatistics>(dataDir_, conf.capacity, conf.highWatermark, conf.lowWatermark);
  // Each partition compacts at its own offset within the period.
  const auto period = static_cast<uint32_t>(std::max<int64_t>(conf.compactionPeriodMinutes, 1));
  // The lower bound of 1 avoids a division by zero when the period is 0 or negative. A period of
  // 60 starts the tick count anywhere from 0 to 59.
  compactionTicks_ = thread_safe_rand_uint32() % period;
}

// Returns 0, kErrNoPartition for a refused directory, the volume's own error code, -1 for a
// database failure or -2 when the access manager does not start. The steps build on each other:
// the volume makes the directories, the repair needs volume and database, and the accounting reads
// the records the repair has corrected.
int32_t YcsPartition::Impl::init() {
  // destroy removes fixed names below this directory, and with an empty one tmpDir_ would be the
  // system's "/tmp".
  if (dataDir_->empty() || *dataDir_ == "/") {
    SAFE_LOG(ERROR) << "Refusing data directory \"" << *dataDir_ << "\" for a cache partition";
    return ycs::kErrNoPartition;
  }
  SAFE_LOG(INFO) << "Initializing storage partition manager for " << *dataDir_ << ", compaction enable "
                 << (conf_.compactionEnabled ? "true" : "false") << ", compaction period "
                 << conf_.compactionPeriodMinutes << "min, compaction threshold " << conf_.compactionThreshold
                 << ", maintainence scan period " << conf_.maintenanceScanPeriodMinutes << "min";
  CommonTimer timer;
  auto ctx = std::make_shared<YcomHandleCtx>();
  volume_ = YfsxStorageVolumeManager::create(ctx, dataDir_, conf_.volumeType);
  if (ctx->hasErr()) return ctx->getErrCode();

  for (int i = 0; i < 32; ++i) {
    std::string level1 = *dataDir_ + "/subdir" + std::to_string(i);
    // The round with j = -1 makes the first-level directory before its 32 children, 33 calls for
    // each i and 1056 in all. A failed mkdir is logged and does not stop the opening.
    for (int j = -1; j < 32; ++j) {
      auto path = YdoStrUtil::toPtr(j < 0 ? level1 : level1 + "/subdir" + std::to_string(j));
      auto dirCtx = std::make_shared<YcomHandleCtx>();
      volume_->mkdir(dirCtx, path);
      if (dirCtx->hasErr()) {
        SAFE_LOG(ERROR) << "Invalid path specified: " << *path << ", err code: " << dirCtx->getErrCode()
                        << ", err msg: " << (dirCtx->getErrMsg() ? *dirCtx->getErrMsg() : "");
      }
    }
  }
  // Writers into a missing temp directory fail with their own errors.
  if (!YcomFileUtil::mkdirIfNotExists(tmpDir_->c_str(), 0777)) {
    SAFE_LOG(WARNING) << "Failed to create temp directory " << *tmpDir_;
  }

  // destroy builds the name in the same way; the two must stay equal, or the database directory
  // would be left behind.
  std::string dbName = std::string(ycs::kPartitionDbPrefix) + std::to_string(conf_.index);
  db_ = std::make_shared<YfsxRocksdb>(dataDir_, dbName.c_str(), kPartitionBlockCache);
  if (db_->init(ycs::newBlockletIndexMergeOp()) != 0) {
    SAFE_LOG(ERROR) << "Error when initializing db for " << *dataDir_;
    // Never opened: nothing of it is kept or removed.
    (void)db_->destroyDb();
    // A null db_ tells start, setPartitionId and destroy that there is no open database.
    db_.reset();
    return -1;
  }

  YdoStringPtr stored;
  int32_t id = -1;
  // A new partition has no stored id. It opens with -1 and keeps that until setPartitionId is
  // called, so this is not a failure.
  if (db_->get(YdoStrUtil::toPtr(ycs::kPartitionIdKey), stored) != 0 || !YdoStrUtil::stoi(stored, id)) {
    SAFE_LOG(INFO) << "Failed to parse partition id " << (stored ? *stored : std::string("<null>"));
    id = -1;
  }
  partitionId_.store(id);
  YdoStringPtr maxId;
  // The counter is set to 0 only when the read worked and found nothing. After a read error it is
  // left alone, since restarting it could hand out ids of existing containers again.
  if (db_->get(YdoStrUtil::toPtr(ycs::kMaxContainerIdKey), maxId) == 0 && (!maxId || maxId->empty()) &&
      !db_->put(YdoStrUtil::toPtr(ycs::kMaxContainerIdKey), YdoStrUtil::toPtr("0"))) {
    SAFE_LOG(ERROR) << "Failed to store the container counter of " << *dataDir_;
    db_.reset();
    return -1;
  }

  int64_t orphanFiles = 0;
  int64_t freedSlots = 0;
  repairAtOpen(orphanFiles, freedSlots);
  if (orphanFiles > 0 || freedSlots > 0) {
    LOG(WARNING) << "Repaired partition " << *dataDir_ << ": removed " << orphanFiles
                 << " container files without a record, freed " << freedSlots
                 << " slots without an index entry";
  }
  loadSlotAccounting();
  SAFE_LOG(INFO) << "Sts partition manager initialized for path " << *dataDir_ << " in " << timer.elapsed2();

  if (conf_.accessManagerFactory) {
    // The id may still be -1 here; setPartitionId passes the later one on. The statistics already
    // hold the slots found on disk.
    access_ = conf_.accessManagerFactory(id, dataDir_, volume_, stats_);
    if (!access_ || access_->init() != 0) {
      SAFE_LOG(ERROR) << "Failed to initialize access manager for path " << *dataDir_;
      access_.reset();
      return -2;
    }
  }
  return 0;
}

void YcsPartition::Impl::loadSlotAccounting() {
  forEachRecord(*db_, YdoStrUtil::toPtr(ycs::kContainerKeyPrefix),
                [this](const YdoStringPtr& key, const YdoStringPtr& value) {
                  auto record = YfsxBlockletContainerInfoProto::fromData(value);
                  if (!record || !isValidContainerType(record->getType())) {
                    SAFE_LOG(ERROR) << "Failed to parse blocklet container info for " << *key;
                    return;
                  }
                  // Each set bit is one slot in use, so a map of 0b1011 adds 3 slots along with
                  // the record's stored bytes.
                  stats_->addSlots(record->getType(), std::popcount(record->getSlots()), record->getSize());
                });
}

// Works in three passes: collect the slots the index names, trim the container records to them,
// then look for files without a record. It takes no filelet or container lock, so it must finish
// before anything else uses the partition, as it does inside init.
void YcsPartition::Impl::repairAtOpen(int64_t& orphanFiles, int64_t& freedSlots) {
  struct Referenced {
    uint64_t slots = 0;
    int64_t size = 0;
  };
  absl::flat_hash_map<int64_t, Referenced> referenced;
  forEachRecord(*db_, YdoStrUtil::toPtr(ycs::kBlockletKeyPrefix),
                [&referenced](const YdoStringPtr&, const YdoStringPtr& value) {
                  auto list = YfsxBlockletIndexInfoListProto::fromData(value);
                  auto entries = list ? list->getBlockletIndexInfos() : nullptr;
                  if (!entries) return;
                  for (const auto& e : *entries) {
                    int index = e->getIndex();
                    // Only 0 to 63 have a bit in the map, and a shift outside that range is
                    // undefined.
                    if (index < 0 || index > 63) continue;
                    Referenced& r = referenced[e->getContainerId()];
                    // Two entries naming the same slot count its length once, from the first entry
                    // seen.
                    if ((r.slots & (1ull << index)) == 0) r.size += e->getLength();
                    r.slots |= 1ull << index;
                  }
                });

  absl::flat_hash_map<int64_t, bool> recorded;
  forEachRecord(*db_, YdoStrUtil::toPtr(ycs::kContainerKeyPrefix),
                [&](const YdoStringPtr& key, const YdoStringPtr& value) {
                  std::string digits = key->substr(2);
                  if (!isDecimal(digits)) return;
                  int64_t id = std::stoll(digits);
                  // Noted before the record is decoded, so that the file of an unreadable record
                  // is not taken for an orphan below.
                  recorded[id] = true;
                  auto record = YfsxBlockletContainerInfoProto::fromData(value);
                  if (!record) return;
                  uint64_t used = record->getSlots();
                  auto it = referenced.find(id);
                  // Keeps the slots that are both marked used and named by the index. With used
                  // 0b1110 and named 0b0111, live is 0b0110 and one slot, 0b1000, is freed. A
                  // named slot that was not marked is not added.
                  uint64_t live = it == referenced.end() ? 0 : (used & it->second.slots);
                  if (live == used) return;
                  freedSlots += std::popcount(used & ~live);
                  // A record that cannot be changed keeps its slots (and its
                  // file) until the next start tries again.
                  if (live == 0) {
                    // The record goes before the file, so no record is left naming a missing file.
                    // If removing the file fails, its id is still in `recorded`, so the pass over
                    // the files leaves it until the next start.
                    if (!db_->rmkey(key)) {
                      LOG(WARNING) << prefix() << "Failed to remove the record of unused container " << id;
                      return;
                    }
                    auto rmCtx = std::make_shared<YcomHandleCtx>();
                    volume_->remove(rmCtx, containerPath(id), false);
                    return;
                  }
                  record->setSlots(live);
                  // Summed from the index rather than subtracted, because nothing tells the
                  // lengths of slots that no entry names.
                  record->setSize(it->second.size);
                  if (!db_->put(key, record->encode())) {
                    LOG(WARNING) << prefix() << "Failed to release the unused slots of container " << id;
                  }
                });

  // The pass below lists directories through the local file system, so it applies to volumes of
  // type "disk" only.
  if (*volume_->getType() != "disk") return;
  YdoStringPtr maxText;
  int64_t maxId = 0;
  // Without a readable counter there is no telling which ids were handed out, so no file is
  // touched.
  if (db_->get(YdoStrUtil::toPtr(ycs::kMaxContainerIdKey), maxText) != 0 || !maxText || !isDecimal(*maxText)) {
    return;
  }
  maxId = std::stoll(*maxText);
  const std::string prefix = YfsxPathRule::CONTAINER_FILE_PREFIX;
  for (int i = 0; i < 32; ++i) {
    for (int j = 0; j < 32; ++j) {
      std::string dir = *dataDir_ + "/subdir" + std::to_string(i) + "/subdir" + std::to_string(j);
      YdoStringListPtr names = YcomFileUtil::listFiles(dir.c_str());
      for (const auto& name : *names) {
        if (name->compare(0, prefix.size(), prefix) != 0 || !isDecimal(name->substr(prefix.size()))) continue;
        // With the counter at 10, file 7 without a record is removed, while file 12 stays whether
        // or not it has one.
        int64_t id = std::stoll(name->substr(prefix.size()));
        // Files at ids not handed out yet are not ours to judge.
        if (id >= maxId || recorded.contains(id)) continue;
        auto rmCtx = std::make_shared<YcomHandleCtx>();
        volume_->remove(rmCtx, YdoStrUtil::toPtr(dir + "/" + *name), false);
        if (rmCtx->isOk()) ++orphanFiles;
      }
    }
  }
}

void YcsPartition::Impl::start() {
  // Built here and not in init, because setPartitionId may set the id in between. Messages logged
  // through prefix() during init carry no prefix.
  logPrefix_ = "[StsPart " + std::to_string(partitionId_.load()) + ": " + *dataDir_ + "] ";
  SAFE_LOG(INFO) << prefix() << "Starting storage partition manager";
  // Before any write: every filelet held is an eviction candidate at once.
  if (db_ && access_) accessDiagnosis();
  if (access_) access_->start();
  if (db_) startMaintenance();
}

// The maintenance thread is joined first, so none of its duties is still running when the access
// manager stops.
void YcsPartition::Impl::stop() {
  stopMaintenance();
  if (access_) access_->stop();
}

bool YcsPartition::Impl::setPartitionId(int32_t id) {
  if (!db_) return false;
  // An id that is not stored would change with the next start, and the
  // locations recorded under it would name nothing.
  if (!db_->put(YdoStrUtil::toPtr(ycs::kPartitionIdKey), YdoStrUtil::toPtr(std::to_string(id)))) {
    SAFE_LOG(ERROR) << "Failed to store partition id " << id << " in " << *dataDir_;
    return false;
  }
  // The id in memory changes only after the stored one; on failure both this object and the access
  // manager keep the old id.
  partitionId_.store(id);
  if (access_) access_->setPartitionId(id);
  return true;
}

// The maintenance thread has to end before db_ is dropped, because its duties use the database.
void YcsPartition::Impl::destroy() {
  std::string dbName = std::string(ycs::kPartitionDbPrefix) + std::to_string(conf_.index);
  LOG(INFO) << "Start to destroy partition in path " << *dataDir_ << "/" << dbName;
  stopMaintenance();
  if (db_) {
    if (!db_->destroyDb()) LOG(WARNING) << "Failed to remove the database of " << *dataDir_;
    db_.reset();
  }
  // volume_ is null when init refused the directory or never ran. Without the path checks, an
  // empty directory or "/" would make the removals below hit "/tmp".
  if (dataDir_->empty() || *dataDir_ == "/" || !volume_) {
    LOG(INFO) << "Destroy partition finished.";
    return;
  }
  auto ctx = std::make_shared<YcomHandleCtx>();
  auto removeIfThere = [&](const std::string& path) {
    bool isDir = false;
    volume_->checkIsDir(ctx, YdoStrUtil::toPtr(path), isDir);
    if (isDir) volume_->remove(ctx, YdoStrUtil::toPtr(path), true);
    // The context is shared by all the removals, so it is cleared to keep a missing or stubborn
    // path from affecting the next one.
    ctx->clear();
  };
  for (int i = 0; i < 32; ++i) removeIfThere(*dataDir_ + "/subdir" + std::to_string(i));
  removeIfThere(*dataDir_ + "/" + dbName);
  if (access_) access_->destroy();
  for (const char* name : kCacheEntries) removeIfThere(*dataDir_ + "/" + name);
  // The directory itself goes only when nothing else is left in it.
  volume_->remove(ctx, dataDir_, false);
  LOG(INFO) << "Destroy partition finished.";
}

// Writes one byte to a probe file, reads it back and compares. The first error stays in `ctx` for
// the caller, since each step runs only while `ctx` is still ok.
void YcsPartition::Impl::checkHealth(YcomHandleCtxPtr& ctx) {
  auto probe = YdoStrUtil::toPtr(*tmpDir_ + "/disk.probe");
  // Clears away a probe left by an interrupted check. Usually there is none, so the error of this
  // removal is dropped.
  volume_->remove(ctx, probe, false);
  ctx->clear();
  std::shared_ptr<YfsxVolumeWriter> writer;
  volume_->create(ctx, probe, writer);
  if (ctx->isOk()) writer->open(ctx);
  if (ctx->isOk()) writer->write(ctx, "a", 0, 1);
  if (writer) {
    auto closeCtx = std::make_shared<YcomHandleCtx>();
    // After a good write, a failing close counts as a failed probe. After an earlier error, the
    // close gets its own context so that it cannot replace that error.
    writer->close(ctx->isOk() ? ctx : closeCtx);
  }
  if (ctx->isOk()) {
    std::shared_ptr<YfsxVolumeReader> reader;
    // Starts at 0, so a read that reports success without delivering the byte fails the comparison
    // below.
    char byte = 0;
    volume_->open(ctx, probe, reader);
    if (ctx->isOk()) reader->open(ctx, false);
    if (ctx->isOk()) reader->read(ctx, &byte, 0, 1);
    if (reader) {
      auto closeCtx = std::make_shared<YcomHandleCtx>();
      reader->close(ctx->isOk() ? ctx : closeCtx);
    }
    if (ctx->isOk() && byte != 'a') {
      ctx->setErr(ycs::kErrIo, "Probe file content verification FAILED.");
    }
  }
  // A separate context, so that failing to remove the probe does not turn a healthy result into an
  // error.
  auto rmCtx = std::make_shared<YcomHandleCtx>();
  volume_->remove(rmCtx, probe, false);
}
