/*
 * Turns each filelet RPC into one call of the filelet service, in two steps. `execute` copies the
 * request's fields into members, answers bad input at once, and as its last act posts the call.
 * `doHandle` later reads those members, calls the service with the context it is given, and
 * finishes the call with that context. A response body is set only while the context holds no
 * error, so a failure is reported by the context alone.
 */
#include "namespace/filelet/filelet_calls.h"

#include "common/logging.h"
#include "common/timer.h"
#include "inode/util.h"
#include "namespace/filelet/details/filelet_call_post.h"
#include "namespace/filelet/filelet_service.h"
#include "namespace/ns_error_codes.h"
#include "namespace/ns_metrics_system.h"
#include "namespace/offer_service.h"
#include "wire/yfsx_cache_open_proto.h"
#include "wire/yfsx_filelet_op_proto.h"
#include "wire/yfsx_filelet_status_proto.h"

using yfsx_filelet_calls::fileletOf;
using yfsx_filelet_calls::post;

namespace {

// Encodes twice: the inode becomes bytes, and those bytes become one field of the reply message,
// which is encoded in turn. Create, finalise and status share this form.
YdoStringPtr statusReply(const YfsxInodeInfo& inode) {
  YfsxNssFileletStatusReplyProto reply;
  reply.setStatusData(inode.encodeForRpc());
  return reply.encode();
}

// The time from posting to handling goes to the filelet pool's metric.
void recordWait(const YfsxNsCallContextPtr& context, int64_t micros) {
  // Without an offer service or a metrics system the sample is dropped and the reply goes out
  // unchanged.
  if (!context->offerService) return;
  if (const auto& metrics = context->offerService->getMetricsSystem()) metrics->addFileletPool(micros);
}

}  // namespace

// ---- Create and finalise ----

YfsxNsCreateFileletCallBase::YfsxNsCreateFileletCallBase(YfsxNsRpcCallContextPtr context, bool finalize)
    : YfsxNsRecordCall(std::move(context)), finalize_(finalize) {}

void YfsxNsCreateFileletCallBase::execute() {
  auto record = requestRecord();
  path_ = record->getPath();
  overwrite_ = record->getOverWrite() == 1;
  auto status = record->getStatusData();
  // Checked before the path, so a request that lacks the status data and also has a bad path is
  // answered with the bad-request code.
  if (!status) {
    LOG(ERROR) << "Failed to parse argument: " << YfsxNsErrorCode::kBadClientRequest;
    return finishWith(YfsxNsErrorCode::kBadClientRequest, "Failed to parse argument");
  }
  // On false the method just returns and leaves the answer to `acceptPath`; another `finishWith`
  // here would answer the call twice. The other `execute` methods rely on the same rule.
  if (!acceptPath(path_)) return;
  inode_ = std::make_shared<YfsxInodeInfo>();
  // The size is read only when decoding succeeded. A size equal to `kYfsxMaxFileSize` passes; one
  // byte more is refused with the same error as undecodable data.
  if (!inode_->decodeForRpc(status) || inode_->getSize() > kYfsxMaxFileSize) {
    return finishWith(YfsxNsErrorCode::kParseFailed, YdoStrUtil::concat("Corrupt info ", path_));
  }
  if (!finalize_) {
    LOG(INFO) << "Received cache create filelet request for path " << YdoStrUtil::toPrint(path_)
              << ", username=" << YdoStrUtil::toPrint(getUserName());
  }
  post(this);
}

