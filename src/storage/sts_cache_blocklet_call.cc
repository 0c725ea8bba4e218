#include "storage/sts_cache_blocklet_call.h"

#include <algorithm>

#include "cachestore/blocklet_io.h"
#include "cachestore/cache_store.h"
#include "cachestore/cachestore_errors.h"
#include "cachestore/ram_cache.h"
#include "common/buffer_manager.h"
#include "common/logging.h"
#include "common/timer.h"
#include "filestore/file_store.h"
#include "filestore/file_store_manager.h"
#include "filestore/file_store_op_context.h"
#include "filestore/local_real_path.h"
#include "inode/path.h"
#include "inode/util.h"
#include "storage/details/held_blocklets.h"
#include "storage/details/sts_linked_places.h"
#include "storage/details/sts_mount_check.h"
#include "storage/details/sts_under_storage_read.h"
#include "storage/sts_done_queues.h"
#include "storage/sts_error_codes.h"
#include "storage/sts_main.h"
#include "storage/sts_options.h"
#include "storage/sts_utils.h"
#include "wire/cmdlet.h"
#include "wire/cmdlet_result.h"
#include "wire/yfsx_cache_partition_proto.h"

namespace {

// A RAM cache whose room pinned blocklets hold does not free it for a try
// sent again: the policy is not served here.
int32_t failureCode(int32_t code) {
  return code == ycs::kErrPinnedFull ? YfsxStsErrorCode::kPolicyNotServed : code;
}

const std::string& text(const YdoStringPtr& s) {
  static const std::string kEmpty;
  return s ? *s : kEmpty;
}

// Sets what `result` says of its command, `cmdlet`.
void describeCommand(const YfsxCacheCmdlet& cmdlet, YfsxCacheCmdletResult& result) {
  result.setNodeAddress(cmdlet.getNodeAddress());
  result.setStartBlockletId(cmdlet.getStartBlockletId());
  result.setSize(cmdlet.getSize());
  result.setFullPath(cmdlet.getFullPath());
  result.setFileId(cmdlet.getFileId());
  result.setPin(cmdlet.getPin());
  result.setLoadMemory(cmdlet.getLoadMemory());
}

}  // namespace

YfsxStsCacheBlockletCall::YfsxStsCacheBlockletCall(std::shared_ptr<YfsxStsCallContext> context,
                                                   std::shared_ptr<YfsxStsCmdletRunner> runner,
                                                   std::shared_ptr<YfsxCacheCmdlet> cmdlet,
                                                   YfsxStsCacheFills::ClaimPtr claim,
                                                   PlaceOf placeOf)
    : YfsxStsWriteCall(std::move(context)),
      runner_(std::move(runner)),
      cmdlet_(std::move(cmdlet)),
      claim_(std::move(claim)),
      placeOf_(std::move(placeOf)) {}

YfsxStsCacheBlockletCall::~YfsxStsCacheBlockletCall() = default;

void YfsxStsCacheBlockletCall::execute() {
  if (!cmdlet_) return;
  LOG(INFO) << "Receive cache " << *cmdlet_;
  if (runner_) runner_->handleAsyncTask(shared_from_this());
}

bool YfsxStsCacheBlockletCall::prepareStore() {
  auto root = context_ ? context_->root : nullptr;
  auto options = root ? root->getOptions() : nullptr;
  auto manager = root ? root->getFileStoreManager() : nullptr;
  if (!options || !manager) return false;
  opContext_ = std::make_shared<YfsxFileStoreOpContext>(std::shared_ptr<YdoCredentialInfo>());
  // A refused path (logged) gives no store below.
  (void)YfsxStsUtils::initFileStore(cmdlet_->getBackendPath(), path_, opContext_, options,
                                    *root->getMountKeys());
  auto ctx = std::make_shared<YcomHandleCtx>();
  store_ = manager->getFileStore(ctx, path_, options->getFileStoreConf());
  if (ctx->hasErr() || !store_) {
    LOG(WARNING) << "No file store for " << YdoStrUtil::toPrint(cmdlet_->getBackendPath()) << " ("
                 << YdoStrUtil::toPrint(ctx->getErrMsg()) << "), cache command " << *cmdlet_ << " not carried out";
    noteFailure(ctx->hasErr() ? ctx->getErrCode() : kNotCarriedOut,
                "No file store for " + text(cmdlet_->getBackendPath()) +
                    (ctx->hasErr() ? ": " + text(ctx->getErrMsg()) : std::string()));
    store_.reset();
    return false;
  }
  return true;
}

