/*
 * Counts, per group of consecutive blocklets, how often each location entry was added, and answers
 * which entries hold most of a group. A hash index finds a group's node in a recency list, and
 * both structures change together under the mutex so that neither refers to a group the other
 * lacks. Adding moves a group to the front, while lookups leave the order alone, so a group that
 * is only read can still be evicted.
 */
#include "namespace/blocklet/details/group_location_cache.h"

#include <cctype>
#include <climits>

#include "inode/util.h"
#include "namespace/blocklet/blocklet_info.h"

// Maps a blocklet id to its group's key: with 16 blocklets per group, index 35 gives 35 / 16 = 2,
// so "f-35" becomes "f-2". Leading spaces and a sign are accepted, and parsing stops at the first
// character that is not a digit.
YdoStringPtr YfsxBlockletGroupLocationCache::toLargeBlockletId(const YdoStringPtr& blockletId) {
  if (YdoStrUtil::isEmpty(blockletId) || blockletId->find('-') == std::string::npos) return nullptr;
  YdoStringPtr fileletId = YfsxUtil::blockletId2BlobId(blockletId);
  YdoStringPtr indexText = YfsxUtil::blockletId2BlockletIdx(blockletId);
  if (!fileletId || !indexText) return nullptr;
  const std::string& text = *indexText;
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) return nullptr;
  int64_t value = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    value = value * 10 + (text[i] - '0');
    // Checked at every digit, so the 64-bit value cannot overflow however long the text is.
    // 2147483648 passes here because its negative fits in 32 bits; the range check after the sign
    // is applied rejects it when positive.
    if (value > static_cast<int64_t>(INT32_MAX) + 1) return nullptr;
  }
  if (negative) value = -value;
  if (value > INT32_MAX || value < INT32_MIN) return nullptr;
  int32_t group = static_cast<int32_t>(value) / kYfsxBlockletsPerGroup;
  return YdoStrUtil::toPtr(*fileletId + "-" + std::to_string(group));
}

// Counts additions, not distinct blocklets: adding the same blocklet twice raises its entries by
// two. A caller that wants exact counts must drop the group first and add its blocklets again.
void YfsxBlockletGroupLocationCache::addLocation(const YdoStringPtr& blockletId, const YdoStringPtr& locations) {
  if (capacity_ == 0) return;
  YdoStringPtr groupId = toLargeBlockletId(blockletId);
  if (!groupId) return;
  YdoStringListPtr entries = splitLocations(locations);
  YcomMutexLock lock(mu_);
  std::shared_ptr<HostTable> table;
  auto it = index_.find(*groupId);
  if (it == index_.end()) {
    if (index_.size() + 1 > capacity_ && !recency_.empty()) {
      // The index entry goes first because its key is read from the list node that the next line
      // destroys.
      index_.erase(recency_.back().first);
      recency_.pop_back();
    }
    table = std::make_shared<HostTable>();
    recency_.emplace_front(*groupId, table);
    index_.emplace(*groupId, recency_.begin());
  } else {
    // Splicing moves the node without invalidating iterators, so the one stored in the index stays
    // correct.
    recency_.splice(recency_.begin(), recency_, it->second);
    table = it->second->second;
  }
  for (const auto& entry : *entries) {
    bool found = false;
    for (auto& [host, count] : *table) {
      if (host == *entry) {
        ++count;
        found = true;
        break;
      }
    }
    if (!found) table->emplace_back(*entry, 1);
  }
}

void YfsxBlockletGroupLocationCache::remove(const YdoStringPtr& blockletId) {
  YdoStringPtr groupId = toLargeBlockletId(blockletId);
  if (!groupId) return;
  YcomMutexLock lock(mu_);
  auto it = index_.find(*groupId);
  if (it == index_.end()) return;
  // The whole group goes because the table does not record which blocklet contributed which count.
  recency_.erase(it->second);
  index_.erase(it);
}

bool YfsxBlockletGroupLocationCache::exist(const YdoStringPtr& groupId) {
  if (!groupId) return false;
  YcomMutexLock lock(mu_);
  return index_.contains(*groupId);
}

// With n = 16 the threshold is 32 / 3 = 10, so entries counted 11 and 12 are both returned, while
// counts of 10 and 9 leave only the first, through the fallback.
YdoStringListPtr YfsxBlockletGroupLocationCache::getHostsStr(const YdoStringPtr& groupId, int32_t n) {
  auto result = std::make_shared<YdoStringList>();
  if (!groupId) return result;
  // Computed in 64 bits: the same threshold for every n a caller passes, and
  // no overflow for a huge one.
  const int64_t threshold = static_cast<int64_t>(n) * 2 / 3;
  YcomMutexLock lock(mu_);
  auto it = index_.find(*groupId);
  if (it == index_.end()) return result;
  const std::string* best = nullptr;
  int32_t bestCount = 0;
  for (const auto& [host, count] : *it->second->second) {
    if (best == nullptr || count > bestCount) {
      best = &host;
      bestCount = count;
    }
    if (count > threshold) result->push_back(YdoStrUtil::toPtr(host));
  }
  if (result->empty() && best != nullptr && bestCount > 0) result->push_back(YdoStrUtil::toPtr(*best));
  return result;
}

YdoStringPtr YfsxBlockletGroupLocationCache::getMaxHost(const YdoStringPtr& groupId) {
  if (!groupId) return nullptr;
  YcomMutexLock lock(mu_);
  auto it = index_.find(*groupId);
  if (it == index_.end()) return nullptr;
  const std::string* best = nullptr;
  int32_t bestCount = 0;
  for (const auto& [host, count] : *it->second->second) {
    // The strict comparison keeps the earliest entry on a tie, and a group created from an empty
    // location list yields null.
    if (count > bestCount) {
      best = &host;
      bestCount = count;
    }
  }
  return best ? YdoStrUtil::toPtr(*best) : nullptr;
}

void YfsxBlockletGroupLocationCache::clear() {
  YcomMutexLock lock(mu_);
  index_.clear();
  recency_.clear();
}

uint64_t YfsxBlockletGroupLocationCache::count() {
  YcomMutexLock lock(mu_);
  return index_.size();
}
