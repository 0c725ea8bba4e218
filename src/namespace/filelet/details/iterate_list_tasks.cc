#include "namespace/filelet/details/iterate_list_tasks.h"

#include "common/logging.h"
#include "common/timer.h"

namespace {

// The sweep runs only when more tasks than this are open.
constexpr size_t kSweepThreshold = 5;

}  // namespace

YfsxNsIterateListTasks::YfsxNsIterateListTasks(YfsxNsIterateListOptions options, std::function<int64_t()> clock)
    : options_(options), clock_(std::move(clock)) {}

std::string YfsxNsIterateListTasks::add(const std::string& owner, const std::string& address,
                                       const std::shared_ptr<YfsxNsLeafDirQueue>& queue) {
  const int64_t t = now();
  YcomMutexLock l(mu_);
  // A user or an address at its limit gives up its task left alone longest.
  struct Held {
    int32_t count = 0;
    std::string oldest;
    int64_t oldestVisit = 0;
    void add(const std::string& id, const IteratorListTask& task) {
      ++count;
      if (oldest.empty() || task.getVisitTime() < oldestVisit) {
        oldest = id;
        oldestVisit = task.getVisitTime();
      }
    }
  };
  Held byUser;
  Held byAddress;
  for (const auto& [id, task] : tasks_) {
    if (task->getOwner() == owner) byUser.add(id, *task);
    if (task->getAddress() == address) byAddress.add(id, *task);
  }
  if (byAddress.count >= options_.maxTasksPerAddress && !byAddress.oldest.empty()) {
    LOG(INFO) << "Drop iterate list task " << byAddress.oldest << " of address " << address << ", it holds "
              << byAddress.count << " tasks";
    if (tasks_.at(byAddress.oldest)->getOwner() == owner) --byUser.count;
    tasks_.erase(byAddress.oldest);
  }
  if (byUser.count >= options_.maxTasksPerUser && !byUser.oldest.empty()) {
    LOG(INFO) << "Drop iterate list task " << byUser.oldest << " of " << owner << ", it holds " << byUser.count
              << " tasks";
    tasks_.erase(byUser.oldest);
  }
  if (tasks_.size() >= static_cast<size_t>(options_.maxTasks) && dropExpiredLocked(t) == 0) {
    LOG(WARNING) << "Iterate list task table is full with " << tasks_.size() << " tasks";
    return std::string();
  }
  std::string id;
  do {
    id = std::to_string(thread_safe_rand_uint64());
  } while (tasks_.contains(id));
  tasks_[id] = std::make_shared<IteratorListTask>(queue, owner, address, t);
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
