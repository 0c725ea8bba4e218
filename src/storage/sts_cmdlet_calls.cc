/*
 * Carries out the Delete, Cache, Uncache and UnpinBlocklet commands against the cache store.
 * Registration gives the task manager one handler per command type; a handler decodes the task,
 * returns false if that fails, and otherwise builds a call object and starts it. Delete, uncache
 * and unpin calls hand themselves to the runner, and their handle() does the store work, while a
 * Cache command must first win a claim from the fills table. Uncache and unpin queue a result for
 * the namespace only after the store work succeeded; their failures are just logged, and a delete
 * queues no result at all.
 */
#include "storage/sts_cmdlet_calls.h"

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>

#include "cachestore/cache_store.h"
#include "common/logging.h"
#include "common/timer.h"
#include "filestore/store_places.h"
#include "storage/details/sts_cache_fills.h"
#include "storage/details/sts_linked_places.h"
#include "storage/sts_cache_blocklet_call.h"
#include "storage/sts_done_queues.h"
#include "storage/sts_main.h"
#include "storage/sts_task_manager.h"
#include "wire/cmdlet_result.h"
#include "wire/yfsx_storage_link_proto.h"

namespace {

// How long an uncache whose delete fails is tried again, with pauses of
// 10, 20, ... ms up to kUncacheMaxPause. A removal that gives up reports
// nothing, and the namespace sends the command again only after its task
// time-out (an hour by default), so a short contention must not end it.
constexpr std::chrono::seconds kUncacheRetryFor{30};
constexpr std::chrono::milliseconds kUncacheMaxPause{200};

// Null when the context, its root or the store is missing, so callers test the pointer before use.
std::shared_ptr<YcsCacheStore> cacheStoreOf(const std::shared_ptr<YfsxStsCallContext>& context) {
  return context && context->root ? context->root->getCacheStore() : nullptr;
}

// The result is encoded here, so the caller's object may be a local that ends right after. Without
// done queues the result is dropped and the caller is not told.
void queueResult(const std::shared_ptr<YfsxStsCallContext>& context, YfsxCmdletResultBase& result) {
  auto queues = context && context->root ? context->root->getDoneQueues() : nullptr;
  if (queues) queues->addDoneAsyncTask(result.encode());
}

// The cache store's delete; false (nothing deleted) without a store.
bool deleteBlockletIn(const std::shared_ptr<YfsxStsCallContext>& context, const YdoStringPtr& id,
                      int32_t partitionId) {
  auto store = cacheStoreOf(context);
  // A null id gives false just as a missing store does, so a caller cannot tell either from a
  // delete that the store refused.
  return store && id && store->deleteBlocklet(id, partitionId);
}

// The static string lets a null pointer yield a valid reference. For a non-null pointer the
// reference is into the string it points to, so it must not outlive that string's owner.
const std::string& text(const YdoStringPtr& s) {
  static const std::string kEmpty;
  return s ? *s : kEmpty;
}

}  // namespace

