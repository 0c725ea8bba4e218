/*
 * Pins block file name parsing, block identity and ordering, the record behind an extended block,
 * the checksum header constant and the storage type table. An extended block keeps its fields in a
 * record that getBlockInfo hands out for direct change, while a copied block gets a record of its
 * own. Several calls are given null, because its result is part of the contract being checked.
 */
#include "fscommon/block.h"

#include <gtest/gtest.h>

#include "common/test_strings.h"
#include "fscommon/storage_type.h"
#include "fscommon/yfs_constant.h"

namespace {

TEST(YfsBlockTest, FileNameGrammar) {
  struct Case {
    const char* name;
    int64_t filename2id;
    int64_t blockId;
    int64_t stamp;
    bool meta;
  };
  // filename2id takes the bare data name alone, so "blk_123_5.meta" gives 0 there while getBlockId
  // still reads 123. Text before "blk_" or after ".meta" makes every result 0, as does an "x"
  // where the dot belongs. A number too large for 64 bits saturates at INT64_MAX instead of
  // wrapping.
  const Case cases[] = {
      {"blk_123", 123, 123, 0, false},
      {"blk_123_5.meta", 0, 123, 5, true},
      {"blk_7_1001.meta", 0, 7, 1001, true},
      {"blk_7", 7, 7, 0, false},
      {"blk_-5", 0, 0, 0, false},
      {"blk_7_1001.meta.tmp", 0, 0, 0, false},
      {"blk_7_1001xmeta", 0, 0, 0, false},
      {"dir/blk_7", 0, 0, 0, false},
      {"blk_99999999999999999999", INT64_MAX, INT64_MAX, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(YfsBlock::filename2id(S(c.name)), c.filename2id);
    EXPECT_EQ(YfsBlock::getBlockId(S(c.name)), c.blockId);
    EXPECT_EQ(YfsBlock::getGenerationStamp(S(c.name)), c.stamp);
    EXPECT_EQ(YfsBlock::isMetaFilename(S(c.name)), c.meta);
  }
  EXPECT_EQ(YfsBlock::filename2id(nullptr), 0);
  // Here the folders in front do no harm, unlike "dir/blk_7" in the string calls above.
  EXPECT_TRUE(YfsBlock::isBlockFilename(std::make_shared<boost::filesystem::path>("/a/b/blk_42")));
  EXPECT_FALSE(
      YfsBlock::isBlockFilename(std::make_shared<boost::filesystem::path>("/a/b/blk_42.tmp")));
  EXPECT_FALSE(YfsBlock::isBlockFilename(nullptr));
}

// Equality and order look at the block id alone: a and b differ in length and stamp, yet they are
// equal and compare as 0.
TEST(YfsBlockTest, IdentityOrderAndHash) {
  auto a = std::make_shared<YfsBlock>(5, 10, 1001);
  auto b = std::make_shared<YfsBlock>(5, 20, 1002);
  auto c = std::make_shared<YfsBlock>(6, 10, 1001);
  EXPECT_TRUE(a->equals(b));
  EXPECT_EQ(a->compareTo(b), 0);
  EXPECT_FALSE(YfsBlock::matchingIdAndGenStamp(a, b));
  // The length plays no part: 99 against 10 still matches, since id 5 and stamp 1001 agree.
  EXPECT_TRUE(YfsBlock::matchingIdAndGenStamp(a, std::make_shared<YfsBlock>(5, 99, 1001)));
  EXPECT_TRUE(YfsBlock::matchingIdAndGenStamp(nullptr, nullptr));
  EXPECT_FALSE(YfsBlock::matchingIdAndGenStamp(a, nullptr));
  EXPECT_EQ(a->compareTo(c), -1);
  EXPECT_EQ(c->compareTo(a), 1);
  EXPECT_TRUE(YfsBlock::compare(a, c));
  EXPECT_FALSE(a->equals(nullptr));

  // The results fit id ^ (id >> 32) with a sign-extending shift, kept in 64 bits. For -1 both
  // operands are all ones and cancel to 0; for 1 << 32 the high bit stays and the shifted copy
  // adds 1.
  EXPECT_EQ(YfsBlock(1, 0, 0).hashCode(), 1);
  EXPECT_EQ(YfsBlock(-1, 0, 0).hashCode(), 0);
  EXPECT_EQ(YfsBlock(int64_t{1} << 32, 0, 0).hashCode(), (int64_t{1} << 32) | 1);

  EXPECT_EQ(*a->getBlockName(), "blk_5");
  EXPECT_EQ(*a->toString(), "blk_5_1001");
  EXPECT_EQ(*YfsBlock::toString(a), "blk_5_1001");
  a->setNumBytes(7).setGenerationStamp(3);
  EXPECT_EQ(a->getNumBytes(), 7);
  EXPECT_EQ(*a->toString(), "blk_5_3");
}

TEST(YfsExtendedBlockTest, RecordSharingAndText) {
  YfsExtendedBlock def;
  EXPECT_EQ(def.getBackendType(), YfsBackendType_LOCAL);
  EXPECT_EQ(*def.getBackendLocation(), ".lkvdata");
  EXPECT_EQ(def.getPoolId(), nullptr);
  EXPECT_EQ(def.toString(), "<null>:blk_0_0 len 0");

  YfsExtendedBlock src(S("BP-1"), 1073741825, 134217728, 1001);
  EXPECT_EQ(src.toString(), "BP-1:blk_1073741825_1001 len 134217728");
  EXPECT_EQ(*src.getBlockName(), "blk_1073741825");

  // A copy has its own record; its setters do not reach the source.
  YfsExtendedBlock copy(src);
  // These compare pointers, not text: the new record starts out sharing the source's string
  // objects, and a setter then replaces the pointer in one record only.
  EXPECT_EQ(copy.getPoolId(), src.getPoolId());
  EXPECT_EQ(copy.getBackendLocation(), src.getBackendLocation());
  copy.setNumBytes(1);
  copy.setBackendLocation(S("elsewhere"));
  copy.setPoolId(S("BP-2"));
  EXPECT_EQ(src.getNumBytes(), 134217728);
  EXPECT_EQ(*src.getBackendLocation(), ".lkvdata");
  EXPECT_EQ(*src.getPoolId(), "BP-1");

  // The record handed out is the block's own.
  src.getBlockInfo()->setNumBytes(42).setBackendType(YfsBackendType_CLOUD);
  EXPECT_EQ(src.getNumBytes(), 42);
  EXPECT_EQ(src.getBackendType(), YfsBackendType_CLOUD);

  auto local = src.getLocalBlock();
  EXPECT_EQ(local->getBlockId(), 1073741825);
  EXPECT_EQ(local->getNumBytes(), 42);
  // src is CLOUD by now, yet the record obtained this way says LOCAL: the backend type does not
  // survive this path, while the stamp does.
  auto info = YfsExtendedBlock::getLocalBlock(std::make_shared<YfsExtendedBlock>(src));
  EXPECT_EQ(info->getGenerationStamp(), 1001);
  EXPECT_EQ(info->getBackendType(), YfsBackendType_LOCAL);
  EXPECT_EQ(YfsExtendedBlock::getLocalBlock(nullptr), nullptr);

  // Pool and id are enough to be equal, though src also has a length and stamp set. A null pool
  // differs from "BP-1" but equals another null pool.
  auto same = std::make_shared<YfsExtendedBlock>(S("BP-1"), 1073741825);
  EXPECT_TRUE(src.equals(same));
  EXPECT_FALSE(src.equals(std::make_shared<YfsExtendedBlock>(S("BP-2"), 1073741825)));
  EXPECT_FALSE(src.equals(std::make_shared<YfsExtendedBlock>(nullptr, 1073741825)));
  EXPECT_TRUE(def.equals(std::make_shared<YfsExtendedBlock>()));
}

TEST(YfsConstantTest, ChecksumHeader) {
  // Big-endian version 1, then type 2 for CRC32C, then 0x00000200, which is 512 bytes per
  // checksum.
  const unsigned char expected[7] = {0x00, 0x01, 0x02, 0x00, 0x00, 0x02, 0x00};
  ASSERT_EQ(YfsConstant::CHECKSUM_HEADER_SIZE, 7);
  EXPECT_EQ(0, memcmp(YfsConstant::CHECKSUM_HEADER_DEFAULT, expected, 7));
  EXPECT_STREQ(YfsConstant::NIMBO_DEFAULT_BACKEND_LOCATION, ".lkvdata");
}

TEST(YfsStorageTypeTest, TableAndParsing) {
  // Names are case-sensitive, and an unknown or null name falls back to 2, the default. An
  // out-of-range number falls back to 0 instead.
  EXPECT_EQ(YfsStorageType::parseStorageType(S("SSD")), 1);
  EXPECT_EQ(YfsStorageType::parseStorageType(S("ssd")), 2);
  EXPECT_EQ(YfsStorageType::parseStorageType(YdoStringPtr()), 2);
  EXPECT_EQ(YfsStorageType::parseStorageType(S("RAM_DISK")), 0);
  EXPECT_EQ(YfsStorageType::parseStorageType(3), 3);
  EXPECT_EQ(YfsStorageType::parseStorageType(9), 0);

  YfsStorageType ram(0);
  EXPECT_TRUE(ram.isTransient());
  EXPECT_FALSE(ram.isMovable());
  EXPECT_FALSE(ram.supportTypeQuota());
  YfsStorageType disk(YfsStorageTypeEnum::DISK);
  EXPECT_FALSE(disk.isTransient());
  EXPECT_TRUE(disk.isMovable());
  EXPECT_TRUE(disk.supportTypeQuota());
  EXPECT_EQ(*YfsStorageType(3).getTypeName(), "ARCHIVE");

  // An invalid number takes value 0 like RAM_DISK, but has no name and is not transient, so the
  // value alone does not tell the two apart.
  YfsStorageType bad(9);
  EXPECT_EQ(bad.getStorageTypeValue(), 0);
  EXPECT_EQ(bad.getTypeName(), nullptr);
  EXPECT_FALSE(bad.isTransient());
  EXPECT_EQ(YfsStorageType::getNonTransientTypes(), (std::vector<int32_t>{3, 2, 1}));
  EXPECT_EQ(YfsStorageType::values().size(), 4u);
  EXPECT_EQ(YfsStorageType::getMovableTypes(), YfsStorageType::getTypesSupportingQuota());
  EXPECT_EQ(YfsStorageType::DEFAULT()->getStorageTypeValue(), 2);
  // Compares pointers, so both objects must hand out the same name string.
  EXPECT_EQ(YfsStorageType::DEFAULT()->getTypeName(), YfsStorageType(2).getTypeName());
  EXPECT_EQ(YfsStorageType::getStorageType(YfsStorageTypeEnum::SSD)->getStorageTypeValue(), 1);
}

}  // namespace
