/*
 * Writes blocklet pieces sent by clients or peers into the cache store and closes the writing
 * session afterwards. execute() posts the call and handle() does the work later. A transmit checks
 * its length and, where needed, its right to write, then fetches the stream for its session key
 * and writes the piece; a close removes the stream under the same kind of key and closes it.
 * Stream errors travel in a YcomHandleCtx and are copied into the reply, and each path through
 * handle() ends in one finish() or finishWith().
 */
#include "storage/sts_transmit_calls.h"

#include <string>

#include "common/logging.h"
#include "common/timer.h"
#include "inode/inode_info.h"
#include "inode/util.h"
#include "storage/blocklet_service.h"
#include "storage/details/sts_file_binding.h"
#include "storage/details/sts_transfer_server_call.h"
#include "storage/sts2ns_calls.h"
#include "storage/sts_error_codes.h"
#include "storage/sts_main.h"
#include "wire/yfsx_common_proto.h"
#include "wire/yfsx_transmit_proto.h"

namespace {

constexpr const char* kParseAttachmentFailed = "Failed to parse request from attachment";
constexpr const char* kLengthMismatch = "Request length does not equal to real buffer size";

// The reply of a step that made blocklets readable; null when none did.
YdoStringPtr encodeInfos(const std::shared_ptr<YfsxBlockletPartitionInfosProto>& infos) {
  return infos ? infos->encode() : nullptr;
}

// Why the blocklet of a transmit is not one of a file its sender is
// writing; empty when it is: the namespace holds a file at the record's path
// under the blocklet's blob id, in state CREATING, owned by the sender's
// user. Transmitted bytes never become another file's blocklets.
std::string notBeingWritten(const std::shared_ptr<YfsxStsMain>& root, const YdoStringPtr& path,
                            const YdoStringPtr& blockletId, const YdoStringPtr& user) {
  YdoStringPtr blobId;
  int32_t index = 0;
  // The local checks come first, so a malformed id or an empty path is refused without fetching a
  // status. The index is filled only because the parser returns it; the comparison needs just the
  // blob id.
  if (!YfsxUtil::parseBlockletId(blockletId, blobId, index)) return "not a blocklet id";
  if (YdoStrUtil::isEmpty(path)) return "no path";
  YcomHandleCtx ctx;
  return yfsx_sts_not_written_by(YfsxSts2NsFileletStatusCall::fetch(root, path, ctx), ctx, blobId,
                                 user);
}

}  // namespace

// ---- transmit (3) ----

void YfsxStsTransmitServerCall::setTransmitRequest(
    std::shared_ptr<YfsxStsTransmitBlockletRequestProto> record, yrpc::IOBuf&& data) {
  // The record must not be null. It is moved into the member first, so the lines below have to
  // read record_, as the parameter is empty by then.
  record_ = std::move(record);
  // Swapping hands over the received blocks without copying the bytes.
  piece_.swap(data);
  setRequestHeader(record_->getRequestHeader());
  fullPath_ = record_->getFullPath();
  blockletId_ = record_->getBlockletId();
  offset_ = record_->getOffset();
  length_ = record_->getLength();
  localReplicaPolicy_ = static_cast<YfsxLocalReplicaPolicy>(record_->getLocalReplicaPolicy());
  endOfBlocklet_ = record_->getEndOfBlocklet();
  useRamCache_ = record_->getUseRamCache();
}

// Posts a shared pointer to itself, which can keep the call alive until handle() runs.
void YfsxStsTransmitServerCall::execute() { yfsxStsPostTransferCall(shared_from_this(), context_); }

