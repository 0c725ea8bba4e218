#pragma once

#include "absl/base/thread_annotations.h"
#include "common/mutex.h"
#include "namespace/call/ns_handle_ctx.h"
#include "namespace/ns_error_codes.h"

// The first error of a set of parallel tasks, each with its own context.
class YfsxNsFirstError {
 public:
  void record(const YfsxNsHandleCtx& ctx) {
    YcomMutexLock l(mu_);
    if (code_ != YfsxNsErrorCode::kOk) return;
    code_ = ctx.getErrCode();
    msg_ = ctx.getErrMsg();
  }
  bool copyTo(YfsxNsHandleCtx& ctx) {
    YcomMutexLock l(mu_);
    if (code_ == YfsxNsErrorCode::kOk) return false;
    ctx.setErr(code_, msg_);
    return true;
  }

 private:
  YcomMutex mu_;
  int32_t code_ ABSL_GUARDED_BY(mu_) = YfsxNsErrorCode::kOk;
  YdoStringPtr msg_ ABSL_GUARDED_BY(mu_);
};
