/*
 * Compresses long replies for sending and restores them on receipt, with the tail bytes deciding
 * which path a received attachment takes. The sender runs yfsxFrameReply and hands the result to
 * the IOBuf; the receiver copies the IOBuf into one string, and yfsxUnframeReply checks the
 * content size and frame length before it decompresses.
 */
#include "wire/reply_framing.h"

#include <zstd.h>

#include "common/zstd_compressor.h"

YdoStringPtr yfsxFrameReply(const YdoStringPtr& record) {
  if (!record || record->size() <= kYfsxReplyCompressThreshold) return record;
  size_t bound = YcomZstdCompressor::getCompressedSize(record->size());
  auto framed = std::make_shared<std::string>();
  // Reserves the tail's space along with the bound, so the append after shrinking needs no
  // reallocation.
  framed->resize(bound + RPC_COMPRESS_MAGIC_TAIL.size());
  size_t compressed = 0;
  if (YcomZstdCompressor::compress(framed->data(), bound, &compressed,
                                   record->data(), record->size()) != 0) {
    return record;
  }
  framed->resize(compressed);
  framed->append(RPC_COMPRESS_MAGIC_TAIL);
  return framed;
}

bool yfsxIsFramedReply(std::string_view attachment) {
  return attachment.size() > RPC_COMPRESS_MAGIC_TAIL.size() &&
         attachment.substr(attachment.size() - RPC_COMPRESS_MAGIC_TAIL.size()) ==
             RPC_COMPRESS_MAGIC_TAIL;
}

int32_t yfsxUnframeReply(const YdoStringPtr& attachment,
                         uint64_t max_body_size, YdoStringPtr* record) {
  if (!attachment || !yfsxIsFramedReply(*attachment)) {
    *record = attachment;
    return 0;
  }
  // Clearing first leaves null on every error return below. |record| must not point at
  // |attachment| itself, which is still read after this.
  record->reset();
  const char* frame = attachment->data();
  size_t frame_size = attachment->size() - RPC_COMPRESS_MAGIC_TAIL.size();
  uint64_t content = YcomZstdCompressor::getDecompressedSize(frame, frame_size);
  // Both zstd markers are huge unsigned values, but they need their own tests because a
  // |max_body_size| of UINT64_MAX would let them through.
  if (content == ZSTD_CONTENTSIZE_UNKNOWN ||
      content == ZSTD_CONTENTSIZE_ERROR || content > max_body_size) {
    return kYfsxUnframeErrorCode;
  }
  // Exactly one frame before the tail: no concatenated frames, no junk.
  size_t frame_length = ZSTD_findFrameCompressedSize(frame, frame_size);
  // With 10 stray bytes after a 1000-byte frame, frame_length is 1000 but frame_size is 1010, so
  // the reply is refused.
  if (ZSTD_isError(frame_length) || frame_length != frame_size) {
    return kYfsxUnframeErrorCode;
  }
  auto out = std::make_shared<std::string>();
  out->resize(static_cast<size_t>(content));
  // zstd checks the decoded length against the recorded content size.
  if (YcomZstdCompressor::decompress(out->data(), out->size(), frame,
                                     frame_size) != 0) {
    return kYfsxUnframeErrorCode;
  }
  *record = std::move(out);
  return 0;
}

bool yfsxUnframeReply(const YdoStringPtr& attachment, uint64_t max_body_size,
                      YdoStringPtr* record, YcomHandleCtx* ctx) {
  // On success |ctx| is left untouched.
  if (yfsxUnframeReply(attachment, max_body_size, record) == 0) return true;
  ctx->setErr(kYfsxUnframeErrorCode,
              std::make_shared<std::string>(kYfsxUnframeErrorMessage));
  return false;
}

void yfsxAppendReplyAttachment(const YdoStringPtr& record,
                               yrpc::IOBuf* attachment) {
  YdoStringPtr framed = yfsxFrameReply(record);
  if (!framed || framed->empty()) return;
  // Pointer and size are read before the call, since the lambda's capture empties |framed| and
  // argument evaluation order is unspecified.
  char* bytes = framed->data();
  size_t size = framed->size();
  // The deleter owns one reference to the string for as long as the
  // attachment needs its bytes.
  attachment->append_user_data(bytes, size,
                               [keep = std::move(framed)](void*) mutable { keep.reset(); });
}

int32_t yfsxReadReplyAttachment(const yrpc::IOBuf& attachment,
                                uint64_t max_body_size, YdoStringPtr* record) {
  auto bytes = std::make_shared<std::string>();
  attachment.copy_to(bytes.get());
  // An unframed reply comes back as this same string, without a second copy.
  return yfsxUnframeReply(bytes, max_body_size, record);
}
