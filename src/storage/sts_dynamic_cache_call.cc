/*
 * Copies blocklets of an under-storage file into the local cache, in two passes of handle() over
 * one call object. The first pass, admit(), checks the path and the entries' ranges, queues the
 * second and answers the client. The second compares the entries with the namespace's file, drops
 * held copies of other lengths, then reads each blocklet into one shared buffer and writes it to
 * the current group's writer. A group is up to kGroupSize consecutive entries: closeStream()
 * commits and reports it, abortGroup() discards it. Failures of the second pass are only logged,
 * as they play no part in the answer.
 */
#include "storage/sts_dynamic_cache_call.h"

#include <map>
#include <string>

#include "cachestore/blocklet_io.h"
#include "cachestore/cache_store.h"
#include "common/buffer_manager.h"
#include "common/logging.h"
#include "common/timer.h"
#include "filestore/file_store.h"
#include "filestore/file_store_manager.h"
#include "filestore/file_store_op_context.h"
#include "inode/inode_info.h"
#include "inode/path.h"
#include "inode/util.h"
#include "storage/blocklet_service.h"
#include "storage/details/sts_cache_writes.h"
#include "storage/details/sts_mount_check.h"
#include "storage/details/sts_ufs_input.h"
#include "storage/sts2ns_calls.h"
#include "storage/sts_error_codes.h"
#include "storage/sts_main.h"
#include "storage/sts_options.h"
#include "storage/sts_utils.h"
#include "wire/yfsx_blocklet_exchange_proto.h"
#include "wire/yfsx_cache_partition_proto.h"
#include "wire/yfsx_storage_request_proto.h"

namespace {

using BlockletList = std::vector<std::shared_ptr<YfsxDynamicCacheBlockletProto>>;

// Every entry names a blocklet of a file and fits the 8 MiB buffer.
bool entriesValid(const BlockletList& entries, const YdoStringPtr& path) {
  for (const auto& e : entries) {
    const int64_t size = e->getSize();
    // A negative index would give readFromStore() a negative position, and a larger size would
    // overrun data_. Size 0 passes here and is left to entriesOfFile().
    if (e->getBlockletIdx() < 0 || size < 0 || size > YfsxStsDynamicCacheCall::kBlockletSize) {
      LOG(WARNING) << "Refuse async cache for path " << YdoStrUtil::toPrint(path) << ": blocklet index "
                   << e->getBlockletIdx() << " size " << size << " out of range";
      return false;
    }
  }
  return true;
}

// Every entry is a whole blocklet of the file the namespace holds at the
// path, under the blob id given: nothing else is cached under that id.
bool entriesOfFile(const std::shared_ptr<YfsxStsMain>& root, const BlockletList& entries,
                   const YdoStringPtr& path, const YdoStringPtr& blobId) {
  // With nothing to compare, the namespace service is not asked.
  if (entries.empty()) return true;
  YcomHandleCtx ctx;
  auto status = YfsxSts2NsFileletStatusCall::fetch(root, path, ctx);
  std::string why;
  if (!status) {
    why = "no file status from the namespace service (" + std::to_string(ctx.getErrCode()) + ": " +
          YdoStrUtil::toPrint(ctx.getErrMsg()) + ")";
  } else if (status->isDir()) {
    why = "a directory";
  } else if (!YdoStrUtil::equals(status->getId(), blobId)) {
    // The path may hold a different file by now, whose bytes must not be stored under the
    // requested id.
    why = std::string("blob id ") + YdoStrUtil::toPrint(blobId) + " is not the file's id " +
          YdoStrUtil::toPrint(status->getId());
  } else {
    for (const auto& e : entries) {
      // With blocklets of 8 MiB, a 20 MiB file has lengths of 8, 8 and 4 MiB: an entry for index 2
      // must say 4 MiB, and index 3 gives a negative length, reported as beyond the end.
      const int64_t expected = YfsxUtil::blockletLength(status->getSize(), e->getBlockletIdx());
      if (expected == e->getSize()) continue;
      why =
          "blocklet " + std::to_string(e->getBlockletIdx()) + " of size " +
          std::to_string(e->getSize()) +
          (expected < 0 ? std::string(" is beyond the end")
                        : " is not the whole blocklet of " + std::to_string(expected) + " bytes") +
          " of the file's " + std::to_string(status->getSize()) + " bytes";
      break;
    }
  }
  if (why.empty()) return true;
  LOG(WARNING) << "Refuse async cache for path " << YdoStrUtil::toPrint(path) << " ("
               << YfsxStsErrorCode::kNotFileBlocklet << "): " << why;
  return false;
}

// Drops the copies held of the entries' blocklets whose length is not the
// entry's: a copy written now would be read after them. False when one
// could not be dropped.
bool dropOtherLengths(YcsCacheStore& store, const BlockletList& entries,
                      const YdoStringPtr& blobId) {
  auto statuses = store.getBlockletsInnerStatus(blobId);
  if (!statuses || statuses->empty()) return true;
  std::map<std::string, int64_t> sizes;
  // Repeated indexes collapse into one key without loss, since entriesOfFile() has already held
  // each entry to the file's length for its index.
  for (const auto& e : entries)
    sizes[*YfsxUtil::getBlockletId(blobId, e->getBlockletIdx())] = e->getSize();
  for (const auto& s : *statuses) {
    auto it = s && s->getBlockletId() ? sizes.find(*s->getBlockletId()) : sizes.end();
    // Blocklets outside this request and copies of the right length stay. A held copy of 4194304
    // bytes is dropped when the entry says 8388608.
    if (it == sizes.end() || s->getLength() == it->second) continue;
    LOG(WARNING) << "Drop blocklet " << it->first << " of " << s->getLength()
                 << " bytes in partition " << s->getPartitionId() << " before caching its "
                 << it->second << " bytes";
    // One delete for each status, as a blocklet may be held in several partitions. The first
    // failure ends the loop, and copies dropped before it stay dropped.
    if (!store.deleteBlocklet(s->getBlockletId(), s->getPartitionId())) return false;
  }
  return true;
}

}  // namespace

