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
#include "storage/details/sts_mount_check.h"
#include "storage/details/sts_store_calls.h"
#include "storage/details/sts_under_storage_read.h"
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
    why = std::string("blob id ") + YdoStrUtil::toPrint(blobId) + " is not the file's id " +
          YdoStrUtil::toPrint(status->getId());
  } else {
    for (const auto& e : entries) {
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
  for (const auto& e : entries)
    sizes[*YfsxUtil::getBlockletId(blobId, e->getBlockletIdx())] = e->getSize();
  for (const auto& s : *statuses) {
    auto it = s && s->getBlockletId() ? sizes.find(*s->getBlockletId()) : sizes.end();
    if (it == sizes.end() || s->getLength() == it->second) continue;
    LOG(WARNING) << "Drop blocklet " << it->first << " of " << s->getLength()
                 << " bytes in partition " << s->getPartitionId() << " before caching its "
                 << it->second << " bytes";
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
  // What needs no other service is refused in the answer.
  std::string formRefusal;
  if (!yfsx_sts_client_path_allowed(root, request_->getPath(), &formRefusal)) {
    if (!formRefusal.empty()) {
      finishWith(YfsxStsErrorCode::kInvalidPath, formRefusal.c_str());
    } else {
      finishWith(YfsxStsErrorCode::kFailed,
                 (std::string("Path ") + YdoStrUtil::toPrint(request_->getPath()) + " " + kNotMountedMessage).c_str());
    }
    return;
  }
  auto blocklets = request_->getBlocklets();
  if (blocklets && !entriesValid(*blocklets, request_->getPath())) {
    finishWith(YfsxStsErrorCode::kBadClientRequest, kEntryOutOfRangeMessage);
    return;
  }
  if (auto service = root ? root->getBlockletService() : nullptr) {
    service->handleDynamicCache(shared_from_this());
  } else {
    LOG(WARNING) << "No blocklet service, will ignore async cache task";
  }
  finish();
}

bool YfsxStsDynamicCacheCall::prepare(const std::shared_ptr<YfsxStsDynamicCacheRequestProto>& request) {
  auto root = context_ ? context_->root : nullptr;
  auto options = root ? root->getOptions() : nullptr;
  auto manager = root ? root->getFileStoreManager() : nullptr;
  if (!options || !manager || !root->getCacheStore()) {
    LOG(WARNING) << "Failed to init filestore for async cache.";
    return false;
  }
  // The mounts may have changed since the answer.
  if (!yfsx_sts_client_path_allowed(root, fullPath_)) {
    LOG(WARNING) << "Skip async cache for path " << YdoStrUtil::toPrint(fullPath_) << ": not under a mount point";
    return false;
  }
  auto blocklets = request->getBlocklets();
  if (blocklets && !entriesOfFile(root, *blocklets, fullPath_, blobId_)) return false;
  if (blocklets && !dropOtherLengths(*root->getCacheStore(), *blocklets, blobId_)) {
    LOG(WARNING) << "Skip async cache for path " << YdoStrUtil::toPrint(fullPath_)
                 << ": a held blocklet of another length could not be dropped";
    return false;
  }
  opContext_ = std::make_shared<YfsxFileStoreOpContext>(std::shared_ptr<YdoCredentialInfo>());
  if (!YfsxStsUtils::initFileStore(fullPath_, parsedPath_, opContext_, options,
                                   *root->getMountKeys())) {
    LOG(WARNING) << "Failed to init filestore for async cache.";
    return false;
  }
  auto ctx = std::make_shared<YcomHandleCtx>();
  if (!underStorage([&] { store_ = manager->getFileStore(ctx, parsedPath_, options->getFileStoreConf()); }))
    return false;
  if (ctx->hasErr() || !store_) {
    LOG(WARNING) << "Failed to get filestore for async cache. " << YdoStrUtil::toPrint(ctx->getErrMsg());
    return false;
  }
  data_ = YcomBlockletBufferFactory::createMallocBlockletBuffer(0, kBlockletSize);
  return data_ != nullptr;
}

void YfsxStsDynamicCacheCall::handle() {
  CommonTimer timer;
  auto request = request_;
  if (!request) return;
  fullPath_ = request->getPath();
  blobId_ = request->getBlobId();
  useRamCache_ = request->getUseRamCache();
  VLOG(99) << "Storage received async cache call for path " << YdoStrUtil::toPrint(fullPath_);
  if (auto service = context_ && context_->root ? context_->root->getBlockletService() : nullptr)
    storeCalls_ = service->getStoreCalls();
  if (!prepare(request)) return;

  auto blocklets = request->getBlocklets();
  const size_t total = blocklets ? blocklets->size() : 0;
  auto ctx = std::make_shared<YcomHandleCtx>();
  for (size_t count = 0; count < total; ++count) {
    const auto& entry = (*blocklets)[count];
    if (count % kGroupSize == 0) {
      if (!closeStream(ctx)) return;
      ctx->clear();
      initLocalStream();
    }
    const int32_t index = entry->getBlockletIdx();
    length_ = entry->getSize();
    blockletId_ = YfsxUtil::getBlockletId(blobId_, index);
    int32_t read = 0;
    if (!underStorage([&] { read = readFromStore(index, length_); })) {
      LOG(WARNING) << "Async cache for path " << YdoStrUtil::toPrint(fullPath_)
                   << " ends: the storage service stops";
      abortGroup();
      return;
    }
    if (read != 0) {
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
  if (!closeStream(ctx)) return;
  ctx->clear();
  LOG(INFO) << "Successfully finish async cache for path " << YdoStrUtil::toPrint(fullPath_) << " with totally "
            << total << " blocklets, dur " << timer.elapsed2();
}

void YfsxStsDynamicCacheCall::initLocalStream() {
  writer_ = context_->root->getCacheStore()->createWriter();
  group_ = {};
}

int32_t YfsxStsDynamicCacheCall::readFromStore(int32_t index, int64_t size) {
  const int64_t position = static_cast<int64_t>(index) * kBlockletSize;
  if (!input_ && !yfsx_sts_open_store_input(
                     store_, parsedPath_, opContext_, input_, nullptr,
                     yfsx_sts_client_real_path_check(context_ ? context_->root : nullptr))) {
    return -1;
  }
  auto ctx = std::make_shared<YcomHandleCtx>();
  input_->readFully(ctx, position, data_->getAddress(), size);
  if (ctx->hasErr()) {
    LOG(WARNING) << "Failed to get blocklet " << *blockletId_ << ", error: " << YdoStrUtil::toPrint(ctx->getErrMsg());
    return -1;
  }
  data_->setLength(size);
  return 0;
}

void YfsxStsDynamicCacheCall::writeLocal(YcomHandleCtxPtr& ctx) {
  VLOG(99) << "Async cache blocklet " << *blockletId_ << " to local storage";
  writer_->writeBlocklet(ctx, getWriteContext());
  if (ctx->hasErr()) {
    LOG(WARNING) << "Failed to write blocklet to local stream for " << *blockletId_
                 << YdoStrUtil::toPrint(ctx->getErrMsg());
    return;  // the caller aborts the group
  }
  group_.written({blockletId_, length_}, *writer_);
}

bool YfsxStsDynamicCacheCall::underStorage(const std::function<void()>& call, bool closing) {
  return YfsxStsStoreCalls::run(storeCalls_, call, closing);
}

void YfsxStsDynamicCacheCall::abortGroup() {
  if (input_) {
    auto ctx = std::make_shared<YcomHandleCtx>();
    YfsxStsStoreCalls::closeAnyway(storeCalls_, [&] { input_->close(ctx); },
                                   YdoStrUtil::toPrint(fullPath_));
    input_.reset();
  }
  if (writer_) {
    auto ctx = std::make_shared<YcomHandleCtx>();
    writer_->abort(ctx);
    writer_->close();
    writer_.reset();
  }
  if (size_t n = group_.discardPending()) {
    LOG(WARNING) << "Async cache for path " << YdoStrUtil::toPrint(fullPath_) << " discarded " << n
                 << " blocklets of the interrupted group";
  }
  group_ = {};
}

bool YfsxStsDynamicCacheCall::closeStream(YcomHandleCtxPtr& ctx) {
  if (!underStorage([&] { yfsx_sts_close_store_input(ctx, input_); }, true)) {
    abortGroup();
    return false;
  }
  if (!writer_) return true;
  writer_->commit(ctx);
  if (ctx->hasErr()) {
    LOG(WARNING) << "Failed to close local stream" << YdoStrUtil::toPrint(ctx->getErrMsg());
    abortGroup();
    return true;
  }
  group_.committed(*writer_);
  writer_->close();
  writer_.reset();
  YfsxStsAddBlockletCall::reportCached(context_->root, group_.settled());
  group_ = {};
  return true;
}