bool yfsx_sts_register_cmdlet_calls(YfsxStsTaskManager& manager,
                                    std::shared_ptr<YfsxStsCmdletRunner> runner,
                                    std::shared_ptr<YfsxStsCacheFills> fills,
                                    std::shared_ptr<YfsxStorePlaces> places) {
  bool ok = manager.setCmdletHandler(
      YfsxCmdletType_Delete, [runner](const std::shared_ptr<YfsxBatchTaskProto>& task,
                                      const std::shared_ptr<YfsxStsCallContext>& context) {
        auto cmdlet = std::make_shared<YfsxDeleteCmdlet>();
        // False is returned only for a task that cannot be decoded; once decoded, the task counts
        // as handled whatever becomes of the work.
        if (!cmdlet->decode(task)) return false;
        std::make_shared<YfsxStsDeleteBlockletCall>(context, runner, cmdlet)->execute();
        return true;
      });
  // Created once, before the handler is built, and captured by it: all Cache tasks of this manager
  // then meet in the same claims table. A table created inside the handler would never see two
  // copies of a command.
  if (!fills) fills = std::make_shared<YfsxStsCacheFills>();
  if (!places) places = std::make_shared<YfsxStorePlaces>();
  // The registration stands left of "&& ok", so it is made even when an earlier one failed, while
  // ok stays false once any of them has failed.
  ok = manager.setCmdletHandler(
           YfsxCmdletType_Cache,
           [runner, fills, places](const std::shared_ptr<YfsxBatchTaskProto>& task,
                                   const std::shared_ptr<YfsxStsCallContext>& context) {
             auto cmdlet = std::make_shared<YfsxCacheCmdlet>();
             if (!cmdlet->decode(task)) return false;
             // The printed form of the command is its key in the claims table, with the attempt
             // passed beside it. Changing what the command's stream operator prints changes which
             // commands count as the same one.
             std::ostringstream key;
             key << *cmdlet;
             // A path through a link known to lead elsewhere counts where it
             // leads, unless that place does not answer: then where it lies
             // (the fill's walk moves it on should the link still lead there).
             auto linked = context && context->root ? context->root->getLinkedPlaces() : nullptr;
             const std::string path = text(cmdlet->getBackendPath());
             const YfsxStorePlace byText = places->placeOf(path);
             const YfsxStorePlace learned =
                 linked ? linked->placeOf(path,
                                          [&places](const std::string& url) {
                                            return places->placeOf(url);
                                          })
                        : byText;
             // The grant has three outcomes: a refusal, which is answered with a failed result; no
             // refusal and no claim, which means a repeated copy and gets no result; or a claim,
             // with which the fill goes on. The refusal must be tested first, since the test for a
             // missing claim is read as a duplicate.
             auto grant = fills->claim(key.str(), cmdlet->getAttempt(), learned, &byText);
             if (grant.refusal != YfsxStsCacheFills::Refusal::kNone) {
               YfsxStsCacheBlockletCall::refuse(context, *cmdlet, grant);
               return true;
             }
             if (!grant.claim) {
               LOG(INFO) << "Cache " << key.str() << " attempt " << cmdlet->getAttempt()
                         << " is being carried out already: the copy received again is dropped";
               return true;
             }
             // Copied before grant.claim is moved into the call below, because start() needs the
             // claim too and the moved-from pointer is empty.
             const YfsxStsCacheFills::ClaimPtr claim = grant.claim;
             auto call = std::make_shared<YfsxStsCacheBlockletCall>(
                 context, runner, cmdlet, std::move(grant.claim),
                 [places](const std::string& url) { return places->placeOf(url); });
             // The first callback owns the call and so keeps it, and the claim it holds, alive
             // until it is run or dropped. The second needs only the context and the command to
             // queue the failed result.
             fills->start(claim, {[call] { call->execute(); },
                                  [context, cmdlet](const YfsxStsCacheFills::Grant& refused) {
                                    YfsxStsCacheBlockletCall::refuse(context, *cmdlet, refused);
                                  }});
             return true;
           }) &&
       ok;
  ok = manager.setCmdletHandler(
           YfsxCmdletType_Uncache, [runner](const std::shared_ptr<YfsxBatchTaskProto>& task,
                                            const std::shared_ptr<YfsxStsCallContext>& context) {
             auto cmdlet = std::make_shared<YfsxUncacheCmdlet>();
             if (!cmdlet->decode(task)) return false;
             std::make_shared<YfsxStsUncacheBlockletCall>(context, runner, cmdlet)->execute();
             return true;
           }) &&
       ok;
  ok = manager.setCmdletHandler(
           YfsxCmdletType_UnpinBlocklet, [runner](const std::shared_ptr<YfsxBatchTaskProto>& task,
                                                  const std::shared_ptr<YfsxStsCallContext>& context) {
             auto cmdlet = std::make_shared<YfsxUnpinCmdlet>();
             if (!cmdlet->decode(task)) return false;
             std::make_shared<YfsxStsUnpinBlockletCall>(context, runner, cmdlet)->execute();
             return true;
           }) &&
       ok;
  return ok;
}

// ---- delete ----

YfsxStsDeleteBlockletCall::YfsxStsDeleteBlockletCall(std::shared_ptr<YfsxStsCallContext> context,
                                                     std::shared_ptr<YfsxStsCmdletRunner> runner,
                                                     std::shared_ptr<YfsxDeleteCmdlet> cmdlet)
    : YfsxStsCmdletCallBase(std::move(context), std::move(runner)), cmdlet_(std::move(cmdlet)) {}

