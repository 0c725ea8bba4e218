// Turns one blocklet task into encoded commands on the queues of its
// storage services: one cache command for a cache blocklet task, one
// uncache command per location of an uncache blocklet task whose storage
// service is online.
#pragma once

#include <memory>
#include <variant>

#include "namespace/task/blocklet_task.h"
#include "namespace/task/details/command_queues.h"

class YfsxNsSystemManager;

class TaskInfoVisitor {
 public:
  TaskInfoVisitor(std::shared_ptr<YfsxNsSystemManager> nodes, std::shared_ptr<YfsxNsCommandQueues> queues)
      : nodes_(std::move(nodes)), queues_(std::move(queues)) {}

  void operator()(std::monostate) const {}
  void operator()(const CacheTaskInfoPtr& task) const;
  void operator()(const UncacheTaskInfoPtr& task) const;
  void operator()(const std::shared_ptr<UnpinTaskInfo>& task) const;

 private:
  std::shared_ptr<YfsxNsSystemManager> nodes_;
  std::shared_ptr<YfsxNsCommandQueues> queues_;
};
