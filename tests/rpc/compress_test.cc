// Request and reply body decompression: bodies come out whole, and a body
// that inflates past the limit is refused before it takes that memory.

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <string>

#include <gtest/gtest.h>

#include "iobuf/iobuf.h"
#include "rpc/details/compress.h"

#if defined(YELVO_SANITIZE)
// The sanitizer allocator's interface (its header is not always installed).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*));
#endif

namespace yrpc::details {
namespace {

// zlib (or gzip) stream of `plain`, at the best ratio.
std::string Deflate(const std::string& plain, bool gzip) {
  z_stream zs = {};
  EXPECT_EQ(deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, gzip ? 15 + 16 : 15, 9, Z_DEFAULT_STRATEGY),
            Z_OK);
  std::string out(deflateBound(&zs, plain.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  zs.avail_in = static_cast<uInt>(plain.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// Several blocks, as a body read from a socket arrives.
IOBuf InPieces(const std::string& bytes) {
  IOBuf buf;
  for (size_t at = 0; at < bytes.size(); at += 1000) {
    IOBuf piece;
    piece.append(bytes.substr(at, 1000));
    buf.append(std::move(piece));
  }
  return buf;
}

#if defined(YELVO_SANITIZE)
// The most bytes held by the heap while tracking is on.
std::atomic<bool> tracking{false};
std::atomic<size_t> peak{0};
void OnMalloc(const volatile void*, size_t) {
  if (!tracking.load(std::memory_order_relaxed)) return;
  const size_t now = __sanitizer_get_current_allocated_bytes();
  size_t seen = peak.load(std::memory_order_relaxed);
  while (now > seen && !peak.compare_exchange_weak(seen, now)) {
  }
}
void OnFree(const volatile void*) {}
#endif

TEST(RpcCompressTest, BodiesInflateWholeAcrossBlocks) {
  std::string big(3 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7919) >> 5);
  const std::string small = "a small body " + std::string(5000, 'q');
  const std::string zlib_small = Deflate(small, false);
  struct Case {
    const char* name;
    int type;
    std::string body;
    uint64_t limit;
    std::string plain;  // empty: refused
  } cases[] = {
      {"zlib, small", COMPRESS_TYPE_ZLIB, zlib_small, 1 << 20, small},
      {"gzip, past the in-place size", COMPRESS_TYPE_GZIP, Deflate(big, true), 4 << 20, big},
      {"zlib, exactly the limit", COMPRESS_TYPE_ZLIB, Deflate(big, false), big.size(), big},
      {"zlib, one byte over the limit", COMPRESS_TYPE_ZLIB, Deflate(big, false), big.size() - 1, ""},
      {"zlib, truncated", COMPRESS_TYPE_ZLIB, zlib_small.substr(0, zlib_small.size() - 3), 1 << 20, ""},
      {"zlib, trailing bytes", COMPRESS_TYPE_ZLIB, zlib_small + "x", 1 << 20, ""},
      {"gzip labelled zlib", COMPRESS_TYPE_ZLIB, Deflate(small, true), 1 << 20, ""},
  };
  for (const Case& c : cases) {
    IOBuf body = InPieces(c.body);
    std::string error;
    const bool ok = DecompressBody(c.type, &body, c.limit, &error);
    EXPECT_EQ(ok, !c.plain.empty()) << c.name << ": " << error;
    if (ok) {
      EXPECT_TRUE(body.equals(c.plain)) << c.name << ": " << body.size() << " bytes";
    } else {
      EXPECT_FALSE(error.empty()) << c.name;
    }
  }
}

TEST(RpcCompressTest, BodyOverTheLimitIsRefusedBeforeItTakesTheMemory) {
#if !defined(YELVO_SANITIZE)
  GTEST_SKIP() << "needs the sanitizer allocator's hooks (build with YELVO_SANITIZE)";
#else
  static const bool installed = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0;
  ASSERT_TRUE(installed);
  constexpr uint64_t kLimit = 32 << 20;
  // 128 MiB of one repeated record: about 128 KiB compressed.
  const std::string bomb_plain(128 << 20, 'b');
  for (const int type : {COMPRESS_TYPE_ZLIB, COMPRESS_TYPE_GZIP}) {
    IOBuf body = InPieces(Deflate(bomb_plain, type == COMPRESS_TYPE_GZIP));
    std::string error;
    const size_t before = __sanitizer_get_current_allocated_bytes();
    peak.store(before);
    tracking.store(true);
    const bool ok = DecompressBody(type, &body, kLimit, &error);
    tracking.store(false);
    EXPECT_FALSE(ok) << type;
    EXPECT_EQ(error, "decompressed body larger than 33554432 bytes") << type;
    // The limit is 32 MiB; what the refusal may take is a few MiB at most.
    EXPECT_LT(peak.load() - before, size_t{4} << 20) << type;
  }
#endif
}

}  // namespace
}  // namespace yrpc::details
