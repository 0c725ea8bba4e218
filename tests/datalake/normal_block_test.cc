// Normal blocks end to end in s3rver: the whole-block writer stores the data
// object and its checksum object (read back through a CRC-checking cloud
// block), and the normal block reader serves ranges of it sequentially
// through read-ahead and positionally.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "cloudblock/cloud_block.h"
#include "cloudblock/cloudblock_peers.h"
#include "datalake/normal_block_reader.h"
#include "datalake/normal_block_writer.h"
#include "datalake/session_config.h"

namespace {

// The trailing slash matters: the expected keys below are built by plain concatenation onto this
// root.
constexpr const char* kData = "nimbo://b1/data/";

YlkvContext newCtx() { return YlkvContext(nullptr, nullptr, nullptr); }

// SetUp builds one cloud service and one settings record, which the writer, the reader and
// readBack share within a test.
class LkvNormalBlockTest : public BlockStore {
 protected:
  void SetUp() override {
    BlockStore::SetUp();
    // GTEST_SKIP in the base SetUp returns only from that function, so without this check the
    // set-up would run on for a skipped test.
    if (IsSkipped()) return;
    service_ = std::make_shared<YfsCloudBackendService>(YfsBackendConf{S(kData), fsOptions()});
    ASSERT_TRUE(service_->init()->isOk());
    conf_ = std::make_shared<YlkvSessionConfig>();
    conf_->load(std::make_shared<YdoOptions>());
    // Replaces the default directory list, so that temporary data goes to this fixture's own
    // staging directory.
    auto dirs = std::make_shared<YdoStringList>();
    dirs->push_back(S(staging_.path()));
    conf_->tmpDataDirs = dirs;
  }

  // The stamp becomes part of the checksum object's name: the default 5 gives "<id>_5.meta". A
  // null location leaves the backend location unset, and the byte count is left for the writer or
  // the test to set.
  static YfsLocatedBlockPtr block(int64_t id, const char* location, int64_t stamp = 5) {
    auto eb = std::make_shared<YfsExtendedBlock>(S("pool"), id);
    eb->setGenerationStamp(stamp);
    eb->setBackendType(YfsBackendType_CLOUD);
    if (location != nullptr) eb->setBackendLocation(S(location));
    return std::make_shared<YfsLocatedBlock>(eb, std::make_shared<YfsDatanodeInfoList>());
  }

  // The block's bytes as a CRC-checking cloud block reads them.
  std::string readBack(const YfsLocatedBlockPtr& b) {
    // Opens a fresh cloud block, so nothing is taken from the writer's memory. A failure comes
    // back as text starting with <init> or <read>, which then fails the caller's comparison with
    // the expected bytes.
    YfsCloudBlock cloud(service_, b->getBlock(), fsOptions());
    auto st = cloud.init();
    if (!st->isOk()) return "<init> " + st->toString();
    std::string out(static_cast<size_t>(cloud.getTotalSize()), '\0');
    st = cloud.read(out.data(), 0, cloud.getTotalSize());
    return st->isOk() ? out : "<read> " + st->toString();
  }