void YfsxNsCreateFileletCallBase::doHandle(const YfsxNsHandleCtxPtr& ctx) {
  auto& service = fileletOf(*this);
  if (finalize_) {
    LOG(INFO) << "Received finalize filelet request " << YdoStrUtil::toPrint(path_) << ", overwrite "
              << (overwrite_ ? 1 : 0);
    LOG(INFO) << "Input inode " << *inode_;
  }
  // Create looks first when it may replace an entry, finalise when it may
  // not; the service decides again under the path's lock.
  if (overwrite_ != finalize_) {
    // Runs for overwrite 1 with finalise 0, and for overwrite 0 with finalise 1. When the two
    // flags are equal, the call goes straight to `createFilelet`.
    auto existing = service.getFileletStatus(*ctx, path_);
    if (!ctx->hasErr() && existing && !existing->isEmpty()) {
      LOG(WARNING) << "File already exists type " << *existing << " current type " << *inode_;
      // A file cannot take the place of a directory, nor the reverse, so a mismatch ends the call
      // here before anything is created. An entry of the same kind lets the call go on.
      if (existing->isDir() != inode_->isDir()) {
        ctx->setErr(YfsxNsErrorCode::kAlreadyExists, YdoStringPtr());
        return finishWith(ctx);
      }
      inode_ = existing;
    }
    // A failed look-up is not the call's outcome.
    ctx->clear();
  }
  // Set before the service call, so that both the entry handed to `createFilelet` and the status
  // sent back carry the finalised state.
  if (finalize_) inode_->setState(YfsxFileState_FINALIZED);
  // Group and permission are the request's. The owner is too, unless
  // authentication is on: then it is the user the connection proved.
  if (const auto& proven = getRpcCallContext()->verifiedUser) inode_->setOwner(proven);
  service.createFilelet(*ctx, path_, inode_, overwrite_, finalize_);
  // Encoded after the service call from the same object the service was given, so whatever it
  // filled in there is part of the answer.
  if (!ctx->hasErr()) setResponse(statusReply(*inode_));
  finishWith(ctx);
}

// ---- Status ----

void YfsxNsStatusFileletCall::execute() {
  path_ = requestRecord()->getPath();
  if (!acceptPath(path_)) return;
  LOG(INFO) << "Received get cache filelet status request " << YdoStrUtil::toPrint(path_)
            << ", username=" << YdoStrUtil::toPrint(getUserName());
  // Started after the checks and just before posting, so it measures the time the call waits and
  // not the parsing.
  workTimer_ = std::make_shared<CommonTimer>();
  post(this);
}

void YfsxNsStatusFileletCall::doHandle(const YfsxNsHandleCtxPtr& ctx) {
  // Read before the service is called; taken later, the sample would include the look-up itself. A
  // call without a timer counts as 0.
  const int64_t wait = workTimer_ ? workTimer_->elapsedMicro() : 0;
  auto inode = fileletOf(*this).getFileletStatus(*ctx, path_);
  // A null inode without an error also ends here: the call finishes with no response body, and the
  // encoding below never meets a null.
  if (ctx->hasErr() || !inode) return finishWith(ctx);
  auto bytes = statusReply(*inode);
  LOG(INFO) << "Successfully get cache filelet status for " << YdoStrUtil::toPrint(path_) << ", response bytes "
            << bytes->size();
  setResponse(bytes);
  // Reached only by a successful call, so failed look-ups add no sample to the metric.
  recordWait(getCallContext(), wait);
  finishWith(ctx);
}

// ---- Listing ----

void YfsxNsListFileletCall::execute() {
  auto record = requestRecord();
  path_ = record->getPath();
  recursive_ = record->getRecursive();
  cmd_ = record->getCmd();
  if (!acceptPath(path_)) return;
  LOG(INFO) << "Received list cache filelet request " << YdoStrUtil::toPrint(path_) << ", recursive "
            << (recursive_ ? 1 : 0) << ", username=" << YdoStrUtil::toPrint(getUserName()) << ", iscmd="
            << (cmd_ ? 1 : 0);
  // As in the status call, the timer covers only the time between posting and handling.
  workTimer_ = std::make_shared<CommonTimer>();
  post(this);
}

