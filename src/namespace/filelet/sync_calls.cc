/*
 * Runs the diff, sync and forget-record requests against the filelet service. The diff and sync
 * calls take their arguments out of the request in execute, keep them in members and post
 * themselves, and doHandle later uses those members; the third call posts at once and reads its
 * request in doHandle. Service errors travel in the handle context, which is passed to finishWith
 * to end the call. Only the diff builds a reply record.
 */
#include "namespace/filelet/sync_calls.h"

#include "common/logging.h"
#include "namespace/filelet/details/filelet_call_post.h"
#include "namespace/filelet/filelet_service.h"
#include "namespace/ns_error_codes.h"
#include "wire/yfsx_filelet_op_proto.h"
#include "wire/yfsx_filelet_status_proto.h"

using yfsx_filelet_calls::fileletOf;
using yfsx_filelet_calls::post;

namespace {

// A null list encodes like an empty one, but the entries themselves must not be null.
YdoStringPtr encodeList(const YfsxInodeInfoListPtr& entries) {
  YfsxFileletStatusListProto list;
  if (entries) {
    for (const auto& entry : *entries) list.addFile(entry->toFileletStatusProto());
  }
  return list.encode();
}

size_t sizeOf(const YfsxInodeInfoListPtr& list) { return list ? list->size() : 0; }

}  // namespace

// ---- Diff ----

void YfsxNsMetaDiffCall::execute() {
  auto record = requestRecord();
  path_ = record->getPath();
  recursive_ = record->getRecursive();
  if (!acceptPath(path_)) return;
  LOG(INFO) << "Received filelet diff request " << YdoStrUtil::toPrint(path_) << ", recursive " << (recursive_ ? 1 : 0)
            << ", username=" << YdoStrUtil::toPrint(getUserName());
  // Posting comes last, because doHandle may start on the executor at once and reads the members
  // set above.
  post(this);
}

void YfsxNsMetaDiffCall::doHandle(const YfsxNsHandleCtxPtr& ctx) {
  YfsxInodeInfoListPtr notInLocal;
  YfsxInodeInfoListPtr notOnRemote;
  YfsxInodeInfoListPtr notSyncedLocal;
  YfsxInodeInfoListPtr notSyncedRemote;
  fileletOf(*this).metaDiff(*ctx, path_, recursive_, notInLocal, notOnRemote, notSyncedLocal, notSyncedRemote);
  // An error ends the call before encoding, so partly filled lists are not sent.
  if (ctx->hasErr()) {
    LOG(WARNING) << "Get diff of " << YdoStrUtil::toPrint(path_) << " error";
    return finishWith(ctx);
  }
  YfsxNssFileletDiffReplyProto reply;
  reply.setFilesNotInLocalOnNimboData(encodeList(notInLocal));
  reply.setFilesInLocalNotOnNimboData(encodeList(notOnRemote));
  // Both not-synced lists keep metaDiff's order, so an entry here pairs with the one at the same
  // index in the next list.
  reply.setFilesNotSyncedLocalData(encodeList(notSyncedLocal));
  reply.setFilesNotSyncedNimboData(encodeList(notSyncedRemote));
  LOG(INFO) << "Get diff of " << YdoStrUtil::toPrint(path_) << " successfully with " << " not in local "
            << sizeOf(notInLocal) << ", not on nimbo " << sizeOf(notOnRemote) << ", not synced local "
            << sizeOf(notSyncedLocal) << " not synced nimbo " << sizeOf(notSyncedRemote);
  setResponse(reply.encode());
  finish();
}

// ---- Sync ----

void YfsxNsMetaSyncCall::execute() {
  auto record = requestRecord();
  path_ = record->getPath();
  recursive_ = record->getRecursive();
  if (!acceptPath(path_)) return;
  LOG(INFO) << "Received filelet sync request " << YdoStrUtil::toPrint(path_) << ", recursive " << (recursive_ ? 1 : 0)
            << ", username=" << YdoStrUtil::toPrint(getUserName());
  post(this);
}

void YfsxNsMetaSyncCall::doHandle(const YfsxNsHandleCtxPtr& ctx) {
  fileletOf(*this).metaSync(*ctx, path_, recursive_);
  // Success and failure end alike: the context carries the error, if there is one.
  finishWith(ctx);
}

// ---- Invalid sync record ----

void YfsxNsInvalidSyncRecordCall::execute() { post(this); }

void YfsxNsInvalidSyncRecordCall::doHandle(const YfsxNsHandleCtxPtr& ctx) {
  auto record = requestRecord();
  if (!record) {
    ctx->setErr(YfsxNsErrorCode::kParseFailed, "Request corrupted in YfsxNsInvalidSyncRecordCall.");
    return finishWith(ctx);
  }
  auto path = record->getPath();
  // Tested before acceptPath, so that an empty path is answered with this call's own message.
  if (YdoStrUtil::isEmpty(path)) {
    ctx->setErr(YfsxNsErrorCode::kInvalidPath, "Invalid path from request in YfsxNsInvalidSyncRecordCall.");
    return finishWith(ctx);
  }
  if (!acceptPath(path)) return;
  fileletOf(*this).invalidSyncRecord(*ctx, path);
  finishWith(ctx);
}
