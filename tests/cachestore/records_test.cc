/*
 * Checks the merge operator that folds blocklet index entries into one stored list, the encoding
 * of the partition records, and the helpers that build and match their keys. The merge tests
 * encode entries, run them through the operator, and decode the result back to container ids,
 * whose order shows both what was kept and in which sequence. Most of them call the operator
 * directly with a capturing logger, so its complaints can be inspected. One runs it inside a real
 * database, where flushes and compaction decide when merging happens. The record tests then look
 * at the bytes themselves, through the FlatBuffers accessors and through the external flatc tool.
 */
#include <gtest/gtest.h>
#include <rocksdb/db.h>
#include <rocksdb/env.h>
#include <rocksdb/merge_operator.h>

#include <cstdarg>
#include <fstream>

#include "cachestore/details/blocklet_index_merge_op.h"
#include "cachestore/local_rocksdb.h"
#include "cachestore/partition_records.h"
#include "common/scoped_temp_dir.h"
#include "test_util.h"
#include "wire/yfsx_cache_partition_proto.h"

namespace {

// Keeps the lines a merge writes to the database's info log.
class CapturingLogger : public rocksdb::Logger {
 public:
  using rocksdb::Logger::Logv;
  // A line longer than 1023 characters is cut to fit the buffer, so tests should search for text
  // near the start of a message. The added newline keeps consecutive messages apart in the
  // collected text.
  void Logv(const char* format, va_list ap) override {
    char buf[1024];
    vsnprintf(buf, sizeof(buf), format, ap);
    text += buf;
    text += '\n';
  }
  std::string text;
};

// Encodes a single entry, not a list, which is the form a merge operand takes. The thumbnail is
// the same for every entry, so tests tell entries apart by container id.
YdoStringPtr entry(int64_t containerId, int8_t index, int32_t length, YfsxBlockletState state) {
  YfsxBlockletIndexInfoProto e;
  e.setContainerId(containerId);
  e.setIndex(index);
  e.setLength(length);
  e.setState(state);
  e.setThumbnail(S("thumb"));
  return e.encode();
}

// Runs one full merge without a database. The slices only point into the operands and the existing
// value, so both must outlive the call, as they do here. Only the result string is returned: an
// operator that answered by pointing existingOperand at one of its inputs would look as if it had
// produced nothing.
std::string merge(const std::string* existing, const std::vector<YdoStringPtr>& operands,
                  CapturingLogger* logger) {
  BlockletIndexMergeOp op;
  std::vector<rocksdb::Slice> slices;
  for (const auto& o : operands) slices.emplace_back(*o);
  rocksdb::Slice base = existing ? rocksdb::Slice(*existing) : rocksdb::Slice();
  // A null base pointer means the key has no stored value, which is a different input from a
  // stored value that is empty.
  rocksdb::MergeOperator::MergeOperationInput in(rocksdb::Slice("B_1-0"), existing ? &base : nullptr, slices,
                                                 logger);
  std::string result;
  rocksdb::Slice existingOperand;
  rocksdb::MergeOperator::MergeOperationOutput out(result, existingOperand);
  EXPECT_TRUE(op.FullMergeV2(in, &out));
  return result;
}

// Returns no ids both for bytes that do not decode and for a list without entries, so a test that
// must tell these apart has to decode the value itself.
std::vector<int64_t> containersOf(const std::string& value) {
  std::vector<int64_t> ids;
  auto list = YfsxBlockletIndexInfoListProto::fromData(S(value));
  if (!list || !list->getBlockletIndexInfos()) return ids;
  for (const auto& e : *list->getBlockletIndexInfos()) ids.push_back(e->getContainerId());
  return ids;
}

TEST(BlockletIndexMergeTest, AppliesEveryOperandInOrder) {
  CapturingLogger logger;
  std::string first = merge(nullptr, {entry(5, 1, 10, YfsxBlockletState_UNPINNED)}, &logger);
  EXPECT_EQ(containersOf(first), (std::vector<int64_t>{5}));
  // The first result becomes the base: a list holding 5, then operands 6 and 7, gives 5, 6, 7.
  std::string three = merge(&first, {entry(6, 0, 10, YfsxBlockletState_PINNED), entry(7, 2, 10,
                                                                                      YfsxBlockletState_PINNED)},
                            &logger);
  EXPECT_EQ(containersOf(three), (std::vector<int64_t>{5, 6, 7}));
  EXPECT_EQ(logger.text, "");

  // A lone entry where a list belongs still keeps both entries.
  std::string lone = *entry(9, 0, 1, YfsxBlockletState_UNPINNED);
  EXPECT_EQ(containersOf(merge(&lone, {entry(10, 0, 1, YfsxBlockletState_UNPINNED)}, &logger)),
            (std::vector<int64_t>{9, 10}));
}

TEST(BlockletIndexMergeTest, UndecodableInputsKeepTheStoredBytes) {
  CapturingLogger logger;
  std::string stored = merge(nullptr, {entry(5, 1, 10, YfsxBlockletState_UNPINNED)}, &logger);
  // The bad operand is skipped and the base comes back byte for byte, while FullMergeV2 still
  // returns true, as the helper expects on each call.
  EXPECT_EQ(merge(&stored, {S("garbage!")}, &logger), stored);
  EXPECT_NE(logger.text.find("Failed to merge new blocklet index as the new index cannot be parsed"),
            std::string::npos);
  std::string junk = "not a flatbuffer at all";
  // Here the operand is valid and the base is not. The base wins, so the new entry is dropped
  // instead of replacing bytes the operator cannot read.
  EXPECT_EQ(merge(&junk, {entry(1, 0, 1, YfsxBlockletState_UNPINNED)}, &logger), junk);
  EXPECT_NE(logger.text.find("Failed to merge new blocklet index as existing index cannot be parsed"),
            std::string::npos);
  // Nothing decodable and no base: an empty list, removed by its first reader.
  std::string empty = merge(nullptr, {S("bad")}, &logger);
  auto list = YfsxBlockletIndexInfoListProto::fromData(S(empty));
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(!list->getBlockletIndexInfos() || list->getBlockletIndexInfos()->empty());
}

// Many operands flushed and compacted without a base: the database would
// combine them on its own if partial merges were accepted.
TEST(BlockletIndexMergeTest, NoOperandIsLostThroughFlushesAndCompactions) {
  ScopedTempDir dir;
  YfsxRocksdb db(S(dir.path()), "stspart0", 1 << 20);
  ASSERT_EQ(db.init(ycs::newBlockletIndexMergeOp()), 0);
  std::vector<int64_t> expected;
  for (int64_t c = 0; c < 40; ++c) {
    // Each write carries a single merge operand and no plain put, so the key never gets a base
    // value from the test.
    auto merges = std::make_shared<YdoStringMap>();
    merges->emplace(S("B_7-0"), entry(c, 0, 1, YfsxBlockletState_UNPINNED));
    ASSERT_TRUE(db.writeBatch(nullptr, nullptr, merges));
    expected.push_back(c);
    // Flushes after c = 9, 19, 29 and 39, which spreads the 40 operands over four flushes of ten.
    if (c % 10 == 9) {
      ASSERT_TRUE(db.getDb()->Flush(rocksdb::FlushOptions()).ok());
    }
  }
  // Null bounds select the whole key range.
  ASSERT_TRUE(db.getDb()->CompactRange(rocksdb::CompactRangeOptions(), nullptr, nullptr).ok());
  YdoStringPtr value;
  ASSERT_EQ(db.get(S("B_7-0"), value), 0);
  ASSERT_NE(value, nullptr);
  // Comparing whole vectors catches reordered or repeated ids as well as missing ones.
  EXPECT_EQ(containersOf(*value), expected);
}

// FlatBuffers does not write a scalar that equals its schema default, and the reader supplies the
// default instead. Container id 0 and UNPINNED are such values, so they read back correctly
// although the bytes do not hold them.
TEST(PartitionRecordsTest, DefaultsAreLeftOutAndReadBack) {
  YfsxBlockletIndexInfoProto e;
  e.setContainerId(0);
  e.setState(YfsxBlockletState_UNPINNED);
  e.setIndex(3);
  e.setLength(100);
  auto bytes = e.encode();
  auto decoded = YfsxBlockletIndexInfoProto::fromData(bytes);
  ASSERT_NE(decoded, nullptr);
  EXPECT_EQ(decoded->getContainerId(), 0);
  EXPECT_EQ(decoded->getState(), YfsxBlockletState_UNPINNED);
  EXPECT_EQ(decoded->getIndex(), 3);
  // The generated type hides its Table base, hence the cast. CheckField looks in the vtable, so it
  // can tell an absent field from a stored default, which the getters cannot.
  auto table = reinterpret_cast<const flatbuffers::Table*>(flatbuffers::GetRoot<YfsxBlockletIndexInfo>(bytes->data()));
  EXPECT_FALSE(table->CheckField(YfsxBlockletIndexInfo::VT_CONTAINERID));
  EXPECT_FALSE(table->CheckField(YfsxBlockletIndexInfo::VT_STATE));
}

// The stored bytes decode with flatc alone to the same field values.
TEST(PartitionRecordsTest, RecordsDecodeWithFlatc) {
  if (runCommand("command -v flatc") == "") GTEST_SKIP() << "flatc not installed";
  ScopedTempDir dir;
  YfsxBlockletContainerInfoProto container;
  container.setType(YfsxContainerType_BLOCK2M);
  // This is 2^63 + 1, too large for a signed 64-bit integer, so a signed conversion anywhere on
  // the way would change the printed number.
  container.setSlots(9223372036854775809ull);
  container.setSize(2097152);
  YfsxBlockletIndexInfoListProto list;
  auto e = std::make_shared<YfsxBlockletIndexInfoProto>();
  e->setContainerId(5);
  e->setIndex(3);
  e->setLength(8388608);
  e->setState(YfsxBlockletState_PINNED);
  e->setThumbnail(S("abc"));
  list.addBlockletIndexInfo(e);
  struct Case {
    const char* root;
    YdoStringPtr bytes;
    std::vector<std::string> expected;
  } cases[] = {
      {"YfsxBlockletContainerInfo", container.encode(),
       {"type: \"BLOCK2M\"", "slots: 9223372036854775809", "size: 2097152"}},
      {"YfsxBlockletIndexInfoList", list.encode(),
       {"containerId: 5", "index: 3", "length: 8388608", "state: \"PINNED\"", "thumbnail: \"abc\""}},
  };
  const std::string schema = std::string(YELVO_SOURCE_DIR) + "/src/wire/schema";
  for (const auto& c : cases) {
    std::string bin = dir.path() + "/" + c.root + ".bin";
    // The temporary stream is closed at the end of this statement, so the bytes are on file before
    // flatc reads them.
    std::ofstream(bin, std::ios::binary) << *c.bytes;
    // flatc writes its JSON into the current directory under the input's base name, hence the cd
    // and the file name read below. If it fails, that file is missing, json stays empty and the
    // expectations fail.
    runCommand("cd '" + dir.path() + "' && flatc --json --raw-binary -I '" + schema + "' --root-type " + c.root +
               " '" + schema + "/yfsx_cache_partition.fbs' -- '" + bin + "' 2>&1");
    std::ifstream in(dir.path() + "/" + c.root + ".json");
    std::string json((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const auto& want : c.expected) EXPECT_NE(json.find(want), std::string::npos) << c.root << ": " << json;
  }
}

// The filelet is what stands between "B_" and the last dash, and a number must follow. So
// "B_a-b-7" belongs to "a-b", while "B_12-3-0" belongs to "12-3" and not to "12".
TEST(PartitionRecordsTest, FileletKeysMatchOnlyUpToTheDash) {
  struct Case {
    const char* key;
    const char* filelet;
    bool match;
  } cases[] = {{"B_12-3", "12", true},      {"B_12-3-0", "12", false}, {"B_12-", "12", false},
               {"B_12-x", "12", false},     {"B_123-0", "12", false},  {"B_a-b-7", "a-b", true},
               {"C_12-1", "12", false},     {"B_12-30", "12", true}};
  for (const auto& c : cases) EXPECT_EQ(ycs::isBlockletKeyOfFilelet(c.key, c.filelet), c.match) << c.key;
  EXPECT_EQ(*ycs::getContainerIdKey(1055), "C_1055");
  EXPECT_EQ(*ycs::getBlockletId(S("B_12-3")), "12-3");
}

}  // namespace
