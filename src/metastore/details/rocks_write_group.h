// Group commit of the store's batch writes.
//
// One caller writes at a time. A caller that finds the writer's place free
// writes its batch at once; the batches that arrive meanwhile queue, and a
// writer whose write is done writes everything queued as one batch, and
// again while more has queued, up to kMaxRounds rounds, before it hands its
// place to one of the waiting callers. Each caller returns once the
// database write that holds its batch has returned, with that write's
// status: what the write options make durable (the WAL write, and its sync
// when asked) is done for every batch of a round before any of its callers
// returns. A batch stays one atomic unit inside the round's write.
//
// RocksDB groups concurrent writers too, but each of its writers spins,
// yields and is woken on its own; with many writers on a busy machine those
// hand-offs cost more CPU than the writes. A queued caller here waits on
// its round's state word (std::atomic wait: a brief spin, then the kernel),
// without a lock to take again once awake. The writer wakes one of the
// round's sleeping callers and goes on to the next round; that caller
// wakes the rest. Waking each sleeper costs the waker several
// microseconds, and the writer is the one thread every queued batch waits
// for.
#pragma once

#include <rocksdb/db.h>
#include <rocksdb/options.h>
#include <rocksdb/write_batch.h>

#include <absl/base/thread_annotations.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/mutex.h"

class YdoxRocksWriteGroup {
 public:
  // Batches larger than this are written on their own.
  static constexpr size_t kMaxJoinedBytes = 256 * 1024;
  // Rounds one caller writes for others before it hands over.
  static constexpr int kMaxRounds = 64;
  // Callers writing at once. With two, RocksDB overlapped one's WAL record
  // with the other's memtable insert, but each then waited for the other's
  // insert, and the rounds were longer and as many per second: with 64
  // concurrent creates a queued batch waited longer in all.
  static constexpr int kMaxWriters = 1;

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
    // `state`: kDone once the round's write has returned, plus kLead for
    // each writer place handed to the round's callers (each is taken by the
    // first caller to see it). Callers wait for it to change.
    static constexpr uint32_t kDone = 1;
    static constexpr uint32_t kLead = 2;
    std::atomic<uint32_t> state{0};
    // Set once by the round's writer before kDone; read only after kDone
    // has been seen.
    rocksdb::Status status;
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