void YfsxNsListFileletCall::doHandle(const YfsxNsHandleCtxPtr& ctx) {
  const int64_t wait = workTimer_ ? workTimer_->elapsedMicro() : 0;
  auto entries = std::make_shared<YfsxInodeInfoList>();
  fileletOf(*this).listStatus(*ctx, path_, recursive_, entries, cmd_);
  if (ctx->hasErr()) return finishWith(ctx);
  YfsxFileletStatusListProto list;
  // A null list is treated like an empty one: the client still gets a reply, with no entries in
  // it.
  if (entries) {
    for (const auto& entry : *entries) list.addFile(entry->toFileletStatusProto());
  }
  YfsxNssFileletListReplyProto reply;
  // The list is encoded on its own first, since the reply carries it as bytes inside one field.
  reply.setStatusesData(list.encode());
  setResponse(reply.encode());
  recordWait(getCallContext(), wait);
  finishWith(ctx);
}

// ---- Delete ----

void YfsxNsDeleteFileletCall::execute() {
  auto record = requestRecord();
  path_ = record->getPath();
  recursive_ = record->getRecursive();
  if (!acceptPath(path_)) return;
  LOG(INFO) << "Received delete filelet request " << YdoStrUtil::toPrint(path_) << ", recursive "
            << (recursive_ ? 1 : 0) << ", username=" << YdoStrUtil::toPrint(getUserName());
  post(this);
}

void YfsxNsDeleteFileletCall::doHandle(const YfsxNsHandleCtxPtr& ctx) {
  // There is no response body to build. Success and failure both leave through the same
  // `finishWith`, and the context tells them apart.
  fileletOf(*this).removeFilelet(*ctx, path_, recursive_);
  finishWith(ctx);
}

// ---- Rename ----

void YfsxNsRenameFileletCall::execute() {
  auto record = requestRecord();
  srcPath_ = record->getSrcPath();
  dstPath_ = record->getDstPath();
  appendName_ = record->getAppendName();
  ignoreHidden_ = record->getIgnoreHidden();
  // The source is checked first, and a refusal there skips the check of the destination, so the
  // call is answered once even when both paths are bad.
  if (!acceptPath(srcPath_) || !acceptPath(dstPath_)) return;
  LOG(INFO) << "Received rename filelet request from src " << YdoStrUtil::toPrint(srcPath_) << " to dst "
            << YdoStrUtil::toPrint(dstPath_) << ", username=" << YdoStrUtil::toPrint(getUserName());
  post(this);
}

void YfsxNsRenameFileletCall::doHandle(const YfsxNsHandleCtxPtr& ctx) {
  // One service call gets both paths, so any locking or ordering between source and destination is
  // left to the service and not split up here.
  fileletOf(*this).renameFilelet(*ctx, srcPath_, dstPath_, appendName_, ignoreHidden_);
  finishWith(ctx);
}

// ---- Truncate ----

void YfsxNsTruncateFileletCall::execute() {
  auto record = requestRecord();
  path_ = record->getPath();
  size_ = record->getSize();
  if (!acceptPath(path_)) return;
  LOG(INFO) << "Received truncate filelet request " << YdoStrUtil::toPrint(path_) << " to " << size_
            << ", username=" << YdoStrUtil::toPrint(getUserName());
  post(this);
}

void YfsxNsTruncateFileletCall::doHandle(const YfsxNsHandleCtxPtr& ctx) {
  // As with delete and rename, the outcome is the context alone and no body is set.
  fileletOf(*this).truncateFilelet(*ctx, path_, size_);
  finishWith(ctx);
}

// ---- Open ----

void YfsxNsOpenFileletCall::execute() {
  path_ = requestRecord()->getPath();
  if (!acceptPath(path_)) return;
  LOG(INFO) << "Received open cache filelet request " << YdoStrUtil::toPrint(path_)
            << ", username=" << YdoStrUtil::toPrint(getUserName());
  workTimer_ = std::make_shared<CommonTimer>();
  post(this);
}

