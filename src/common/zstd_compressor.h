// One-shot zstd frames for large RPC payloads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// The 10 bytes the RPC layer appends after a compressed reply attachment.
inline constexpr std::string_view RPC_COMPRESS_MAGIC_TAIL = "g2rpc_zstd";

// Compresses and decompresses single zstd frames. Stateless: every call uses
// its own context, so any number of threads may call at once. Knows nothing
// of thresholds or markers.
class YcomZstdCompressor {
 public:
  // A destination of this many bytes always holds the frame of srcLen bytes.
  static size_t getCompressedSize(size_t srcLen);

  // Compresses [src, src+srcLen) into one frame at dst (capacity dstCap) at
  // level 1, fastest strategy. Returns 0 and sets *compressedLen, or -1 (with a
  // warning) leaving *compressedLen unchanged.
  static int32_t compress(char* dst, size_t dstCap, size_t* compressedLen, const char* src,
                          size_t srcLen);

  // The content size in the frame header, or zstd's reserved values
  // (ZSTD_CONTENTSIZE_UNKNOWN / ZSTD_CONTENTSIZE_ERROR) unchanged. This value
  // comes from the peer: check it against a limit before sizing a buffer.
  static uint64_t getDecompressedSize(const char* src, size_t srcLen);

  // Decompresses the frame into dst. Returns 0, or -1 with a warning when the
  // frame is corrupt or truncated or does not fit in dstCap.
  static int32_t decompress(char* dst, size_t dstCap, const char* src, size_t srcLen);
};
