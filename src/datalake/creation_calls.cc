/*
 * Opens a file stream and attaches it to the context's handle as a reader or writer. Both calls
 * check the handle, then the store, then open the stream, which reports through the context. They
 * set the handle's fields last, once the context is OK, so a caller must look at the context
 * before using the handle.
 */
#include "datalake/creation_calls.h"

#include "common/logging.h"
#include "common/timer.h"
#include "datalake/file_input_stream.h"
#include "datalake/output_stream.h"
#include "datalake/reader_writer.h"
#include "datalake/store_system.h"

namespace {

YfsStatusPtr noHandle(const YdoStringPtr& path) {
  return YfsStatus::InvalidArgument("File handle " + YdoStrUtil::toStrAllowingEmtpy(path) + " is null");
}

}  // namespace

bool ylkvIsValidWriteFlag(int32_t flag) {
  switch (flag) {
    // 0, 6, 7 and 8 are among the refused values. As 0 is also the default of flag_, a writer call
    // needs setFlag before execute.
    case 1: case 2: case 3: case 4: case 5: case 9: case 10: case 11: case 12: case 13:
    case 32768: case 32769: case 32770: case 32771:
      return true;
    default:
      return false;
  }
}

void YlkvCreateReaderCall::execute(const YlkvContextPtr& ctx) {
  // The local copy shares ownership, so the handle stays alive until the call returns.
  const std::shared_ptr<YdoHandle> handle = ctx->handle;
  if (handle == nullptr) {
    ctx->setStatus(noHandle(path_));
    return;
  }
  const YlkvStoreSystemPtr store = ylkvStoreOf(ctx);
  if (store == nullptr) {
    ctx->setStatus(YfsStatus::Corruption("Not valid Lkv Store"));
    return;
  }
  auto stream = std::make_shared<YlkvFileInputStream>();
  stream->open(ctx, store, path_, verifyChecksum_);
  // open returns nothing; its outcome is in the context.
  if (!ctx->isOk()) return;
  handle->reader = std::make_shared<YlkvReader>(stream);
  handle->path = path_;
}

void YlkvCreateWriterCall::execute(const YlkvContextPtr& ctx) {
  // A lambda, so the text is built just when level 3 logging is on.
  auto fields = [this] {
    return YdoStrUtil::toPrint(path_) + std::string(" blockSize ") + std::to_string(blockSize_) + " createParent " +
           (createParent_ ? "1" : "0") + " replication " + std::to_string(replication_) + " flag " +
           std::to_string(flag_);
  };
  VLOG(3) << "createWriter path " << fields();
  const std::shared_ptr<YdoHandle> handle = ctx->handle;
  if (handle == nullptr) {
    ctx->setStatus(noHandle(path_));
    return;
  }
  CommonTimer timer;
  const YlkvStoreSystemPtr store = ylkvStoreOf(ctx);
  if (store == nullptr) {
    ctx->setStatus(YfsStatus::Corruption("Not valid Lkv Store"));
    return;
  }
  // The output stream's own check, made before any stream exists.
  if (!ylkvIsValidWriteFlag(flag_)) {
    // Tested after the store, so a context with no valid store reports Corruption even when the
    // flag is bad too.
    ctx->setStatus(YfsStatus::InvalidArgument("Invalid flag."));
    return;
  }
  auto stream = std::make_shared<YlkvFileOutputStream>();
  stream->open(ctx, store, path_, flag_, permission_, createParent_, replication_, blockSize_);
  if (!ctx->isOk()) return;
  handle->writer = std::make_shared<YlkvWriter>(stream);
  handle->path = path_;
  VLOG(3) << "Successfully createWriter path " << fields() << " dur " << timer.elapsed2();
}
