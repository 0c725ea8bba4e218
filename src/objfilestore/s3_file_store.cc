/*
 * Implements what the S3 store does differently from its base class: S3-marked request options,
 * metadata by a HEAD call, a refused append and a limit on quiet time. Remote calls given to
 * runCall or executeRemoteCall end in runLimited, which runs them on a second thread while the
 * calling thread waits. Their outcome travels in the call's own context, which runLimited
 * overwrites when the limit was passed.
 */
#include "objfilestore/s3_file_store.h"

#include <chrono>
#include <future>
#include <system_error>
#include <thread>

#include "common/logging.h"
#include "common/process_util.h"
#include "common/progress_count.h"
#include "filestore/file_store_op_context.h"
#include "inode/inode_info.h"
#include "inode/path.h"
#include "objcalls/read_calls.h"
#include "objectstore/obj_status.h"
#include "objfilestore/details/run_operation.h"

namespace {

constexpr const char* kPlaceholderUri = "s3://sample-bucket.s3-endpoint/";

YdoStringPtr S(const std::string& s) { return std::make_shared<std::string>(s); }

}  // namespace

YfsxS3FileStore::YfsxS3FileStore() = default;
YfsxS3FileStore::~YfsxS3FileStore() = default;

void YfsxS3FileStore::init(YcomHandleCtxPtr& ctx, std::shared_ptr<YfsxFileStoreConf>& conf) {
  initStoreSystem(ctx, conf, nullptr, kPlaceholderUri);
}

YobjRequestOptionsPtr YfsxS3FileStore::requestOptions(const YfsxFileStoreOpContextPtr& opContext) {
  // Set before the options are built, since they are made from this same context. The context must
  // not be null here; getMeta checks that with requireOpContext.
  opContext->setObjectType(YfsxFileStoreOpContext::kObjectTypeS3);
  return yfsxObjectRequestOptions(*opContext);
}

// Returns only after the call has ended, so limitMs decides how the outcome is reported, not how
// long the caller waits.
void YfsxS3FileStore::runLimited(int32_t limitMs, const YobjContextPtr& call,
                                 const std::function<void(const YobjContextPtr&)>& execute) {
  // What the call's thread notes goes on to this thread's watcher (the
  // thread is joined below), and the limit counts from the last note.
  YcomProgressCount progress(YcomProgress::noter());
  std::promise<void> done;
  std::future<void> ended = done.get_future();
  std::thread worker;
  try {
    worker = std::thread([&] {
      YcomUtil::setThreadName("s3-remote-call");
      {
        YcomProgressCount::Scope noted(progress);
        execute(call);
      }
      done.set_value();
    });
  } catch (const std::system_error& e) {
    // The constructor threw, so the call has not started and running it here cannot send it twice.
    LOG(WARNING) << "Cannot start the S3 call's thread (" << e.what() << "); running it without a limit";
    execute(call);
    return;
  }
  // With limitMs 5000, a call that notes progress at 4 s and 8 s and ends at 10 s is in time; one
  // that notes nothing and ends at 6 s is not.
  const bool inTime = progress.awaitWhileNoted(
      std::chrono::milliseconds(limitMs),
      [&] { return ended.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
      [&](std::chrono::milliseconds slice) { ended.wait_for(slice); });
  // The call is not cancelled: its thread and its context stay until it ends.
  worker.join();
  if (inTime) return;
  LOG(WARNING) << "S3 call quiet for its limit of " << limitMs << " ms ended with code "
               << call->errorCode << (call->isOk() ? " (its effect took place)" : "")
               << "; reported as " << kTimeoutText;
  // Replaces even a success, so a caller that sees this code cannot conclude that the request had
  // no effect on the store.
  call->setErrCode(kCallTimeout);
  call->setErrMsg(S(kTimeoutText));
}

void YfsxS3FileStore::getMeta(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path,
                              std::shared_ptr<GetStatusOptions> options) {
  VLOG(99) << "Get s3 metadata " << path->toString();
  // The root is answered locally without a request, and before the context check, so it needs no
  // operation context.
  if (path->getRawPath() == "/") {
    describeRoot(*path, options->inode);
    ctx = std::make_shared<YcomHandleCtx>();
    return;
  }
  if (!requireOpContext(ctx, options->opContext, "getMeta", *path)) return;
  runOperation<YobjHeadObjectCall>(
      ctx, options->opContext, kShortLimitMs, [&](YobjHeadObjectCall& call) { setObject(call, *path); },
      [&](YobjHeadObjectCall& call, const std::string& elapsed) {
        VLOG(99) << "Find path " << path->toString() << " in bucket " << path->getBucket();
        const auto& r = call.getResponse();
        fillMeta(*path, r->getEtag(), r->getSize(), r->getLastModifyTime(), options->inode);
        VLOG(99) << "Successfully get s3 metadata " << path->toString() << " " << inodeText(options->inode)
                 << " time " << elapsed;
      });
}

void YfsxS3FileStore::append(YcomHandleCtxPtr& ctx, const YfsxPathPtr&, std::shared_ptr<AppendOptions>) {
  ctx = std::make_shared<YcomHandleCtx>(kNotImplemented, S("S3 not support append."));
}

// The ETag is passed on as the checksum just as the reply gave it.
YdoStringPtr YfsxS3FileStore::headChecksum(const YobjHeadObjectResponse& reply) const { return reply.getEtag(); }

void YfsxS3FileStore::logStatusFinish(const YfsxPath& path, bool extended, const YfsxInodeInfo& inode,
                                      const std::string& elapsed) const {
  VLOG(99) << "Finish get s3 status " << path.toString() << " extend " << extended << " " << inodeText(inode)
           << " time " << elapsed;
}
