#include "namespace/task/details/command_queues.h"

#include <algorithm>
#include <utility>

void YfsxNsCommandQueues::append(const std::string& storageId, Command command) {
  YcomMutexLock lock(mu_);
  queues_[storageId].commands.push_back(std::move(command));
}

void YfsxNsCommandQueues::appendLasting(const std::string& storageId, Command command) {
  YcomMutexLock lock(mu_);
  queues_[storageId].lasting.push_back(std::move(command));
}

YfsxNsCommandQueues::CommandListPtr YfsxNsCommandQueues::take(const std::string& storageId, size_t max,
                                                               size_t& left) {
  YcomMutexLock lock(mu_);
  left = 0;
  auto it = queues_.find(storageId);
  if (it == queues_.end()) return nullptr;
  auto result = std::make_shared<CommandList>();
  auto& queue = it->second;
  // Half the batch is kept for tracked commands while they wait, so a
  // backlog of lasting ones does not hold them back until their tasks time
  // out; room either part leaves goes to the other.
  const size_t lasting = std::min(queue.lasting.size(), max - std::min(queue.commands.size(), max / 2));
  const size_t tracked = std::min(queue.commands.size(), max - lasting);
  for (auto [from, n] : {std::pair{&queue.lasting, lasting}, std::pair{&queue.commands, tracked}}) {
    result->insert(result->end(), std::make_move_iterator(from->begin()),
                   std::make_move_iterator(from->begin() + static_cast<std::ptrdiff_t>(n)));
    from->erase(from->begin(), from->begin() + static_cast<std::ptrdiff_t>(n));
  }
  left = queue.size();
  if (left == 0) queues_.erase(it);
  return result;
}

size_t YfsxNsCommandQueues::dropLasting(const std::string& storageId) {
  return dropPart(storageId, &Queue::lasting);
}

size_t YfsxNsCommandQueues::drop(const std::string& storageId) {
  return dropPart(storageId, &Queue::commands);
}

size_t YfsxNsCommandQueues::dropPart(const std::string& storageId, std::deque<Command> Queue::*part) {
  YcomMutexLock lock(mu_);
  auto it = queues_.find(storageId);
  if (it == queues_.end()) return 0;
  const size_t n = (it->second.*part).size();
  (it->second.*part).clear();
  if (it->second.size() == 0) queues_.erase(it);
  return n;
}

size_t YfsxNsCommandQueues::size(const std::string& storageId) const {
  YcomMutexLock lock(mu_);
  auto it = queues_.find(storageId);
  return it == queues_.end() ? 0 : it->second.size();
}

bool YfsxNsCommandQueues::contains(const std::string& storageId) const {
  YcomMutexLock lock(mu_);
  return queues_.contains(storageId);
}

size_t YfsxNsCommandQueues::queues() const {
  YcomMutexLock lock(mu_);
  return queues_.size();
}