void YfsxNsOpenFileletCall::doHandle(const YfsxNsHandleCtxPtr& ctx) {
  // The wait is taken before the open, so the time `openFilelet` spends is not counted as time in
  // the pool.
  const int64_t wait = workTimer_ ? workTimer_->elapsedMicro() : 0;
  auto inode = fileletOf(*this).openFilelet(*ctx, path_);
  if (ctx->hasErr() || !inode) return finishWith(ctx);
  YfsxNssCacheFileletOpenReplyProto reply;
  reply.setStatusData(inode->encodeForRpc());
  setResponse(reply.encode());
  recordWait(getCallContext(), wait);
  finishWith(ctx);
}

// ---- Content summary ----

void YfsxNsGetContentSummaryCall::execute() {
  auto record = requestRecord();
  path_ = record->getPath();
  recursive_ = record->getRecursive();
  if (!acceptPath(path_)) return;
  LOG(INFO) << "Received Get ContentSummary request for path " << YdoStrUtil::toPrint(path_)
            << ", username=" << YdoStrUtil::toPrint(getUserName());
  post(this);
}

void YfsxNsGetContentSummaryCall::doHandle(const YfsxNsHandleCtxPtr& ctx) {
  // Starts null and may still be null after a successful call, which is why the loop below is
  // guarded.
  YfsxInodeInfoSummaryListPtr summaries;
  fileletOf(*this).getContentSummary(*ctx, path_, recursive_, summaries);
  if (ctx->hasErr()) return finishWith(ctx);
  YfsxFileletSummaryListProto list;
  // Success without a list (an uncreated root) answers an empty one.
  list.setSummarys(std::make_shared<std::vector<std::shared_ptr<YfsxFileletSummaryProto>>>());
  if (summaries) {
    for (const auto& summary : *summaries) list.addSummary(summary->toFileletSummaryProto());
  }
  YfsxNssFileletSummaryReplyProto reply;
  reply.setSummaryListData(list.encode());
  setResponse(reply.encode());
  finishWith(ctx);
}

// ---- Iterate-list ----

void YfsxNsInitIterateListCall::execute() {
  path_ = requestRecord()->getPath();
  if (!acceptPath(path_)) return;
  LOG(INFO) << "Received init iterate cache filelet request " << YdoStrUtil::toPrint(path_);
  post(this);
}

void YfsxNsInitIterateListCall::doHandle(const YfsxNsHandleCtxPtr& ctx) {
  // Allocated here because it is encoded below whenever the context has no error, even if the
  // service leaves it untouched.
  auto summary = std::make_shared<YfsxInodeInfoSummary>();
  YdoStringPtr taskId;
  const auto& rpc = getRpcCallContext();
  // Without an RPC context the peer address is passed as an empty string rather than read through
  // a null pointer.
  fileletOf(*this).initIterateList(*ctx, path_, rpc ? rpc->peerIp : std::string(), summary, taskId);
  if (ctx->hasErr()) return finishWith(ctx);
  YfsxNssInitIterateListReplyProto reply;
  // The task id is optional in the reply: it stays unset when the service returned none, and the
  // summary is sent either way.
  if (taskId) reply.setTaskId(taskId);
  reply.setSummaryData(summary->encode());
  setResponse(reply.encode());
  finishWith(ctx);
}

void YfsxNsIterateListCall::execute() {
  auto record = requestRecord();
  taskId_ = record->getTaskId();
  batchSize_ = record->getBatchSize();
  // This call names a task and not a path, so `acceptPath` is not used and a missing id is
  // answered here directly.
  if (!taskId_) return finishWith(YfsxNsErrorCode::kMissingRecord, "Failed to find iterate list task");
  LOG(INFO) << "Received iterate list cache filelet request " << YdoStrUtil::toPrint(taskId_) << ", batch size "
            << batchSize_;
  post(this);
}

