/*
 * Forwards each partition operation to a shared implementation object and decides what a caller
 * gets while no database is open. Calls that work on containers or blocklets test for the database
 * first and then answer with an error in the context, a null, an empty result or a fixed code;
 * capacity figures come straight from the slot statistics. Room for a write is the one piece of
 * logic kept here: reserve, evict if that fails, reserve again, and later release the same bytes.
 */
#include "cachestore/partition.h"

#include "cachestore/cachestore_errors.h"
#include "cachestore/details/partition_impl.h"

namespace {

void setNotOpen(YcomHandleCtxPtr& ctx, const YdoStringPtr& dir) {
  ctx->setErr(ycs::kErrNoPartition, "Partition " + *dir + " is not open");
}

}  // namespace

YcsPartition::YcsPartition(const YcsPartitionConf& conf) : impl_(std::make_shared<Impl>(conf)) {}
YcsPartition::~YcsPartition() = default;

int32_t YcsPartition::init() { return impl_->init(); }
void YcsPartition::start() { impl_->start(); }
void YcsPartition::stop() { impl_->stop(); }
void YcsPartition::destroy() { impl_->destroy(); }
bool YcsPartition::hasDb() const { return impl_->db_ != nullptr; }
int32_t YcsPartition::getPartitionId() const { return impl_->partitionId_.load(); }
bool YcsPartition::setPartitionId(int32_t id) { return impl_->setPartitionId(id); }
YdoStringPtr YcsPartition::getPath() const { return impl_->dataDir_; }
YdoStringPtr YcsPartition::getTmpPath() const { return impl_->tmpDir_; }
std::shared_ptr<YfsxStorageVolume> YcsPartition::getStorageVolume() const { return impl_->volume_; }
void YcsPartition::checkHealth(YcomHandleCtxPtr& ctx) {
  // Gated on the volume, not the database, so a partition whose database is closed can still be
  // probed.
  if (!impl_->volume_) return setNotOpen(ctx, impl_->dataDir_);
  impl_->checkHealth(ctx);
}
std::vector<int64_t> YcsPartition::getSlotsCount() const { return impl_->stats_->getSlotsCount(); }
int64_t YcsPartition::getUsedCapacity() const { return impl_->stats_->getUsedCapacity(); }
int64_t YcsPartition::getMaxCapacity() const { return impl_->stats_->getMaxCapacity(); }
// Not clamped: with a maximum of 100, 90 in use and 20 reserved, the result is -10.
int64_t YcsPartition::getAvailableCapacity() const {
  return impl_->stats_->getMaxCapacity() - impl_->stats_->getUsedCapacity() -
         impl_->stats_->getReserved();
}

int64_t YcsPartition::getReservedCapacity() const { return impl_->stats_->getReserved(); }

YcsRoom YcsPartition::reserveWrite(int64_t bytes, std::string* why, int64_t own) {
  // A size of zero or less reserves nothing yet reports kMade; releaseWrite ignores such sizes
  // too, so the pair stays balanced.
  if (bytes <= 0 || impl_->stats_->tryReserve(bytes)) return YcsRoom::kMade;
  const YcsRoom room =
      hasDb() ? impl_->makeRoom(bytes, kRoomWaitMillis, why, true, own) : YcsRoom::kNone;
  if (room != YcsRoom::kMade) return room;
  // Making room does not reserve it, so the reservation has to be tried again and can still lose
  // to another write.
  if (impl_->stats_->tryReserve(bytes)) return YcsRoom::kMade;
  // Other writes reserved the room made meanwhile, or the measured disk
  // usage leaves less.
  if (why != nullptr) {
    *why = "No room for " + std::to_string(bytes) + " bytes in " + *impl_->dataDir_ + ": " +
           std::to_string(impl_->stats_->getReserved()) + " bytes held by unfinished writes";
  }
  // The bytes in `own` are already reserved by this write, so the whole need is tested against
  // usage alone: 8 MiB more with 120 MiB held tests 128 MiB. If that fits, other writes'
  // reservations are the obstacle and a retry can succeed.
  return impl_->stats_->fitsBesideUse(bytes + own) ? YcsRoom::kWritesHold : YcsRoom::kNone;
}

