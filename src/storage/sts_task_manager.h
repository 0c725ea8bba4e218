// Turns the commands of a heartbeat reply into storage calls. Each command
// type with a row of its own (Delete, UnpinBlocklet, Cache, Uncache) has a
// handler that decodes the command record, creates the storage call and
// runs its execute (which queues the work on a blocklet-service pool); the
// blocklet service registers the handlers. The results come back to the
// namespace service through the done queues and the next heartbeat.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "absl/base/thread_annotations.h"
#include "common/mutex.h"
#include "common/str_util.h"
#include "wire/yfsx_storage_link_generated.h"

class YfsxBatchTaskListProto;
class YfsxBatchTaskProto;
class YfsxStsBatchCacheFileletReplyProto;
class YfsxStsFileletCacheManager;
class YfsxStsCallContext;
class YfsxStsMain;

class YfsxStsTaskManager {
 public:
  // Decodes |task| into its command record, creates the call over
  // |context| and executes it; false when the record does not decode.
  using CmdletHandler = std::function<bool(const std::shared_ptr<YfsxBatchTaskProto>& task,
                                           const std::shared_ptr<YfsxStsCallContext>& context)>;

  explicit YfsxStsTaskManager(const std::shared_ptr<YfsxStsMain>& main);
  ~YfsxStsTaskManager();

  // Also starts the batch filelet cache workers.
  [[nodiscard]] bool start();
  // Always true; a second stop only logs. Joins the batch filelet cache
  // workers (tracked batches stay queryable).
  bool stop();

  // Batch filelet caching (storage method 2014), forwarded unchanged.
  YdoStringPtr addBatchCacheTasks(const std::shared_ptr<YfsxBatchTaskListProto>& list);
  std::shared_ptr<YfsxStsBatchCacheFileletReplyProto> queryProgress(const YdoStringPtr& batchId);
  const std::shared_ptr<YfsxStsFileletCacheManager>& getFileletCacheManager() const { return fileletCacheManager_; }

  // Sets the handler of a type with a row of its own; false (nothing set)
  // for Upload, RegisterAccess and values outside the enum.
  [[nodiscard]] bool setCmdletHandler(YfsxCmdletType type, CmdletHandler handler);

  // Dispatches the commands of one heartbeat reply in list order on the
  // calling thread. A type without a row, or a record that does not
  // decode, is logged as a warning and dropped; the rest still run.
  void executeBatchTaskList(const std::shared_ptr<YfsxBatchTaskListProto>& list);

  // The name used in messages of a type with a row ("delete", "unpin",
  // "cache", "uncache"); null for the others.
  static const char* rowName(int type);

 private:
  std::shared_ptr<YfsxStsCallContext> context_;
  std::shared_ptr<YfsxStsFileletCacheManager> fileletCacheManager_;
  mutable YcomMutex handlerLock_;
  std::array<CmdletHandler, 6> handlers_ ABSL_GUARDED_BY(handlerLock_);
};
