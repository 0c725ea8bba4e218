/*
 * Checks the zstd wrapper by round trips, by failing calls and against the zstd command-line tool.
 * The destination is sized with getCompressedSize(), compress() stores the real length in clen,
 * and only that many bytes form the frame handed to getDecompressedSize() and decompress().
 */
#include "common/zstd_compressor.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zstd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "log_capture.h"

namespace {

std::string sampleReply(size_t n) {
  // The fixed seed and the plain modulo give the same text on every run and platform; the
  // standard's distributions may differ between libraries.
  std::mt19937 rng(5);
  std::string s;
  s.reserve(n);
  while (s.size() < n) s += "inode=" + std::to_string(rng() % 100000) + ";path=/data/warehouse/part-";
  // The loop adds whole records and may overshoot, so the text is cut to exactly n bytes.
  s.resize(n);
  return s;
}

TEST(ZstdCompressorTest, RoundTripAndContentSize) {
  for (size_t n : {size_t{0}, size_t{1}, size_t{4096}, size_t{3} << 20}) {
    std::string src = sampleReply(n);
    std::string dst(YcomZstdCompressor::getCompressedSize(n), '\0');
    size_t clen = 0;
    ASSERT_EQ(YcomZstdCompressor::compress(dst.data(), dst.size(), &clen, src.data(), n), 0);
    // Even an empty input yields a frame with a header, so the length is never 0.
    ASSERT_GT(clen, 0u);
    ASSERT_LE(clen, dst.size());
    EXPECT_EQ(YcomZstdCompressor::getDecompressedSize(dst.data(), clen), n);
    std::string back(n, '\0');
    ASSERT_EQ(YcomZstdCompressor::decompress(back.data(), back.size(), dst.data(), clen), 0);
    EXPECT_EQ(back, src);
  }
  EXPECT_EQ(RPC_COMPRESS_MAGIC_TAIL, "g2rpc_zstd");
  EXPECT_EQ(RPC_COMPRESS_MAGIC_TAIL.size(), 10u);
}

TEST(ZstdCompressorTest, FailuresReturnMinusOneAndWarn) {
  LogCapture cap;
  std::string src = sampleReply(100000);
  char tiny[1];
  // A recognisable value, to show that a failed compress() leaves the length untouched; callers
  // must look at the return code first.
  size_t clen = 12345;
  EXPECT_EQ(YcomZstdCompressor::compress(tiny, sizeof(tiny), &clen, src.data(), src.size()), -1);
  EXPECT_EQ(clen, 12345u);
  EXPECT_TRUE(cap.contains("Compress error "));

  std::string junk = "this is not a zstd frame at all";
  std::string out(100, '\0');
  EXPECT_EQ(YcomZstdCompressor::decompress(out.data(), out.size(), junk.data(), junk.size()), -1);
  EXPECT_TRUE(cap.contains("Decompress error "));
  // The error is reported as a huge unsigned number, so it has to be ruled out before the result
  // is used as a size.
  EXPECT_EQ(YcomZstdCompressor::getDecompressedSize(junk.data(), junk.size()),
            ZSTD_CONTENTSIZE_ERROR);

  // Truncated frame and a destination smaller than the content.
  std::string frame(YcomZstdCompressor::getCompressedSize(src.size()), '\0');
  ASSERT_EQ(YcomZstdCompressor::compress(frame.data(), frame.size(), &clen, src.data(), src.size()), 0);
  std::string back(src.size(), '\0');
  EXPECT_EQ(YcomZstdCompressor::decompress(back.data(), back.size(), frame.data(), clen / 2), -1);
  // One byte too little is a failure, not a shortened result.
  EXPECT_EQ(YcomZstdCompressor::decompress(back.data(), back.size() - 1, frame.data(), clen), -1);
}

// Frames interoperate with the zstd command-line tool in both directions.
TEST(ZstdCompressorTest, InteroperatesWithZstdCli) {
  if (std::system("zstd --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "zstd CLI missing";
  // The process id and a random number keep test runs at the same time out of each other's
  // directory.
  auto dir = std::filesystem::temp_directory_path() /
             ("zstd_cli_" + std::to_string(getpid()) + "_" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(dir);
  std::string src = sampleReply(1 << 20);
  std::string frame(YcomZstdCompressor::getCompressedSize(src.size()), '\0');
  size_t clen = 0;
  ASSERT_EQ(YcomZstdCompressor::compress(frame.data(), frame.size(), &clen, src.data(), src.size()), 0);
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before the tool reads it.
  std::ofstream(dir / "ours.zst", std::ios::binary).write(frame.data(), static_cast<std::streamsize>(clen));
  std::string cmd = "zstd -q -d -f " + (dir / "ours.zst").string() + " -o " + (dir / "ours.out").string();
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream o1(dir / "ours.out", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(o1), {}), src);

  std::ofstream(dir / "plain", std::ios::binary).write(src.data(), static_cast<std::streamsize>(src.size()));
  cmd = "zstd -q -f -3 " + (dir / "plain").string() + " -o " + (dir / "cli.zst").string();
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream in(dir / "cli.zst", std::ios::binary);
  std::string cli((std::istreambuf_iterator<char>(in)), {});
  // Works for a foreign frame because the tool records the content size when it compresses a
  // regular file.
  ASSERT_EQ(YcomZstdCompressor::getDecompressedSize(cli.data(), cli.size()), src.size());
  std::string back(src.size(), '\0');
  ASSERT_EQ(YcomZstdCompressor::decompress(back.data(), back.size(), cli.data(), cli.size()), 0);
  EXPECT_EQ(back, src);
  std::filesystem::remove_all(dir);
}

}  // namespace
