#include "rpc/details/compress.h"

#include <zlib.h>

#include <snappy.h>

namespace yrpc::details {

namespace {

// windowBits for inflate/deflate: 15 with the zlib wrapper, +16 for gzip.
int WindowBits(int type) { return type == COMPRESS_TYPE_GZIP ? 15 + 16 : 15; }

bool Inflate(int type, const std::string& in, uint64_t max_size, IOBuf* out, std::string* error) {
  z_stream zs = {};
  if (inflateInit2(&zs, WindowBits(type)) != Z_OK) {
    *error = "inflateInit2 failed";
    return false;
  }
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  char chunk[64 * 1024];
  uint64_t total = 0;
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    zs.next_out = reinterpret_cast<Bytef*>(chunk);
    zs.avail_out = sizeof(chunk);
    rc = inflate(&zs, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) break;
    const size_t n = sizeof(chunk) - zs.avail_out;
    total += n;
    if (total > max_size) {
      inflateEnd(&zs);
      *error = "decompressed body larger than " + std::to_string(max_size) + " bytes";
      return false;
    }
    out->append(chunk, n);
    if (rc == Z_OK && n == 0 && zs.avail_in == 0) break;  // input ends early
  }
  const bool complete = rc == Z_STREAM_END && zs.avail_in == 0;
  inflateEnd(&zs);
  if (!complete) *error = "corrupt or truncated compressed body";
  return complete;
}

}  // namespace

bool DecompressBody(int type, IOBuf* body, uint64_t max_size, std::string* error) {
  if (type == COMPRESS_TYPE_NONE) return true;
  const std::string in = body->to_string();
  IOBuf out;
  switch (type) {
    case COMPRESS_TYPE_SNAPPY: {
      size_t n = 0;
      if (!snappy::GetUncompressedLength(in.data(), in.size(), &n)) {
        *error = "corrupt snappy body";
        return false;
      }
      if (n > max_size) {
        *error = "decompressed body larger than " + std::to_string(max_size) + " bytes";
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
      if (!Inflate(type, in, max_size, &out, error)) return false;
      break;
    default:
      *error = "unsupported compress_type=" + std::to_string(type);
      return false;
  }
  body->swap(out);
  return true;
}

}  // namespace yrpc::details
