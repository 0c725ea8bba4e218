/*
 * Keeps encoded job records in two maps that must agree: byPath_ holds them by path and then by
 * id, and pathOf_ tells under which path an id is kept. Changes go through putLocked() and
 * removeIdLocked(), which update both maps under one hold of the mutex. ensureLoaded() reads the
 * records without the mutex, then replays from changes_ what was put or removed meanwhile. Lookups
 * climb from a path to its ancestors, or scan the sorted keys below it, and decode what they find.
 */
#include "namespace/task/details/job_index.h"

#include "common/logging.h"
#include "namespace/filelet/task_rule.h"
#include "namespace/task/details/unfinished_filelets.h"
#include "wire/yfsx_blocklet_task_proto.h"

namespace {

// The normal form of a record's path; empty when it has none.
std::string pathOf(const YfsxNsJobIndex::Record& record) {
  auto path = record ? TaskRuleManipulator::getPath(record->getRule()) : nullptr;
  return YdoStrUtil::isEmpty(path) ? std::string() : yfsxNormalTaskPath(*path);
}

}  // namespace

bool YfsxNsJobIndex::ensureLoaded(const Reader& read) {
  // Without a reader this only tells whether the index is filled.
  if (!read) return loaded();
  // An invalidation during a read may be of a change the read missed: the
  // records are read again.
  constexpr int kReads = 3;
  for (int round = 0; round < kReads; ++round) {
    size_t from = 0;
    int64_t invalidations = 0;
    {
      YcomMutexLock lock(mu_);
      if (loaded_) return true;
      // Fills that overlap share one log. The first clears it, and each remembers where it began:
      // one that starts after two logged changes has `from` 2 and replays only later ones.
      if (fills_++ == 0) changes_.clear();
      from = changes_.size();
      invalidations = invalidations_;
    }
    YdoStringListPtr values;
    const int32_t rc = read(values);
    YcomMutexLock lock(mu_);
    --fills_;
    // The result is dropped when another fill or a reset() was quicker, or when an invalidation
    // came during the read.
    if (!loaded_ && rc == 0 && invalidations_ == invalidations) {
      resetLocked(values ? *values : YdoStringList());
      // Replayed in the order made, so the last change of an id wins. A record that was read and
      // then removed is taken out again here, and a change the read already saw does no harm when
      // repeated.
      for (size_t i = from; i < changes_.size(); ++i) {
        if (changes_[i].bytes) {
          (void)putLocked(changes_[i].bytes);  // put() answered for it already
        } else {
          removeIdLocked(changes_[i].removedId);
        }
      }
    }
    if (fills_ == 0) changes_.clear();
    // Checked before `rc`: a read that failed does not matter if the index was filled by someone
    // else meanwhile.
    if (loaded_) return true;
    if (rc != 0) {
      LOG(WARNING) << "Failed to read the task records for their index";
      return false;
    }
  }
  LOG(WARNING) << "The task records for their index changed during each of " << kReads << " reads";
  return false;
}

void YfsxNsJobIndex::reset(const YdoStringList& values) {
  YcomMutexLock lock(mu_);
  resetLocked(values);
}

void YfsxNsJobIndex::resetLocked(const YdoStringList& values) {
  byPath_.clear();
  pathOf_.clear();
  undecodable_ = 0;
  for (const auto& value : values) {
    // Only values that do not decode are counted. A record that decodes but has no id or path is
    // left out by putLocked() without being counted.
    if (!YfsxTaskInfoProto::fromData(value)) {
      ++undecodable_;
      continue;
    }
    (void)putLocked(value);
  }
  loaded_ = true;
}

void YfsxNsJobIndex::invalidate() {
  YcomMutexLock lock(mu_);
  // The maps keep their content, and lookups go on answering from it until the next fill. The
  // counter tells a fill under way that its read may be out of date.
  loaded_ = false;
  ++invalidations_;
}

bool YfsxNsJobIndex::loaded() const {
  YcomMutexLock lock(mu_);
  return loaded_;
}

bool YfsxNsJobIndex::put(const YdoStringPtr& bytes) {
  YcomMutexLock lock(mu_);
  if (!putLocked(bytes)) return false;
  noteChangeLocked({bytes, {}});
  return true;
}

bool YfsxNsJobIndex::putLocked(const YdoStringPtr& bytes) {
  auto record = YdoStrUtil::isEmpty(bytes) ? nullptr : YfsxTaskInfoProto::fromData(bytes);
  const std::string path = pathOf(record);
  if (path.empty() || YdoStrUtil::isEmpty(record->getId())) return false;
  const std::string id = *record->getId();
  // The rule's path may have changed. If id "7" moves from "/a" to "/b", its entry under "/a" has
  // to go first, since pathOf_ remembers just one path per id. The checks above come earlier, so a
  // refused record leaves the old one in place.
  removeIdLocked(id);
  byPath_[path][id] = bytes;
  pathOf_[id] = path;
  return true;
}