bool YfsxStsCacheBlockletCall::stillHeld(const std::function<void()>& step) {
  if (claim_->run(writer_, step)) return true;
  endReplaced();
  return false;
}

bool YfsxStsCacheBlockletCall::underStorage(YfsxStsCacheFills::Claim::StoreCall kind,
                                            const std::function<void()>& call) {
  if (!claim_->enterStore(kind)) {
    endReplaced();
    return false;
  }
  call();
  claim_->leaveStore();
  return true;
}

void YfsxStsCacheBlockletCall::closeInput() {
  if (!input_) return;
  // A close is never refused; marked, it lets its thread go should it hang.
  const bool marked = claim_->enterStore(YfsxStsCacheFills::Claim::StoreCall::kClose);
  auto ctx = std::make_shared<YcomHandleCtx>();
  yfsx_sts_close_store_input(ctx, input_);
  if (marked) claim_->leaveStore();
}

void YfsxStsCacheBlockletCall::endReplaced() {
  closeInput();
  LOG(WARNING) << "Cache " << *cmdlet_ << " attempt " << cmdlet_->getAttempt()
               << (claim_->stopping() ? " ends without a result: the storage service stops"
                                      : " was replaced by a new attempt: it ends without a result");
}

std::string YfsxStsCacheBlockletCall::refusalReason(const YfsxStsCacheFills::Grant& grant,
                                                    const std::string& path) {
  std::string why;
  switch (grant.refusal) {
    case YfsxStsCacheFills::Refusal::kPlaceHung:
    case YfsxStsCacheFills::Refusal::kPlaceNotAnswering:
      why = "Reads from the under-storage at " + grant.place + " have not returned for " +
            std::to_string(grant.waitedSeconds) + " s or more on this storage service: " +
            std::to_string(grant.hung) + " hang there, " +
            (grant.refusal == YfsxStsCacheFills::Refusal::kPlaceHung
                 ? "the most one place may hold (storage.tasklet.stuck.threads.max)"
                 : "and nothing begun there since returned (yelvofsx.ufs.hung.seconds)") +
            ": a new attempt of " + path + " would wait beside them";
      break;
    case YfsxStsCacheFills::Refusal::kPlaceFull:
      why = "The fills at " + grant.place +
            " run all the pool threads one place may on this storage service "
            "(storage.tasklet.threads), and no more may wait for their turn there out of the pool "
            "(storage.tasklet.stuck.threads.max, " +
            std::to_string(grant.hung) + " let go of there): a new attempt of " + path +
            " would wait beside them";
      break;
    case YfsxStsCacheFills::Refusal::kTooManyHung:
      why = "Too many reads from the under-storage hang on this storage service "
            "(storage.tasklet.stuck.threads.max)" +
            (grant.hung > 0 ? ", " + std::to_string(grant.hung) + " of them at " + grant.place
                            : std::string()) +
            ": a new attempt of " + path + " would wait beside them";
      break;
    default:
      why = "Earlier reads of " + path + " from the under-storage" +
            (grant.place.empty() ? std::string() : " at " + grant.place) + " have not returned for " +
            std::to_string(grant.waitedSeconds) +
            " s on this storage service: a new attempt would wait beside them";
      break;
  }
  return why;
}

void YfsxStsCacheBlockletCall::refuse(const std::shared_ptr<YfsxStsCallContext>& context,
                                      const YfsxCacheCmdlet& cmdlet,
                                      const YfsxStsCacheFills::Grant& grant) {
  const std::string why = refusalReason(grant, text(cmdlet.getBackendPath()));
  YfsxCacheCmdletResult result;
  describeCommand(cmdlet, result);
  result.setFailure(YfsxStsErrorCode::kUnderStorageHung, YdoStrUtil::toPtr(why));
  auto root = context ? context->root : nullptr;
  if (auto queues = root ? root->getDoneQueues() : nullptr)
    queues->addDoneAsyncTask(result.encode());
  LOG(WARNING) << "Cache " << cmdlet << " attempt " << cmdlet.getAttempt() << " refused: " << why;
}

