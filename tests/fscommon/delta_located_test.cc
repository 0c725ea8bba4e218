#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "common/log_capture.h"
#include "common/reference_tools.h"
#include "common/scoped_temp_dir.h"
#include "common/test_strings.h"
#include "fscommon/delta_block.h"
#include "fscommon/file_status.h"
#include "fscommon/located_block.h"

namespace {

YfsDeltaBlockInfoPtr makeDelta(int64_t off, int64_t len, YfsBackendType bt = YfsBackendType_CLOUD) {
  auto d = std::make_shared<YfsDeltaBlockInfo>();
  d->setFileOffset(off);
  d->setNumBytes(len);
  d->setBackendType(bt);
  return d;
}

TEST(YfsDeltaBlockTest, KeysAndDefaults) {
  EXPECT_EQ(getDeltaGenerationFromKey(S("16385-3")), 3);
  EXPECT_EQ(getFileIdFromKey(S("16385-3")), 16385);
  EXPECT_EQ(getDeltaGenerationFromKey(S("16385")), -1);
  EXPECT_EQ(getFileIdFromKey(S("16385")), -1);
  EXPECT_EQ(getFileIdFromKey(S("-5-3")), 5);
  EXPECT_EQ(getDeltaGenerationFromKey(S("-5-3")), 3);
  EXPECT_EQ(getDeltaGenerationFromKey(S("1-2-3")), -1);
  EXPECT_EQ(getFileIdFromKey(nullptr), -1);
  // Long digit strings wrap instead of overflowing.
  EXPECT_EQ(getFileIdFromKey(S("99999999999999999999-1")), INT64_C(7766279631452241919));

  YfsDeltaBlockInfo d;
  EXPECT_EQ(d.getDeltaGeneration(), -1);
  EXPECT_EQ(*d.getBackendLocation(), ".lkvdata");
  EXPECT_EQ(*d.getBackendTypeStr(), "LOCAL");
  EXPECT_EQ(*d.getDataTypeStr(), "NORMAL");
  YfsDeltaBlocksInfo set;
  EXPECT_EQ(set.getDeltaBlocks(), nullptr);
  EXPECT_EQ(set.getFileId(), -1);
  EXPECT_EQ(set.getDeltaGeneration(), 0);
  EXPECT_EQ(*set.getDeltaOpStr(), "NormalBlock");
  EXPECT_EQ(set.get(0), nullptr);
}

TEST(YfsDeltaBlockTest, TextForms) {
  auto d = makeDelta(4096, 512);
  d->setDeltaGeneration(3);
  EXPECT_EQ(d->toString(), "[ DT: NORMAL range 4096 ~ 512 BT: CLOUD DG: 3 loc: .lkvdata ]");
  d->setDeltaGeneration(-1);
  d->setBackendLocation(nullptr);
  d->setDataType(YfsDataType_ZERO);
  auto mig = std::make_shared<YfsMigrateImportBlockInfoProto>();
  mig->setInodeId(S("77"));
  auto obj = std::make_shared<YfsObjImportBlockInfoProto>();
  obj->setMd5(S("abc"));
  d->setMigrateImportBlock(mig);
  d->setObjImportBlock(obj);
  EXPECT_EQ(d->toString(),
            "[ DT: ZERO range 4096 ~ 512 BT: CLOUD loc: <null> migrateId: 77 objImportBlock: md5 "
            "abc ]");

  YfsDeltaBlocksInfo set(7, 2);
  EXPECT_EQ(set.toString(), "YfsDeltaBlocks [ id 7 dg 2, in snapshot 0 dt NormalBlock empty blocks ]");
  set.addDeltaBlockInfo(makeDelta(0, 1));
  set.setInSnapshot(true).addDeltaBlockInfo(makeDelta(1, 1, YfsBackendType_LOCAL));
  EXPECT_EQ(set.toString(),
            "YfsDeltaBlocks [ id 7 dg 2, in snapshot 1 dt NormalBlock"
            "[ DT: NORMAL range 0 ~ 1 BT: CLOUD loc: .lkvdata ],"
            "[ DT: NORMAL range 1 ~ 1 BT: LOCAL loc: .lkvdata ], ]");
}

TEST(YfsDeltaBlockTest, EncodeDecodeRoundTrip) {
  auto blocks = std::make_shared<YfsDeltaBlockInfoList>();
  blocks->push_back(makeDelta(4096, 512));
  auto noLoc = makeDelta(8192, 100, YfsBackendType_LOCAL);
  noLoc->setBackendLocation(nullptr);
  noLoc->setDataType(YfsDataType_ZERO);
  blocks->push_back(noLoc);
  auto mig = std::make_shared<YfsMigrateImportBlockInfoProto>();
  mig->setInodeId(S("1234"));
  auto migrated = makeDelta(0, 8388608);
  migrated->setMigrateImportBlock(mig);
  blocks->push_back(migrated);
  YfsDeltaBlocksInfo set(blocks, 9);
  set.setFileId(5);
  const YdoStringPtr bytes = set.encode();
  ASSERT_TRUE(bytes && !bytes->empty());

  auto decoded = YfsDeltaBlocksInfo::decodeFromBackend(S("7-2"), bytes);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->getDeltaGeneration(), 2);
  EXPECT_EQ(decoded->getFileId(), 7);
  EXPECT_EQ(decoded->getDeltaOp(), YfsDeltaOp_NormalBlock);
  EXPECT_FALSE(decoded->inSnapshot());
  ASSERT_EQ(decoded->getDeltaBlocks()->size(), 3u);
  auto b0 = decoded->get(0);
  EXPECT_EQ(b0->getFileOffset(), 4096);
  EXPECT_EQ(b0->getNumBytes(), 512);
  EXPECT_EQ(b0->getBackendType(), YfsBackendType_CLOUD);
  EXPECT_EQ(*b0->getBackendLocation(), ".lkvdata");
  EXPECT_EQ(b0->getDeltaGeneration(), -1);
  auto b1 = decoded->get(1);
  EXPECT_EQ(b1->getBackendLocation(), nullptr);  // kept absent inside a set
  EXPECT_EQ(b1->getDataType(), YfsDataType_ZERO);
  EXPECT_NE(b1->toString().find("loc: <null>"), std::string::npos);
  ASSERT_TRUE(decoded->get(2)->getMigrateImportBlock());
  EXPECT_EQ(*decoded->get(2)->getMigrateImportBlock()->getInodeId(), "1234");
  EXPECT_EQ(decoded->get(3), nullptr);
  EXPECT_EQ(decoded->get(-1), nullptr);