void YfsxStsDeleteBlockletCall::execute() {
  // deleteLocal() is the command's own flag here: when it is not set, nothing is deleted.
  if (!cmdlet_ || !cmdlet_->deleteLocal()) return;
  std::make_shared<YfsxStsDeleteLocalBlockletCall>(context_, runner_, cmdlet_->isFilelet(), cmdlet_->getId(),
                                                   cmdlet_->getPartitionIds())
      ->execute();
}

YfsxStsDeleteLocalBlockletCall::YfsxStsDeleteLocalBlockletCall(std::shared_ptr<YfsxStsCallContext> context,
                                                               std::shared_ptr<YfsxStsCmdletRunner> runner,
                                                               bool isFilelet, YdoStringPtr id,
                                                               YdoInt32ListPtr partitionIds)
    : YfsxStsCmdletCallBase(std::move(context), std::move(runner)),
      isFilelet_(isFilelet),
      id_(std::move(id)),
      partitionIds_(std::move(partitionIds)) {}

void YfsxStsDeleteLocalBlockletCall::execute() {
  // The runner receives an owning pointer because the creator's temporary one is gone as soon as
  // execute() returns. This call must therefore always be created through a shared_ptr.
  if (runner_) runner_->deleteLocalBlocklet(shared_from_this());
}

void YfsxStsDeleteLocalBlockletCall::handle() {
  auto store = cacheStoreOf(context_);
  if (!store || !id_) {
    LOG(WARNING) << "No cache store for delete of " << text(id_);
    return;
  }
  // The deletes are asynchronous and their outcome is not looked at, so the "done" logged at the
  // end means only that they were requested.
  auto one = [&](int32_t partitionId) {
    if (isFilelet_) {
      store->asyncDeleteFilelet(id_, partitionId);
    } else {
      store->asyncDeleteBlocklet(id_, partitionId);
    }
  };
  // A missing or empty list still makes one delete, with partition -1, instead of none; a list of
  // 0 and 2 makes two deletes, one for each partition.
  if (!partitionIds_ || partitionIds_->empty()) {
    one(-1);
  } else {
    for (int32_t pid : *partitionIds_) one(pid);
  }
  VLOG(99) << "Delete local done " << text(id_) << ", isFilelet " << (isFilelet_ ? 1 : 0);
}

// ---- uncache ----

YfsxStsUncacheBlockletCall::YfsxStsUncacheBlockletCall(std::shared_ptr<YfsxStsCallContext> context,
                                                       std::shared_ptr<YfsxStsCmdletRunner> runner,
                                                       std::shared_ptr<YfsxUncacheCmdlet> cmdlet)
    : YfsxStsCmdletCallBase(std::move(context), std::move(runner)), cmdlet_(std::move(cmdlet)) {}

void YfsxStsUncacheBlockletCall::execute() {
  // Ends a call without a command here, which is why handle() and deleteLocal() can use cmdlet_
  // unchecked.
  if (!cmdlet_) return;
  LOG(INFO) << "Receive uncache " << *cmdlet_;
  // handle() may sleep and retry for about 30 s, so it needs a thread that can be held that long.
  if (runner_) runner_->handleAsyncTask(shared_from_this());
}

bool YfsxStsUncacheBlockletCall::deleteLocal() {
  return deleteBlockletIn(context_, cmdlet_->getId(), cmdlet_->getPartitionId());
}