YfsxStsDynamicCacheCall::~YfsxStsDynamicCacheCall() = default;

void YfsxStsDynamicCacheCall::execute() {
  auto root = context_ ? context_->root : nullptr;
  request_ = YfsxStsDynamicCacheRequestProto::fromData(getRequest());
  if (!request_) {
    finishWith(YfsxStsErrorCode::kParseFailed, "Failed to parse argument");
    return;
  }
  // The path check may wait on the under-storage: never on the thread that
  // received the call.
  auto service = root ? root->getBlockletService() : nullptr;
  if (!service) {
    LOG(WARNING) << "No blocklet service, will ignore async cache task";
    finish();
    return;
  }
  service->handleCall(shared_from_this());
}

void YfsxStsDynamicCacheCall::admit() {
  auto root = context_ ? context_->root : nullptr;
  // What needs no other service is refused in the answer.
  auto check = yfsx_sts_check_client_path(root, request_->getPath());
  if (!check.allowed) {
    // The order tells three refusals apart: a malformed path, a check that failed with a code of
    // its own, and, when neither is set, a path under no mount point.
    if (!check.formRefusal.empty()) {
      finishWith(YfsxStsErrorCode::kInvalidPath, check.formRefusal.c_str());
    } else if (check.code != 0) {
      finishWith(check.code, check.message.c_str());
    } else {
      finishWith(YfsxStsErrorCode::kFailed,
                 (std::string("Path ") + YdoStrUtil::toPrint(request_->getPath()) + " " + kNotMountedMessage).c_str());
    }
    return;
  }
  auto blocklets = request_->getBlocklets();
  // A request without a list is admitted as well; the copy then has no entries to work on.
  if (blocklets && !entriesValid(*blocklets, request_->getPath())) {
    finishWith(YfsxStsErrorCode::kBadClientRequest, kEntryOutOfRangeMessage);
    return;
  }
  // Set before the hand-over, because a worker may run handle() at once: with the flag still false
  // it would enter admit() again instead of copying.
  admitted_ = true;
  if (auto service = root ? root->getBlockletService() : nullptr) {
    service->handleDynamicCache(shared_from_this());
  } else {
    LOG(WARNING) << "No blocklet service, will ignore async cache task";
  }
  // The answer tells only that the request was admitted; the copy may still be waiting or already
  // running.
  finish();
}