  {
    LogCapture log;
    EXPECT_EQ(YfsDeltaBlocksInfo::decodeFromBackend(S("7"), bytes), nullptr);
    EXPECT_TRUE(log.contains("Failed to get delta generation from 7"));
  }
  EXPECT_EQ(YfsDeltaBlocksInfo::decodeFromBackend(S("7-2"), nullptr), nullptr);
  EXPECT_EQ(YfsDeltaBlocksInfo::decodeFromBackend(S("7-2"), S("garbage")), nullptr);

  // A single block decodes with the default location.
  auto one = noLoc->toProto();
  auto single = YfsDeltaBlockInfo::decodeFromBackend(nullptr, one->encode());
  ASSERT_TRUE(single);
  EXPECT_EQ(*single->getBackendLocation(), ".lkvdata");
  EXPECT_EQ(single->getFileOffset(), 8192);
  EXPECT_EQ(YfsDeltaBlockInfo::decodeFromBackend(nullptr, S("x")), nullptr);
}

TEST(YfsDeltaBlockTest, FlatcDecodesEncodedBytes) {
  auto blocks = std::make_shared<YfsDeltaBlockInfoList>();
  blocks->push_back(makeDelta(4096, 512));
  YfsDeltaBlocksInfo set(blocks, 1);
  const YdoStringPtr bytes = set.encode();
  std::string messages;
  const std::string text = reftools::flatcJson(std::string(YELVO_SOURCE_DIR) + "/src/wire/schema",
                                               "yfs_delta_block.fbs", "YfsDeltaBlocks", *bytes,
                                               "--defaults-json", &messages);
  ASSERT_FALSE(text.empty()) << messages;
  EXPECT_NE(text.find("\"op\": \"NormalBlock\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"numBytes\": 512"), std::string::npos) << text;
  EXPECT_NE(text.find("\"fileOffset\": 4096"), std::string::npos) << text;
  EXPECT_NE(text.find("\"backendType\": \"CLOUD\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"backendLoc\": \".lkvdata\""), std::string::npos) << text;
}