void YfsxNsIterateListCall::doHandle(const YfsxNsHandleCtxPtr& ctx) {
  YfsxInodeInfoListPtr entries;
  bool finished = false;
  fileletOf(*this).iterateList(*ctx, taskId_, batchSize_, entries, finished);
  if (ctx->hasErr()) return finishWith(ctx);
  YfsxFileletStatusListProto list;
  // Taken once with the null case counted as 0, so the log line at the end needs no check of its
  // own.
  const size_t count = entries ? entries->size() : 0;
  if (entries) {
    for (const auto& entry : *entries) list.addFile(entry->toFileletStatusProto());
  }
  YfsxNssIterateListReplyProto reply;
  // The flag travels with the batch and does not replace it: whatever entries the service returned
  // are sent even when it reports the listing as finished.
  reply.setFinished(finished);
  reply.setStatusesData(list.encode());
  setResponse(reply.encode());
  LOG(INFO) << "Successfully iterate list " << YdoStrUtil::toPrint(taskId_) << ", files " << count << ", finished "
            << (finished ? 1 : 0);
  finishWith(ctx);
}

// ---- Open for the data cache ----

void YfsxNsDataCacheOpenFileletCall::execute() {
  auto record = requestRecord();
  path_ = record->getPath();
  if (!acceptPath(path_)) return;
  // Tested before `getStatus` is used below, so a request without the data gets the bad-request
  // code and not the one for corrupt info.
  if (!record->getStatusData()) {
    LOG(ERROR) << "Failed to parse argument: " << YfsxNsErrorCode::kBadClientRequest;
    return finishWith(YfsxNsErrorCode::kBadClientRequest, "Failed to parse argument");
  }
  inode_ = std::make_shared<YfsxInodeInfo>();
  // Unlike create, this converts the status message instead of decoding bytes, but the rule is the
  // same: the size is looked at only after a successful conversion, and the limit itself is
  // allowed.
  if (!inode_->convert(record->getStatus()) || inode_->getSize() > kYfsxMaxFileSize) {
    return finishWith(YfsxNsErrorCode::kParseFailed, YdoStrUtil::concat("Corrupt info ", path_));
  }
  LOG(INFO) << "Received open data cache filelet request " << YdoStrUtil::toPrint(path_)
            << ", username=" << YdoStrUtil::toPrint(getUserName());
  post(this);
}

void YfsxNsDataCacheOpenFileletCall::doHandle(const YfsxNsHandleCtxPtr& ctx) {
  // Group and permission are the client's. The owner is too, unless
  // authentication is on: then it is the user the connection proved.
  if (const auto& proven = getRpcCallContext()->verifiedUser) inode_->setOwner(proven);
  // The reply is built from the returned inode and not from `inode_`: when the existing entry
  // needs no sync, the service answers with that entry, and the returned name is the full path.
  auto inode = fileletOf(*this).openCacheFilelet(*ctx, path_, inode_);
  if (ctx->hasErr() || !inode) return finishWith(ctx);
  YfsxNssDataCacheFileletOpenReplyProto reply;
  reply.setStatusData(inode->encodeForRpc());
  setResponse(reply.encode());
  finishWith(ctx);
}

// ---- Path by id ----

void YfsxNsGetPathByIdCall::execute() {
  inodeId_ = requestRecord()->getInodeId();
  // The request holds an inode id and no path, so this null check takes the place of `acceptPath`.
  // Past it, `doHandle` can rely on a non-null id.
  if (!inodeId_) return finishWith(YfsxNsErrorCode::kNotFound, "Failed to find file key for fid ");
  post(this);
}

void YfsxNsGetPathByIdCall::doHandle(const YfsxNsHandleCtxPtr& ctx) {
  LOG(INFO) << "Process get path by id request " << YdoStrUtil::toPrint(inodeId_);
  YfsxInodeInfoPtr inode;
  fileletOf(*this).getFilePathByInodeId(*ctx, inodeId_, inode);
  // The inode starts null and is filled by the service, so a look-up that reports no error but
  // finds nothing finishes without a body instead of reaching the encoding.
  if (ctx->hasErr() || !inode) return finishWith(ctx);
  YfsxNssCacheGetBackendPathReplyProto reply;
  reply.setStatusData(inode->encodeForRpc());
  setResponse(reply.encode());
  finishWith(ctx);
}
