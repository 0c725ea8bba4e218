#include "namespace/filelet/details/iterate_list_tasks.h"

#include "common/logging.h"
#include "common/timer.h"

namespace {

// The sweep runs only when more tasks than this are open.
constexpr size_t kSweepThreshold = 5;

}  // namespace

YfsxNsIterateListTasks::YfsxNsIterateListTasks(YfsxNsIterateListOptions options, std::function<int64_t()> clock)
    : options_(options), clock_(std::move(clock)) {}

std::string YfsxNsIterateListTasks::add(const std::string& owner, const std::shared_ptr<YfsxNsLeafDirQueue>& queue) {
  const int64_t t = now();
  YcomMutexLock l(mu_);
  if (tasks_.size() >= static_cast<size_t>(options_.maxTasks) && dropExpiredLocked(t) == 0) {
    LOG(WARNING) << "Iterate list task table is full with " << tasks_.size() << " tasks";
    return std::string();
  }
  // A user at the limit gives up the task left alone longest.
  int32_t owned = 0;
  std::string oldest;
  int64_t oldestVisit = 0;
  for (const auto& [id, task] : tasks_) {
    if (task->getOwner() != owner) continue;
    ++owned;
    if (oldest.empty() || task->getVisitTime() < oldestVisit) {
      oldest = id;
      oldestVisit = task->getVisitTime();
    }
  }
  if (owned >= options_.maxTasksPerUser && !oldest.empty()) {
    LOG(INFO) << "Drop iterate list task " << oldest << " of " << owner << ", it holds " << owned << " tasks";
    tasks_.erase(oldest);
  }
  std::string id;
  do {
    id = std::to_string(thread_safe_rand_uint64());
  } while (tasks_.contains(id));
  tasks_[id] = std::make_shared<IteratorListTask>(queue, owner, t);
  return id;
}

IteratorListTaskPtr YfsxNsIterateListTasks::find(const std::string& id, const std::string& user) {
  IteratorListTaskPtr task;
  {
    YcomMutexLock l(mu_);
    auto it = tasks_.find(id);
    if (it == tasks_.end()) return nullptr;
    task = it->second;
  }
  if (task->getOwner() != user) {
    LOG(WARNING) << "User " << user << " asked for the iterate list task " << id << " of " << task->getOwner();
    return nullptr;
  }
  task->updateVisitTime(now());
  return task;
}

void YfsxNsIterateListTasks::remove(const std::string& id) {
  YcomMutexLock l(mu_);
  tasks_.erase(id);
}

void YfsxNsIterateListTasks::clear() {
  YcomMutexLock l(mu_);
  tasks_.clear();
}

void YfsxNsIterateListTasks::deleteExpired() {
  const int64_t t = now();
  YcomMutexLock l(mu_);
  if (tasks_.size() <= kSweepThreshold) return;
  dropExpiredLocked(t);
}

size_t YfsxNsIterateListTasks::dropExpiredLocked(int64_t t) {
  return absl::erase_if(tasks_, [&](const auto& entry) { return entry.second->expired(t, options_.idleSeconds); });
}

size_t YfsxNsIterateListTasks::size() const {
  YcomMutexLock l(mu_);
  return tasks_.size();
}
