// The file checksum from blocks' CRC objects, checked against CRC32C and
// MD5 values python3 (crcmod, hashlib) computes from the file's bytes.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <sstream>

#include "cloudblock/memory_backend.h"
#include "common/log_capture.h"
#include "common/reference_tools.h"
#include "common/scoped_temp_dir.h"
#include "common/test_files.h"
#include "datalake/cloud_block_store.h"
#include "datalake/store_calls.h"
#include "fscommon/yfs_constant.h"
#include "lkv_test_env.h"

namespace {

using lkvtest::ok;
using lkvtest::reply;

// Chunk CRC32Cs (4 bytes big-endian per 512 bytes) of data, from python.
std::string pythonChunkCrcs(const std::string& data) {
  // Python prints eight hex digits for each 512-byte chunk, with no separators, and a shorter last
  // chunk gets a CRC of its own. So 1500 bytes give three CRCs, 12 bytes in the result.
  ScopedTempDir dir;
  testfiles::writeFile(dir.sub("data"), data);
  const std::string hex = reftools::runPython(
      "import sys, crcmod.predefined as p\nf = p.mkCrcFun('crc-32c')\nd = open(sys.argv[1], 'rb').read()\n"
      "print(''.join('%08x' % f(d[i:i + 512]) for i in range(0, len(d), 512)))\n",
      {dir.sub("data")});
  std::string out;
  // Each pair of digits becomes one byte, which keeps the big-endian order. The loop ends at the
  // newline print adds, so empty data gives an empty string.
  for (size_t i = 0; i + 1 < hex.size() && hex[i] != '\n'; i += 2) {
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return out;
}

// The composite CRC text and the MD5 mode texts for each block size, from
// python: one line each.
std::vector<std::string> pythonChecksums(const std::string& data, const std::vector<int64_t>& blockSizes) {
  ScopedTempDir dir;
  testfiles::writeFile(dir.sub("data"), data);
  std::vector<std::string> args = {dir.sub("data")};
  for (int64_t b : blockSizes) args.push_back(std::to_string(b));
  const std::string out = reftools::runPython(
      "import sys, hashlib, crcmod.predefined as p\n"
      "f = p.mkCrcFun('crc-32c')\n"
      "d = open(sys.argv[1], 'rb').read()\n"
      "print('COMPOSITE-CRC32C:0x%08x' % (f(d) if d else 0))\n"
      "crcs = b''.join(f(d[i:i + 512]).to_bytes(4, 'big') for i in range(0, len(d), 512))\n"
      "for bs in map(int, sys.argv[2:]):\n"
      "  n = (len(d) - 1) // bs + 1\n"
      "  per = bs // 512 * 4\n"
      "  ms = b''.join(hashlib.md5(crcs[i * per:(i + 1) * per]).digest() for i in range(n))\n"
      "  size = 32\n"
      "  while size < len(ms): size *= 2\n"
      "  print('MD5-of-%dMD5-of-512CRC32C:%s' % (0 if n == 1 else bs // 512,\n"
      "        hashlib.md5(ms + bytes(size - len(ms))).hexdigest()))\n",
      args);
  return testfiles::lines(out);
}

// The bytes of the CRC object of data.
std::string crcBytes(const std::string& data) {
  // The CRCs start right after a header of fixed size; without it a reader would take them from
  // the wrong offset.
  return std::string(YfsConstant::CHECKSUM_HEADER_DEFAULT, YfsConstant::CHECKSUM_HEADER_SIZE) +
         pythonChunkCrcs(data);
}

// Blocks and CRC objects kept in memory, by block id.
class MemoryBlockStore : public YlkvBlockStore {
 public:
  YfsStatusPtr getBlock(const YfsExtendedBlockPtr& block, const YfsRequestOptionsPtr&, Block& out) override {
    auto it = blocks_.find(block->getBlockId());
    if (it == blocks_.end()) return YfsStatus::FileNotFound("no block");
    out = it->second;
    return YfsStatus::OK();
  }
  YfsStatusPtr readFully(const std::string& name, int64_t offset, int64_t length, const YfsRequestOptionsPtr&,
                         std::string& out) override {
    ++reads;
    auto it = objects_.find(name);
    // The range is checked first, so a read past the end is an IOError and not a shorter result.
    if (it == objects_.end() || offset + length > static_cast<int64_t>(it->second.size())) {
      return YfsStatus::IOError("cannot read " + name);
    }
    out = it->second.substr(static_cast<size_t>(offset), static_cast<size_t>(length));
    return YfsStatus::OK();
  }
  // Null will do, as the reads above ignore their options.
  YfsRequestOptionsPtr getRequestOptions() override { return nullptr; }

  // A CRC object for data; cut drops that many bytes from its end.
  std::shared_ptr<Object> crcObject(const std::string& data, size_t cut = 0) {
    std::string bytes = crcBytes(data);
    // cut must not exceed the object's length. The size recorded below is the one after the cut,
    // so the object looks consistent and only its CRCs fall short.
    bytes.resize(bytes.size() - cut);
    auto o = std::make_shared<Object>();
    // Objects are only ever added here, so the count gives each a new name.
    o->name = "crc-" + std::to_string(objects_.size());
    o->size = static_cast<int64_t>(bytes.size());
    objects_[o->name] = bytes;
    return o;
  }
  void addNormal(int64_t id, const std::string& data, size_t cut = 0) {
    Block b;
    b.crc = crcObject(data, cut);
    blocks_[id] = b;
  }
  // Slices of the given pieces; an empty optional piece is a missing index.
  void addComposed(int64_t id, const std::vector<std::pair<bool, std::string>>& slices) {
    Block b;
    b.composed = true;
    for (const auto& [present, data] : slices) {
      Slice s;
      // A missing slice keeps its place in the order but gets no CRC object. The size is that of
      // the data, not of the CRCs.
      s.present = present;
      s.size = static_cast<int64_t>(data.size());
      if (present) s.crc = crcObject(data);
      b.slices.push_back(s);
    }
    blocks_[id] = b;
  }

  int reads = 0;

 private:
  std::map<int64_t, Block> blocks_;
  std::map<std::string, std::string> objects_;
};

// Compares the checksum call's text with Python's. The routes set by file() describe the blocks by
// id and size, and the block store holds the CRC objects under the same ids, so a test has to set
// up both to match before it calls checksum().
class LkvChecksumTest : public lkvtest::LkvTest {
 protected:
  void SetUp() override {
    LkvTest::SetUp();
    // GTEST_SKIP returns from SetUp and keeps the test body from running, so blocks_ is not needed
    // in that case.
    if (!reftools::crcmodAvailable()) GTEST_SKIP() << "python3 with crcmod is not installed";
    blocks_ = std::make_shared<MemoryBlockStore>();
  }

  // Routes for a file of length whose located blocks have these sizes.
  void file(int64_t length, const std::vector<int64_t>& sizes, int64_t deltaGeneration = 0) {
    std::string located;
    int64_t offset = 0;
    // Ids count from 1 and offsets follow on without gaps: sizes 1000 and 4000 give block 1 at 0
    // and block 2 at 1000.
    for (size_t i = 0; i < sizes.size(); ++i) {
      located += "<block><extendedBlock><poolId/><blockId>" + std::to_string(i + 1) +
                 "</blockId><generationStamp>1</generationStamp><numBytes>" + std::to_string(sizes[i]) +
                 "</numBytes><backendType>1</backendType></extendedBlock><offset>" + std::to_string(offset) +
                 "</offset><corrupt>false</corrupt></block>";
      offset += sizes[i];
    }
    std::string status = lkvtest::statusXml("/f", false, length);
    // The element goes inside the status, just before its closing tag; insert would throw if the
    // tag were not found.
    status.insert(status.find("</status>"), "<deltaGeneration>" + std::to_string(deltaGeneration) + "</deltaGeneration>");
    fake_.routes(R"({"getFileInfo": )" + ok(reply(status)) + R"(, "getBlockLocations": )" +
                 ok(reply("<fileLength>" + std::to_string(length) + "</fileLength><underConstruction>false"
                          "</underConstruction><isLastBlockComplete>true</isLastBlockComplete><blocks>" +
                          located + "</blocks>")) +
                 "}");
  }
  // The file split into normal blocks of these sizes.
  void normalBlocks(const std::string& data, const std::vector<int64_t>& sizes) {
    // The sizes should add up to the length of data, as 2048 + 2048 + 904 does for 5000 bytes. The
    // ids match those file() hands out.
    int64_t at = 0;
    for (size_t i = 0; i < sizes.size(); ++i) {
      blocks_->addNormal(static_cast<int64_t>(i + 1), data.substr(static_cast<size_t>(at), static_cast<size_t>(sizes[i])));
      at += sizes[i];
    }
    file(static_cast<int64_t>(data.size()), sizes);
  }
  // The checksum text, or the context's message.
  std::string checksum(const std::string& mode, int64_t blockSize = YlkvGetFileChecksumCall::kDefaultBlockSize) {
    lkvtest::StoreOptions o;
    o.checksumMode = mode;
    o.blockStore = store_ != nullptr ? store_ : blocks_;
    // Every run gets a new store and context, so an error expected by one check does not reach the
    // next.
    auto ctx = lkvtest::context(store(o));
    YlkvGetFileChecksumCall call;
    call.setPath(S("/f"));
    call.setBlockSize(blockSize);
    call.execute(ctx);
    if (!ctx->isOk()) {
      // A failed call must leave no checksum behind.
      EXPECT_EQ(nullptr, call.getFileChecksum());
      return *ctx->errorMessage;
    }
    return *call.getFileChecksum()->toString();
  }

  std::shared_ptr<MemoryBlockStore> blocks_;
  // Used in place of blocks_ when set.
  std::shared_ptr<YlkvBlockStore> store_;
};

TEST_F(LkvChecksumTest, KnownValues) {
  // 0xe3069283 is the usual check value of CRC32C for these nine digits.
  normalBlocks("123456789", {9});
  EXPECT_EQ("COMPOSITE-CRC32C:0xe3069283", checksum("COMPOSITE_CRC"));

  std::string d;
  // Four runs of the byte values 0 to 255 make 1024 bytes, exactly two chunks.
  for (int i = 0; i < 4; ++i) {
    for (int b = 0; b < 256; ++b) d += static_cast<char>(b);
  }
  blocks_ = std::make_shared<MemoryBlockStore>();
  normalBlocks(d, {1024});
  EXPECT_EQ("COMPOSITE-CRC32C:0x2cdf6e8f", checksum("COMPOSITE_CRC"));
  // With 512 there are two blocks of one chunk each, hence MD5-of-1. With 1024 the file is a
  // single block and the label says 0.
  EXPECT_EQ("MD5-of-1MD5-of-512CRC32C:3f13634e2b68ca6d5966890700de6bbd", checksum("MD5MD5CRC", 512));
  EXPECT_EQ("MD5-of-0MD5-of-512CRC32C:1c1bd7ee773f6695614b5d01581e76c6", checksum("MD5MD5CRC", 1024));

  blocks_ = std::make_shared<MemoryBlockStore>();
  // An empty file has no blocks, and so no CRC object to read. Its MD5 text has its own form, with
  // 0 in place of 512 and CRC32 in place of CRC32C.
  file(0, {});
  EXPECT_EQ("COMPOSITE-CRC32C:0x00000000", checksum("COMPOSITE_CRC"));
  EXPECT_EQ("MD5-of-0MD5-of-0CRC32:70bc8f4b72a86921468bf8e8441dce51", checksum("MD5MD5CRC"));
}

TEST_F(LkvChecksumTest, AgreesWithPythonForSeveralBlockAndChunkSizes) {
  // A fixed seed gives the same bytes on every run.
  std::mt19937 rng(53);
  std::string data(5000, '\0');
  for (char& c : data) c = static_cast<char>(rng());
  // These sizes are those the MD5 mode groups by, not those of the stored blocks. 512 splits a
  // stored block, 4096 joins two, and the last is larger than the file, which gives the
  // single-block label.
  const std::vector<int64_t> logical = {512, 1024, 2048, 4096, 134217728};
  const auto expected = pythonChecksums(data, logical);
  // This guards the indexing of expected below.
  ASSERT_EQ(logical.size() + 1, expected.size());

  // The first two blocks are whole multiples of 512, so the chunk CRCs line up with those of the
  // undivided file, as the MD5 mode needs.
  normalBlocks(data, {2048, 2048, 904});
  EXPECT_EQ(expected[0], checksum("COMPOSITE_CRC"));
  for (size_t i = 0; i < logical.size(); ++i) EXPECT_EQ(expected[i + 1], checksum("MD5MD5CRC", logical[i]));

  // Other cuts of the same bytes give the same composite value, also with a
  // composed block whose last slice holds more than the block.
  blocks_ = std::make_shared<MemoryBlockStore>();
  // Block 1 ends with a chunk of only 488 bytes, so the composite must combine CRCs of uneven
  // lengths.
  blocks_->addNormal(1, data.substr(0, 1000));
  // The slices hold 928, 0 and 3076 bytes, 4 more than the block's 4000. The last may count for
  // 3072 only, which is six whole chunks, so the CRC of the chunk holding "tail" has to be left
  // out.
  blocks_->addComposed(2, {{true, data.substr(1000, 928)}, {true, ""}, {true, data.substr(1928) + "tail"}});
  file(5000, {1000, 4000});
  // This mode text also yields the composite value, so md5 in small letters does not select the
  // MD5 mode.
  EXPECT_EQ(expected[0], checksum("lower-md5"));
}

// The same value through the cloud-block backend: a normal and a composed
// block as objects under the service's data directory.
TEST_F(LkvChecksumTest, CloudBlockStoreReadsTheBackendObjects) {
  std::mt19937 rng(54);
  std::string data(3000, '\0');
  for (char& c : data) c = static_cast<char>(rng());
  const auto expected = pythonChecksums(data, {1024});

  auto service = std::make_shared<YfsCloudBackendService>(
      YfsBackendConf{S("nimbo://b1/data/"), std::make_shared<YfsRequestOptions>()});
  ASSERT_TRUE(service->init()->isOk());
  auto backend = std::make_shared<MemoryBlockBackend>();
  service->setBlockBackend(backend);
  // Objects lie in .lkvdata/ below the configured directory: a normal block under its id, a
  // composed one as id/slice index. The CRCs sit beside each under the added suffix _1.meta.
  const std::string dir = "nimbo://b1/data/.lkvdata/";
  auto put = [&](const std::string& object, const std::string& bytes) {
    backend->objects[object] = bytes;
    backend->objects[object + "_1.meta"] = crcBytes(bytes);
  };
  put(dir + "1", data.substr(0, 1024));
  put(dir + "2/0", data.substr(1024, 1000));
  // This slice has 976 bytes, so block 2 is 1000 + 976 = 1976 long, as file() states below.
  put(dir + "2/1", data.substr(2024));
  auto cloud = std::make_shared<YlkvCloudBlockStore>(service);
  EXPECT_EQ(service->getRequestOptions(), cloud->getRequestOptions());
  // checksum() prefers store_, so the MemoryBlockStore in blocks_ is out of use from here on.
  store_ = cloud;
  file(3000, {1024, 1976});
  EXPECT_EQ(expected[0], checksum("COMPOSITE_CRC"));

  // A composed block with a slice gap is refused, not summed.
  backend->objects.erase(dir + "2/0");
  // Only the data object of slice 0 was erased. Its meta object is still there, yet the gap must
  // be noticed.
  EXPECT_NE(std::string::npos, checksum("COMPOSITE_CRC").find("slice 0 is missing"));
}

TEST_F(LkvChecksumTest, ObjectsOutOfStepFail) {
  const std::string data(1500, 'q');
  // 1500 bytes have three chunk CRCs, 12 bytes in all; without the last byte the third is
  // incomplete. Each mode reports the same short object with its own message.
  blocks_->addNormal(1, data, 1);
  file(1500, {1500});
  EXPECT_EQ("Caused by error 30005: IO error: Failed to compute checksum", checksum("COMPOSITE_CRC"));
  EXPECT_EQ("Caused by error 30005: IO error: Bug: block index exceeds total block number", checksum("MD5MD5CRC", 512));

  blocks_ = std::make_shared<MemoryBlockStore>();
  // The middle slice has no CRC object, which stops the composite. The first slice ends after 500
  // bytes, inside a chunk, so the MD5 mode refuses the layout.
  blocks_->addComposed(1, {{true, data.substr(0, 500)}, {false, ""}, {true, data.substr(500)}});
  file(1500, {1500});
  EXPECT_EQ("Caused by error 30005: IO error: Fail to find crc file", checksum("COMPOSITE_CRC"));
  EXPECT_EQ("Caused by error 30005: IO error: File with non-alligned blocks does not support MD5 checksum, which "
            "may be caused by flush or append operation",
            checksum("MD5MD5CRC", 512));

  // The composed block is still in place, but these messages are about the size, so the size is
  // checked before the layout. 0 is a multiple of 512 and needs a check of its own.
  EXPECT_EQ("Caused by error 30005: IO error: Block size is not multiple of 512 bytes", checksum("MD5MD5CRC", 1000));
  EXPECT_EQ("Caused by error 30005: IO error: Block size is not a positive value", checksum("MD5MD5CRC", 0));

  blocks_ = std::make_shared<MemoryBlockStore>();
  file(1500, {1500}, 1);
  const size_t before = fake_.requests().size();
  EXPECT_EQ("Caused by error 30003: Not implemented: File checksum currently not supported for delta file",
            checksum("COMPOSITE_CRC"));
  // The delta generation comes with the file status, so the refusal follows that one request and
  // the block locations are not asked for.
  ASSERT_EQ(before + 1, fake_.requests().size());
  EXPECT_EQ("getFileInfo", fake_.requests().back().get<std::string>("op"));
}

}  // namespace
