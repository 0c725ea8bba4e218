#include "wire/reply_framing.h"

#include <zstd.h>

#include <thread>

namespace {

// One zstd frame of |size| bytes at |src|, level 1 with the fastest
// strategy, written into |dst| (at least ZSTD_compressBound(size) bytes).
// Returns the frame length, or 0 on failure.
size_t compressFrame(char* dst, size_t capacity, const char* src,
                     size_t size) {
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  if (cctx == nullptr) return 0;
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, 1);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_strategy, 1);
  unsigned workers = (2u * std::thread::hardware_concurrency()) / 3u;
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_nbWorkers, static_cast<int>(workers));
  size_t n = ZSTD_compress2(cctx, dst, capacity, src, size);
  ZSTD_freeCCtx(cctx);
  return ZSTD_isError(n) ? 0 : n;
}

}  // namespace

YfsxSharedString yfsxFrameReply(const YfsxSharedString& record) {
  if (!record || record->size() <= kYfsxReplyCompressThreshold) return record;
  size_t bound = ZSTD_compressBound(record->size());
  auto framed = std::make_shared<std::string>();
  framed->resize(bound + kYfsxReplyCompressTail.size());
  size_t n = compressFrame(framed->data(), bound, record->data(),
                           record->size());
  if (n == 0) return record;
  framed->resize(n);
  framed->append(kYfsxReplyCompressTail);
  return framed;
}

bool yfsxIsFramedReply(std::string_view attachment) {
  return attachment.size() > kYfsxReplyCompressTail.size() &&
         attachment.substr(attachment.size() - kYfsxReplyCompressTail.size()) ==
             kYfsxReplyCompressTail;
}

int32_t yfsxUnframeReply(const YfsxSharedString& attachment,
                         uint64_t max_body_size, YfsxSharedString* record) {
  if (!attachment || !yfsxIsFramedReply(*attachment)) {
    *record = attachment;
    return 0;
  }
  record->reset();
  const char* frame = attachment->data();
  size_t frame_size = attachment->size() - kYfsxReplyCompressTail.size();
  unsigned long long content = ZSTD_getFrameContentSize(frame, frame_size);
  if (content == ZSTD_CONTENTSIZE_UNKNOWN ||
      content == ZSTD_CONTENTSIZE_ERROR || content > max_body_size) {
    return kYfsxUnframeErrorCode;
  }
  // The attachment must hold exactly one frame.
  size_t compressed = ZSTD_findFrameCompressedSize(frame, frame_size);
  if (ZSTD_isError(compressed) || compressed != frame_size) {
    return kYfsxUnframeErrorCode;
  }
  auto out = std::make_shared<std::string>();
  out->resize(static_cast<size_t>(content));
  size_t n = ZSTD_decompress(out->data(), out->size(), frame, frame_size);
  if (ZSTD_isError(n) || n != out->size()) return kYfsxUnframeErrorCode;
  *record = std::move(out);
  return 0;
}
