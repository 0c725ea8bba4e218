/*
 * Implements the log forms of blocklet tasks, where each kind prints the shared fields through the
 * base before its own, and the release of a cache task's location.
 */
#include "namespace/task/blocklet_task.h"

#include "namespace/filelet/task_rule.h"
#include "wire/cmdlet.h"

void BlockletTaskInfo::print(std::ostream& os) const {
  os << "Task " << YdoStrUtil::toPrint(taskId_) << ", path " << YdoStrUtil::toPrint(path_) << ", policy "
     << yfsxCachePolicyName(policy_) << "/" << yfsxCmdletTypeName(type_) << ", size " << size_;
}

void CacheTaskInfo::clearLocation(const YdoStringPtr& storageId) {
  // Zeroing the flags makes empty() true, while location_ stays and is still printed.
  if (YdoStrUtil::equals(storageId, location_)) flags_ = 0;
}

void CacheTaskInfo::print(std::ostream& os) const {
  BlockletTaskInfo::print(os);
  os << ", loc " << YdoStrUtil::toPrint(location_) << ", state " << flags_;
}

void UncacheTaskInfo::print(std::ostream& os) const {
  BlockletTaskInfo::print(os);
  os << ", locs [";
  for (const auto& location : locations_) os << location << ",";
  os << "]";
}