void YfsxStsTransmitServerCall::handle() {
  const std::string tail = YdoStrUtil::toStrAllowingEmtpy(blockletId_) + ", offset " +
                           std::to_string(offset_) + ", length " + std::to_string(length_);
  VLOG(99) << "Start handling transmit call for " << tail << ", local replica policy "
           << static_cast<int32_t>(localReplicaPolicy_) << ", at call id " << getCallId();
  const auto received = static_cast<int64_t>(piece_.size());
  // The declared length must match the bytes that arrived: 4096 declared with 4000 received is
  // refused. This comes before the stream is fetched, so a mismatch neither opens a session nor
  // writes anything to one.
  if (length_ != received) {
    LOG(ERROR) << "Request length " << length_ << " does not equal to real buffer size " << received;
    finishWith(YfsxStsErrorCode::kDataMismatch, kLengthMismatch);
    return;
  }
  auto service = yfsxStsBlockletService(context_);
  if (!service) {
    finishWith(YfsxStsErrorCode::kFailed, YfsxStsBlockletService::kStoppedMessage);
    return;
  }
  // A piece at offset 0 starts a blocklet; the session keeps the later
  // pieces to that blocklet. A RAM piece is checked each time.
  if (offset_ == 0 || useRamCache_) {
    const auto& header = getRequestHeader();
    const YdoStringPtr user = header ? header->getUsername() : nullptr;
    const auto& check = service->getTransmitCheck();
    // A check set on the service replaces the namespace lookup entirely; the lookup is the
    // fallback when none is set. Either way an empty string means accepted, and other text is the
    // reason shown to the sender. The user is null when the request has no header.
    const std::string why =
        check ? check(fullPath_, blockletId_, user)
              : notBeingWritten(context_ ? context_->root : nullptr, fullPath_, blockletId_, user);
    if (!why.empty()) {
      LOG(WARNING) << "Refuse transmit for blocklet " << tail << " of "
                   << YdoStrUtil::toPrint(fullPath_) << " (" << YfsxStsErrorCode::kNotFileBlocklet
                   << "): " << why;
      setErrCode(YfsxStsErrorCode::kNotFileBlocklet);
      setErrMessage(YdoStrUtil::moveToPtr("Transmit refused for blocklet " +
                                          YdoStrUtil::toStrAllowingEmtpy(blockletId_) + ": " +
                                          why));
      finish();
      return;
    }
  }
  CommonTimer timer;
  // Preset so that a null stream has a message even if the service names no other reason through
  // the pointer.
  const char* refusal = YfsxStsBlockletService::kTooManyWritersMessage;
  auto stream =
      service->getBlockletOutputStream(yfsxStsSessionKey(context_, getCallId()), &refusal);
  if (!stream) {
    finishWith(YfsxStsErrorCode::kTooManySessions, refusal);
    return;
  }
  auto ctx = std::make_shared<YcomHandleCtx>();
  auto piece = getWriteContext();
  // The write context only points at piece_, so the bytes must stay in this call until
  // writeBlocklet() has returned.
  piece->blocks = &piece_;
  std::shared_ptr<YfsxBlockletPartitionInfosProto> infos;
  // The context carries the outcome.
  (void)stream->writeBlocklet(ctx, piece, infos);
  // A successful write need not make a blocklet readable; infos is then null and so is the
  // response, which is not an error.
  if (ctx->isOk()) {
    LOG(INFO) << "Successfully write remote replica for blocklet " << tail
              << ", duration = " << timer.elapsed2();
    setResponse(encodeInfos(infos));
  } else {
    LOG(WARNING) << "Failed to write remote replica for blocklet " << tail
                 << ", duration = " << timer.elapsed2();
    setErrCode(ctx->getErrCode());
    setErrMessage(ctx->getErrMsg());
  }
  finish();
}

// ---- close transmit (4) ----

void YfsxStsCloseTransmitServerCall::execute() {
  yfsxStsPostTransferCall(shared_from_this(), context_);
}

// Unlike a transmit, whose record is handed in ready, this call decodes its own record from the
// request.
void YfsxStsCloseTransmitServerCall::handle() {
  auto record = YfsxStsCloseTransmitRequestProto::fromData(getRequest());
  if (!record) {
    finishWith(YfsxStsErrorCode::kParseFailed, kParseAttachmentFailed);
    return;
  }
  setRequestHeader(record->getRequestHeader());
  auto service = yfsxStsBlockletService(context_);
  // The stream is taken out of the service before it is closed, so a later piece under this call
  // id can't reach a closing stream. If the close fails, a repeated close no longer finds it.
  auto stream =
      service ? service->removeBlockletOutputStream(yfsxStsSessionKey(context_, getCallId())) : nullptr;
  // With no stream, because the service is gone or the session doesn't exist, the call finishes
  // with neither an error nor a blocklet list set here. Closing twice is therefore harmless to the
  // sender.
  if (stream) {
    auto ctx = std::make_shared<YcomHandleCtx>();
    std::shared_ptr<YfsxBlockletPartitionInfosProto> infos;
    // The context carries the outcome.
    (void)stream->close(ctx, infos);
    if (ctx->isOk()) {
      setResponse(encodeInfos(infos));
    } else {
      setErrCode(ctx->getErrCode());
      setErrMessage(ctx->getErrMsg());
    }
  }
  finish();
}
