// Drops values whose 4-byte write-time stamp is older than the ttl.
#pragma once

#include <rocksdb/compaction_filter.h>

#include <cstdint>
#include <string>

class TtlCompactionFilter : public rocksdb::CompactionFilter {
 public:
  explicit TtlCompactionFilter(int32_t ttlSeconds) : ttl_(ttlSeconds) {}

  bool Filter(int level, const rocksdb::Slice& key, const rocksdb::Slice& existingValue, std::string* newValue,
              bool* valueChanged) const override;
  const char* Name() const override { return "Delete By TTL"; }

  // value + the low 32 bits of now (seconds), little-endian.
  static void appendTS(const rocksdb::Slice& value, std::string* out, int64_t now);
  // Drops the last 4 bytes; false (value unchanged) when shorter.
  static bool stripTS(std::string* value);
  // The stamp is read as unsigned 32-bit, so stamps stay ordered until 2106.
  static bool isStale(const rocksdb::Slice& value, int32_t ttlSeconds, int64_t now);

 private:
  int32_t ttl_;
};
