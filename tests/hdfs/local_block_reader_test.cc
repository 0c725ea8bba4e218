// The local block reader over replica files on disk, through both kinds of
// file reader: byte-exact reads with and without checksums, start offsets,
// skips, and the refused meta headers.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/fs_status.h"
#include "common/scoped_temp_dir.h"
#include "common/test_files.h"
#include "fake_short_circuit.h"
#include "hdfs/local_block_reader.h"
#include "hdfs/session_config.h"
#include "hdfs/short_circuit.h"
#include "test_helpers.h"

namespace yfs::test {
namespace {

std::string Bytes(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 700) & 0xFF);
  return s;
}

// Counts what the reader asks of a file.
class CountingWrapper : public YhdfsFileWrapper {
 public:
  explicit CountingWrapper(std::shared_ptr<YhdfsFileWrapper> inner) : inner_(std::move(inner)) {}
  bool open(int fd, bool own) override { return inner_->open(fd, own); }
  bool open(const std::string& path) override { return inner_->open(path); }
  void close() override { inner_->close(); }
  const char* read(std::vector<char>& buf, int32_t size) override {
    ++reads;
    return inner_->read(buf, size);
  }
  void copy(char* dest, int32_t size) override {
    ++copies;
    inner_->copy(dest, size);
  }
  void seek(int64_t offset) override {
    ++seeks;
    inner_->seek(offset);
  }
  int reads = 0, copies = 0, seeks = 0;

 private:
  std::shared_ptr<YhdfsFileWrapper> inner_;
};

class LocalBlockReaderTest : public ::testing::TestWithParam<bool> {
 protected:
  void Write(const std::string& data, const std::string& meta) {
    data_ = data;
    testfiles::writeFile(dir_.sub("blk_1"), data);
    testfiles::writeFile(dir_.sub("blk_1_1.meta"), meta);
  }
  // A handle on the two files (opened by path), not cached when released.
  YhdfsReadShortCircuitInfoPtr Handle() {
    auto make = [this]() -> std::shared_ptr<YhdfsFileWrapper> {
      if (GetParam()) return std::make_shared<YhdfsMappedFileWrapper>();
      return std::make_shared<YhdfsCFileWrapper>();
    };
    data_file_ = std::make_shared<CountingWrapper>(make());
    meta_file_ = std::make_shared<CountingWrapper>(make());
    EXPECT_TRUE(data_file_->open(dir_.sub("blk_1")));
    EXPECT_TRUE(meta_file_->open(dir_.sub("blk_1_1.meta")));
    auto info = std::make_shared<YhdfsReadShortCircuitInfo>(
        YhdfsYhdfsReadShortCircuitInfoKey(1, 1, P("pool")), true);
    info->setDataFile(data_file_);
    info->setMetaFile(meta_file_);
    return info;
  }
  std::shared_ptr<YhdfsLocalBlockReader> Reader(
      int64_t offset, bool verify, int64_t length = -1,
      const std::map<std::string, std::string>& opts = {}) {
    conf_ = std::make_shared<YhdfsSessionConfig>();
    conf_->load(Options(opts));
    info_ = Handle();
    auto block = std::make_shared<YfsExtendedBlock>(
        P("pool"), 1, length < 0 ? static_cast<int64_t>(data_.size()) : length, 1);
    return std::make_shared<YhdfsLocalBlockReader>(info_, block, offset, verify, conf_,
                                                   std::make_shared<std::vector<char>>());
  }
  static std::string ReadAll(YhdfsBlockReader& r, int32_t piece) {
    std::string out;
    std::vector<char> buf(static_cast<size_t>(piece));
    for (;;) {
      int32_t n = -1;
      YfsStatusPtr st = r.read(buf.data(), piece, &n);
      EXPECT_TRUE(st->isOk()) << st->toString();
      if (!st->isOk() || n == 0) return out;
      out.append(buf.data(), static_cast<size_t>(n));
    }
  }

  ScopedTempDir dir_;
  std::string data_;
  YhdfsSessionConfigPtr conf_;
  YhdfsReadShortCircuitInfoPtr info_;
  std::shared_ptr<CountingWrapper> data_file_, meta_file_;
};

