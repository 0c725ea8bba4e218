/*
 * Serves byte ranges of under-storage files in two ways. yfsx_sts_read_store_range is
 * self-contained: it prepares the path, then opens and reads through a YfsxStsUfsInput on its
 * stack, whose destructor closes what was opened. yfsx_sts_open_store_input and
 * yfsx_sts_close_store_input work on a stream the caller owns and call the store directly on the
 * caller's thread, where a non-null `input` means open.
 */
#include "storage/details/sts_under_storage_read.h"

#include "common/logging.h"
#include "filestore/file_store.h"
#include "filestore/file_store_manager.h"
#include "filestore/file_store_op_context.h"
#include "filestore/file_store_options.h"
#include "inode/path.h"
#include "iobuf/iobuf.h"
#include "storage/blocklet_service.h"
#include "storage/details/sts_ufs_input.h"
#include "storage/sts_error_codes.h"
#include "storage/sts_main.h"
#include "storage/sts_options.h"
#include "storage/sts_utils.h"

namespace {

constexpr const char* kInitFailed = "Failed to init filestore.";

}  // namespace

// The sum offset + size is not computed, so an offset near the int64 maximum cannot overflow here.
// With maxSize 100, sizes 0 and 100 pass and 101 is refused.
bool yfsx_sts_check_slicelet_range(YcomHandleCtxPtr& ctx, const YdoStringPtr& path, int64_t offset, int64_t size,
                                   int64_t maxSize) {
  if (offset >= 0 && size >= 0 && size <= maxSize) return true;
  const std::string text = "Invalid argument for reading slicelet " + std::string(YdoStrUtil::toPrint(path)) +
                           ": offset " + std::to_string(offset) + ", size " + std::to_string(size) +
                           ", max size " + std::to_string(maxSize);
  LOG(WARNING) << text;
  ctx->setErr(YfsxStsErrorCode::kFailed, text);
  return false;
}

int32_t yfsx_sts_read_store_range(YcomHandleCtxPtr& ctx, const std::shared_ptr<YfsxStsMain>& root,
                                  const YdoStringPtr& path, int64_t offset, int64_t length,
                                  std::shared_ptr<yrpc::IOBuf>& data,
                                  std::function<bool(const std::string&)> admitsLocal) {
  auto options = root ? root->getOptions() : nullptr;
  auto manager = root ? root->getFileStoreManager() : nullptr;
  YfsxPathPtr parsed;
  auto opContext = std::make_shared<YfsxFileStoreOpContext>(std::shared_ptr<YdoCredentialInfo>());
  // A null root leaves options and manager null, so the || stops before root-> is dereferenced.
  if (!options || !manager ||
      !YfsxStsUtils::initFileStore(path, parsed, opContext, options, *root->getMountKeys())) {
    LOG(WARNING) << kInitFailed;
    ctx->setErr(YfsxStsErrorCode::kFailed, kInitFailed);
    return -1;
  }
  // Through the gate: a place that does not answer costs this read its
  // bound, and nothing it opened is left open.
  YfsxStsUfsInput input({manager, options->getFileStoreConf(), parsed, opContext,
                         std::move(admitsLocal), root->getLinkedPlaces()});
  // A context of its own keeps ctx untouched on success; as a failed open skips the read, it then
  // holds the open's error.
  YcomHandleCtx result;
  if (!input.open(result) || !input.read(result, offset, length, data)) {
    LOG(WARNING) << "Failed to read " << length << " bytes at " << offset << " of "
                 << parsed->toString() << ": " << YdoStrUtil::toPrint(result.getErrMsg());
    ctx->setErr(result.getErrCode(), result.getErrMsg());
    return -1;
  }
  LOG(INFO) << "Success read data from " << parsed->toString();
  return 0;
}

// With an open input, an error ctx held before the call is wiped too, so callers must save it
// first; without one, ctx stays as it was.
void yfsx_sts_close_store_input(YcomHandleCtxPtr& ctx, std::shared_ptr<YfsxFileStoreInputStream>& input) {
  if (!input) return;
  input->close(ctx);
  input.reset();
  ctx->clear();
}

bool yfsx_sts_open_store_input(const std::shared_ptr<YfsxFileStore>& store,
                               const std::shared_ptr<YfsxPath>& path,
                               const std::shared_ptr<YfsxFileStoreOpContext>& opContext,
                               std::shared_ptr<YfsxFileStoreInputStream>& input,
                               const YcomHandleCtxPtr& failure,
                               std::function<bool(const std::string&)> admitsLocal) {
  // The open stream is not compared with `path`: to switch files, the caller must close or reset
  // `input` first.
  if (input) return true;
  auto open = std::make_shared<OpenOptions>();
  open->opContext = opContext;
  open->admitsLocal = std::move(admitsLocal);
  auto ctx = std::make_shared<YcomHandleCtx>();
  store->open(ctx, path, input, open);
  // A store that reports no error but hands over no stream counts as failed too, with code -1.
  if (ctx->hasErr() || !input) {
    LOG(WARNING) << "Failed to open input stream for " << (path ? path->toString() : std::string()) << ": "
                 << YdoStrUtil::toPrint(ctx->getErrMsg());
    if (failure) {
      if (ctx->hasErr()) {
        failure->setErr(ctx->getErrCode(), ctx->getErrMsg());
      } else {
        failure->setErr(-1, "no stream");
      }
    }
    // Drops a stream set alongside an error; otherwise the next call would take it for open.
    input.reset();
    return false;
  }
  return true;
}