void YfsxStsCacheBlockletCall::noteFailure(int32_t code, const std::string& message) {
  if (errCode_ != 0) return;
  errCode_ = code != 0 ? code : kNotCarriedOut;
  errMsg_ = message;
}

void YfsxStsCacheBlockletCall::handle() {
  if (!cmdlet_) return;
  CommonTimer timer;
  loadMemory_ = cmdlet_->getLoadMemory();
  pin_ = cmdlet_->getPin();
  auto root = context_ ? context_->root : nullptr;
  auto options = root ? root->getOptions() : nullptr;
  setRequestHeader(make_request_header(options ? options->getNamespaceRequestUser() : nullptr));
  cacheStore_ = root ? root->getCacheStore() : nullptr;

  const YdoStringPtr& startId = cmdlet_->getStartBlockletId();
  blobId_ = YfsxUtil::blockletId2BlobId(startId);
  fullPath_ = cmdlet_->getFullPath();
  localReplicaPolicy_ = pin_ ? YfsxLocalReplicaPolicy_LOCAL_PERSISTENT : YfsxLocalReplicaPolicy_LOCAL_TRANSIENT;
  int32_t startIdx = 0;
  if (!blobId_ || !yfsxStsBlockletIndex(startId, startIdx)) {
    // Nothing to report it under.
    LOG(WARNING) << "Invalid start blocklet id " << YdoStrUtil::toPrint(startId) << ", cache command " << *cmdlet_
                 << " not carried out";
    return;
  }
  if (!cacheStore_) {
    LOG(WARNING) << "No cache store, cache command " << *cmdlet_ << " not carried out";
    noteFailure(kNotCarriedOut, "No cache store");
    return report(startId, timer);
  }
  const int64_t size = static_cast<int64_t>(std::min<uint64_t>(cmdlet_->getSize(), INT64_MAX));
  data_ = YcomBlockletBufferFactory::createMallocBlockletBuffer(0, std::min(size, kBlockletSize));
  if (!data_) {
    LOG(WARNING) << "No memory for cache command " << *cmdlet_;
    noteFailure(kNotCarriedOut, "No memory for the blocklet buffer");
    return report(startId, timer);
  }
  // An in-memory policy is honoured only with a RAM cache: without one the
  // file cannot reach it here, however often the command comes.
  useRamCache_ = loadMemory_;
  if (loadMemory_ &&
      (!cacheStore_->getRamCache() || !cacheStore_->getRamCache()->isRamCacheEnabled())) {
    LOG(WARNING) << "No RAM cache, cache command " << *cmdlet_ << " not carried out";
    noteFailure(YfsxStsErrorCode::kPolicyNotServed,
                "Cannot load " + text(fullPath_) +
                    " into memory: storage.ram.cache.size is 0 on this storage service");
    return report(startId, timer);
  }
  // Blocklets beyond the RAM cache's size would evict the command's own
  // first ones, and other files' pinned blocklets are never evicted: the
  // file never reads HOT here.
  if (loadMemory_) {
    const auto& ram = cacheStore_->getRamCache();
    const int64_t pinned = ram->getPinnedBytesOutside(blobId_);
    const int64_t room = std::max<int64_t>(0, ram->getCapacity() - pinned);
    if (size > room) {
      LOG(WARNING) << "RAM cache too small, cache command " << *cmdlet_ << " not carried out";
      std::string why = std::to_string(size) + " bytes from blocklet " + text(startId) + " exceed ";
      if (pinned > 0) why += "the " + std::to_string(room) + " bytes that pinned blocklets leave of ";
      why += "storage.ram.cache.size (" + std::to_string(ram->getCapacity()) + " bytes) on this storage service";
      noteFailure(YfsxStsErrorCode::kPolicyNotServed, "Cannot load " + text(fullPath_) + " into memory: " + why);
      return report(startId, timer);
    }
  }
  bool ready = false;
  if (!underStorage(YfsxStsCacheFills::Claim::StoreCall::kSetUp, [&] { ready = prepareStore(); }))
    return;
  if (!ready) return report(startId, timer);

  // Held on disk; for an in-memory policy only what the RAM cache holds.
  // Read through the claim: what a replaced attempt committed is held.
  Held held;
  if (!stillHeld([&] {
        auto statuses = loadMemory_ ? nullptr : cacheStore_->getBlockletsInnerStatus(blobId_);
        if (!statuses) return;
        for (const auto& s : *statuses) {
          if (s && s->getBlockletId())
            held.push_back({*s->getBlockletId(), s->getPartitionId(), s->getLength()});
        }
      })) {
    return;
  }

  auto ctx = std::make_shared<YcomHandleCtx>();
  int64_t remaining = size;
  for (int32_t pass = 0; remaining > 0; ++pass, remaining -= kBlockletSize) {
    if (startIdx > INT32_MAX - pass) break;  // no blocklet index beyond int32
    blockletIdx_ = startIdx + pass;
    blockletId_ = YfsxUtil::getBlockletId(blobId_, blockletIdx_);
    length_ = std::min(remaining, kBlockletSize);
    bool needless = false;
    if (!stillHeld([&] { needless = getBlockletAndPin(held, pass); })) return;
    if (needless) continue;
    // Not through the claim's lock: a read the store does not answer must
    // not keep a new attempt waiting.
    int32_t read = 0;
    const auto kind = input_ ? YfsxStsCacheFills::Claim::StoreCall::kRead
                             : YfsxStsCacheFills::Claim::StoreCall::kOpen;
    if (!underStorage(kind, [&] { read = openAtBlocklet(); })) return;
    // A piece at a time: a slow store that serves each piece is seen
    // reading on, never taken for a hung one (a local file's stream also
    // notes each request it makes of a FUSE file system within a piece).
    for (int64_t done = 0; read == 0 && done < length_; done += kReadPiece) {
      const int64_t n = std::min(kReadPiece, length_ - done);
      if (!underStorage(YfsxStsCacheFills::Claim::StoreCall::kRead,
                        [&] { read = readFromStore(done, n); }))
        return;
    }
    if (read == 0) data_->setLength(length_);
    if (read != 0) {
      LOG(WARNING) << "Failed to read " << *blockletId_ << " from remote store.";
      // The next blocklets of a file the store cannot serve would fail
      // alike, each after its own retries.
      break;
    }
    if (!stillHeld([&] { writeLocal(ctx, pass); })) return;
    if (ctx->hasErr()) {
      LOG(WARNING) << "Failed to write local for " << *blockletId_;
      noteFailure(failureCode(ctx->getErrCode()),
                  "Failed to cache blocklet " + *blockletId_ + ": " + text(ctx->getErrMsg()));
      const bool noRoom = ctx->getErrCode() == ycs::kErrNoRoom ||
                          ctx->getErrCode() == ycs::kErrPinnedFull ||
                          ctx->getErrCode() == ycs::kErrPinnedNoRoom;
      ctx->clear();
      // The next blocklets would wait for the same room: the namespace
      // sends the command again, or gives the file up when pinned
      // blocklets hold the room.
      if (noRoom) break;
    }
  }

  closeInput();
  if (!stillHeld([&] { commit(ctx); })) return;
  if (ctx->hasErr()) {
    LOG(WARNING) << "Failed to close local stream " << ctx->getErrCode() << " for " << text(blockletId_)
                 << ", cache command " << *cmdlet_ << " reported as failed";
    noteFailure(failureCode(ctx->getErrCode()), "Failed to commit the blocklets of " + text(startId) + ": " +
                                                    text(ctx->getErrMsg()));
    // What the failed commit held is not reported.
    written_.discardPending();
  }
  report(startId, timer);
}