// Sets up what the copy loop uses. The order matters: held copies are dropped only after
// entriesOfFile() has confirmed the ids and sizes, or a request with a wrong size would delete
// valid copies.
bool YfsxStsDynamicCacheCall::prepare(const std::shared_ptr<YfsxStsDynamicCacheRequestProto>& request) {
  auto root = context_ ? context_->root : nullptr;
  auto options = root ? root->getOptions() : nullptr;
  auto manager = root ? root->getFileStoreManager() : nullptr;
  // The store is tested here for the whole pass: the drop below and initLocalStream() dereference
  // it without a test.
  if (!options || !manager || !root->getCacheStore()) {
    LOG(WARNING) << "Failed to init filestore for async cache.";
    return false;
  }
  // The mounts may have changed since the answer.
  auto check = yfsx_sts_check_client_path(root, fullPath_);
  if (!check.allowed) {
    LOG(WARNING) << "Skip async cache for path " << YdoStrUtil::toPrint(fullPath_) << ": "
                 << (check.code != 0 ? check.message : std::string("not under a mount point"));
    return false;
  }
  auto blocklets = request->getBlocklets();
  if (blocklets && !entriesOfFile(root, *blocklets, fullPath_, blobId_)) return false;
  bool dropped = false;
  // Two separate failures: run() returns false when the store is closed to writes, and dropped
  // stays false when a delete failed.
  if (blocklets &&
      (!YfsxStsCacheWrites::run(root, std::string("The drop of other lengths of ") + YdoStrUtil::toPrint(blobId_),
                                [&] { dropped = dropOtherLengths(*root->getCacheStore(), *blocklets, blobId_); }) ||
       !dropped)) {
    LOG(WARNING) << "Skip async cache for path " << YdoStrUtil::toPrint(fullPath_)
                 << ": a held blocklet of another length could not be dropped";
    return false;
  }
  opContext_ = std::make_shared<YfsxFileStoreOpContext>(std::shared_ptr<YdoCredentialInfo>());
  // Has to precede the input below, which is built from parsedPath_ and opContext_.
  if (!YfsxStsUtils::initFileStore(fullPath_, parsedPath_, opContext_, options,
                                   *root->getMountKeys())) {
    LOG(WARNING) << "Failed to init filestore for async cache.";
    return false;
  }
  // Set up and opened at the file's place, with the first read.
  input_ = std::make_shared<YfsxStsUfsInput>(
      YfsxStsUfsInput::Source{manager, options->getFileStoreConf(), parsedPath_, opContext_,
                              std::move(check.opened), root->getLinkedPlaces()});
  // One buffer serves all blocklets in turn; entriesValid() has limited each size to its capacity.
  data_ = YcomBlockletBufferFactory::createMallocBlockletBuffer(0, kBlockletSize);
  return data_ != nullptr;
}

void YfsxStsDynamicCacheCall::handle() {
  // First on the call pool (the check and the answer), then the copy on
  // the dynamic-cache pool.
  if (!admitted_) {
    admit();
    return;
  }
  CommonTimer timer;
  auto request = request_;
  if (!request) return;
  // prepare() works on these members rather than on the request's path and id, so they are set
  // first.
  fullPath_ = request->getPath();
  blobId_ = request->getBlobId();
  useRamCache_ = request->getUseRamCache();
  VLOG(99) << "Storage received async cache call for path " << YdoStrUtil::toPrint(fullPath_);
  if (!prepare(request)) return;

  auto blocklets = request->getBlocklets();
  const size_t total = blocklets ? blocklets->size() : 0;
  auto ctx = std::make_shared<YcomHandleCtx>();
  for (size_t count = 0; count < total; ++count) {
    const auto& entry = (*blocklets)[count];
    // If kGroupSize were 4, ten entries would start groups at 0, 4 and 8. At 0 there is no writer
    // yet, so closeStream() commits nothing.
    if (count % kGroupSize == 0) {
      closeStream(ctx);
      // A group that failed to commit does not stop the next one. Its error has to go, or the test
      // after the next write would take it for a new failure.
      ctx->clear();
      initLocalStream();
    }
    const int32_t index = entry->getBlockletIdx();
    length_ = entry->getSize();
    blockletId_ = YfsxUtil::getBlockletId(blobId_, index);
    // A failed read or write ends the whole copy but discards only the current group; groups
    // committed earlier stay cached.
    if (readFromStore(index, length_) != 0) {
      LOG(WARNING) << "Failed to read data from file store for async cache";
      abortGroup();
      return;
    }
    writeLocal(ctx);
    if (ctx->hasErr()) {
      LOG(WARNING) << "Failed to do async cache to local." << YdoStrUtil::toPrint(ctx->getErrMsg());
      abortGroup();
      return;
    }
  }
  // Commits the last group, which no later entry closes.
  closeStream(ctx);
  ctx->clear();
  LOG(INFO) << "Successfully finish async cache for path " << YdoStrUtil::toPrint(fullPath_) << " with totally "
            << total << " blocklets, dur " << timer.elapsed2();
}

void YfsxStsDynamicCacheCall::initLocalStream() {
  writer_ = context_->root->getCacheStore()->createWriter();
  group_ = {};
}

