// Per storage id, the encoded commands waiting for that storage service's
// next heartbeat, in the order they were appended. One mutex guards every
// queue, so a heartbeat taking commands and a scan appending to the same
// queue never race.
//
// A lasting command belongs to no tracked task (an uncache of a copy no
// record names any longer): a registration that queues the tracked tasks
// again does not drop it. A batch takes the lasting commands first, but
// keeps half its room for tracked ones; one that is void (its copy is
// recorded again) is dropped as it is taken, one that must wait (its copy
// is being recorded) stays queued, taking no room.
//
// A storage service whose heartbeats name the last reply they took in gets
// its commands through handOut: what a reply hands out is kept under the
// reply's id until the next heartbeat settles it. A heartbeat that names
// that reply drops it; one that names another (the reply came too late, or
// not at all) puts it back in front of the queue, to go out again at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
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

  // Whether a lasting command goes out now, waits in its queue or is void;
  // asked with the queues' lock held.
  enum class Fate { kGo, kWait, kVoid };
  using Due = std::function<Fate(const Command&)>;

  void append(const std::string& storageId, Command command);
  void appendLasting(const std::string& storageId, Command command);
  // Takes at most `max` commands from the front of the queue, lasting ones
  // first (those `due` calls void are dropped, those it makes wait stay in
  // front, neither taking room); tracked ones get
  // at least max / 2 of them, or all; the queue disappears once it is
  // empty. Commands of no task that a reply not taken in gave back come
  // first, outside `max`. Null when the storage id has no queue. `left`
  // gets the number of commands still queued.
  CommandListPtr take(const std::string& storageId, size_t max, size_t& left, const Due& due = nullptr);
  // What one heartbeat reply hands out.
  struct HandOut {
    // Null when nothing is handed out.
    CommandListPtr commands;
    // The id they are kept under; 0 when nothing is handed out.
    int64_t replyId = 0;
    // Commands of the last reply that the heartbeat did not name, put back
    // in front of the queue (and so among `commands` as far as they fit).
    size_t again = 0;
    // Commands still queued.
    size_t left = 0;
  };
  // Settles the storage id's last reply with `received` (the reply id its
  // heartbeat names, 0 for none), then hands out `alongside` (commands of
  // no tracked task, outside `max`) and what take() gives, and keeps all of
  // it under a new reply id.
  HandOut handOut(const std::string& storageId, int64_t received, const CommandList& alongside,
                  size_t max, const Due& due = nullptr);
  // Drops the storage id's commands that are not lasting, queued or kept
  // for its last reply; the number dropped.
  size_t drop(const std::string& storageId);
  // Drops the storage id's lasting commands, queued or kept; the number
  // dropped.
  size_t dropLasting(const std::string& storageId);
  // Drops all the storage id has, commands of no task included; the number
  // dropped.
  size_t forget(const std::string& storageId);
  // Drops the tracked commands every storage id's last reply handed out: a
  // leader that starts again queues them anew from its tasks, and must not
  // hand out those of its former term. The number dropped.
  size_t forgetTrackedReplies();
  // Commands queued for the storage id, lasting ones included; those kept
  // for its last reply are not.
  size_t size(const std::string& storageId) const;
  bool contains(const std::string& storageId) const;
  // Number of storage ids with commands.
  size_t queues() const;

 private:
  mutable YcomMutex mu_;
  struct Queue {
    std::deque<Command> lasting;
    std::deque<Command> commands;
    // Commands of no task (pending deletes) a reply handed out: kept and
    // given back, never dropped with a part.
    std::deque<Command> alongside;
    size_t size() const { return lasting.size() + commands.size() + alongside.size(); }
  };
  absl::flat_hash_map<std::string, Queue> queues_ ABSL_GUARDED_BY(mu_);
  // What the last reply to each storage id handed out, until settled.
  struct Kept {
    int64_t replyId = 0;
    Queue commands;
  };
  absl::flat_hash_map<std::string, Kept> kept_ ABSL_GUARDED_BY(mu_);
  // Empties one part of the storage id's queue and of what is kept for it;
  // the number dropped.
  size_t dropPart(const std::string& storageId, std::deque<Command> Queue::*part);
  // take() under the lock; `taken`, when given, gets what it took.
  CommandListPtr takeLocked(const std::string& storageId, size_t max, size_t& left, Queue* taken,
                            const Due& due) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
};
