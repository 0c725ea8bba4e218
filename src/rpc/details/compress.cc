#include "rpc/details/compress.h"

#include <zlib.h>

#include <snappy.h>

#include <algorithm>

namespace yrpc::details {

namespace {

// windowBits for inflate/deflate: 15 with the zlib wrapper, +16 for gzip.
int WindowBits(int type) { return type == COMPRESS_TYPE_GZIP ? 15 + 16 : 15; }

// Bodies inflated straight into the output while they stay this small; a
// larger one is measured first, so that no body over the limit takes its
// memory.
constexpr uint64_t kInflateInPlace = 1 << 20;

std::string TooLarge(uint64_t max_size) {
  return "decompressed body larger than " + std::to_string(max_size) + " bytes";
}

// One pass of inflate over the blocks of `in`. With `out`, the bytes are
// appended to it until `keep` of them are there; the rest are only counted
// (in a scratch buffer). Stops as soon as more than `max_size` bytes came
// out. Returns the decompressed size, or false with *error set.
bool InflatePass(int type, const IOBuf& in, uint64_t max_size, IOBuf* out, uint64_t keep,
                 uint64_t* total, std::string* error) {
  z_stream zs = {};
  if (inflateInit2(&zs, WindowBits(type)) != Z_OK) {
    *error = "inflateInit2 failed";
    return false;
  }
  char scratch[64 * 1024];
  *total = 0;
  int rc = Z_OK;
  size_t block = 0;
  const size_t blocks = in.backing_block_num();
  while (rc != Z_STREAM_END) {
    if (zs.avail_in == 0 && block < blocks) {
      const std::string_view b = in.backing_block(block++);
      zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(b.data()));
      zs.avail_in = static_cast<uInt>(b.size());
      if (b.empty()) continue;
    }
    const bool into_out = out != nullptr && *total < keep;
    IOBuf::Room room{scratch, sizeof(scratch)};
    if (into_out) room = out->reserve(std::min<uint64_t>(keep - *total, sizeof(scratch)));
    zs.next_out = reinterpret_cast<Bytef*>(room.data);
    zs.avail_out = static_cast<uInt>(room.size);
    rc = inflate(&zs, Z_NO_FLUSH);
    const size_t n = room.size - zs.avail_out;
    if (into_out) out->commit(n);
    if (rc != Z_OK && rc != Z_STREAM_END) break;
    *total += n;
    if (*total > max_size) {
      inflateEnd(&zs);
      *error = TooLarge(max_size);
      return false;
    }
    if (rc == Z_OK && n == 0 && zs.avail_in == 0 && block == blocks) break;  // input ends early
  }
  const bool complete = rc == Z_STREAM_END && zs.avail_in == 0 && block == blocks;
  inflateEnd(&zs);
  if (!complete) *error = "corrupt or truncated compressed body";
  return complete;
}

bool Inflate(int type, const IOBuf& in, uint64_t max_size, IOBuf* out, std::string* error) {
  uint64_t total = 0;
  if (!InflatePass(type, in, max_size, out, kInflateInPlace, &total, error)) return false;
  if (total <= kInflateInPlace) return true;
  // Within the limit but larger than what was kept: inflate again, whole.
  out->clear();
  return InflatePass(type, in, max_size, out, total, &total, error);
}

}  // namespace

bool DecompressBody(int type, IOBuf* body, uint64_t max_size, std::string* error) {
  if (type == COMPRESS_TYPE_NONE) return true;
  IOBuf out;
  switch (type) {
    case COMPRESS_TYPE_SNAPPY: {
      const std::string in = body->to_string();
      size_t n = 0;
      if (!snappy::GetUncompressedLength(in.data(), in.size(), &n)) {
        *error = "corrupt snappy body";
        return false;
      }
      if (n > max_size) {
        *error = TooLarge(max_size);
        return false;
      }
      std::string plain;
      if (!snappy::Uncompress(in.data(), in.size(), &plain)) {
        *error = "corrupt snappy body";
        return false;
      }
      out.append(std::move(plain));
      break;
    }
    case COMPRESS_TYPE_GZIP:
    case COMPRESS_TYPE_ZLIB:
      if (!Inflate(type, *body, max_size, &out, error)) return false;
      break;
    default:
      *error = "unsupported compress_type=" + std::to_string(type);
      return false;
  }
  body->swap(out);
  return true;
}

}  // namespace yrpc::details