int32_t YfsxStsDynamicCacheCall::readFromStore(int32_t index, int64_t size) {
  // Computed in 64 bits: index 256 already gives 2147483648, one more than int32_t can hold.
  const int64_t position = static_cast<int64_t>(index) * kBlockletSize;
  YcomHandleCtx ctx;
  // Left to right: a closed input is opened first, and the read runs only if that worked. ctx
  // holds the error of whichever step failed.
  if (!input_ || (!input_->isOpen() && !input_->open(ctx)) ||
      !input_->read(ctx, YfsxStsUfsInput::Mode::kPositioned, position, data_, 0, size)) {
    LOG(WARNING) << "Failed to get blocklet " << *blockletId_
                 << ", error: " << YdoStrUtil::toPrint(ctx.getErrMsg());
    // A read given up may still write the buffer: it is not used again.
    data_.reset();
    // data_ is null from here on, so the caller must not read again; handle() aborts the group and
    // returns.
    return -1;
  }
  // Set for each blocklet, because the shared buffer keeps the last length: a final blocklet of 4
  // MiB would otherwise still count as 8 MiB.
  data_->setLength(size);
  return 0;
}

void YfsxStsDynamicCacheCall::writeLocal(YcomHandleCtxPtr& ctx) {
  VLOG(99) << "Async cache blocklet " << *blockletId_ << " to local storage";
  // A thread let go of by its pool writes nothing once the store stopped.
  if (!YfsxStsCacheWrites::run(context_->root, "Blocklet " + *blockletId_,
                               [&] { writer_->writeBlocklet(ctx, getWriteContext()); })) {
    // The write did not run and so left no error; one is set here because handle() judges the
    // write by ctx alone.
    ctx->setErr(YfsxStsErrorCode::kFailed, YfsxStsCacheWrites::kClosedMessage);
    return;  // the caller aborts the group
  }
  if (ctx->hasErr()) {
    LOG(WARNING) << "Failed to write blocklet to local stream for " << *blockletId_
                 << YdoStrUtil::toPrint(ctx->getErrMsg());
    return;  // the caller aborts the group
  }
  // Only a blocklet written without error joins the group, where it stays open to discardPending()
  // until the writer has made it final.
  group_.written({blockletId_, length_}, *writer_);
}

// Leaves writer_ null and group_ empty, so a later closeStream() finds nothing to commit. Also
// reached from closeStream() itself when a commit fails.
void YfsxStsDynamicCacheCall::abortGroup() {
  if (input_) input_->close();
  if (writer_) {
    // Once the store stopped, dropped unwritten.
    (void)YfsxStsCacheWrites::run(context_->root, std::string("The abort of ") + YdoStrUtil::toPrint(fullPath_), [&] {
      // A separate context keeps the abort's outcome away from the caller's, which still holds the
      // error that led here.
      auto ctx = std::make_shared<YcomHandleCtx>();
      writer_->abort(ctx);
      writer_->close();
    });
    writer_.reset();
  }
  if (size_t n = group_.discardPending()) {
    LOG(WARNING) << "Async cache for path " << YdoStrUtil::toPrint(fullPath_) << " discarded " << n
                 << " blocklets of the interrupted group";
  }
  group_ = {};
}

// Ends the current group in a fixed order: commit, settle the group's list, close the writer,
// report.
void YfsxStsDynamicCacheCall::closeStream(YcomHandleCtxPtr& ctx) {
  // Not waited for; the next group opens anew.
  if (input_) input_->close();
  if (!writer_) return;
  if (!YfsxStsCacheWrites::run(context_->root, std::string("Blocklets of ") + YdoStrUtil::toPrint(fullPath_),
                               [&] { writer_->commit(ctx); })) {
    ctx->setErr(YfsxStsErrorCode::kFailed, YfsxStsCacheWrites::kClosedMessage);
  }
  if (ctx->hasErr()) {
    LOG(WARNING) << "Failed to close local stream" << YdoStrUtil::toPrint(ctx->getErrMsg());
    abortGroup();
    return;
  }
  // Needs the writer, so it comes before the close and reset below.
  group_.committed(*writer_);
  writer_->close();
  writer_.reset();
  // Reported only after the commit: a blocklet announced earlier could still be discarded, leaving
  // the namespace service with a copy that does not exist. Reporting by group also keeps finished
  // groups known when a later one fails.
  YfsxStsAddBlockletCall::reportCached(context_->root, group_.settled());
  group_ = {};
}
