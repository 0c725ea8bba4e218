// Cloud blocks against s3rver: layouts, byte-exact reads, CRC checks,
// copies and truncation, with CRC objects from python crcmod.
#include "cloudblock/cloud_block.h"

#include <gtest/gtest.h>

#include <vector>

#include "cloudblock/cloudblock_peers.h"
#include "cloudblock/memory_backend.h"
#include "common/error_code_checks.h"

namespace {

class CloudBlockTest : public BlockStore {
 protected:
  static constexpr const char* kDir = "nimbo://b1/data/.lkvdata/";

  YfsCloudBackendServicePtr service() {
    auto s = std::make_shared<YfsCloudBackendService>(YfsBackendConf{S("nimbo://b1/data/"), fsOptions()});
    EXPECT_TRUE(s->init()->isOk());
    return s;
  }
  YfsCloudBlockPtr block(int64_t id, int64_t stamp) {
    auto info = std::make_shared<YfsBlockInfo>();
    info->setBlockId(id).setGenerationStamp(stamp);
    return std::make_shared<YfsCloudBlock>(service_, info, fsOptions());
  }
  static std::string path(int64_t id) { return kDir + std::to_string(id); }
  static std::string crcPath(const std::string& object, int64_t stamp) {
    return object + "_" + std::to_string(stamp) + ".meta";
  }
  void writeNormal(int64_t id, int64_t stamp, const std::string& data, bool crc = true) {
    putObject(path(id), data);
    if (crc) putObject(crcPath(path(id), stamp), pythonCrcObject(data));
  }
  void writeComposed(int64_t id, int64_t stamp, const std::vector<std::string>& slices, bool direct = false) {
    for (size_t i = 0; i < slices.size(); ++i) {
      const std::string slice = path(id) + "/" + std::to_string(i);
      putObject(slice, slices[i], direct);
      putObject(crcPath(slice, stamp), pythonCrcObject(slices[i]), direct);
    }
  }
  // The block's bytes [offset, offset + length), or "<code>: message".
  static std::string readBlock(const YfsCloudBlockPtr& b, int64_t offset, int64_t length) {
    std::string out(static_cast<size_t>(length), '\0');
    auto st = b->read(out.data(), offset, length);
    if (!st->isOk()) return "<" + std::to_string(static_cast<int>(st->code())) + ">: " + st->message();
    return out;
  }
  static std::string joined(const std::vector<std::string>& parts) {
    std::string s;
    for (const auto& p : parts) s += p;
    return s;
  }

