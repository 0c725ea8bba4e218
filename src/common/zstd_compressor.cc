#include "common/zstd_compressor.h"

#include <memory>
#include <thread>

#include <zstd.h>

#include "common/logging.h"

namespace {

struct CCtxDeleter {
  void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};

uint32_t workerCount() {
  static const uint32_t kWorkers = (2u * static_cast<uint32_t>(std::thread::hardware_concurrency())) / 3u;
  return kWorkers;
}

}  // namespace

size_t YcomZstdCompressor::getCompressedSize(size_t srcLen) { return ZSTD_compressBound(srcLen); }

int32_t YcomZstdCompressor::compress(char* dst, size_t dstCap, size_t* compressedLen,
                                     const char* src, size_t srcLen) {
  std::unique_ptr<ZSTD_CCtx, CCtxDeleter> cctx(ZSTD_createCCtx());
  if (!cctx) {
    LOG(WARNING) << "Compress error " << "cannot create compression context";
    return -1;
  }
  ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_compressionLevel, 1);
  ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_strategy, ZSTD_fast);
  ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_nbWorkers, static_cast<int>(workerCount()));
  size_t ret = ZSTD_compress2(cctx.get(), dst, dstCap, src, srcLen);
  if (ZSTD_isError(ret)) {
    LOG(WARNING) << "Compress error " << ZSTD_getErrorName(ret);
    return -1;
  }
  *compressedLen = ret;
  return 0;
}

uint64_t YcomZstdCompressor::getDecompressedSize(const char* src, size_t srcLen) {
  return ZSTD_getFrameContentSize(src, srcLen);
}

int32_t YcomZstdCompressor::decompress(char* dst, size_t dstCap, const char* src, size_t srcLen) {
  size_t ret = ZSTD_decompress(dst, dstCap, src, srcLen);
  if (ZSTD_isError(ret)) {
    LOG(WARNING) << "Decompress error " << ZSTD_getErrorName(ret);
    return -1;
  }
  return 0;
}
