// Group commit of the store's batch writes.
//
// Up to two callers write at once (RocksDB then writes one's WAL record
// while it inserts the other's batch into the memtable). A caller that
// finds a place free writes its batch at once; the batches that arrive
// while both places are taken queue, and a writer whose write is done
// writes everything queued as one batch, and again while more has queued,
// up to kMaxRounds rounds, before it hands its place to one of the waiting
// callers. Each caller returns once the database write that holds its batch
// has returned, with that write's status: what the write options make
// durable (the WAL write, and its sync when asked) is done for every batch
// of a round before any of its callers returns. A batch stays one atomic
// unit inside the round's write.
//
// RocksDB groups concurrent writers too, but each of its writers spins,
// yields and is woken on its own; with many writers on a busy machine those
// hand-offs cost more CPU than the writes.
#pragma once

#include <rocksdb/db.h>
#include <rocksdb/options.h>
#include <rocksdb/write_batch.h>

#include <absl/base/thread_annotations.h>

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <vector>

#include "common/mutex.h"

class YdoxRocksWriteGroup {
 public:
  // Batches larger than this are written on their own.
  static constexpr size_t kMaxJoinedBytes = 256 * 1024;
  // Rounds one caller writes for others before it hands over.
  static constexpr int kMaxRounds = 64;
  // Callers writing at once: with two, RocksDB writes one's WAL record
  // while it inserts the other's batch into the memtable.
  static constexpr int kMaxWriters = 2;

  // `maxRounds`: the rounds one caller writes for others before it hands
  // over, at least one (tests hand over after every round).
  explicit YdoxRocksWriteGroup(int maxRounds = kMaxRounds) : maxRounds_(maxRounds < 1 ? 1 : maxRounds) {}

  // Writes `batch` with `options` into `db`, alone or joined with the
  // batches of concurrent callers. `db`, `options` and the batch must stay
  // valid until the call returns; every caller passes the same database and
  // options.
  rocksdb::Status write(rocksdb::DB* db, const rocksdb::WriteOptions& options, rocksdb::WriteBatch* batch);

 private:
  // The callers whose batches one write takes.
  struct Round {
    YcomMutex mu;
    std::condition_variable cv;
    bool done ABSL_GUARDED_BY(mu) = false;
    // Writer places handed to this round's callers: each is taken by the
    // first caller to see it.
    int leads ABSL_GUARDED_BY(mu) = 0;
    rocksdb::Status status ABSL_GUARDED_BY(mu);
  };

  // Writes what queues, round by round, as the group's writer; returns once
  // nothing is queued or the next round is handed over.
  void drain(rocksdb::DB* db, const rocksdb::WriteOptions& options);
  static rocksdb::Status writeJoined(rocksdb::DB* db, const rocksdb::WriteOptions& options,
                                     const std::vector<rocksdb::WriteBatch*>& batches);

  const int maxRounds_;
  YcomMutex mu_;
  // Callers writing (a handed-over round counts as its writer's).
  int writers_ ABSL_GUARDED_BY(mu_) = 0;
  std::vector<rocksdb::WriteBatch*> queued_ ABSL_GUARDED_BY(mu_);
  // The round the queued batches belong to.
  std::shared_ptr<Round> next_ ABSL_GUARDED_BY(mu_) = std::make_shared<Round>();
};