  ScopedTempDir staging_;
  YfsCloudBackendServicePtr service_;
  std::shared_ptr<YlkvSessionConfig> conf_;
};

TEST_F(LkvNormalBlockTest, WriterStoresDataAndChecksumObjects) {
  struct Case {
    const char* location;
    int64_t id;
    size_t size;
  };
  // The cases cover an empty block, a single byte and a block needing many writes: 70000 bytes in
  // steps of 4099 make 17 full writes and a last one of 317. The locations come with and without a
  // trailing slash.
  for (const Case& c :
       {Case{"loc/", 1234, 0}, Case{"loc", 1235, 1}, Case{"deep/er", 1236, 70000}}) {
    SCOPED_TRACE(c.location);
    auto b = block(c.id, c.location);
    YlkvNormalBlockWriter w(conf_, service_, b, fsOptions());
    ASSERT_EQ(0, w.init());
    // A slash is added just where the location lacks one: "loc/" with 1234 ends in loc/1234, and
    // "loc" with 1235 ends in loc/1235.
    const std::string expectedKey =
        std::string(kData) +
        (std::string(c.location).back() == '/' ? c.location : std::string(c.location) + "/") +
        std::to_string(c.id);
    EXPECT_EQ(expectedKey, *w.getObjectKey());
    const std::string data = pattern(c.size, static_cast<uint32_t>(c.id));
    YlkvContext ctx = newCtx();
    for (size_t at = 0; at < data.size(); at += 4099) {
      const size_t n = std::min<size_t>(4099, data.size() - at);
      w.write(ctx, data.data() + at, static_cast<int64_t>(n));
      ASSERT_TRUE(ctx.isOk()) << ctx.getStatus()->toString();
      // The writer updates the block object it was given, so the caller sees the running total
      // after each write, before close.
      EXPECT_EQ(static_cast<int64_t>(at + n), b->getNumBytes());
    }
    // The refused flush leaves its error in the context it gets. A separate one keeps ctx clean
    // for the close below, which must still succeed.
    YlkvContext flushed = newCtx();
    w.flush(flushed);
    EXPECT_EQ(30005, static_cast<int>(flushed.getStatus()->code()));
    EXPECT_EQ("BUG: Flush not supported for cloud normal block", flushed.getStatus()->message());
    ASSERT_TRUE(w.close(ctx)) << ctx.getStatus()->toString();
    EXPECT_TRUE(exists(expectedKey));
    // For the empty block only the object's existence is checked here; readBack below still covers
    // its content.
    if (!data.empty()) {
      EXPECT_TRUE(getObject(expectedKey) == data);
    }
    EXPECT_TRUE(getObject(expectedKey + "_5.meta") == pythonCrcObject(data));
    EXPECT_TRUE(readBack(b) == data);
  }
}

TEST_F(LkvNormalBlockTest, ReaderServesItsRangeSequentiallyAndPositionally) {
  // Small read-ahead buffers make the short reads below cross their borders: 4 buffers of 4096
  // hold 16384 bytes, less than the 18203 read in sequence.
  conf_->readaheadBufferSize = 4096;
  conf_->readaheadMaxBufferCount = 4;
  conf_->readSequenceAmbiguityRange = 8192;
  const std::string data = pattern(50000, 11);
  // Both objects are stored directly under the names the writer would use, so this test does not
  // depend on the writer.
  putObject(std::string(kData) + "r/77", data, true);
  putObject(std::string(kData) + "r/77_5.meta", pythonCrcObject(data), true);
  auto b = block(77, "r");
  b->setNumBytes(static_cast<int64_t>(data.size()));
  auto cloud = std::make_shared<YfsCloudBlock>(service_, b->getBlock(), fsOptions());
  ASSERT_TRUE(cloud->init()->isOk());

  // With start 12345 the reader covers the last 37655 of the 50000 bytes, which shows whether
  // offsets count from the range or from the block.
  for (int64_t start : {int64_t{0}, int64_t{12345}}) {
    SCOPED_TRACE(start);
    YlkvNormalBlockReader r(S("/f"), b, start, static_cast<int64_t>(data.size()) - start, S("c"),
                            true, conf_, cloud);
    // The same figure is expected for both starts, so it is not the number of bytes left in the
    // range.
    EXPECT_EQ(131072, r.available());
    std::string got;
    // The first two reads end exactly at 4096, the third runs one byte past a whole buffer, and
    // 10000 spans several.
    for (int32_t len : {1, 4095, 4097, 3, 10000, 7}) {
      std::string piece(static_cast<size_t>(len), '\0');
      int32_t count = 0;
      ASSERT_TRUE(r.read(piece.data(), len, count)->isOk());
      EXPECT_EQ(len, count);
      got += piece;
    }
    EXPECT_TRUE(got == data.substr(static_cast<size_t>(start), got.size()));
    // skip, then read on from the skipped-to position.
    ASSERT_TRUE(r.skip(1000)->isOk());
    std::string after(100, '\0');
    int32_t count = 0;
    ASSERT_TRUE(r.read(after.data(), 100, count)->isOk());
    EXPECT_TRUE(after == data.substr(static_cast<size_t>(start) + got.size() + 1000, 100));

    // Positional offsets count from the start of the reader's range: offset 0 is byte 12345 of the
    // block in the second round.
    std::string at(64, '\0');
    ASSERT_TRUE(r.pread(0, at.data(), 64)->isOk());
    EXPECT_TRUE(at == data.substr(static_cast<size_t>(start), 64));
    const int64_t left = static_cast<int64_t>(data.size()) - start;
    ASSERT_TRUE(r.pread(left - 64, at.data(), 64)->isOk());
    EXPECT_TRUE(at == data.substr(data.size() - 64));
    // One byte too far: for start 0, 49937 + 64 = 50001 against 50000. The read is refused as a
    // whole, not shortened.
    auto st = r.pread(left - 63, at.data(), 64);
    EXPECT_EQ(30004, static_cast<int>(st->code()));
    EXPECT_EQ("Random read range exceeds block size", st->message());
    // The position counts from the start of the block and includes the 1000 skipped and 100 read
    // bytes. The positional reads, the refused one included, have not moved it.
    EXPECT_EQ(static_cast<int64_t>(start) + static_cast<int64_t>(got.size()) + 1100,
              r.getPosition());
  }
}

}  // namespace