void YfsxNsJobIndex::removeId(const std::string& id) {
  YcomMutexLock lock(mu_);
  removeIdLocked(id);
  // Noted even when the index does not hold the id: a fill under way may have read the record
  // before it was removed.
  noteChangeLocked({nullptr, id});
}

void YfsxNsJobIndex::noteChangeLocked(Change change) {
  if (fills_ > 0) changes_.push_back(std::move(change));
}

void YfsxNsJobIndex::removeIdLocked(const std::string& id) {
  auto it = pathOf_.find(id);
  if (it == pathOf_.end()) return;
  auto at = byPath_.find(it->second);
  if (at != byPath_.end()) {
    at->second.erase(id);
    // Paths without records are dropped, so byPath_ grows only with the paths in use.
    if (at->second.empty()) byPath_.erase(at);
  }
  pathOf_.erase(it);
}

YfsxNsJobIndex::Record YfsxNsJobIndex::innermost(const std::string& path,
                                                  const std::function<bool(const std::string&)>& accept,
                                                  std::string* found) const {
  // The first record of each indexed path at or above `path`, innermost first.
  std::vector<std::pair<std::string, YdoStringPtr>> above;
  {
    std::string cur = yfsxNormalTaskPath(path);
    YcomMutexLock lock(mu_);
    while (!cur.empty()) {
      auto at = byPath_.find(cur);
      if (at != byPath_.end() && !at->second.empty()) above.emplace_back(cur, at->second.begin()->second);
      std::string parent = yfsxParentPath(cur);
      if (parent == cur) break;
      cur = std::move(parent);
    }
  }
  // The candidates were copied under the mutex, so `accept` may itself call this index. With jobs
  // at "/a" and "/a/b", a lookup of "/a/b/c" tries "/a/b" first and falls back to "/a" if that is
  // refused.
  for (const auto& [key, bytes] : above) {
    if (accept && !accept(key)) continue;
    if (found != nullptr) *found = key;
    return YfsxTaskInfoProto::fromData(bytes);
  }
  return nullptr;
}

std::vector<YfsxNsJobIndex::Record> YfsxNsJobIndex::overlapping(const std::string& path) const {
  std::vector<Record> out;
  const std::string target = yfsxNormalTaskPath(path);
  if (target.empty()) return out;
  YcomMutexLock lock(mu_);
  // At or above the path.
  std::string cur = target;
  while (!cur.empty()) {
    auto at = byPath_.find(cur);
    if (at != byPath_.end()) {
      for (const auto& [id, bytes] : at->second) out.push_back(YfsxTaskInfoProto::fromData(bytes));
    }
    std::string parent = yfsxParentPath(cur);
    if (parent == cur) break;
    cur = std::move(parent);
  }
  // Below it.
  const std::string below = target.back() == '/' ? target : target + '/';
  for (auto it = byPath_.lower_bound(below); it != byPath_.end() && it->first.starts_with(below); ++it) {
    // Matters for "/": there `below` equals the target, whose records the climb above has already
    // added.
    if (it->first == target) continue;
    for (const auto& [id, bytes] : it->second) out.push_back(YfsxTaskInfoProto::fromData(bytes));
  }
  return out;
}

std::vector<YfsxNsJobIndex::Record> YfsxNsJobIndex::at(const std::string& path) const {
  std::vector<Record> out;
  YcomMutexLock lock(mu_);
  auto it = byPath_.find(yfsxNormalTaskPath(path));
  if (it == byPath_.end()) return out;
  for (const auto& [id, bytes] : it->second) out.push_back(YfsxTaskInfoProto::fromData(bytes));
  return out;
}

int64_t YfsxNsJobIndex::undecodable() const {
  YcomMutexLock lock(mu_);
  return undecodable_;
}

size_t YfsxNsJobIndex::size() const {
  YcomMutexLock lock(mu_);
  return pathOf_.size();
}

void YfsxNsJobIndex::noteReached(const std::string& path) {
  YcomMutexLock lock(mu_);
  // Stored as given, so the caller passes the normal form. A path reached several times between
  // two takes is kept once.
  reached_.insert(path);
}

std::set<std::string> YfsxNsJobIndex::takeReached() {
  YcomMutexLock lock(mu_);
  std::set<std::string> out;
  out.swap(reached_);
  return out;
}
