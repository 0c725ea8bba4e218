// Options records of the metadata backends, with their defaults.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/str_util.h"

// Polymorphic base of the backend options records.
class YdoMetaBackendOptions {
 public:
  virtual ~YdoMetaBackendOptions() = default;
};

// Options of one RocksDB store (and of the single-node backend).
class YdoxRocksBackendOptions : public YdoMetaBackendOptions {
 public:
  YdoStringPtr parentDir;               // directory holding the database directory
  YdoStringPtr dbName;                  // database directory name
  YdoStringListPtr columnFamilies;      // created at open when missing
  uint64_t blockCacheSize = 134217728;  // LRU block cache shared by every family
  bool serverSpecificConfig = false;
  int32_t parallelism = 16;  // background jobs and threads
  bool createIfMissing = true;
  // Name of the info log, "<name>-rocksdb.log" in the service's log
  // directory (YdoxRocksDbLogger); null: the database's name.
  YdoStringPtr infoLogName;
  bool allowFallocate = true;
  bool readOnly = false;
};

// Options of the replicated backend: a RocksDB store per member plus the
// group's settings.
class YdoxRaftBackendOptions : public YdoxRocksBackendOptions {
 public:
  YdoStringPtr metaDir;
  int32_t mergedBatchCount = 1000;
  int64_t mergedBatchRequestBytes = 10485760;
  int32_t processThreads = 3;
  int32_t rocksParallelism = 16;
  int32_t maxConsecutiveErrors = 100;
  int32_t maxFollowerDisconnectMs = 5000;
  YdoStringPtr groupName;
  int32_t eventPoolThreads = 1;
  int32_t snapshotIntervalSecond = 3600;
  int64_t manualSnapshotPeriod = -1;
  int32_t electionTimeoutMs = 1000;
  YdoStringPtr initialConf;
  // Port of this member's own entry; 0 searches by address alone. Needed
  // when several members of the initial configuration share this host. A
  // member outside the initial configuration (one that joins a running
  // group) listens on this port with index 0 and does not bootstrap.
  int32_t ownRaftPort = 0;
  // Port of the service that hands this member's snapshot files to members
  // installing them; 0 takes any free port (named in each snapshot).
  int32_t snapshotPort = 0;
  // Entries applied between automatic snapshots, and entries kept behind a
  // snapshot for followers that lag slightly.
  int32_t snapshotThreshold = 1024;
  int32_t snapshotTrailing = 2048;
  // How long a proposer waits for its entry to be applied.
  int64_t applyTimeoutMs = 60000;
  // An entry waiting this long (ms) to be applied gets the replication state
  // logged, and again after as long each time; 0 never.
  int64_t slowProposalReportMs = 5000;
};
