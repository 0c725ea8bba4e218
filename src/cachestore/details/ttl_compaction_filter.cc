/*
 * Lets RocksDB compaction discard expired values. A stored value ends with its write time in four
 * bytes: appendTS adds them, stripTS takes them off and isStale reads them, while Filter applies
 * isStale to each value it is given.
 */
#include "cachestore/details/ttl_compaction_filter.h"

#include <ctime>

#include "common/logging.h"

namespace {

int64_t nowSeconds() {
  time_t now = ::time(nullptr);
  // The result is then -1, which is before any expiry time, so Filter drops nothing.
  if (now == static_cast<time_t>(-1)) LOG(ERROR) << "time(nullptr) error";
  return static_cast<int64_t>(now);
}

}  // namespace

void TtlCompactionFilter::appendTS(const rocksdb::Slice& value, std::string* out, int64_t now) {
  out->reserve(value.size() + 4);
  out->assign(value.data(), value.size());
  uint32_t stamp = static_cast<uint32_t>(now);
  // Lowest byte first: 0x01020304 is stored as 04 03 02 01, the order isStale reads.
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((stamp >> (8 * i)) & 0xff));
  VLOG(99) << "append ts " << now;
}

bool TtlCompactionFilter::stripTS(std::string* value) {
  if (value->size() < 4) {
    LOG(ERROR) << "Bad timestamp in key-value";
    return false;
  }
  value->resize(value->size() - 4);
  return true;
}

bool TtlCompactionFilter::isStale(const rocksdb::Slice& value, int32_t ttlSeconds, int64_t now) {
  // A ttl of zero or less turns expiry off, and a value too short to hold a stamp is kept.
  if (ttlSeconds <= 0 || value.size() < 4) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(value.data() + value.size() - 4);
  uint32_t stamp = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                   (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
  VLOG(99) << "timestamp_value " << stamp << " curtime " << now;
  // Added in 64 bits, so the sum cannot wrap. With stamp 1000 and ttl 60 the value is kept at 1060
  // and stale from 1061.
  return static_cast<int64_t>(stamp) + ttlSeconds < now;
}

bool TtlCompactionFilter::Filter(int, const rocksdb::Slice& key, const rocksdb::Slice& existingValue,
                                 std::string*, bool*) const {
  if (isStale(existingValue, ttl_, nowSeconds())) {
    VLOG(99) << "key is stale " << key.ToString();
    return true;
  }
  return false;
}
