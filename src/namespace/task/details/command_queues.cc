/*
 * Keeps each storage id's commands in two maps: queues_ holds what still waits, kept_ what the
 * last reply handed out and no heartbeat has settled. A heartbeat goes through handOut, which
 * first settles the kept reply, then takes a new batch and keeps a copy of it. The drop and forget
 * methods work on one or both maps, and a single mutex makes each of these steps atomic.
 */
#include "namespace/task/details/command_queues.h"

#include <algorithm>
#include <utility>

#include "common/timer.h"

void YfsxNsCommandQueues::append(const std::string& storageId, Command command) {
  YcomMutexLock lock(mu_);
  queues_[storageId].commands.push_back(std::move(command));
}

void YfsxNsCommandQueues::appendLasting(const std::string& storageId, Command command) {
  YcomMutexLock lock(mu_);
  queues_[storageId].lasting.push_back(std::move(command));
}

YfsxNsCommandQueues::CommandListPtr YfsxNsCommandQueues::take(const std::string& storageId, size_t max,
                                                               size_t& left, const Due& due) {
  YcomMutexLock lock(mu_);
  return takeLocked(storageId, max, left, nullptr, due);
}

YfsxNsCommandQueues::CommandListPtr YfsxNsCommandQueues::takeLocked(const std::string& storageId,
                                                                    size_t max, size_t& left,
                                                                    Queue* taken, const Due& due) {
  // Set before the lookup, so a storage id without a queue reports 0 left.
  left = 0;
  auto it = queues_.find(storageId);
  if (it == queues_.end()) return nullptr;
  auto result = std::make_shared<CommandList>();
  auto& queue = it->second;
  // The copy for `taken` must come before the moves below, which leave null pointers behind in the
  // queue.
  if (taken != nullptr) taken->alongside.assign(queue.alongside.begin(), queue.alongside.end());
  result->insert(result->end(), std::make_move_iterator(queue.alongside.begin()),
                 std::make_move_iterator(queue.alongside.end()));
  queue.alongside.clear();
  // Half the batch is kept for tracked commands while they wait, so a
  // backlog of lasting ones does not hold them back until their tasks time
  // out; room either part leaves goes to the other.
  const size_t lastingRoom = max - std::min(queue.commands.size(), max / 2);
  size_t lasting = 0;
  std::deque<Command> waiting;
  // With max 10 and 3 tracked commands, lastingRoom is 10 - 3 = 7; with 20 tracked it is 10 - 5 =
  // 5. Only commands that go out count against it, so the loop may pass over many waiting or void
  // ones.
  while (lasting < lastingRoom && !queue.lasting.empty()) {
    Command command = std::move(queue.lasting.front());
    queue.lasting.pop_front();
    const Fate fate = due ? due(command) : Fate::kGo;
    if (fate == Fate::kVoid) continue;
    if (fate == Fate::kWait) {
      waiting.push_back(std::move(command));
      continue;
    }
    if (taken != nullptr) taken->lasting.push_back(command);
    result->push_back(std::move(command));
    ++lasting;
  }
  // Waiting commands were ahead of those not yet looked at, so putting them back in front restores
  // the order.
  queue.lasting.insert(queue.lasting.begin(), std::make_move_iterator(waiting.begin()),
                       std::make_move_iterator(waiting.end()));
  // Cannot underflow, since lasting never exceeds lastingRoom, which is at most max. With max 10,
  // 20 tracked and 2 lasting taken, 8 tracked go out.
  const size_t tracked = std::min(queue.commands.size(), max - lasting);
  auto& from = queue.commands;
  const auto end = from.begin() + static_cast<std::ptrdiff_t>(tracked);
  if (taken != nullptr) taken->commands.insert(taken->commands.end(), from.begin(), end);
  result->insert(result->end(), std::make_move_iterator(from.begin()), std::make_move_iterator(end));
  from.erase(from.begin(), end);
  left = queue.size();
  // An emptied queue is erased, which contains() and queues() rely on.
  if (left == 0) queues_.erase(it);
  return result;
}

