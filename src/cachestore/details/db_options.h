// The tuning shared by the local databases of the storage service, and the
// process-wide write-latency recorders.
#pragma once

#include <rocksdb/options.h>
#include <rocksdb/table.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace yrpc::vars {
class LatencyRecorder;
}

#include "metastore/rocks_db_logger.h"
#include "metastore/rocks_table_options.h"

// The info logger of every local database: buffers the database's log lines
// and appends them to "<log dir>/<name>-rocksdb.log" when the database
// flushes its info log. Shared with the namespace service's store.
using YfsxRocksdbLogger = YdoxRocksDbLogger;

namespace ycs {


// Applies the database settings after the merge operator: info logger named
// `name`, compaction and write-buffer tuning, per-level compression.
// `beforeWriteBuffers` runs just before the write-buffer settings.
void applyDbOptions(rocksdb::Options& options, const std::string& name,
                    const rocksdb::BlockBasedTableOptions& table,
                    void (*beforeWriteBuffers)(rocksdb::Options&) = nullptr);

// "yfs_rocksdb_update" and "yfsx_titan_update", created on first use.
yrpc::vars::LatencyRecorder& rocksdbUpdateLatency();
yrpc::vars::LatencyRecorder& titanUpdateLatency();

// Adds the microseconds since construction to a recorder when destroyed.
class ScopedLatency {
 public:
  explicit ScopedLatency(yrpc::vars::LatencyRecorder& recorder)
      : recorder_(recorder), start_(std::chrono::steady_clock::now()) {}
  ~ScopedLatency();

 private:
  yrpc::vars::LatencyRecorder& recorder_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace ycs
