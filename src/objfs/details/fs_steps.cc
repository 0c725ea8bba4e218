/*
 * Holds the failure handling and the parallel loop that the file-system calls share. Jobs run
 * through runParallel put their failures into a map with recordFailure, and once all have ended
 * takeFirstFailure turns one entry into the caller's status.
 */
#include "objfs/details/fs_steps.h"

#include <tbb/task_group.h>

#include "common/progress_count.h"

namespace yobjfs {

void setFailure(YobjContext& ctx, int32_t code, const std::string& message) {
  auto status = YobjStatus::newDefaultStatus();
  status->setErrCode(code);
  status->setErrMsg(YdoStrUtil::toPtr(message));
  ctx.setStatus(status);
  // Set after setStatus, so that this exact text is what remains in the context.
  ctx.errorMessage = YdoStrUtil::toPtr(message);
}

std::string ctxMessage(const YobjContext& ctx) {
  return YdoStrUtil::toStrAllowingEmtpy(ctx.errorMessage);
}

void recordFailure(YobjFailureMap& failures, const YobjContext& ctx) {
  // An absent message is stored as "", so takeFirstFailure can dereference the key.
  failures.insert(YdoStrUtil::toPtr(ctxMessage(ctx)), static_cast<int32_t>(ctx.errorCode));
}

bool takeFirstFailure(YobjFailureMap& failures, YobjContext& ctx) {
  if (failures.empty()) return true;
  auto first = failures.begin();
  setFailure(ctx, first->second, *first->first);
  return false;
}

void runParallel(size_t n, const std::function<void(size_t)>& job) {
  if (n == 0) return;
  // The jobs' progress reaches the caller's watcher (they end before it
  // returns).
  YcomProgressCount progress(YcomProgress::noter());
  tbb::task_group group;
  for (size_t i = 0; i < n; ++i) {
    // job and progress are captured by reference, which holds because wait() comes before the
    // return; i is copied because the loop changes it.
    group.run([&job, &progress, i] {
      YcomProgressCount::Scope noted(progress);
      job(i);
    });
  }
  group.wait();
}

bool markerMoved(const YdoStringPtr& before, const YdoStringPtr& after) {
  // Any different, non-empty marker counts, without comparing order: "a" to "b" has moved, "a" to
  // "a" or to "" has not.
  return !YdoStrUtil::isEmpty(after) && !YdoStrUtil::equals(before, after);
}

}  // namespace yobjfs