void YcsPartition::releaseWrite(int64_t bytes) {
  if (bytes > 0) impl_->stats_->unreserve(bytes);
}

YcsRoom YcsPartition::makeRoom(int64_t bytes, int64_t waitMillis, std::string* why,
                               bool besideWrites) {
  return hasDb() ? impl_->makeRoom(bytes, waitMillis, why, besideWrites, 0) : YcsRoom::kNone;
}

void YcsPartition::registerBlocklets(YcomHandleCtxPtr& ctx,
                                     const std::shared_ptr<YfsxBlockletRegisterInfosProto>& infos) {
  // Null infos leave the context without a new error, which callers read as success, even when the
  // database is closed.
  if (!infos) return;
  if (!hasDb()) return setNotOpen(ctx, impl_->dataDir_);
  impl_->registerBlocklets(ctx, infos);
}

YfsxReadingSlotPtr YcsPartition::getBlockletIndexing(const YdoStringPtr& blockletId) {
  return hasDb() ? impl_->getBlockletIndexing(blockletId, nullptr) : nullptr;
}
YfsxReadingSlotPtr YcsPartition::getBlockletIndexing(const YdoStringPtr& blockletId, YdoStringPtr& thumbnail) {
  return hasDb() ? impl_->getBlockletIndexing(blockletId, &thumbnail) : nullptr;
}
YcsLeaseLookup YcsPartition::tryGetBlockletIndexing(const YdoStringPtr& blockletId, YfsxReadingSlotPtr& lease,
                                                    YdoStringPtr* thumbnail) {
  // Answers kNotFound rather than kWouldWait, since looking again with waiting allowed would find
  // nothing either.
  if (!hasDb()) return YcsLeaseLookup::kNotFound;
  return impl_->lookupLease(blockletId, /*noWait=*/true, lease, thumbnail);
}
void YcsPartition::releaseReadLock(const YfsxReadingSlotPtr& lease) { impl_->releaseReadLock(lease); }
bool YcsPartition::updateBlockletState(const YdoStringPtr& blockletId, YfsxBlockletState state) {
  // Without a database this counts as success, like an absent blocklet; false is kept for a record
  // that failed to read or write.
  return !hasDb() || impl_->updateBlockletState(blockletId, state);
}
void YcsPartition::getBlockletsInnerStatus(const YdoStringPtr& fileletId,
                                           std::vector<std::shared_ptr<YfsxBlockletInnerStatusProto>>& entries) {
  if (hasDb()) impl_->getBlockletsInnerStatus(fileletId, entries);
}
std::shared_ptr<YfsxStsContainerStatusReplyProto> YcsPartition::getContainerInnerStatus(int64_t containerId) {
  return hasDb() ? impl_->getContainerInnerStatus(containerId) : nullptr;
}
int32_t YcsPartition::deleteFilelet(const YdoStringPtr& fileletId, YcsEviction* evicted,
                                    bool recordDone) {
  // The -1 for a closed database is the same value a leased slot or busy container gives, so
  // callers cannot tell them apart.
  return hasDb() ? impl_->deleteFilelet(fileletId, evicted, recordDone) : -1;
}
int32_t YcsPartition::deleteBlocklet(const YdoStringPtr& blockletId, bool recordDone) {
  return hasDb() ? impl_->deleteBlocklet(blockletId, recordDone) : -1;
}
std::vector<YcsDoneDelete> YcsPartition::recordedDeletes() {
  return hasDb() ? impl_->recordedDeletes() : std::vector<YcsDoneDelete>();
}
void YcsPartition::forgetDeletes(const std::vector<YcsDoneDelete>& done) {
  if (hasDb()) impl_->forgetDeletes(done);
}