TEST(YfsDeltaBlockTest, AddingBlocks) {
  YfsDeltaBlocksInfo set;
  set.addDeltaBlockInfos(nullptr);
  set.addDeltaBlockInfos(std::make_shared<YfsDeltaBlockInfoList>());
  EXPECT_EQ(set.getDeltaBlocks(), nullptr);
  auto mine = std::make_shared<YfsDeltaBlockInfoList>();
  mine->push_back(makeDelta(0, 1));
  set.addDeltaBlockInfos(mine);
  mine->push_back(makeDelta(1, 1));  // shared, not copied
  EXPECT_EQ(set.getDeltaBlocks()->size(), 2u);
  auto more = std::make_shared<YfsDeltaBlockInfoList>();
  more->push_back(makeDelta(2, 1));
  set.addDeltaBlockInfos(more);
  EXPECT_EQ(set.getDeltaBlocks()->size(), 3u);
  set.addDeltaBlockInfos(set.getDeltaBlocks());
  EXPECT_EQ(set.getDeltaBlocks()->size(), 6u);
  set.addDeltaBlockInfo(nullptr);
  EXPECT_EQ(set.getDeltaBlocks()->size(), 6u);

  YfsDeltaBlockInfo copy(*set.get(0));
  EXPECT_EQ(copy.getBackendLocation(), set.get(0)->getBackendLocation());
}

std::shared_ptr<YfsDatanodeInfoList> nodes(std::initializer_list<const char*> ips) {
  auto out = std::make_shared<YfsDatanodeInfoList>();
  for (const char* ip : ips) {
    out->push_back(std::make_shared<YfsDatanodeInfo>(
        std::make_shared<YfsDatanodeID>(S(ip), S("h"), nullptr, 50010, 1, 2, 3)));
  }
  return out;
}

YfsLocatedBlockPtr located(int64_t id, int64_t offset, int64_t len) {
  auto block = std::make_shared<YfsExtendedBlock>(S("BP-1"), id, len, 1001);
  return std::make_shared<YfsLocatedBlock>(block, nodes({"10.0.0.1", "10.0.0.2"}), nullptr,
                                           nullptr, offset, false, nullptr);
}

