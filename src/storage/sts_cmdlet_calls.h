// The calls that carry out the Delete, Uncache and UnpinBlocklet commands of
// heartbeat replies. The task manager decodes each command and creates its
// call; execute() hands the call to a pool of the service that runs command
// work (YfsxStsCmdletRunner), whose worker runs handle(). Uncache and unpin
// queue their result in the done queues for the next heartbeat; deletes are
// reported by the cache store's finished-delete list instead.
#pragma once

#include <memory>

#include "common/str_util.h"
#include "storage/sts_call_base.h"
#include "wire/cmdlet.h"

class YfsxStsCacheFills;
class YfsxStorePlaces;
class YfsxStsTaskManager;

// The pools command calls run on. Each method runs call->handle() on a
// worker of its pool (or in the calling thread when the pool cannot queue).
class YfsxStsCmdletRunner {
 public:
  virtual ~YfsxStsCmdletRunner() = default;
  // Asynchronous-task pool (cache, uncache).
  virtual void handleAsyncTask(const YfsxStsCallBasePtr& call) = 0;
  // Command pool (unpin).
  virtual void handleSimpleCmdlet(const YfsxStsCallBasePtr& call) = 0;
  // The one-worker local-delete pool: deletes run in arrival order.
  virtual void deleteLocalBlocklet(const YfsxStsCallBasePtr& call) = 0;
};

// Sets the task manager's handlers of Delete, Cache, Uncache and
// UnpinBlocklet to create their calls over |runner|, the Cache calls with
// claims of |fills| (a registry of their own when null) at the place
// |places| finds for their path (the host's mount table when null), each
// started once its place lets it; false when one could not be set.
[[nodiscard]] bool yfsx_sts_register_cmdlet_calls(
    YfsxStsTaskManager& manager, std::shared_ptr<YfsxStsCmdletRunner> runner,
    std::shared_ptr<YfsxStsCacheFills> fills = nullptr,
    std::shared_ptr<YfsxStorePlaces> places = nullptr);

// Base of the command calls: holds the runner the call hands itself to.
// The calls have no server call and never finish().
class YfsxStsCmdletCallBase : public YfsxStsCallBase {
 public:
  YfsxStsCmdletCallBase(std::shared_ptr<YfsxStsCallContext> context, std::shared_ptr<YfsxStsCmdletRunner> runner)
      : YfsxStsCallBase(std::move(context)), runner_(std::move(runner)) {}
  void finish() override {}

 protected:
  std::shared_ptr<YfsxStsCmdletRunner> runner_;
};

// Delete command: when its delete-local bit is set, starts a local delete;
// otherwise does nothing.
class YfsxStsDeleteBlockletCall : public YfsxStsCmdletCallBase {
 public:
  YfsxStsDeleteBlockletCall(std::shared_ptr<YfsxStsCallContext> context, std::shared_ptr<YfsxStsCmdletRunner> runner,
                            std::shared_ptr<YfsxDeleteCmdlet> cmdlet);
  void execute() override;
  void handle() override {}

 private:
  std::shared_ptr<YfsxDeleteCmdlet> cmdlet_;
};

// Queues one asynchronous cache-store delete (blocklet or filelet) per
// partition id, or one for every partition (-1) when the list is empty.
class YfsxStsDeleteLocalBlockletCall : public YfsxStsCmdletCallBase {
 public:
  YfsxStsDeleteLocalBlockletCall(std::shared_ptr<YfsxStsCallContext> context,
                                 std::shared_ptr<YfsxStsCmdletRunner> runner, bool isFilelet, YdoStringPtr id,
                                 YdoInt32ListPtr partitionIds);
  void execute() override;
  void handle() override;

 private:
  bool isFilelet_;
  YdoStringPtr id_;
  YdoInt32ListPtr partitionIds_;
};

// Uncache command: removes the local replica and, on success only, queues
// an uncache result.
class YfsxStsUncacheBlockletCall : public YfsxStsCmdletCallBase {
 public:
  YfsxStsUncacheBlockletCall(std::shared_ptr<YfsxStsCallContext> context, std::shared_ptr<YfsxStsCmdletRunner> runner,
                             std::shared_ptr<YfsxUncacheCmdlet> cmdlet);
  void execute() override;
  void handle() override;

 private:
  [[nodiscard]] bool deleteLocal();
  std::shared_ptr<YfsxUncacheCmdlet> cmdlet_;
};

// UnpinBlocklet command: releases the pin in every partition, or removes
// the replica when asked (releasing the pin when that fails); always queues
// an unpin result.
class YfsxStsUnpinBlockletCall : public YfsxStsCmdletCallBase {
 public:
  YfsxStsUnpinBlockletCall(std::shared_ptr<YfsxStsCallContext> context, std::shared_ptr<YfsxStsCmdletRunner> runner,
                           std::shared_ptr<YfsxUnpinCmdlet> cmdlet);
  void execute() override;
  void handle() override;

 private:
  [[nodiscard]] bool deleteLocal();
  // False when a partition failed to record the release.
  bool unpin();
  std::shared_ptr<YfsxUnpinCmdlet> cmdlet_;
};
