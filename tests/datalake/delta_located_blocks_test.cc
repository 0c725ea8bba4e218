// Read slices from normal, delta and import blocks: a table of layouts and
// the slice lookup at every boundary.
#include "datalake/delta_located_blocks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/str_util.h"
#include "fscommon/yfs_constant.h"

namespace {

// Used both to write the import cases in whole units and as the divisor for layout(), which keeps
// their expected strings short.
constexpr int64_t kMi = 1048576;

// A half-open byte range [offset, offset + size) in the file. The kind matters for delta blocks;
// normal blocks ignore it.
struct Range {
  int64_t offset;
  int64_t size;
  char kind = 'n';  // 'n' normal, 'm' migrate import, 'o' object import
};
// The position in blocks becomes the slice index that layout() prints, so reordering the entries
// changes the expected strings.
struct Record {
  int64_t generation;
  std::vector<Range> blocks;
};

// Sets what the slice map is tested on: id, file offset and size. The datanode list is empty, but
// not null.
YfsLocatedBlockPtr located(int64_t id, int64_t offset, int64_t size) {
  auto eb = std::make_shared<YfsExtendedBlock>(YdoStrUtil::toPtr("pool"), id);
  eb->setNumBytes(size);
  auto b = std::make_shared<YfsLocatedBlock>(eb, std::make_shared<YfsDatanodeInfoList>());
  b->setStartOffset(offset);
  return b;
}

// Normal blocks get ids 1, 2, ... in order; the last block, when given,
// gets id 99.
YfsLocatedBlocksInfoPtr record(const std::vector<Range>& normal, const std::vector<Record>& deltas,
                               const Range* last = nullptr) {
  auto list = std::make_shared<YfsLocatedBlockList>();
  for (size_t i = 0; i < normal.size(); ++i) {
    // Ids start at 1, so an id is the position in the list plus one.
    list->push_back(located(static_cast<int64_t>(i + 1), normal[i].offset, normal[i].size));
  }
  auto records = std::make_shared<YfsDeltaBlocksInfoList>();
  for (const auto& r : deltas) {
    auto blocks = std::make_shared<YfsDeltaBlockInfoList>();
    for (const auto& d : r.blocks) {
      auto b = std::make_shared<YfsDeltaBlockInfo>();
      b->setFileOffset(d.offset);
      b->setNumBytes(d.size);
      b->setBackendLocation(YdoStrUtil::toPtr(".lkvdata"));
      // The kind isn't stored as such. It is expressed by which import object is attached, and a
      // block with neither is an ordinary delta.
      if (d.kind == 'm') {
        auto m = std::make_shared<YfsMigrateImportBlockInfoProto>();
        m->setInodeId(YdoStrUtil::toPtr("ino7"));
        b->setMigrateImportBlock(m);
      } else if (d.kind == 'o') {
        b->setObjImportBlock(std::make_shared<YfsObjImportBlockInfoProto>());
      }
      blocks->push_back(b);
    }
    records->push_back(std::make_shared<YfsDeltaBlocksInfo>(blocks, r.generation));
  }
  // Without a last block a null pointer is passed, which is a different case from a last block of
  // size 0.
  return std::make_shared<YfsLocatedBlocksInfo>(0, false, list, last ? located(99, last->offset, last->size) : nullptr,
                                                true, nullptr, 7, records);
}

// "[o,e)B<id>@<block offset>" for normal blocks, "[o,e)G<gen>.<index>" plus
// "m"/"o" for imports and "@<block offset>" for delta slices, "[o,e)Z" for
// zeros; offsets in units.
std::string layout(const YlkvDeltaLocatedBlocks& map, int64_t unit) {
  std::string out;
  // -1 means that there is no slice before this one, so the first slice is not checked for
  // overlap.
  int64_t expect = -1;
  for (const auto& [key, s] : map.getSlices()) {
    EXPECT_EQ(key, s->fileOffset);
    if (expect >= 0) {
      // Gaps pass this check; they show in the string as ranges that don't meet.
      EXPECT_LE(expect, key) << "overlapping slices";
    }
    expect = s->fileOffset + s->size;
    // Integer division cuts off the remainder, so a unit other than 1 suits only layouts whose
    // borders are multiples of it.
    out += "[" + std::to_string(s->fileOffset / unit) + "," + std::to_string((s->fileOffset + s->size) / unit) + ")";
    if (!s->isDelta) {
      // Zeros have to be tested for inside the delta branch, since a slice of zeros has isDelta
      // set as well.
      out += "B" + std::to_string(s->blockId) + "@" + std::to_string(s->blockOffset / unit);
    } else if (s->dataType == YfsDataType_ZERO) {
      out += "Z";
    } else {
      out += "G" + std::to_string(s->generation) + "." + std::to_string(s->sliceIndex);
      if (s->sliceType == YfsReadSlice::MigrateImport) out += "m";
      if (s->sliceType == YfsReadSlice::ObjDataImport) out += "o";
      out += "@" + std::to_string(s->blockOffset / unit);
    }
    out += " ";
  }
  // Removes the blank after the last slice. The check is needed because pop_back on an empty
  // string is undefined.
  if (!out.empty()) out.pop_back();
  return out;
}

TEST(LkvDeltaLocatedBlocksTest, LayoutsOfNormalDeltaImportAndZeroSlices) {
  // Has to outlive the table below, which keeps its address.
  const Range emptyLast{200, 0};
  struct Case {
    const char* name;
    std::vector<Range> normal;
    std::vector<Record> deltas;
    int64_t start, length;
    std::string expected;
    // What hasDeltaSlice and hasMigrateSlice must return. The first is true by default because it
    // also holds for plain blocks with a hole of zeros, and for a record without blocks; among
    // these cases only "plain blocks" expects false.
    bool delta = true, migrate = false;
    const Range* last = nullptr;
    int64_t unit = 1;
  };
  // A delta cuts what lies below it, and a remaining tail starts further into its own block. With
  // the delta [50,150) the second block, at 100, is left with [150,200) at block offset 150 - 100
  // = 50. Generation decides before list order: generation 2 takes [0,10), and of generation 1 at
  // [5,15) there remains [10,15) at offset 5. In the index case the entry of size 0 and the one at
  // 500, outside the window, give no slice, yet the third keeps index 2.
  const std::vector<Case> cases = {
      {"plain blocks", {{0, 100}, {100, 100}}, {}, 0, 200, "[0,100)B1@0 [100,200)B2@0", false},
      {"delta across two blocks", {{0, 100}, {100, 100}}, {{1, {{50, 100}}}}, 0, 200,
       "[0,50)B1@0 [50,150)G1.0@0 [150,200)B2@50"},
      {"delta inside one block", {{0, 100}}, {{1, {{40, 20}}}}, 0, 100, "[0,40)B1@0 [40,60)G1.0@0 [60,100)B1@60"},
      {"higher generation wins whatever the list order", {}, {{2, {{0, 10}}}, {1, {{5, 10}}}}, 0, 15,
       "[0,10)G2.0@0 [10,15)G1.0@5"},
      {"later block of one record wins", {}, {{1, {{0, 10}, {5, 10}}}}, 0, 15, "[0,5)G1.0@0 [5,15)G1.1@0"},
      {"touching ranges leave neighbours alone", {{0, 100}, {150, 50}}, {{1, {{100, 50}}}}, 0, 200,
       "[0,100)B1@0 [100,150)G1.0@0 [150,200)B2@0"},
      {"same range replaces", {{0, 100}}, {{1, {{0, 100, 'o'}}}}, 0, 100, "[0,100)G1.0o@0"},
      {"spanning several slices", {{0, 10}, {10, 10}, {20, 10}, {30, 10}}, {{1, {{5, 30}}}}, 0, 40,
       "[0,5)B1@0 [5,35)G1.0@0 [35,40)B4@5"},
      {"only the last record of a generation", {}, {{1, {{0, 10}}}, {1, {{20, 10}}}}, 0, 30,
       "[0,20)Z [20,30)G1.0@0"},
      {"skipped blocks still count for the index", {}, {{1, {{0, 0}, {500, 100}, {0, 10}}}}, 0, 10, "[0,10)G1.2@0"},
      {"hole between blocks reads as zeros", {{0, 100}, {300, 100}}, {}, 0, 400,
       "[0,100)B1@0 [100,300)Z [300,400)B2@0"},
      {"window past the blocks", {{0, 100}, {100, 300}}, {}, 0, 500, "[0,100)B1@0 [100,400)B2@0 [400,500)Z"},
      {"delta past the end of the blocks", {{0, 100}}, {{1, {{150, 50}}}}, 0, 200,
       "[0,100)B1@0 [100,150)Z [150,200)G1.0@0"},
      {"normal slices outside the window stay", {{0, 100}, {100, 100}}, {{1, {{90, 20}}}}, 100, 50,
       "[0,90)B1@0 [90,110)G1.0@0 [110,200)B2@10"},
      {"empty delta record", {{0, 100}}, {{1, {}}}, 0, 100, "[0,100)B1@0"},
      {"migrate pieces cover the window", {}, {{1, {{11 * kMi, kMi, 'm'}}}}, 10 * kMi, 10 * kMi,
       "[8,16)G1.1m@0 [16,20)G1.2m@0", true, true, nullptr, kMi},
      {"delta over a migrate piece keeps its tail",
       {},
       {{1, {{11 * kMi, kMi, 'm'}}}, {2, {{12 * kMi, kMi}}}},
       10 * kMi,
       10 * kMi,
       "[8,12)G1.1m@0 [12,13)G2.0@0 [13,16)G1.1m@5 [16,20)G1.2m@0",
       true,
       true,
       nullptr,
       kMi},
      {"empty last block becomes zeros", {{0, 200}}, {}, 0, 300, "[0,200)B1@0 [200,300)Z", true, false, &emptyLast},
      {"delta replaces an empty last block", {{0, 200}}, {{1, {{200, 50}}}}, 0, 300,
       "[0,200)B1@0 [200,250)G1.0@0 [250,300)Z", true, false, &emptyLast},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    YlkvDeltaLocatedBlocks map(c.start, c.length, record(c.normal, c.deltas, c.last));
    // init() builds the slices, so it must succeed before the map is looked at; going on after a
    // failure would compare an unfinished layout.
    ASSERT_TRUE(map.init()->isOk());
    EXPECT_EQ(c.expected, layout(map, c.unit));
    EXPECT_EQ(c.delta, map.hasDeltaSlice());
    EXPECT_EQ(c.migrate, map.hasMigrateSlice());
  }

  // The import is laid out in pieces of 8 units: the window from 10 to 20 gets [8,16) with index 1
  // and [16,20) with index 2, so the start goes down to a piece border while the end stops at the
  // window. Generation 2 then covers [12,13), which splits the first piece.
  YlkvDeltaLocatedBlocks migrate(10 * kMi, 10 * kMi, record({}, {{1, {{11 * kMi, kMi, 'm'}}}, {2, {{12 * kMi, kMi}}}}));
  ASSERT_TRUE(migrate.init()->isOk());
  YfsReadSlicePtr tail;
  // 13 is the first unit after the delta. The tail left by the split must still carry the file id
  // and location of the import, or it couldn't be read.
  ASSERT_TRUE(migrate.findSlice(13 * kMi, tail)->isOk());
  EXPECT_EQ("ino7", *tail->migrateFileId);
  EXPECT_EQ(".lkvdata", *tail->backendLocation);
}

TEST(LkvDeltaLocatedBlocksTest, LookupsAndRefusedRecords) {
  // The slices are [0,50) from block 1, [50,150) from the delta and [150,200) from block 2.
  YlkvDeltaLocatedBlocks map(0, 200, record({{0, 100}, {100, 100}}, {{1, {{50, 100}}}}));
  ASSERT_TRUE(map.init()->isOk());
  // The first byte of every slice, inside the middle and last slices, and
  // the last byte of the map are found; the end and before the start not.
  const std::vector<std::pair<int64_t, int64_t>> found = {{0, 0},     {49, 0},    {50, 50},  {120, 50},
                                                         {149, 50},  {150, 150}, {175, 150}, {199, 150}};
  for (const auto& [pos, offset] : found) {
    YfsReadSlicePtr s;
    ASSERT_TRUE(map.findSlice(pos, s)->isOk()) << pos;
    EXPECT_EQ(offset, s->fileOffset) << pos;
  }
  // The end is exclusive, so 200 is already outside, and a position before the first slice is
  // refused as well.
  for (int64_t pos : {200, 1000, -1}) {
    YfsReadSlicePtr s;
    auto st = map.findSlice(pos, s);
    EXPECT_EQ(YfsCode::kCorruption, st->code()) << pos;
    EXPECT_EQ("Cannot not find slice", st->message());
    // A failed lookup leaves the output null, so a stale slice can't be used by mistake.
    EXPECT_EQ(nullptr, s);
  }
  YlkvDeltaLocatedBlocks single(0, 100, record({{0, 100}}, {}));
  ASSERT_TRUE(single.init()->isOk());
  YfsReadSlicePtr s;
  ASSERT_TRUE(single.findSlice(60, s)->isOk());
  EXPECT_EQ(1, s->blockId);

  YlkvDeltaLocatedBlocks empty(0, 0, record({}, {}));
  ASSERT_TRUE(empty.init()->isOk());
  // A map with no slices at all fails with another code and message than a position outside
  // existing slices. s still points to the slice from the lookup before, so it says nothing here.
  auto st = empty.findSlice(7, s);
  EXPECT_EQ(YfsCode::kIOError, st->code());
  EXPECT_EQ("block is nullptr at 7", st->message());

  // Located blocks are found by id, not by offset, and the delta that covers half of block 2
  // doesn't hide it. An unknown id gives null, not an error.
  EXPECT_EQ(2, map.findLocatedBlock(2)->getBlockId());
  EXPECT_EQ(nullptr, map.findLocatedBlock(5));
  // The arguments are generation and index, the pair that a delta slice carries, so a slice leads
  // back to its block. An index past the end and an unknown generation both give null.
  ASSERT_NE(nullptr, map.findDeltaBlockInfo(1, 0));
  EXPECT_EQ(50, map.findDeltaBlockInfo(1, 0)->getFileOffset());
  EXPECT_EQ(nullptr, map.findDeltaBlockInfo(1, 1));
  EXPECT_EQ(nullptr, map.findDeltaBlockInfo(3, 0));

  // A record of another kind stops the build; so does a range that
  // overflows.
  auto bad = record({{0, 100}}, {{1, {{0, 10}}}});
  (*bad->getDeltaBlocks())[0]->setDeltaOp(static_cast<YfsDeltaOp>(5));
  // The operation was changed after the record was built, so everything else in it is valid and
  // the refusal can only come from the 5.
  YlkvDeltaLocatedBlocks refused(0, 100, bad);
  st = refused.init();
  EXPECT_EQ(YfsCode::kInvalidArgument, st->code());
  // Position 0 means that the message starts with this text; what follows is left open.
  EXPECT_EQ(0u, st->message().find("Block is not a validate block "));
  // 10 + INT64_MAX doesn't fit into int64_t, and signed overflow is undefined in C++, so the end
  // of a range must be checked before it is computed.
  YlkvDeltaLocatedBlocks overflow(0, 100, record({}, {{1, {{10, INT64_MAX}}}}));
  EXPECT_EQ(YfsCode::kInvalidArgument, overflow.init()->code());
}

}  // namespace