void YfsxStsCacheBlockletCall::report(const YdoStringPtr& startId, const CommonTimer& timer) {
  if (stillHeld([&] { queueResult(startId, timer); })) return;
  // Replaced (logged): the attempt that replaced it answers, this one
  // reports nothing.
}

void YfsxStsCacheBlockletCall::queueResult(const YdoStringPtr& startId, const CommonTimer& timer) {
  auto root = context_ ? context_->root : nullptr;
  const int32_t partitionId = writer_ ? writer_->getParititonId() : -1;
  if (writer_) VLOG(99) << "Cache partition id " << partitionId << " for " << text(blockletId_);
  YfsxCacheCmdletResult result;
  describeCommand(*cmdlet_, result);
  // Held ones too, in pass order: the namespace may have lost their
  // locations (a leader that died while recording them), and a report is
  // all it learns.
  auto reported = held_;
  reported.insert(reported.end(), written_.settled().begin(), written_.settled().end());
  std::sort(reported.begin(), reported.end());
  for (const auto& [pass, pid] : reported) {
    result.setBlockletIdx(pass);
    result.setPartitionId(pid);
  }
  // A blocklet evicted since it was written (by this command's later
  // blocklets or another command's) is not held: its eviction is reported
  // as a delete, which may reach the namespace before this result.
  if (cacheStore_) {
    if (const size_t gone = yfsxStsDropUnheldBlocklets(result, *cacheStore_); gone > 0) {
      LOG(WARNING) << gone << " blocklets of " << text(startId)
                   << " left the cache before the report, not reported";
    }
  }
  if (errCode_ != 0) result.setFailure(errCode_, YdoStrUtil::toPtr(errMsg_));
  if (auto queues = root ? root->getDoneQueues() : nullptr) queues->addDoneAsyncTask(result.encode());
  if (errCode_ != 0) {
    LOG(WARNING) << "Failed to cache blocklets " << text(startId) << "/" << cmdlet_->getSize() << " of "
                 << text(fullPath_) << ", " << result.getBlockletIdxs()->size() << " cached, error " << errCode_ << ": " << errMsg_
                 << ", time taken " << timer.elapsed2();
    return;
  }
  LOG(INFO) << "Successfully cache blocklet " << text(startId) << "/" << cmdlet_->getSize() << " to partition "
            << partitionId << ", time taken " << timer.elapsed2();
}

