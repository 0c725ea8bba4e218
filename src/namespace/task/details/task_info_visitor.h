// Turns one blocklet task into encoded commands on the queues of its
// storage services: one cache command for a cache blocklet task, one
// uncache command per location of an uncache blocklet task whose storage
// service is online. A lasting visitor queues uncache commands that no
// tracked task stands for (lasting commands), for storage services that are
// away too: they get them when they register again.
#pragma once

#include <memory>
#include <variant>

#include "namespace/task/blocklet_task.h"
#include "namespace/task/details/command_queues.h"

class YfsxNsSystemManager;

class TaskInfoVisitor {
 public:
  TaskInfoVisitor(std::shared_ptr<YfsxNsSystemManager> nodes, std::shared_ptr<YfsxNsCommandQueues> queues,
                  bool lasting = false)
      : nodes_(std::move(nodes)), queues_(std::move(queues)), lasting_(lasting) {}

  void operator()(std::monostate) const {}
  void operator()(const CacheTaskInfoPtr& task) const;
  void operator()(const UncacheTaskInfoPtr& task) const;
  void operator()(const std::shared_ptr<UnpinTaskInfo>& task) const;

 private:
  std::shared_ptr<YfsxNsSystemManager> nodes_;
  std::shared_ptr<YfsxNsCommandQueues> queues_;
  bool lasting_ = false;
};