TEST(YfsLocatedBlockTest, ConstructionAndCopies) {
  auto lb = located(5, 0, 10);
  EXPECT_EQ(lb->toString(),
            "YfsLocatedBlock {BP-1:blk_5_1001 len 10; getBlockSize()=10; corrupt=0; offset=0; "
            "locs=[10.0.0.1:50010,10.0.0.2:50010]}");
  for (const auto& loc : *lb->getLocationsWithStorages()) {
    EXPECT_EQ(loc->getStorageID(), nullptr);
    EXPECT_EQ(loc->getStorageType(), 2);
  }
  YfsLocatedBlock def;
  EXPECT_EQ(def.getStartOffset(), 0);
  EXPECT_EQ(def.getStorageIDs(), nullptr);
  YfsLocatedBlock shortForm(std::make_shared<YfsExtendedBlock>(), nodes({"1.1.1.1"}));
  EXPECT_EQ(shortForm.getStartOffset(), -1);
  EXPECT_FALSE(shortForm.isCorrupt());

  auto ids = std::make_shared<YdoStringList>(YdoStringList{S("DS-1"), S("DS-2")});
  auto types = std::make_shared<YfsStorageTypeList>(YfsStorageTypeList{1, 0});
  YfsLocatedBlock typed(std::make_shared<YfsExtendedBlock>(), nodes({"1.1.1.1", "2.2.2.2"}), ids,
                        types);
  EXPECT_EQ(*typed.getLocationsWithStorages()->at(1)->getStorageID(), "DS-2");
  EXPECT_EQ(typed.getLocationsWithStorages()->at(0)->getStorageType(), 1);
  auto shortIds = std::make_shared<YdoStringList>(YdoStringList{S("DS-1")});
  EXPECT_THROW(YfsLocatedBlock(std::make_shared<YfsExtendedBlock>(), nodes({"1.1.1.1", "2.2.2.2"}),
                               shortIds, nullptr),
               std::out_of_range);

  lb->setToken(std::make_shared<YfsToken>());
  YfsLocatedBlock copy(*lb);
  EXPECT_EQ(copy.getLocationsWithStorages(), lb->getLocationsWithStorages());
  EXPECT_EQ(copy.getToken(), lb->getToken());
  EXPECT_NE(copy.getBlock(), lb->getBlock());
  EXPECT_TRUE(copy.getCachedLocations()->empty());
  copy.setNumBytes(99);
  EXPECT_EQ(lb->getNumBytes(), 10);

  auto mixed = nodes({"3.3.3.3"});
  auto ws = std::make_shared<YfsDatanodeInfoWithStorage>(mixed->at(0), S("DS-9"), 0);
  mixed->push_back(ws);
  copy.setLocations(mixed);
  ASSERT_EQ(copy.getLocationsWithStorages()->size(), 2u);
  EXPECT_EQ(copy.getLocationsWithStorages()->at(1), ws);
  EXPECT_EQ(copy.getLocationsWithStorages()->at(0)->getStorageType(), 2);
  copy.updateCachedStorageInfo();
  EXPECT_EQ(*copy.getStorageIDs()->at(1), "DS-9");
  EXPECT_EQ(copy.getStorageTypes()->at(1), 0);
  EXPECT_EQ(copy.getLocations()->size(), 2u);
  copy.setLocations(std::shared_ptr<YfsDatanodeInfoWithStorageList>());
  EXPECT_TRUE(copy.getLocationsWithStorages()->empty());
}

TEST(YfsLocatedBlocksInfoTest, FindBlock) {
  auto blocks = std::make_shared<YfsLocatedBlockList>();
  blocks->push_back(located(1, 0, 128));
  blocks->push_back(located(2, 128, 128));
  auto last = blocks->back();
  YfsLocatedBlocksInfo info(256, false, blocks, last, true, nullptr);
  EXPECT_EQ(info.findBlock(0)->getBlockId(), 1);
  EXPECT_EQ(info.findBlock(127)->getBlockId(), 1);
  EXPECT_EQ(info.findBlock(128)->getBlockId(), 2);
  EXPECT_EQ(info.findBlock(256), last);
  EXPECT_EQ(info.findBlock(300), last);
  EXPECT_EQ(info.findBlock(-1), nullptr);

  auto gap = std::make_shared<YfsLocatedBlockList>();
  gap->push_back(located(1, 0, 100));
  gap->push_back(located(2, 128, 128));
  YfsLocatedBlocksInfo gapped(256, false, gap, nullptr, true, nullptr);
  EXPECT_EQ(gapped.findBlock(110), nullptr);
  EXPECT_EQ(gapped.findBlock(99)->getBlockId(), 1);
  EXPECT_EQ(gapped.findBlock(200)->getBlockId(), 2);

  YfsLocatedBlocksInfo empty(10, false, nullptr, nullptr, true, nullptr);
  EXPECT_EQ(empty.findBlock(3), nullptr);
  EXPECT_EQ(empty.locatedBlockCount(), 0);
  EXPECT_THROW(empty.get(0), std::out_of_range);
  EXPECT_EQ(info.get(1)->getBlockId(), 2);
  EXPECT_EQ(YfsLocatedBlocksInfo::getInsertIndex(5), 5);
  EXPECT_EQ(YfsLocatedBlocksInfo::getInsertIndex(-3), 2);
  EXPECT_TRUE(YfsLocatedBlocksInfo::locatedBlockComp(blocks->at(0), blocks->at(1)));
}

