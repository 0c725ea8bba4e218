// Per storage id, the encoded commands waiting for that storage service's
// next heartbeat, in the order they were appended. One mutex guards every
// queue, so a heartbeat taking commands and a scan appending to the same
// queue never race.
//
// A lasting command belongs to no tracked task (an uncache of a copy no
// record names any longer): a registration that queues the tracked tasks
// again does not drop it. A batch takes the lasting commands first, but
// keeps half its room for tracked ones.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/container/flat_hash_map.h"
#include "common/mutex.h"

class YfsxBatchTaskProto;

class YfsxNsCommandQueues {
 public:
  using Command = std::shared_ptr<YfsxBatchTaskProto>;
  using CommandList = std::vector<Command>;
  using CommandListPtr = std::shared_ptr<CommandList>;

  void append(const std::string& storageId, Command command);
  void appendLasting(const std::string& storageId, Command command);
  // Takes at most `max` commands from the front of the queue, lasting ones
  // first; tracked ones get at least max / 2 of them, or all; the queue
  // disappears once it is empty. Null when the storage id has no queue.
  // `left` gets the number of commands still queued.
  CommandListPtr take(const std::string& storageId, size_t max, size_t& left);
  // Drops the storage id's commands that are not lasting; the number
  // dropped.
  size_t drop(const std::string& storageId);
  // Drops the storage id's lasting commands; the number dropped.
  size_t dropLasting(const std::string& storageId);
  // Commands queued for the storage id, lasting ones included.
  size_t size(const std::string& storageId) const;
  bool contains(const std::string& storageId) const;
  // Number of storage ids with commands.
  size_t queues() const;

 private:
  mutable YcomMutex mu_;
  struct Queue {
    std::deque<Command> lasting;
    std::deque<Command> commands;
    size_t size() const { return lasting.size() + commands.size(); }
  };
  absl::flat_hash_map<std::string, Queue> queues_ ABSL_GUARDED_BY(mu_);
  // Empties one part of the storage id's queue; the number dropped.
  size_t dropPart(const std::string& storageId, std::deque<Command> Queue::*part);
};