YfsxNsCommandQueues::HandOut YfsxNsCommandQueues::handOut(const std::string& storageId,
                                                          int64_t received,
                                                          const CommandList& alongside,
                                                          size_t max, const Due& due) {
  YcomMutexLock lock(mu_);
  HandOut out;
  if (auto it = kept_.find(storageId); it != kept_.end()) {
    // A heartbeat that names no reply passes 0, which never equals a kept id, so its commands are
    // put back.
    if (it->second.replyId != received) {
      // Not taken in: first in line again, each in its own part.
      auto& queue = queues_[storageId];
      for (auto part : {&Queue::alongside, &Queue::lasting, &Queue::commands}) {
        auto& from = it->second.commands.*part;
        (queue.*part).insert((queue.*part).begin(), from.begin(), from.end());
      }
      out.again = it->second.commands.size();
    }
    // Erased in both cases: the commands were either taken in or are queued again. The emplace
    // below also needs the slot free, as it would not replace an existing entry.
    kept_.erase(it);
  }
  Kept next;
  auto taken = takeLocked(storageId, max, out.left, &next.commands, due);
  // Must follow takeLocked, which assigns over this part and would wipe commands added earlier.
  next.commands.alongside.insert(next.commands.alongside.begin(), alongside.begin(),
                                 alongside.end());
  if (next.commands.size() == 0) return out;
  out.commands = std::make_shared<CommandList>(alongside);
  if (taken) out.commands->insert(out.commands->end(), taken->begin(), taken->end());
  // Random: an id another namespace process handed out (a former leader)
  // must not settle this one.
  do {
    // The shift clears the top bit, so the id is never negative; 0 is drawn again because it
    // stands for no reply.
    next.replyId = static_cast<int64_t>(thread_safe_rand_uint64() >> 1);
  } while (next.replyId == 0);
  out.replyId = next.replyId;
  kept_.emplace(storageId, std::move(next));
  return out;
}

size_t YfsxNsCommandQueues::dropLasting(const std::string& storageId) {
  return dropPart(storageId, &Queue::lasting);
}

size_t YfsxNsCommandQueues::drop(const std::string& storageId) {
  return dropPart(storageId, &Queue::commands);
}

size_t YfsxNsCommandQueues::forget(const std::string& storageId) {
  YcomMutexLock lock(mu_);
  size_t n = 0;
  if (auto it = queues_.find(storageId); it != queues_.end()) {
    n += it->second.size();
    queues_.erase(it);
  }
  // Kept commands go too, or the next heartbeat that does not name the reply would queue them
  // again.
  if (auto it = kept_.find(storageId); it != kept_.end()) {
    n += it->second.commands.size();
    kept_.erase(it);
  }
  return n;
}

size_t YfsxNsCommandQueues::forgetTrackedReplies() {
  YcomMutexLock lock(mu_);
  size_t n = 0;
  for (auto it = kept_.begin(); it != kept_.end();) {
    n += it->second.commands.commands.size();
    // Lasting commands and those of no task stay kept under the same reply id, so a heartbeat can
    // still settle them.
    it->second.commands.commands.clear();
    if (it->second.commands.size() == 0) {
      // The iterator moves on before the erase, which invalidates the erased position and returns
      // no successor.
      kept_.erase(it++);
    } else {
      ++it;
    }
  }
  return n;
}

// The member pointer picks the part, and the same part is cleared in both maps. With 4 commands
// queued and 2 kept, the result is 6.
size_t YfsxNsCommandQueues::dropPart(const std::string& storageId, std::deque<Command> Queue::*part) {
  YcomMutexLock lock(mu_);
  size_t n = 0;
  if (auto it = queues_.find(storageId); it != queues_.end()) {
    n += (it->second.*part).size();
    (it->second.*part).clear();
    if (it->second.size() == 0) queues_.erase(it);
  }
  if (auto it = kept_.find(storageId); it != kept_.end()) {
    n += (it->second.commands.*part).size();
    (it->second.commands.*part).clear();
    if (it->second.commands.size() == 0) kept_.erase(it);
  }
  return n;
}

size_t YfsxNsCommandQueues::size(const std::string& storageId) const {
  YcomMutexLock lock(mu_);
  auto it = queues_.find(storageId);
  return it == queues_.end() ? 0 : it->second.size();
}

bool YfsxNsCommandQueues::contains(const std::string& storageId) const {
  YcomMutexLock lock(mu_);
  // True means at least one command waits, because queues are erased once empty.
  return queues_.contains(storageId);
}

size_t YfsxNsCommandQueues::queues() const {
  YcomMutexLock lock(mu_);
  return queues_.size();
}