std::vector<int64_t> offsets(const YfsLocatedBlocksInfo& info) {
  std::vector<int64_t> out;
  for (const auto& b : *info.getLocatedBlocks()) out.push_back(b->getStartOffset());
  return out;
}

TEST(YfsLocatedBlocksInfoTest, InsertRange) {
  {
    auto cached = std::make_shared<YfsLocatedBlockList>(YfsLocatedBlockList{located(2, 128, 128)});
    YfsLocatedBlocksInfo info(256, false, cached, nullptr, true, nullptr);
    auto fresh = std::make_shared<YfsLocatedBlockList>(
        YfsLocatedBlockList{located(1, 0, 128), located(22, 128, 128)});
    EXPECT_TRUE(info.insertRange(fresh));
    EXPECT_EQ(offsets(info), (std::vector<int64_t>{0, 128}));
    EXPECT_EQ(info.get(1)->getBlockId(), 22);
  }
  {
    auto cached = std::make_shared<YfsLocatedBlockList>(
        YfsLocatedBlockList{located(1, 0, 128), located(2, 128, 128)});
    YfsLocatedBlocksInfo info(384, false, cached, nullptr, true, nullptr);
    EXPECT_TRUE(info.insertRange(
        std::make_shared<YfsLocatedBlockList>(YfsLocatedBlockList{located(3, 256, 128)})));
    EXPECT_EQ(offsets(info), (std::vector<int64_t>{0, 128, 256}));
    EXPECT_TRUE(info.insertRange(nullptr));
  }
  {
    auto cached = std::make_shared<YfsLocatedBlockList>(
        YfsLocatedBlockList{located(1, 0, 128), located(2, 128, 128)});
    YfsLocatedBlocksInfo info(512, false, cached, nullptr, true, nullptr);
    EXPECT_FALSE(info.insertRange(std::make_shared<YfsLocatedBlockList>(
        YfsLocatedBlockList{located(8, 64, 64), located(9, 300, 10)})));
    EXPECT_EQ(offsets(info), (std::vector<int64_t>{0, 128}));
  }
}

TEST(YfsLocatedBlocksInfoTest, DeltaBlocksAndText) {
  YfsLocatedBlocksInfo info(10, false, nullptr, nullptr, true, nullptr);
  EXPECT_EQ(*info.toString(), "File size 10 UC 0 isLastBlockComplete 1");
  EXPECT_EQ(info.setFileId(3).getFileId(), 3);

  auto g1 = std::make_shared<YfsDeltaBlocksInfo>(3, 1);
  auto g2 = std::make_shared<YfsDeltaBlocksInfo>(3, 2);
  auto g1b = std::make_shared<YfsDeltaBlocksInfo>(3, 1);
  g1b->addDeltaBlockInfo(makeDelta(0, 5));
  info.addDeltaBlocks(std::make_shared<YfsDeltaBlocksInfoList>(YfsDeltaBlocksInfoList{g1, g2}));
  LogCapture log;
  info.addDeltaBlock(g1b);
  EXPECT_EQ(log.count("Replace duplicate deltaBlock " + g1->toString() + " with " +
                      g1b->toString()),
            1u);
  ASSERT_EQ(info.getDeltaBlocks()->size(), 2u);
  EXPECT_EQ(info.getDeltaBlocks()->at(0), g2);
  EXPECT_EQ(info.getDeltaBlocks()->at(1), g1b);

  info.addLocatedBlock(located(5, 0, 10));
  info.setLastLocatedBlock(info.get(0));
  info.setUnderConstruction(true);
  const std::string lb = info.get(0)->toString();
  EXPECT_EQ(*info.toString(), "File size 10 UC 1 isLastBlockComplete 1 blocks: " + lb +
                                  " deltas: " + g2->toString() + g1b->toString() +
                                  " lastBlock: " + lb);
}

