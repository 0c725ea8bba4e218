/*
 * Tunes RocksDB for the local databases and times work such as their writes. applyDbOptions fills
 * the options in a fixed order, where a later setting overrides an earlier one. The two functions
 * after it each hand out one recorder for the whole process, and ScopedLatency adds its lifetime
 * to whichever recorder it was given.
 */
#include "cachestore/details/db_options.h"

#include <rocksdb/cache.h>
#include <rocksdb/filter_policy.h>
#include <rocksdb/table.h>

#include "rpc/vars/latency_recorder.h"

namespace ycs {

void applyDbOptions(rocksdb::Options& options, const std::string& name,
                    const rocksdb::BlockBasedTableOptions& table,
                    void (*beforeWriteBuffers)(rocksdb::Options&)) {
  options.info_log = std::make_shared<YfsxRocksdbLogger>(std::make_shared<std::string>(name));
  options.max_subcompactions = 3;
  options.max_manifest_file_size = 134217728;
  options.wal_recovery_mode = rocksdb::WALRecoveryMode::kPointInTimeRecovery;
  options.enable_pipelined_write = true;
  options.IncreaseParallelism(16);
  // This call also sets compression and write buffers, so the lines that refine them must stay
  // below it. Its own write buffer would be a quarter of the budget: 536870912 / 4 = 134217728.
  options.OptimizeLevelStyleCompaction(536870912);
  options.compression_per_level = {rocksdb::kNoCompression,  rocksdb::kNoCompression,   rocksdb::kLZ4Compression,
                                   rocksdb::kLZ4Compression, rocksdb::kZSTD, rocksdb::kZSTD,
                                   rocksdb::kZSTD};
  if (beforeWriteBuffers != nullptr) beforeWriteBuffers(options);
  options.write_buffer_size = 134217728;
  options.max_write_buffer_number = 5;
  options.min_write_buffer_number_to_merge = 2;
  options.create_if_missing = true;
  // A preallocated log would reserve more than a write buffer in the cache
  // directory, whose measured usage admits the cache's writes.
  options.allow_fallocate = false;
  options.table_factory.reset(rocksdb::NewBlockBasedTableFactory(table));
}

yrpc::vars::LatencyRecorder& rocksdbUpdateLatency() {
  // Never deleted, so the recorder stays usable while other statics are destroyed at exit.
  static auto* recorder = new yrpc::vars::LatencyRecorder("yfs_rocksdb_update");
  return *recorder;
}

yrpc::vars::LatencyRecorder& titanUpdateLatency() {
  static auto* recorder = new yrpc::vars::LatencyRecorder("yfsx_titan_update");
  return *recorder;
}

ScopedLatency::~ScopedLatency() {
  recorder_ << std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start_)
                   .count();
}

}  // namespace ycs
