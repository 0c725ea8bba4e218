// Steps the file-system calls share: failures as new statuses, the failure
// map of parallel tasks, and running a list of tasks to their end.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <functional>

#include "common/safe_containers.h"
#include "common/str_util.h"
#include "objcalls/details/call_steps.h"
#include "objectstore/obj_status.h"

namespace yobjfs {

using yobjcall::kNoClientMessage;
using yobjcall::p;

// Message -> code of every failed request of one parallel operation; keyed
// by the message object, so equal texts are separate entries.
using YobjFailureMap = YcomSafeOrderedMap<YdoStringPtr, int32_t>;
using YobjFailureMapPtr = std::shared_ptr<YobjFailureMap>;

// A new status with code and message is installed in ctx; the context's own
// message is the text unchanged.
void setFailure(YobjContext& ctx, int32_t code, const std::string& message);
// The context's own message ("" when absent).
std::string ctxMessage(const YobjContext& ctx);
// Adds ctx's code and message to failures.
void recordFailure(YobjFailureMap& failures, const YobjContext& ctx);
// True when failures is empty; otherwise ctx takes its first entry.
bool takeFirstFailure(YobjFailureMap& failures, YobjContext& ctx);

// Runs job(0) .. job(n - 1) on the shared task scheduler and returns once
// all have ended.
void runParallel(size_t n, const std::function<void(size_t)>& job);

// Runs every task's execute() that way.
template <class Task>
void runAll(std::vector<Task>& tasks) {
  runParallel(tasks.size(), [&tasks](size_t i) { tasks[i].execute(); });
}

// The listing loops stop when a truncated page does not move the marker on.
bool markerMoved(const YdoStringPtr& before, const YdoStringPtr& after);
inline constexpr const char* kNoProgressMessage = "listing made no progress";

}  // namespace yobjfs