bool YfsxStsCacheBlockletCall::getBlockletAndPin(const Held& held, int32_t pass) {
  if (loadMemory_) {
    // Pinned now when the command pins: the RAM cache then keeps it.
    const auto& ram = cacheStore_->getRamCache();
    if (pin_ ? !ram->pin(blockletId_) : !ram->exists(blockletId_)) return false;
    held_.emplace_back(pass, kRamPartition);
    return true;
  }
  const HeldBlocklet* kept = nullptr;
  bool stale = false;
  for (const auto& h : held) {
    if (h.id != *blockletId_) continue;
    if (h.length != length_) {
      stale = true;
    } else if (!kept) {
      kept = &h;
    }
  }
  if (stale) {
    // Not the blocklet this command fills (the file's own data has the
    // length the command carries): every copy goes, and it is read again.
    for (const auto& h : held) {
      if (h.id != *blockletId_) continue;
      LOG(WARNING) << "Drop blocklet " << h.id << " of " << h.length << " bytes in partition "
                   << h.partitionId << ": cache command " << *cmdlet_ << " gives it " << length_
                   << " bytes";
      if (!cacheStore_->deleteBlocklet(blockletId_, h.partitionId)) {
        // A copy written now would be read after the one left.
        noteFailure(kNotCarriedOut, "Failed to drop blocklet " + h.id + " of " +
                                        std::to_string(h.length) + " bytes in partition " +
                                        std::to_string(h.partitionId));
        return true;
      }
    }
    return false;
  }
  if (!kept) return false;
  // The held replica is not part of the result: a failed pin is only logged.
  if (pin_ && !cacheStore_->pin(blockletId_, kept->partitionId)) {
    LOG(WARNING) << "Failed to pin blocklet " << *blockletId_ << " in partition "
                 << kept->partitionId;
  }
  held_.emplace_back(pass, kept->partitionId);
  VLOG(99) << "Blocklet " << *blockletId_ << " already exists, no need to cache";
  return true;
}

