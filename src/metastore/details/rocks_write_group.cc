#include "metastore/details/rocks_write_group.h"

#include <cstdint>
#include <string>
#include <utility>

namespace {

// A batch's representation: an 8-byte sequence number and a 4-byte record
// count, then the records (RocksDB's WriteBatch and WAL record format).
constexpr size_t kBatchHeader = 12;
constexpr size_t kCountOffset = 8;

void putFixed32(std::string& rep, size_t at, uint32_t v) {
  for (size_t i = 0; i < 4; ++i) rep[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

}  // namespace

rocksdb::Status YdoxRocksWriteGroup::write(rocksdb::DB* db, const rocksdb::WriteOptions& options,
                                           rocksdb::WriteBatch* batch) {
  if (batch->GetDataSize() > kMaxJoinedBytes) return db->Write(options, batch);
  std::shared_ptr<Round> round;
  {
    YcomMutexLock l(mu_);
    if (writers_ >= kMaxWriters) {
      queued_.push_back(batch);
      round = next_;
    } else {
      ++writers_;
    }
  }
  if (!round) {
    const rocksdb::Status mine = db->Write(options, batch);
    drain(db, options);
    return mine;
  }
  bool slept = false;
  for (;;) {
    uint32_t state = round->state.load(std::memory_order_acquire);
    if (state >= Round::kLead) {
      // A handed-over place is taken even when another writer has written
      // the round meanwhile: the place must not be lost.
      if (!round->state.compare_exchange_weak(state, state - Round::kLead, std::memory_order_acq_rel)) continue;
      // This caller now writes what queued, its own round among it unless
      // another writer has taken that round; either way it then waits for
      // it.
      drain(db, options);
      continue;
    }
    if ((state & Round::kDone) != 0) {
      // The writer woke one sleeper; whoever slept wakes the others.
      if (slept) round->state.notify_all();
      return round->status;
    }
    round->state.wait(state, std::memory_order_acquire);
    slept = true;
  }
}

void YdoxRocksWriteGroup::drain(rocksdb::DB* db, const rocksdb::WriteOptions& options) {
  for (int written = 0;; ++written) {
    std::vector<rocksdb::WriteBatch*> batches;
    std::shared_ptr<Round> round;
    bool handOver = false;
    {
      YcomMutexLock l(mu_);
      if (queued_.empty()) {
        --writers_;
        return;
      }
      round = next_;
      if (written >= maxRounds_) {
        // One of the round's own callers writes it; the writer's caller has
        // waited long enough. The writer's place passes to it.
        // (Added under the lock: the round's batches are still queued, so
        // its callers are all still waiting.)
        round->state.fetch_add(Round::kLead, std::memory_order_release);
        handOver = true;
      } else {
        batches.swap(queued_);
        next_ = std::make_shared<Round>();
      }
    }
    if (handOver) {
      round->state.notify_all();
      return;
    }
    const rocksdb::Status status = writeJoined(db, options, batches);
    round->status = status;
    round->state.fetch_or(Round::kDone, std::memory_order_release);
    // The round stays alive through `round` until its waiter is woken.
    round->state.notify_one();
  }
}

rocksdb::Status YdoxRocksWriteGroup::writeJoined(rocksdb::DB* db, const rocksdb::WriteOptions& options,
                                                 const std::vector<rocksdb::WriteBatch*>& batches) {
  if (batches.size() == 1) return db->Write(options, batches.front());
  size_t bytes = kBatchHeader;
  for (const auto* batch : batches) bytes += batch->GetDataSize() - kBatchHeader;
  std::string rep(kBatchHeader, '\0');
  rep.reserve(bytes);
  uint32_t count = 0;
  for (const auto* batch : batches) {
    rep.append(batch->Data(), kBatchHeader, std::string::npos);
    count += batch->Count();
  }
  putFixed32(rep, kCountOffset, count);
  rocksdb::WriteBatch joined(std::move(rep));
  return db->Write(options, &joined);
}
