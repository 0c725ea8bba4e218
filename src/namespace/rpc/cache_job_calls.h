// Cache job calls: 3012 stores a cache job for a path, 3013 an uncache
// job, 3018 reports where each file's blocklets are cached.
#pragma once

#include <functional>

#include "namespace/call/call_base.h"

class YfsxNssAsyncMetaSyncRequestProto;
class YfsxNssAtomicCacheRequestProto;
class YfsxNssCheckProgressRequestProto;
class YfsxNssFileletCacheRequestProto;
class YfsxNssFileletUncacheRequestProto;
class YfsxNsTaskTracker;
class YfsxTaskInfoProto;

// 3012 and 3013: refuse work that conflicts with a stored job, then store
// the job record (the task scan cuts it into commands later).
class YfsxNsCacheFileletCall : public YfsxNsRecordCall<YfsxNssFileletCacheRequestProto> {
 public:
  explicit YfsxNsCacheFileletCall(YfsxNsRpcCallContextPtr context) : YfsxNsRecordCall(std::move(context)) {}
  void execute() override;
  void doHandle(const YfsxNsHandleCtxPtr& ctx) override;

 private:
  YdoStringPtr path_;
  bool loadMemory_ = false;
  bool shouldPin_ = false;
};

class YfsxNsUncacheFileletCall : public YfsxNsRecordCall<YfsxNssFileletUncacheRequestProto> {
 public:
  explicit YfsxNsUncacheFileletCall(YfsxNsRpcCallContextPtr context) : YfsxNsRecordCall(std::move(context)) {}
  void execute() override;
  void doHandle(const YfsxNsHandleCtxPtr& ctx) override;

 private:
  YdoStringPtr path_;
};

class YfsxNsCheckProgressCall : public YfsxNsRecordCall<YfsxNssCheckProgressRequestProto> {
 public:
  explicit YfsxNsCheckProgressCall(YfsxNsRpcCallContextPtr context) : YfsxNsRecordCall(std::move(context)) {}
  void execute() override;
  void doHandle(const YfsxNsHandleCtxPtr& ctx) override;

 private:
  YdoStringPtr path_;
  bool detailed_ = false;
};

// Fails `ctx` with 14113 when a stored job that still has work (not failed,
// its path present and not yet in the job's final status) has a path equal
// to `path` or one lies below the other. `settle`, when given, is asked
// first about each such job and takes it out of the test by answering true.
// The jobs are found through `tracker`'s job index and read by their keys.
using YfsxNsRunningJobSettler =
    std::function<bool(YfsxTaskInfoProto& record, const YdoStringPtr& taskPath)>;
void yfsxNsCheckConflictTasks(YfsxNsFileletService& filelets, YfsxNsTaskTracker& tracker, YfsxNsHandleCtx& ctx,
                              const YdoStringPtr& path, const YfsxNsRunningJobSettler& settle = {});

// 3023: "add" starts an asynchronous metadata sync of a path, "progress"
// reports on one.
class YfsxNsAsyncMetaSyncCall : public YfsxNsRecordCall<YfsxNssAsyncMetaSyncRequestProto> {
 public:
  explicit YfsxNsAsyncMetaSyncCall(YfsxNsRpcCallContextPtr context) : YfsxNsRecordCall(std::move(context)) {}
  void execute() override;
  void doHandle(const YfsxNsHandleCtxPtr& ctx) override;

 private:
  // The one form of an "add"'s path.
  YdoStringPtr path_;
};

// 3024: init, fetch files, complete and abort of an atomic cache task.
class YfsxNsAtomicCacheCall : public YfsxNsRecordCall<YfsxNssAtomicCacheRequestProto> {
 public:
  explicit YfsxNsAtomicCacheCall(YfsxNsRpcCallContextPtr context) : YfsxNsRecordCall(std::move(context)) {}
  void execute() override;
  void doHandle(const YfsxNsHandleCtxPtr& ctx) override;

 private:
  void fetch(const YfsxNsHandleCtxPtr& ctx, const YdoStringPtr& taskId, int32_t startUpdated,
             int32_t startUnchanged);

  // The one form of an init's path.
  YdoStringPtr path_;
};