TEST_P(LocalBlockReaderTest, VerifiedReadsFromAnyOffsetAreByteExact) {
  // 1,000,000 bytes: the last chunk of 512 is 64 bytes long.
  const std::string data = Bytes(1000000);
  Write(data, MetaFile(data));
  for (int64_t offset : {0, 1000, 1024, 999999}) {
    for (int32_t piece : {1000, 65536, 2000000}) {
      SCOPED_TRACE(std::to_string(offset) + "/" + std::to_string(piece));
      auto r = Reader(offset, true);
      ASSERT_TRUE(r->init()->isOk());
      EXPECT_EQ(r->available(), 1000000 - offset);
      EXPECT_EQ(ReadAll(*r, piece), data.substr(static_cast<size_t>(offset)));
      EXPECT_EQ(r->available(), 0);
      EXPECT_TRUE(info_->isValid());
    }
  }
  // A read of whole chunks goes straight into the caller's buffer, checked
  // there: whole chunks only, then the rest of the block with its short
  // last chunk.
  {
    auto r = Reader(0, true);
    ASSERT_TRUE(r->init()->isOk());
    std::string got(1200000, '\0');
    int32_t n = 0;
    ASSERT_TRUE(r->read(got.data(), 600000, &n)->isOk());
    ASSERT_EQ(n, 1171 * 512);
    int32_t m = 0;
    ASSERT_TRUE(r->read(got.data() + n, 600000, &m)->isOk());
    ASSERT_EQ(n + m, 1000000);
    EXPECT_EQ(got.substr(0, 1000000), data);
    EXPECT_EQ(data_file_->reads, 0);
    EXPECT_EQ(r->available(), 0);
  }
  // Small buffers: skips forward inside and across buffers.
  auto r =
      Reader(0, true, -1, {{"input.localread.default.buffersize", "700"}});  // rounded up to 1024
  ASSERT_TRUE(r->init()->isOk());
  char b[10];
  int32_t n = 0;
  ASSERT_TRUE(r->read(b, 10, &n)->isOk());
  const int metaReads = meta_file_->reads, dataReads = data_file_->reads;
  ASSERT_TRUE(r->skip(0)->isOk());
  ASSERT_TRUE(r->skip(500)->isOk());  // inside the buffered 1024 bytes: no file touched
  EXPECT_EQ(meta_file_->reads + meta_file_->seeks, metaReads);
  EXPECT_EQ(data_file_->reads + data_file_->seeks, dataReads);
  ASSERT_TRUE(r->read(b, 10, &n)->isOk());
  EXPECT_EQ(std::string(b, static_cast<size_t>(n)), data.substr(510, static_cast<size_t>(n)));
  ASSERT_TRUE(r->skip(123456)->isOk());
  ASSERT_TRUE(r->read(b, 10, &n)->isOk());
  EXPECT_EQ(std::string(b, 10), data.substr(510 + 10 + 123456, 10));
  char dummy[1];
  EXPECT_EQ(r->pread(0, dummy, 1)->code(), YfsCode::kNotSupported);
  EXPECT_EQ(r->pread(0, dummy, 1)->message(), "Random read not supported");
}

TEST_P(LocalBlockReaderTest, UnverifiedReadsAndTheTypeNoneHeader) {
  const std::string data = Bytes(5000);
  Write(data, MetaFile(data));
  auto r = Reader(100, false);
  ASSERT_TRUE(r->init()->isOk());
  std::string got(4900, '\0');
  int32_t n = 0;
  // Exactly the rest of the block: straight from the file, no buffer.
  ASSERT_TRUE(r->read(got.data(), 4900, &n)->isOk());
  EXPECT_EQ(n, 4900);
  EXPECT_EQ(got, data.substr(100));
  EXPECT_EQ(data_file_->reads, 0);
  EXPECT_EQ(data_file_->copies, 1);
  ASSERT_TRUE(r->read(got.data(), 10, &n)->isOk());
  EXPECT_EQ(n, 0);

  // Type 0: no checksums, even when asked to verify, and the meta file is
  // never read after the header.
  Write(data, MetaFile(data, 0, 0));
  r = Reader(7, true);
  ASSERT_TRUE(r->init()->isOk());
  const int metaUse = meta_file_->reads + meta_file_->copies + meta_file_->seeks;
  EXPECT_EQ(metaUse, 1);
  ASSERT_EQ(::unlink(dir_.sub("blk_1_1.meta").c_str()), 0);
  EXPECT_EQ(ReadAll(*r, 333), data.substr(7));
  EXPECT_EQ(meta_file_->reads + meta_file_->copies + meta_file_->seeks, metaUse);
}

