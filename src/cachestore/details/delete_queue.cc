/*
 * Collects delete reports and merges those that share an id. order_ keeps the sequence of ids,
 * byId_ the report of each id with its place in that list; both change together under mu_, so an
 * id stands in both or in neither. takeAll empties the pair, and putBack returns reports to the
 * front.
 */
#include "cachestore/details/delete_queue.h"

#include "wire/yfsx_storage_link_proto.h"

namespace {

std::string idOf(const YcsCacheStore::DeleteQueue::Report& report) {
  return YdoStrUtil::toStrAllowingEmtpy(report->getId());
}

std::string joinIds(const YdoStringPtr& first, const YdoStringPtr& second) {
  return YdoStrUtil::toStrAllowingEmtpy(first) + "," + YdoStrUtil::toStrAllowingEmtpy(second);
}

}  // namespace

YcsCacheStore::DeleteQueue::Report YcsCacheStore::DeleteQueue::reportOf(
    const YdoStringPtr& id, bool isFilelet, const std::string& partitionIds) {
  auto report = std::make_shared<YfsxBlockletsDeleteInfoProto>();
  report->setIsFilelet(isFilelet);
  report->setId(id);
  report->setDeleteLocaton(1);
  report->setPartitionIds(YdoStrUtil::toPtr(partitionIds));
  return report;
}

void YcsCacheStore::DeleteQueue::add(const Report& report) {
  if (!report) return;
  std::string id = idOf(report);
  YcomMutexLock lock(mu_);
  auto it = byId_.find(id);
  if (it == byId_.end()) {
    // The list comes first because the map entry stores an iterator to the new element; only then
    // may the string be moved into the map.
    order_.push_back(id);
    byId_.emplace(std::move(id), Held{report, std::prev(order_.end())});
    return;
  }
  Report& held = it->second.report;
  // Duplicates are not filtered: "31" added twice gives "31,31".
  held->setPartitionIds(YdoStrUtil::toPtr(joinIds(held->getPartitionIds(), report->getPartitionIds())));
}

std::vector<YcsCacheStore::DeleteQueue::Report> YcsCacheStore::DeleteQueue::takeAll() {
  std::vector<Report> out;
  YcomMutexLock lock(mu_);
  out.reserve(order_.size());
  for (const auto& id : order_) out.push_back(byId_[id].report);
  order_.clear();
  byId_.clear();
  return out;
}

void YcsCacheStore::DeleteQueue::putBack(const std::vector<Report>& reports) {
  YcomMutexLock lock(mu_);
  // Inserted back to front at the head, so the list keeps its order.
  for (auto r = reports.rbegin(); r != reports.rend(); ++r) {
    if (!*r) continue;
    std::string id = idOf(*r);
    auto it = byId_.find(id);
    if (it == byId_.end()) {
      order_.push_front(id);
      byId_.emplace(std::move(id), Held{*r, order_.begin()});
      continue;
    }
    // Recorded again since: one report, at the returned one's place.
    (*r)->setPartitionIds(
        YdoStrUtil::toPtr(joinIds((*r)->getPartitionIds(), it->second.report->getPartitionIds())));
    // The old place is erased through the stored iterator before Held is replaced. With c, a held,
    // putting back a, b gives b, c, a and then a, b, c.
    order_.erase(it->second.pos);
    order_.push_front(id);
    it->second = Held{*r, order_.begin()};
  }
}

YdoStringPtr YcsCacheStore::DeleteQueue::heldPartitionIds(const std::string& id) {
  YcomMutexLock lock(mu_);
  auto it = byId_.find(id);
  if (it == byId_.end()) return nullptr;
  const YdoStringPtr& ids = it->second.report->getPartitionIds();
  // The empty string tells a held report without partition ids from null, which means no report.
  return ids ? ids : YdoStrUtil::toPtr("");
}
