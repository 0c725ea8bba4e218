/*
 * Sets up the state of the task tracker and passes blocklet task calls on to one shared in-flight
 * map. init() must run before the other methods here: it creates that map, and they dereference it
 * without a null check. Lookups, updates and removals then all act on the same map, by blocklet id
 * or by filelet id, and this layer adds no locking of its own.
 */
#include "namespace/task/task_tracker.h"

#include "common/logging.h"
#include "namespace/ns_options.h"
#include "namespace/offer_service.h"
#include "namespace/task/details/inode_iterator.h"
#include "namespace/task/details/unfinished_filelets.h"
#include "wire/yfsx_blocklet_task_proto.h"

YfsxNsTaskTracker::YfsxNsTaskTracker(std::shared_ptr<YfsxNsOfferService> offer, Settings settings)
    : offer_(offer), settings_(std::move(settings)) {}

bool YfsxNsTaskTracker::init() {
  // The weak pointer is locked once and held for this block. With the service or its options gone,
  // the batch size and expiry period keep their values (2000 and 3600 at first) and init() still
  // succeeds.
  if (auto offer = getOfferService(); offer && offer->getNsOptions()) {
    // A non-positive batch size would take nothing (or everything).
    if (const int64_t size = offer->getNsOptions()->getAsyncTaskBatchSize(); size > 0) {
      fileletBatchSize_ = size;
    } else {
      // A configured 0 or -5 ends here, leaving the batch size at 2000 on a first call.
      LOG(WARNING) << "Invalid tasklet batch size " << size << ", use " << fileletBatchSize_;
    }
    expiredPeriod_ = offer->getNsOptions()->getAsyncTaskExpiredPeriod();
  }
  inFlight_ = std::make_shared<TimedFileletTaskMap>(settings_.clock);
  tasks_ = std::make_shared<std::vector<std::shared_ptr<YfsxTaskInfoProto>>>();
  refresh_ = true;
  unfinished_ = std::make_shared<YfsxNsUnfinishedFilelets>();
  // Iterator and index refer to the task list just replaced, so both start over with the empty
  // one.
  iterator_.reset();
  taskIndex_ = 0;
  return true;
}

int32_t YfsxNsTaskTracker::appendBlockletTask(const YfsxBlockletTaskMapPtr& tasks) {
  inFlight_->insertBlockletsTask(tasks);
  return 0;
}

int32_t YfsxNsTaskTracker::getBlockletTask(const YdoStringPtr& blockletId, BlockletTaskInfoPtr& task) {
  // The output is overwritten on a miss too, so a pointer the caller passed in does not survive a
  // -1.
  task = inFlight_->getBlockletTask(blockletId);
  return task ? 0 : -1;
}

void YfsxNsTaskTracker::removeBlockletTask(const YdoStringPtr& blockletId) { inFlight_->removeBlockletTask(blockletId); }

bool YfsxNsTaskTracker::removeBlockletTaskAndReturnExist(const YdoStringPtr& blockletId) {
  return inFlight_->removeBlockletTaskAndReturnExist(blockletId);
}

void YfsxNsTaskTracker::removeBlockletTasksofFilelet(const YdoStringPtr& fileletId) {
  inFlight_->removeBlockletTasksOfFilelet(fileletId);
}

bool YfsxNsTaskTracker::containsBlockletTask(const YdoStringPtr& blockletId) {
  return inFlight_->containsBlockletTask(blockletId);
}

void YfsxNsTaskTracker::finishFileletTask(const YdoStringPtr& fileletId) { inFlight_->finishFilelet(fileletId); }

bool YfsxNsTaskTracker::containsFileletTask(const YdoStringPtr& fileletId) {
  return inFlight_->containsBlockletTasksOfFilelet(fileletId);
}

size_t YfsxNsTaskTracker::blockletTasksSize(const YdoStringPtr& fileletId) {
  return inFlight_->blockletTasksSize(fileletId);
}

YfsxBlockletTaskMapPtr YfsxNsTaskTracker::getBlockletsTask(const YdoStringPtr& fileletId) {
  return inFlight_->getBlockletsTask(fileletId);
}

bool YfsxNsTaskTracker::updateBlockletTask(const YdoStringPtr& blockletId,
                                           const std::function<bool(BlockletTaskInfo&)>& update,
                                           bool& othersPending) {
  // The map sets othersPending through the reference; nothing is preset here.
  return inFlight_->updateBlockletTask(blockletId, update, othersPending);
}