int32_t YfsxStsCacheBlockletCall::openAtBlocklet() {
  const int64_t offset = static_cast<int64_t>(blockletIdx_) * kBlockletSize;
  auto ctx = std::make_shared<YcomHandleCtx>();
  // What the open reaches, by its real path: checked against the roots, and
  // kept to tell where the path leads.
  auto check = yfsx_sts_command_real_path_check(context_ ? context_->root : nullptr);
  std::function<bool(const std::string&)> admits;
  if (path_ && path_->isLocalPath()) {
    if (!input_ && !walkLocalPath()) return -1;
    if (check) admits = check;
  }
  if (!input_ &&
      !yfsx_sts_open_store_input(store_, path_, opContext_, input_, ctx, std::move(admits))) {
    noteFailure(ctx->getErrCode(), "Failed to open " + (path_ ? path_->toString() : std::string()) + ": " +
                                       text(ctx->getErrMsg()));
    return -1;
  }
  input_->seek(ctx, offset);
  if (ctx->hasErr()) {
    LOG(WARNING) << "Failed to seek to offset " << offset << ", error " << YdoStrUtil::toPrint(ctx->getErrMsg());
    noteFailure(ctx->getErrCode(), "Failed to seek " + (path_ ? path_->toString() : std::string()) + " to " +
                                       std::to_string(offset) + ": " + text(ctx->getErrMsg()));
    return -1;
  }
  return 0;
}

bool YfsxStsCacheBlockletCall::walkLocalPath() {
  auto root = context_ ? context_->root : nullptr;
  auto linked = root ? root->getLinkedPlaces() : nullptr;
  YfsxStsCacheFills::Grant refused;
  // Cleared once a place on the way refuses it, or it was replaced or
  // stopped meanwhile: the walk ends, and nothing is opened.
  bool moved = true;
  const auto enter = [&](const std::string& next) {
    if (!placeOf_) return true;
    moved = claim_->moveTo(placeOf_("local://" + next), &refused);
    return moved;
  };
  const std::string local = path_->getPath();
  if (linked) {
    (void)linked->walk(local, enter);
  } else {
    (void)YfsxLocalRealPath::resolve(local, enter);
  }
  if (moved) return true;
  // Replaced or stopped: it ends without a result, nothing to note.
  if (refused.refusal == YfsxStsCacheFills::Refusal::kNone) return false;
  const std::string why = refusalReason(refused, path_->toString());
  LOG(WARNING) << "Cache " << *cmdlet_ << " attempt " << cmdlet_->getAttempt()
               << " refused where its path leads: " << why;
  noteFailure(YfsxStsErrorCode::kUnderStorageHung, why);
  return false;
}

int32_t YfsxStsCacheBlockletCall::readFromStore(int64_t from, int64_t length) {
  const int64_t offset = static_cast<int64_t>(blockletIdx_) * kBlockletSize + from;
  auto ctx = std::make_shared<YcomHandleCtx>();
  input_->readFully(ctx, data_->getAddress() + from, length);
  if (ctx->hasErr()) {
    LOG(WARNING) << "Failed to get blocklet " << *blockletId_ << ", error: " << YdoStrUtil::toPrint(ctx->getErrMsg());
    noteFailure(ctx->getErrCode(), "Failed to read " + (path_ ? path_->toString() : std::string()) + " at " +
                                       std::to_string(offset) + ": " + text(ctx->getErrMsg()));
    return -1;
  }
  return 0;
}

void YfsxStsCacheBlockletCall::writeLocal(YcomHandleCtxPtr& ctx, int32_t pass) {
  if (!writer_) writer_ = cacheStore_->createWriter();
  writer_->writeBlocklet(ctx, getWriteContext());
  if (ctx->hasErr()) {
    auto abortCtx = std::make_shared<YcomHandleCtx>();
    writer_->abort(abortCtx);
    writer_->close();
    writer_.reset();
    if (size_t n = written_.discardPending()) {
      LOG(WARNING) << "Withdraw " << n << " blocklets discarded with the writer of " << *blockletId_;
    }
    LOG(WARNING) << "Failed to write blocklet to local stream for " << *blockletId_;
    return;
  }
  written_.written(pass, *writer_);
}

void YfsxStsCacheBlockletCall::commit(YcomHandleCtxPtr& ctx) {
  if (!writer_) return;
  writer_->commit(ctx);
  if (ctx->isOk()) written_.committed(*writer_);
  writer_->close();
}