TEST_P(LocalBlockReaderTest, RefusedHeaders) {
  const std::string data = Bytes(2000);
  struct Case {
    std::string meta;
    bool verify;
    std::string message;
  } cases[] = {
      {MetaFile(data, 1), false, "YhdfsLocalBlockReader does not support CRC32 checksum."},
      {MetaFile(data, 2, 512, 2), true,
       "YhdfsLocalBlockReader get an unmatched block, expected block version 1, real version is 2"},
      {MetaFile(data, 7), true, "YhdfsLocalBlockReader cannot recognize checksum type: 7"},
      {MetaFile(data, 0xFF), true, "YhdfsLocalBlockReader cannot recognize checksum type: -1"},
      {MetaFile("", 2, 0), true,
       "YhdfsLocalBlockReader get an invalid checksum parameter, bytes per check: 0"},
      {MetaFile("", 2, -512), true,
       "YhdfsLocalBlockReader get an invalid checksum parameter, bytes per check: -512"},
      // Too large to buffer whole chunks: refused rather than overflowing.
      {MetaFile("", 2, 0x7FFFFF00), true,
       "YhdfsLocalBlockReader get an invalid checksum parameter, bytes per check: 2147483392"},
      {std::string("\x00\x01\x02", 3), true, "YhdfsLocalBlockReader failed to read meta file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    Write(data, c.meta);
    auto r = Reader(0, c.verify);
    YfsStatusPtr st = r->init();
    EXPECT_EQ(st->code(), YfsCode::kIOError);
    EXPECT_EQ(st->message(), c.message);
  }
}

TEST_P(LocalBlockReaderTest, CorruptOrShortFilesFailTheReadAndInvalidateTheHandle) {
  const std::string data = Bytes(3000);
  std::string corrupt = data;
  corrupt[1700] ^= 0x20;
  Write(corrupt, MetaFile(data));
  auto r = Reader(0, true, -1, {{"input.localread.default.buffersize", "1024"}});
  ASSERT_TRUE(r->init()->isOk());
  char buf[1024];
  int32_t n = 0;
  ASSERT_TRUE(r->read(buf, 1024, &n)->isOk());  // chunks 0 and 1 are good
  YfsStatusPtr st = r->read(buf, 1024, &n);
  EXPECT_EQ(st->code(), YfsCode::kIOError);
  EXPECT_EQ(st->message(),
            "YhdfsLocalBlockReader failed to read from position: 1024, length: 1024, block: "
            "pool:blk_1_1 len 3000");
  EXPECT_FALSE(info_->isValid());

  // The corrupt chunk met while skipping to the start offset.
  r = Reader(1800, true);
  st = r->init();
  EXPECT_TRUE(st->isChecksumException()) << st->toString();
  EXPECT_FALSE(info_->isValid());

  // The last short chunk is verified over its own length.
  corrupt = data;
  corrupt[2999] ^= 1;
  Write(corrupt, MetaFile(data));
  r = Reader(0, true);
  ASSERT_TRUE(r->init()->isOk());
  st = r->read(buf, 100, &n);
  EXPECT_EQ(st->message(),
            "YhdfsLocalBlockReader failed to read from position: 0, length: 100, block: "
            "pool:blk_1_1 len 3000");

  // The same chunk read straight into the caller's buffer, in reads of
  // several buffers and of exactly the block.
  for (int32_t piece : {3000, 2048}) {
    r = Reader(0, true, -1, {{"input.localread.default.buffersize", "1024"}});
    ASSERT_TRUE(r->init()->isOk());
    std::string whole(3000, '\0');
    st = r->read(whole.data(), piece, &n);
    if (piece == 2048) {
      ASSERT_TRUE(st->isOk()) << st->toString();
      st = r->read(whole.data(), piece, &n);
    }
    EXPECT_EQ(st->code(), YfsCode::kIOError) << piece;
    EXPECT_FALSE(info_->isValid());
    EXPECT_EQ(data_file_->reads, 0);
  }

  // Files shorter than the block says: read failures, nothing past the end.
  Write(data.substr(0, 1000), MetaFile(data.substr(0, 1000)));
  for (bool verify : {true, false}) {
    r = Reader(0, verify, 3000);
    ASSERT_TRUE(r->init()->isOk());
    std::string all(3000, '\0');
    st = r->read(all.data(), 3000, &n);
    EXPECT_EQ(st->code(), YfsCode::kIOError);
    EXPECT_FALSE(info_->isValid());
    r = Reader(0, verify, 3000);
    ASSERT_TRUE(r->init()->isOk());
    st = r->skip(2500);
    if (st->isOk()) st = r->read(all.data(), 10, &n);
    EXPECT_FALSE(st->isOk());
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, LocalBlockReaderTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Mapped" : "CFile"; });

}  // namespace
}  // namespace yfs::test