void YfsxStsUncacheBlockletCall::handle() {
  CommonTimer timer;
  // Checked before the loop because a missing store also makes deleteLocal() return false, which
  // would otherwise be retried until the deadline.
  if (!cacheStoreOf(context_)) {
    LOG(WARNING) << "Failed to uncache blocklet " << text(cmdlet_->getId()) << ": no cache store";
    return;
  }
  // The delete fails while another removal in the same container holds its
  // lock or a reader leases the slot: both end, so it is tried again.
  bool deleted = deleteLocal();
  // Taken from the steady clock, so a change of the system time neither shortens nor prolongs the
  // retries. It counts from after the first try.
  const auto deadline = std::chrono::steady_clock::now() + kUncacheRetryFor;
  for (int attempt = 1; !deleted && std::chrono::steady_clock::now() < deadline; ++attempt) {
    // The pause is 10 ms, then 20 ms, and stays at 200 ms from attempt 20 on; the 19 pauses before
    // that add up to 1.9 s. The deadline is tested before the pause, so the last try can start up
    // to about 200 ms after it.
    std::this_thread::sleep_for(std::min(kUncacheMaxPause, std::chrono::milliseconds(10 * attempt)));
    deleted = deleteLocal();
  }
  if (!deleted) {
    LOG(WARNING) << "Failed to uncache blocklet " << text(cmdlet_->getId());
    return;
  }
  // No outcome is set in the result: that it is queued at all is what tells the namespace the
  // blocklet was removed, so it must not be built before the delete succeeded.
  YfsxUncacheCmdletResult result;
  result.setBlockletId(cmdlet_->getId());
  result.setNodeAddress(cmdlet_->getNodeAddress());
  result.setFullPath(cmdlet_->getFullPath());
  result.setFileId(cmdlet_->getFileId());
  result.setPartitionId(cmdlet_->getPartitionId());
  queueResult(context_, result);
  LOG(INFO) << "Successfully uncache blocklet " << text(cmdlet_->getId()) << ", time taken " << timer.elapsed2();
}

// ---- unpin ----

YfsxStsUnpinBlockletCall::YfsxStsUnpinBlockletCall(std::shared_ptr<YfsxStsCallContext> context,
                                                   std::shared_ptr<YfsxStsCmdletRunner> runner,
                                                   std::shared_ptr<YfsxUnpinCmdlet> cmdlet)
    : YfsxStsCmdletCallBase(std::move(context), std::move(runner)), cmdlet_(std::move(cmdlet)) {}

void YfsxStsUnpinBlockletCall::execute() {
  // Unlike uncache, the handling of an unpin has no pauses or retries of its own, and it goes
  // through a different entry of the runner.
  if (cmdlet_ && runner_) runner_->handleSimpleCmdlet(shared_from_this());
}

bool YfsxStsUnpinBlockletCall::deleteLocal() {
  return deleteBlockletIn(context_, cmdlet_->getBlockletId(), cmdlet_->getPartitionId());
}

// True also when there is no store or no id: with nothing to release, the unpin counts as done and
// is reported.
bool YfsxStsUnpinBlockletCall::unpin() {
  auto store = cacheStoreOf(context_);
  // The pin is released wherever the blocklet is held, whatever partition
  // the command names.
  return !store || !cmdlet_->getBlockletId() || store->unpin(cmdlet_->getBlockletId(), -1);
}

void YfsxStsUnpinBlockletCall::handle() {
  const std::string& id = text(cmdlet_->getBlockletId());
  VLOG(99) << "Start to handle unpin cmdlet, blocklet id " << id << ", node address "
           << text(cmdlet_->getNodeAddress()) << ", delete local " << (cmdlet_->getDeleteLocal() ? 1 : 0)
           << ", full path " << text(cmdlet_->getFullPath());
  // Filled before the branches so that both ways of unpinning queue the same record.
  YfsxUnpinCmdletResult result;
  result.setBlockletId(cmdlet_->getBlockletId());
  result.setNodeAddress(cmdlet_->getNodeAddress());
  result.setDeleteLocal(cmdlet_->getDeleteLocal());
  result.setFullPath(cmdlet_->getFullPath());
  // A pin that could not be released is not reported as done.
  if (cmdlet_->getDeleteLocal()) {
    // The delete is tried once. If it fails, releasing the pin is enough to go on: the blocklet
    // stays in the store but is no longer pinned. Without a store, deleteLocal() gives false and
    // unpin() true, so the command is still reported.
    if (!deleteLocal()) {
      LOG(WARNING) << "Failed to delete local blocklet " << id << " now, fall back to unpin";
      if (!unpin()) {
        LOG(WARNING) << "Failed to unpin blocklet " << id << ", unpin cmdlet not reported";
        return;
      }
    }
    // Reached after a successful delete or after the fallback released the pin.
    queueResult(context_, result);
    LOG(INFO) << "Unpin local blocklet " << id << " with delete local successfully";
    return;
  }
  if (!unpin()) {
    LOG(WARNING) << "Failed to unpin blocklet " << id << ", unpin cmdlet not reported";
    return;
  }
  queueResult(context_, result);
  LOG(INFO) << "Unpin blocklet " << id << " successfully";
}