TEST(YfsFileStatusTest, ConstructionAndText) {
  YfsFileStatus dir(0, true, 3, 128, 2, 1, static_cast<int16_t>(-1), nullptr, nullptr, S("d"), 1,
                    0, 0, S(""));
  EXPECT_EQ(dir.getPermission()->toShort(), 0777);
  EXPECT_EQ(*dir.getOwner(), "");
  EXPECT_EQ(*dir.getGroup(), "");
  EXPECT_EQ(*dir.getBackendLocation(), ".lkvdata");
  YfsFileStatus file(10, false, 40000, 128, 2, 1, static_cast<int16_t>(-1), S("u"), S("g"),
                     S("foo"), 5, 0, 0, S("blocks-dir"));
  EXPECT_EQ(file.getPermission()->toShort(), 0666);
  EXPECT_EQ(file.getReplication(), -25536);
  EXPECT_EQ(*file.getBackendLocation(), "blocks-dir");
  YfsFileStatus own(10, false, 1, 128, 2, 1, static_cast<int16_t>(0644), S("u"), S("g"), S("foo"),
                    5, 0, 0, nullptr);
  EXPECT_EQ(own.getPermission()->toShort(), 0644);
  YfsFileStatus given(10, false, 1, 128, 2, 1, std::shared_ptr<YdoFilePermission>(), S("u"),
                      S("g"), S("foo"), 5, 0, 0, nullptr);
  EXPECT_EQ(given.getPermission(), nullptr);

  YfsFileStatus foo(10, false, 1, 128, 2, 1, static_cast<int16_t>(-1), S("u"), S("g"), S("foo"), 5,
                    0, 0, nullptr);
  EXPECT_EQ(*foo.toString(),
            "[ InodeInfo foo id 5 size 10 children 0 type File at/mt 1/2 o/g u/g delta 0 loc "
            ".lkvdata ]");
  YfsFileStatus def;
  EXPECT_EQ(def.getOwner(), nullptr);
  EXPECT_EQ(def.getPermission(), nullptr);
  EXPECT_EQ(*def.getBackendLocation(), ".lkvdata");
  EXPECT_EQ(*def.toString(),
            "[ InodeInfo <null> id 0 size 0 children 0 type File at/mt 0/0 o/g <null>/<null> delta "
            "0 loc .lkvdata ]");

  YfsFileStatus b(0, false, 1, 1, 0, 0, static_cast<int16_t>(-1), nullptr, nullptr, S("b"), 1, 0,
                  0, nullptr);
  EXPECT_EQ(*b.getFullName(S("/a")), "/a/b");
  EXPECT_EQ(*b.getFullName(S("/a/")), "/a/b");
  EXPECT_EQ(*b.getFullName(nullptr), "<null>/b");
  b.setPath(S(""));
  EXPECT_EQ(*b.getFullName(S("/a")), "/a");
  EXPECT_TRUE(b.isEmptyLocalName());
  b.setFullName(S("/x/y"));
  EXPECT_EQ(*b.getFullName(S("/a")), "/x/y");

  EXPECT_FALSE(b.isSymlink());
  b.setSymlink(S("/t"));
  b.setSymlink(S(""));
  b.setSymlink(nullptr);
  EXPECT_TRUE(b.isSymlink());
  EXPECT_EQ(*b.getSymlinklink(), "/t");
  EXPECT_EQ(b.getFileEncryptionInfo(), nullptr);
  EXPECT_EQ(b.setLen(4).setChildrenNum(2).setDeltaGeneration(7).getDeltaGeneration(), 7);
}

}  // namespace
