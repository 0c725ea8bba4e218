// Batches of file cache tasks (storage method 2014), worked through by a
// fixed set of worker threads. A task names one file and either a byte
// range to cache as blocklets or, when marked as a small file (the
// default), the whole file as one slicelet. Each batch counts its finished
// and failed tasks; a batch is finished (state 0) at the first scan that
// finds it drained and fully counted, and forgotten at the first scan more
// than ten minutes after its last touch (creation or progress query) once
// it is finished.
//
// A task whose file does not decode, or whose path lies outside the node's
// mount points, is skipped with a WARNING and counted as failed; so is a
// blocklet task whose file is not the one the namespace service holds at
// its path (id and size), logged with code 14121.
//
// Life cycle: construct, start, any calls, stop. add and query are
// thread-safe at any time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/handle_ctx.h"
#include "common/str_util.h"

class YfsxBatchTaskListProto;
class YfsxInodeInfo;
class YfsxStsBatchCacheFileletReplyProto;
class YfsxStsMain;

class YfsxStsFileletCacheManager {
 public:
  static constexpr int32_t kStateRunning = 1;
  static constexpr int32_t kStateFinished = 0;
  static constexpr int32_t kStateUnknown = -1;
  static constexpr int64_t kForgetAfterSeconds = 600;
  static constexpr int64_t kIdlePollMillis = 300;
  static constexpr const char* kThreadName = "CacheFilelet";

  // What the real path of an opened local file must pass (the path
  // check's).
  using OpenedCheck = std::function<bool(const std::string& realPath)>;
  // Fills [offset, offset + length) of `file` as blocklets; no error in
  // ctx on success. By default a YfsxBlockletCacheExecutor.
  using BlockletCacheRunner =
      std::function<void(YcomHandleCtxPtr& ctx, const std::shared_ptr<YfsxStsMain>& main,
                         const std::shared_ptr<YfsxInodeInfo>& file, int64_t offset, int64_t length,
                         bool loadMemory, const OpenedCheck& admitsOpened)>;
  // Why the blocklets of the file `fileId` of `size` bytes may not be cached
  // from `path`; empty when they may. By default asks the namespace service
  // for the file at the path.
  using FileCheck = std::function<std::string(const YdoStringPtr& path, const YdoStringPtr& fileId,
                                              int64_t size)>;
  // Whole seconds since the epoch.
  using Clock = std::function<int64_t()>;

  // Holds the root weakly: the root owns this manager through the task
  // manager.
  explicit YfsxStsFileletCacheManager(const std::shared_ptr<YfsxStsMain>& main);
  ~YfsxStsFileletCacheManager();
  YfsxStsFileletCacheManager(const YfsxStsFileletCacheManager&) = delete;
  YfsxStsFileletCacheManager& operator=(const YfsxStsFileletCacheManager&) = delete;

  // Starts storage.cache.filelet.worker.threads workers (none, with a
  // WARNING, for 0 or less: batches then stay running). Always 0.
  int start();
  // Stops and joins the workers; each ends after the task it runs, but for
  // one waiting on the under-storage once the blocklet service stopped its
  // reads (left behind, it changes nothing more). Tracked batches stay.
  void stop();

  // Tracks the list's tasks as a new running batch; its decimal id. A list
  // without tasks is a batch of zero tasks.
  YdoStringPtr addBatchCacheTasks(const std::shared_ptr<YfsxBatchTaskListProto>& list);
  // State and counts of a batch (its batch id left empty); state -1 with
  // counts 0 for an id that is not tracked. Touches the batch.
  std::shared_ptr<YfsxStsBatchCacheFileletReplyProto> queryProgress(const YdoStringPtr& batchId);

  // Set before start.
  void setBlockletCacheRunner(BlockletCacheRunner runner);
  void setFileCheck(FileCheck check);
  void setClock(Clock clock);

  class Impl;

 private:
  std::shared_ptr<Impl> impl_;
};