  YfsCloudBackendServicePtr service_;
  void SetUp() override {
    BlockStore::SetUp();
    if (!IsSkipped()) service_ = service();
  }
};

TEST_F(CloudBlockTest, NormalBlocksReadByteExactWithTheirCrcObject) {
  int64_t id = 100;
  for (size_t n : {0, 1, 511, 512, 513, 1537}) {
    SCOPED_TRACE(n);
    const std::string data = pattern(n, static_cast<uint32_t>(n));
    writeNormal(++id, 1001, data);
    auto b = block(id, 1001);
    ASSERT_TRUE(b->init()->isOk());
    EXPECT_EQ(YfsCloudBlock::NORMAL, b->getType());
    EXPECT_EQ(static_cast<int64_t>(n), b->getTotalSize());
    ASSERT_TRUE(b->getCrcFile());
    EXPECT_EQ(crcPath(path(id), 1001), *b->getCrcFile()->getName());
    EXPECT_EQ(data, readBlock(b, 0, static_cast<int64_t>(n)));
    if (n > 2) {
      EXPECT_EQ(data.substr(1, n - 2), readBlock(b, 1, static_cast<int64_t>(n) - 2));
    }
    EXPECT_EQ("<30004>: Invalid range to read normal cloud block " + std::to_string(id) + ", total size " +
                  std::to_string(n) + ", offset " + std::to_string(n) + ", length 1",
              readBlock(b, static_cast<int64_t>(n), 1));
  }
}

TEST_F(CloudBlockTest, ComposedBlockReadsAcrossSlicesInIndexOrder) {
  // Slice sizes around 1000; the listing gives 0, 0_7.meta, 1, 1_7.meta ...
  const std::vector<std::string> slices = {pattern(1000, 1), pattern(999, 2), pattern(1001, 3), pattern(1, 4)};
  writeComposed(200, 7, slices);
  auto b = block(200, 7);
  ASSERT_TRUE(b->init()->isOk());
  EXPECT_EQ(YfsCloudBlock::COMPOSED, b->getType());
  const std::string all = joined(slices);
  EXPECT_EQ(static_cast<int64_t>(all.size()), b->getTotalSize());
  ASSERT_TRUE(b->getBlockSlices());
  ASSERT_EQ(4u, b->getBlockSlices()->size());
  for (int32_t i = 0; i < 4; ++i) {
    const auto& s = (*b->getBlockSlices())[i];
    EXPECT_EQ(i, s->index);
    EXPECT_EQ(path(200) + "/" + std::to_string(i), *s->path);
    EXPECT_EQ(static_cast<int64_t>(slices[i].size()), s->size);
    ASSERT_TRUE(s->crcFile);
    EXPECT_EQ(crcPath(*s->path, 7), *s->crcFile->getName());
  }
  EXPECT_EQ(all, readBlock(b, 0, b->getTotalSize()));
  // From inside slice 0 to inside slice 2: tail, all of slice 1, head.
  EXPECT_EQ(all.substr(500, 1600), readBlock(b, 500, 1600));
  EXPECT_EQ(all.substr(1000, 999), readBlock(b, 1000, 999));
  EXPECT_EQ(all.substr(all.size() - 1), readBlock(b, b->getTotalSize() - 1, 1));
  EXPECT_EQ("", readBlock(b, 10, 0));
  EXPECT_NE(std::string::npos, readBlock(b, 1, b->getTotalSize()).find("Invalid range to read composed cloud block"));
  // A second init starts afresh.
  ASSERT_TRUE(b->init()->isOk());
  EXPECT_EQ(static_cast<int64_t>(all.size()), b->getTotalSize());
}

TEST_F(CloudBlockTest, ComposedBlockWithMoreEntriesThanOnePageIsListedInFull) {
  // 1001 slices: the listing runs over more than one page of 1000 keys.
  std::vector<std::string> slices;
  for (uint32_t i = 0; i < 1001; ++i) slices.push_back(pattern(3, i));
  for (size_t i = 0; i < slices.size(); ++i) putObject(path(300) + "/" + std::to_string(i), slices[i], true);
  putObject(crcPath(path(300) + "/1000", 9), pythonCrcObject(slices[1000]), true);
  auto b = block(300, 9);
  ASSERT_TRUE(b->init()->isOk());
  ASSERT_EQ(1001u, b->getBlockSlices()->size());
  EXPECT_EQ(3 * 1001, b->getTotalSize());
  EXPECT_TRUE((*b->getBlockSlices())[1000]->crcFile);
  EXPECT_FALSE((*b->getBlockSlices())[999]->crcFile);
  const std::string all = joined(slices);
  EXPECT_EQ(all.substr(2990), readBlock(b, 2990, 13));  // the slices past the first page
  EXPECT_EQ(all.substr(0, 7), readBlock(b, 0, 7));
}

TEST_F(CloudBlockTest, DataThatDisagreesWithItsCrcObjectIsRefused) {
  const std::string data = pattern(1500, 11);
  writeNormal(400, 3, data);
  std::string bad = data;
  bad[700] ^= 0x40;
  putObject(path(400), bad);  // the CRC object still describes `data`
  auto b = block(400, 3);
  ASSERT_TRUE(b->init()->isOk());
  EXPECT_EQ(data.substr(0, 512), readBlock(b, 0, 512));     // chunk 0 is intact
  EXPECT_EQ(data.substr(1024), readBlock(b, 1024, 476));    // and so is chunk 2
  for (auto [offset, length] : {std::pair<int64_t, int64_t>{600, 100}, {0, 1500}, {700, 1}}) {
    const std::string got = readBlock(b, offset, length);
    EXPECT_EQ(0u, got.find("<30045>: Checksum mismatch in cloud block 400")) << got;
  }

  // A slice of a composed block, and a CRC object too short for its data.
  writeComposed(401, 3, {pattern(600, 1), pattern(600, 2)});
  putObject(path(401) + "/1", pattern(600, 3));
  auto c = block(401, 3);
  ASSERT_TRUE(c->init()->isOk());
  EXPECT_EQ(pattern(600, 1), readBlock(c, 0, 600));
  EXPECT_EQ(0u, readBlock(c, 500, 200).find("<30045>: Checksum mismatch")) << readBlock(c, 500, 200);
  writeNormal(402, 3, data, false);
  putObject(crcPath(path(402), 3), pythonCrcObject(data.substr(0, 512)));
  auto d = block(402, 3);
  ASSERT_TRUE(d->init()->isOk());
  EXPECT_EQ(data.substr(0, 100), readBlock(d, 0, 100));
  EXPECT_EQ(0u, readBlock(d, 0, 1500).find("<30045>: No checksum covers bytes of cloud block 402"));
}

TEST_F(CloudBlockTest, ChecksumsKeptBetweenReadsStillRefuseChangedData) {
  // Checksums are fetched in windows of 16 MiB of data: this block has two.
  constexpr int64_t kWindow = 16 * 1048576;
  const int64_t size = kWindow + 1536;
  const std::string data = pattern(static_cast<size_t>(size), 31);
  writeNormal(410, 5, data);
  auto b = block(410, 5);
  ASSERT_TRUE(b->init()->isOk());
  const std::vector<std::pair<int64_t, int64_t>> ranges = {
      {0, 1048576}, {kWindow - 100, 300}, {kWindow, 1536}, {kWindow + 1000, 536}, {7, size - 10}};
  for (auto [offset, length] : ranges) {
    EXPECT_TRUE(readBlock(b, offset, length) == data.substr(static_cast<size_t>(offset), static_cast<size_t>(length)))
        << offset << "+" << length;
  }
  // The data changes under the same block object: what it kept of the CRC
  // object still refuses the changed chunk, in either window.
  std::string bad = data;
  bad[static_cast<size_t>(kWindow + 700)] ^= 0x10;
  bad[300] ^= 0x10;
  putObject(path(410), bad, true);
  EXPECT_TRUE(readBlock(b, 512, 1048576 - 512) == data.substr(512, 1048576 - 512));
  EXPECT_TRUE(readBlock(b, kWindow + 1024, 512) == data.substr(static_cast<size_t>(kWindow + 1024), 512));
  for (auto [offset, length] : {std::pair<int64_t, int64_t>{kWindow + 512, 512}, {kWindow - 100, 1000}, {0, 1048576}}) {
    const std::string got = readBlock(b, offset, length);
    EXPECT_EQ(0u, got.find("<30045>: Checksum mismatch in cloud block 410")) << offset << ": " << got.substr(0, 80);
  }
}

TEST_F(CloudBlockTest, TruncationWritesCrcObjectsOfTheShorterData) {
  const std::string data = pattern(2000, 21);
  writeNormal(500, 1001, data);
  const std::string oldCrc = pythonCrcObject(data);
  auto b = block(500, 1001);
  ASSERT_TRUE(b->init()->isOk());
  struct Case {
    int64_t length;
    int64_t stamp;
    std::string expected;
  } cases[] = {
      {1000, 1002, pythonCrcObject(data.substr(0, 1000))},  // 11 old bytes + one new CRC
      {1024, 1003, pythonCrcObject(data.substr(0, 1024))},  // 15 old bytes, nothing computed
      {0, 1004, oldCrc.substr(0, 11)},                      // header + the stale first CRC
      {2000, 1005, oldCrc},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    ASSERT_TRUE(b->truncate(c.length, c.stamp)->isOk());
    EXPECT_EQ(c.expected, getObject(crcPath(path(500), c.stamp)));
    // The block under the new stamp serves the kept bytes, checked.
    auto t = block(500, c.stamp);
    ASSERT_TRUE(t->init()->isOk());
    EXPECT_EQ(data.substr(0, static_cast<size_t>(c.length)), readBlock(t, 0, c.length));
  }
  EXPECT_EQ(oldCrc, getObject(crcPath(path(500), 1001)));
  EXPECT_EQ(data, getObject(path(500)));
  EXPECT_EQ(30004, static_cast<int>(b->truncate(2001, 1009)->code()));
  EXPECT_EQ(30004, static_cast<int>(b->truncate(-1, 1009)->code()));

  const std::vector<std::string> slices = {pattern(600, 31), pattern(700, 32), pattern(800, 33)};
  writeComposed(501, 5, slices);
  auto c = block(501, 5);
  ASSERT_TRUE(c->init()->isOk());
  const std::string dir = path(501) + "/";
  ASSERT_TRUE(c->truncate(1300, 6)->isOk());  // exactly the end of slice 1
  EXPECT_EQ(pythonCrcObject(slices[0]), getObject(dir + "0_6.meta"));
  EXPECT_EQ(pythonCrcObject(slices[1]), getObject(dir + "1_6.meta"));
  EXPECT_FALSE(exists(dir + "2_6.meta"));
  ASSERT_TRUE(c->truncate(1000, 7)->isOk());  // inside slice 1
  EXPECT_EQ(pythonCrcObject(slices[0]), getObject(dir + "0_7.meta"));
  EXPECT_EQ(pythonCrcObject(slices[1].substr(0, 400)), getObject(dir + "1_7.meta"));
  EXPECT_FALSE(exists(dir + "2_7.meta"));

  // Without the old CRC object there is nothing to cut.
  writeNormal(502, 1, data, false);
  auto n = block(502, 1);
  ASSERT_TRUE(n->init()->isOk());
  EXPECT_EQ("Failed to find old crc file", n->truncate(10, 2)->message());
}

TEST_F(CloudBlockTest, CopyToPutsDataAndCrcUnderTheNewName) {
  const std::string data = pattern(900, 41);
  writeNormal(600, 4, data);
  auto b = block(600, 4);
  ASSERT_TRUE(b->init()->isOk());
  ASSERT_TRUE(b->copyTo(S("601"))->isOk());
  EXPECT_EQ(data, getObject(path(601)));
  EXPECT_EQ(pythonCrcObject(data), getObject(crcPath(path(601), 4)));

  writeNormal(602, 4, data, false);
  auto bare = block(602, 4);
  ASSERT_TRUE(bare->init()->isOk());
  ASSERT_TRUE(bare->copyTo(S("603"))->isOk());
  EXPECT_EQ(data, getObject(path(603)));
  EXPECT_FALSE(exists(crcPath(path(603), 4)));

  const std::vector<std::string> slices = {pattern(513, 42), pattern(511, 43)};
  writeComposed(604, 4, slices);
  auto c = block(604, 4);
  ASSERT_TRUE(c->init()->isOk());
  ASSERT_TRUE(c->copyTo(S("605"))->isOk());
  auto copy = block(605, 4);
  ASSERT_TRUE(copy->init()->isOk());
  EXPECT_EQ(YfsCloudBlock::COMPOSED, copy->getType());
  EXPECT_TRUE((*copy->getBlockSlices())[1]->crcFile);
  EXPECT_EQ(joined(slices), readBlock(copy, 0, copy->getTotalSize()));
}

TEST_F(CloudBlockTest, MissingAndMisnumberedBlocks) {
  auto missing = block(700, 1);
  ASSERT_TRUE(missing->init()->isOk());
  EXPECT_EQ(YfsCloudBlock::NORMAL, missing->getType());
  EXPECT_EQ(0, missing->getTotalSize());
  EXPECT_FALSE(missing->getCrcFile());
  EXPECT_EQ("", readBlock(missing, 0, 0));
  EXPECT_EQ(0u, readBlock(missing, 0, 1).find("<30004>: Invalid range to read normal cloud block 700"));

  struct Case {
    int64_t id;
    std::vector<std::string> names;
  } cases[] = {{701, {"0", "2"}}, {702, {"0", "x"}}, {703, {"-1", "0"}}, {704, {"1"}}, {705, {"0", "00"}}};
  for (const auto& c : cases) {
    for (const auto& name : c.names) putObject(path(c.id) + "/" + name, "abc");
    auto b = block(c.id, 1);
    auto st = b->init();
    EXPECT_EQ(30005, static_cast<int>(st->code())) << c.id;
    EXPECT_NE(std::string::npos, st->message().find("Invalid block slice path")) << st->message();
  }
}

TEST(CloudBlockPaging, ABackendThatAnswersPageByPageIsFollowedToTheEnd) {
  auto service = std::make_shared<YfsCloudBackendService>(YfsBackendConf{S("nimbo://b/d"), nullptr});
  ASSERT_TRUE(service->init()->isOk());
  auto memory = std::make_shared<MemoryBlockBackend>();
  service->setBlockBackend(memory);
  std::string all;
  for (int i = 0; i < 2100; ++i) {
    const std::string bytes = pattern(2, static_cast<uint32_t>(i));
    memory->objects["nimbo://b/d/.lkvdata/9/" + std::to_string(i)] = bytes;
    all += bytes;
  }
  auto info = std::make_shared<YfsBlockInfo>();
  info->setBlockId(9).setGenerationStamp(1);
  auto b = std::make_shared<YfsCloudBlock>(service, info, nullptr);
  ASSERT_TRUE(b->init()->isOk());
  EXPECT_EQ(3, memory->lists);  // pages of 1000, 1000 and 100 entries
  ASSERT_EQ(2100u, b->getBlockSlices()->size());
  std::string out(all.size(), '\0');
  ASSERT_TRUE(b->read(out.data(), 0, static_cast<int64_t>(out.size()))->isOk());
  EXPECT_EQ(all, out);
}

// Only a CRC object the store says is missing (not found, or a 404 from
// a store that answers a lookup so) makes a block without checksums; any
// other failure to look it up fails the block, which must neither serve
// unchecked bytes nor refuse a truncation as uncheckable.
TEST(CloudBlockInit, AStoreFailureOnTheCrcLookupIsAnErrorNotAMissingCrc) {
  auto service = std::make_shared<YfsCloudBackendService>(YfsBackendConf{S("nimbo://b/d"), nullptr});
  ASSERT_TRUE(service->init()->isOk());
  auto memory = std::make_shared<MemoryBlockBackend>();
  service->setBlockBackend(memory);
  const std::string data = "nimbo://b/d/.lkvdata/7";
  const std::string crc = data + "_3.meta";
  struct Case {
    bool crcStored;
    std::string failing;
    int status;
    bool ok;
    bool hasCrc;
  } cases[] = {
      {true, "", 0, true, true},
      {false, "", 0, true, false},
      {true, crc, 404, true, false},
      {true, crc, 503, false, false},
      {true, crc, 403, false, false},
      {true, data, 503, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing + " " + std::to_string(c.status) + (c.crcStored ? " crc stored" : " no crc"));
    memory->objects = {{data, pattern(700, 7)}};
    if (c.crcStored) memory->objects[crc] = "ignored";
    memory->statusFailures.clear();
    if (!c.failing.empty()) memory->statusFailures[c.failing] = c.status;
    auto info = std::make_shared<YfsBlockInfo>();
    info->setBlockId(7).setGenerationStamp(3);
    auto b = std::make_shared<YfsCloudBlock>(service, info, nullptr);
    auto st = b->init();
    EXPECT_EQ(c.ok, st->isOk()) << st->toString();
    EXPECT_EQ(c.hasCrc, b->getCrcFile() != nullptr);
    if (!c.ok) {
      EXPECT_EQ(30005, static_cast<int>(st->code()));
      EXPECT_NE(std::string::npos, st->toString().find("HTTP/1.1 " + std::to_string(c.status) + ": " + c.failing))
          << st->toString();
    }
  }
}

TEST(CloudBlockErrorCodes, OneMeaningPerNumber) { expectOneMeaningPerNumber(kYfsCloudBackendErrorCodeFamily); }

TEST(CloudBlockNames, NewCrcNameReplacesOnlyTheStampOfTheLastComponent) {
  struct Case {
    const char* name;
    const char* expected;
  } cases[] = {
      {"nimbo://b/d_1001.meta/.lkvdata/5_1001.meta", "nimbo://b/d_1001.meta/.lkvdata/5_1002.meta"},
      {"nimbo://b/x_1001/.lkvdata/5_1001.meta", "nimbo://b/x_1001/.lkvdata/5_1002.meta"},
      {"nimbo://b/.lkvdata/5/0_1001.meta", "nimbo://b/.lkvdata/5/0_1002.meta"},
      {"nimbo://b/.lkvdata/5_1001", nullptr},
      {"nimbo://b/.lkvdata/5_10011.meta", nullptr},
      {"nimbo://b/_1001.meta/5", nullptr},
  };
  for (const auto& c : cases) {
    auto got = YfsCloudBlock::getNewCrcFilename(S(c.name), S("1001"), 1002);
    if (c.expected == nullptr) {
      EXPECT_FALSE(got) << c.name;
    } else {
      ASSERT_TRUE(got) << c.name;
      EXPECT_EQ(c.expected, *got);
    }
  }
}

}  // namespace
