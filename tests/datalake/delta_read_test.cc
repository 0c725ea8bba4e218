// Delta files read back through their slices and block kinds: normal
// blocks and delta objects in s3rver, each layout read whole and compared
// with a plain file given the same writes; the kinds' paths and refusals
// over an in-memory backend.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cloudblock/cloudblock_peers.h"
#include "cloudblock/memory_backend.h"
#include "datalake/delta_block.h"
#include "datalake/delta_located_blocks.h"

namespace {

// The block-kind tests use this id bare, as in 77.delta. store() folds it into firstId * 1000 +
// 77, so a layout whose first block id is 101 keeps its deltas under 101077.delta, apart from the
// other layouts in the same bucket.
constexpr int64_t kFileId = 77;

struct Write {
  int64_t offset;
  std::string data;
};
// One delta generation: its writes become its delta blocks in order.
using Generation = std::vector<Write>;

struct Layout {
  const char* name;
  std::string base;                 // the normal blocks' bytes
  // A base of 1000 bytes cut at 300 gives blocks starting at 0, 300, 600 and 900, the last one 100
  // bytes long.
  int64_t blockSize;                // normal blocks cut at this size
  std::vector<Generation> deltas;   // generation i + 1
  // Zero is a real length and gives an empty file, so "not set" needs a negative value.
  int64_t length = -1;              // file length; -1: what the writes reach
};

// The plain file the same writes give: holes read as zeros.
std::string plainFile(const Layout& l) {
  // Generations are applied oldest first and the writes of each in list order, so whatever is
  // written last stays. This is the precedence the slice map has to reproduce.
  std::string f = l.base;
  for (const auto& g : l.deltas) {
    for (const auto& w : g) {
      const size_t end = static_cast<size_t>(w.offset) + w.data.size();
      // The string must grow before the replace, because std::string::replace throws when the
      // position lies past the end. A 100-byte write at 1200 on a 1000-byte file first grows it to
      // 1300, which leaves zeros in 1000 to 1199.
      if (f.size() < end) f.resize(end, '\0');
      f.replace(static_cast<size_t>(w.offset), w.data.size(), w.data);
    }
  }
  // The length is applied after all the writes, so it can cut off bytes they gave: a write
  // covering 500 to 899 with length 700 keeps 500 to 699.
  if (l.length >= 0) f.resize(static_cast<size_t>(l.length), '\0');
  return f;
}

class LkvDeltaReadTest : public BlockStore {
 protected:
  // Normal blocks and delta objects both lie below this prefix. It is the service's root plus the
  // relative location .lkvdata that store() sets on the delta blocks, so the two spellings must
  // change together.
  static constexpr const char* kDir = "nimbo://b1/data/.lkvdata/";

  void SetUp() override {
    BlockStore::SetUp();
    // A skip or failure in the base SetUp returns from that function alone, so this one has to
    // stop by itself before it talks to the store.
    if (IsSkipped()) return;
    service_ = std::make_shared<YfsCloudBackendService>(YfsBackendConf{S("nimbo://b1/data/"), fsOptions()});
    ASSERT_TRUE(service_->init()->isOk());
  }

  // Puts the layout's objects under block ids from firstId and returns its
  // located-blocks record.
  YfsLocatedBlocksInfoPtr store(const Layout& l, int64_t firstId, int64_t length) {
    auto list = std::make_shared<YfsLocatedBlockList>();
    int64_t id = firstId;
    for (int64_t at = 0; at < static_cast<int64_t>(l.base.size()); at += l.blockSize, ++id) {
      // substr stops at the end of the string, so the last block may be shorter than blockSize,
      // and its length is taken from the bytes rather than from the layout.
      const std::string bytes = l.base.substr(static_cast<size_t>(at), static_cast<size_t>(l.blockSize));
      putObject(kDir + std::to_string(id), bytes, true);
      // The 1 in the object's name is the generation stamp set on the block below, and the two
      // must stay equal.
      putObject(kDir + std::to_string(id) + "_1.meta", pythonCrcObject(bytes), true);
      auto eb = std::make_shared<YfsExtendedBlock>(S("pool"), id);
      eb->setNumBytes(static_cast<int64_t>(bytes.size()));
      eb->setGenerationStamp(1);
      eb->setBackendType(YfsBackendType_CLOUD);
      auto b = std::make_shared<YfsLocatedBlock>(eb, std::make_shared<YfsDatanodeInfoList>());
      b->setStartOffset(at);
      list->push_back(b);
    }
    auto records = std::make_shared<YfsDeltaBlocksInfoList>();
    for (size_t g = 0; g < l.deltas.size(); ++g) {
      auto blocks = std::make_shared<YfsDeltaBlockInfoList>();
      for (size_t i = 0; i < l.deltas[g].size(); ++i) {
        const auto& w = l.deltas[g][i];
        // The object's name is built from file id, generation and position in the generation. The
        // info filled in below carries no index, so the order of the list is what ties an entry to
        // its object; reordering the pushes would pair offsets with the wrong data.
        const std::string key = std::to_string(firstId * 1000 + kFileId) + ".delta/" + std::to_string(g + 1) + "/" +
                                std::to_string(i);
        putObject(kDir + key, w.data, true);
        auto b = std::make_shared<YfsDeltaBlockInfo>();
        b->setFileOffset(w.offset);
        b->setNumBytes(static_cast<int64_t>(w.data.size()));
        b->setBackendType(YfsBackendType_CLOUD);
        b->setBackendLocation(S(".lkvdata"));
        blocks->push_back(b);
      }
      // The record is added even when the generation has no writes, so the "empty delta
      // generation" layout yields generation 1 with an empty block list.
      records->push_back(std::make_shared<YfsDeltaBlocksInfo>(blocks, static_cast<int64_t>(g + 1)));
    }
    // The length is passed apart from the blocks, so a truncated layout records fewer bytes than
    // its objects hold. The file id repeats the expression used in the delta keys; if the two
    // differed, the reader would look for other names.
    return std::make_shared<YfsLocatedBlocksInfo>(length, false, list, nullptr, true, nullptr, firstId * 1000 + kFileId,
                                                  records);
  }

  // [start, start + length) of the file read slice by slice, or the failure.
  std::string readRange(const YfsLocatedBlocksInfoPtr& record, int64_t start, int64_t length) {
    YlkvDeltaLocatedBlocks map(start, length, record);
    auto st = map.init();
    // Failures come back as text in place of the bytes, so the comparison in the test fails and
    // prints the step and position that broke.
    if (!st->isOk()) return "<init> " + st->toString();
    std::string out;
    for (int64_t pos = start; pos < start + length;) {
      YfsReadSlicePtr slice;
      st = map.findSlice(pos, slice);
      if (!st->isOk()) return "<find " + std::to_string(pos) + "> " + st->toString();
      // The step ends at the slice's end or the window's end, whichever comes first. For a slice
      // covering file bytes 0 to 299 from block offset 0, a window starting at 7 gives n = 293 and
      // at = 7.
      const int64_t n = std::min(slice->fileOffset + slice->size, start + length) - pos;
      const int64_t at = slice->blockOffset + (pos - slice->fileOffset);
      std::string bytes(static_cast<size_t>(n), '\0');
      if (!slice->isDelta) {
        // A normal slice names its block by id, and the map hands back the located block for it. A
        // delta slice goes to ylkvMakeDeltaBlock instead, which also gets the file id because that
        // is part of the object's name.
        YfsCloudBlock block(service_, map.findLocatedBlock(slice->blockId)->getBlock(), fsOptions());
        st = block.init();
        if (st->isOk()) st = block.read(bytes.data(), at, n);
      } else {
        auto block = ylkvMakeDeltaBlock(service_, record->getFileId(), slice, fsOptions());
        st = block->init();
        if (st->isOk()) st = block->read(bytes.data(), at, n);
      }
      if (!st->isOk()) return "<read " + std::to_string(pos) + "> " + st->toString();
      out += bytes;
      pos += n;
    }
    return out;
  }

  YfsCloudBackendServicePtr service_;
};

TEST_F(LkvDeltaReadTest, ReadsGiveThePlainFileOfTheSameWrites) {
  const std::string base = pattern(1000, 54);
  // In "later generations win" byte 0 comes from the third generation, 1 to 399 from the first,
  // 400 to 449 from the second, 450 to 499 from the third, 500 to 699 from the second, and the
  // rest from the base. In "overlapping writes of one generation" the third write shows at 120 to
  // 129, between two remains of the first, and the second covers 150 to 449.
  const std::vector<Layout> layouts = {
      {"no deltas", base, 300, {}},
      {"empty delta generation", base, 300, {{}}},
      {"one write inside a block", base, 300, {{{40, pattern(20, 1)}}}},
      {"write across block boundaries", base, 300, {{{250, pattern(400, 2)}}}},
      {"overlapping writes of one generation", base, 300,
       {{{100, pattern(200, 3)}, {150, pattern(300, 4)}, {120, pattern(10, 5)}}}},
      {"later generations win", base, 300,
       {{{0, pattern(500, 6)}}, {{400, pattern(300, 7)}}, {{450, pattern(50, 8)}, {0, pattern(1, 9)}}}},
      {"write past the end leaves a hole", base, 300, {{{1200, pattern(100, 10)}}}},
      {"write appending at the end", base, 300, {{{1000, pattern(77, 11)}}}},
      {"delta-only file with holes", "", 300, {{{10, pattern(10, 12)}, {50, pattern(5, 13)}}}},
      {"truncated below the deltas", base, 300, {{{500, pattern(400, 14)}}}, 700},
      {"truncated to nothing", base, 300, {{{5, pattern(5, 15)}}}, 0},
  };
  // Layouts share one bucket, and their ids are 100 apart. A base here is cut into at most four
  // blocks, so block ids and the file ids made from them never meet.
  int64_t id = 1;
  for (const auto& l : layouts) {
    SCOPED_TRACE(l.name);
    const std::string expected = plainFile(l);
    const auto length = static_cast<int64_t>(expected.size());
    auto record = store(l, id, length);
    id += 100;
    EXPECT_EQ(hexOf(expected), hexOf(readRange(record, 0, length)));
    // Windows that start and end inside slices.
    if (length > 20) {
      // The window runs from 7 to 13 bytes before the end, so for 1000 bytes it is 7 to 986. The
      // guard above keeps length - 20 positive and leaves out the layout truncated to nothing.
      EXPECT_EQ(hexOf(expected.substr(7, static_cast<size_t>(length) - 20)), hexOf(readRange(record, 7, length - 20)));
    }
  }
}

// The block kinds over an in-memory backend: object names, bounds and the
// names a reply must not smuggle in.
TEST(LkvDeltaBlockKindsTest, PathsBoundsAndRefusals) {
  auto service = std::make_shared<YfsCloudBackendService>(
      YfsBackendConf{S("nimbo://b1/data/"), std::make_shared<YfsRequestOptions>()});
  ASSERT_TRUE(service->init()->isOk());
  auto backend = std::make_shared<MemoryBlockBackend>();
  service->setBlockBackend(backend);
  backend->objects["nimbo://b1/data/.lkvdata/77.delta/3/2"] = "0123456789";
  backend->objects["nimbo://b1/data/77.delta/3/2"] = "abc";
  backend->objects["nimbo://b1/m-5"] = "migrated";
  // Only a longer name exists here, so 78.delta/1/0 is a prefix of an object and not an object
  // itself, which the dir case below relies on.
  backend->objects["nimbo://b1/data/.lkvdata/78.delta/1/0/x"] = "dir";

  auto slice = [](const char* location, int64_t generation, int32_t index) {
    auto s = std::make_shared<YfsReadSlice>();
    s->isDelta = true;
    s->backendLocation = location ? S(location) : nullptr;
    s->generation = generation;
    s->sliceIndex = index;
    return s;
  };
  auto read = [](YfsCloudBlockInter& b, int64_t offset, int64_t length) {
    // Refused ranges never touch the buffer, so a small one does for them.
    std::string out(static_cast<size_t>(std::clamp<int64_t>(length, 0, 4096)), '\0');
    auto st = b.read(out.data(), offset, length);
    return st->isOk() ? out : "<" + std::to_string(static_cast<int>(st->code())) + "> " + st->message();
  };
  // A location with and without a trailing slash must give the same path, with a single slash at
  // the joint.
  for (const char* location : {".lkvdata", ".lkvdata/"}) {
    YlkvDeltaNormalBlock b(service, kFileId, slice(location, 3, 2), nullptr);
    ASSERT_TRUE(b.init()->isOk()) << location;
    EXPECT_EQ("nimbo://b1/data/.lkvdata/77.delta/3/2", *b.getPath());
    // The slice was given no size, so the 10 is learned from the stored object during init.
    EXPECT_EQ(10, b.getBlockSlice()->size);
    EXPECT_EQ("3456789", read(b, 3, 7));
    const std::string past = "<30004> Invalid range to read delta cloud block nimbo://b1/data/.lkvdata/77.delta/3/2"
                             ", total size 10, offset ";
    EXPECT_EQ(past + "3, length 8", read(b, 3, 8));
    // This range would end at 1, inside the object, so the negative offset has to be refused on
    // its own account.
    EXPECT_EQ(past + "-1, length 2", read(b, -1, 2));
    // Offset plus length does not fit in int64_t here. A bounds check that simply added the two
    // would overflow, which is undefined for signed integers, so the check has to compare without
    // that sum.
    EXPECT_EQ(past + "1, length 9223372036854775807", read(b, 1, INT64_MAX));
    EXPECT_EQ(30003, static_cast<int>(b.truncate(1, 2)->code()));
  }
  YlkvDeltaNormalBlock noLocation(service, kFileId, slice("", 3, 2), nullptr);
  ASSERT_TRUE(noLocation.init()->isOk());
  EXPECT_EQ("abc", read(noLocation, 0, 3));

  // A migrate piece is named by its migrate id and slice index, m-5, directly under the bucket.
  // Neither the data/ root nor the file id and generation appear in the name.
  auto piece = slice(nullptr, 1, 5);
  piece->sliceType = YfsReadSlice::MigrateImport;
  piece->migrateFileId = S("m");
  auto migrate = ylkvMakeDeltaBlock(service, kFileId, piece, nullptr);
  ASSERT_TRUE(migrate->init()->isOk());
  EXPECT_EQ("migrated", read(*migrate, 0, 8));

  YlkvDeltaNormalBlock dir(service, 78, slice(".lkvdata", 1, 0), nullptr);
  auto st = dir.init();
  EXPECT_EQ("path nimbo://b1/data/.lkvdata/78.delta/1/0 should be file", st->message());
  EXPECT_EQ(30002, static_cast<int>(st->code()));
  YlkvDeltaNormalBlock missing(service, 79, slice(".lkvdata", 1, 0), nullptr);
  // An absent object gives 30005, while a name that is a directory gives 30002, so callers can
  // tell the two apart.
  EXPECT_EQ(30005, static_cast<int>(missing.init()->code()));

  // Locations and migrate ids that could leave the bucket are refused
  // before any request.
  const size_t objects = backend->objects.size();
  for (const char* bad : {"/etc", "nimbo://other/x", "a\nb", "x://y"}) {
    YlkvDeltaNormalBlock byLocation(service, kFileId, slice(bad, 3, 2), nullptr);
    st = byLocation.init();
    EXPECT_EQ(30002, static_cast<int>(st->code())) << bad;
    EXPECT_EQ("Invalid backend location", st->message());
    // The same piece is reused with each bad id, so the valid id "m" is gone once the loop has
    // started.
    piece->migrateFileId = S(bad);
    EXPECT_EQ(30002, static_cast<int>(ylkvMakeDeltaBlock(service, kFileId, piece, nullptr)->init()->code())) << bad;
  }
  EXPECT_EQ(objects, backend->objects.size());

  auto holeSlice = slice(nullptr, 0, 0);
  holeSlice->dataType = YfsDataType_ZERO;
  // A hole has no object to ask for its length, so the size must come from the slice.
  holeSlice->size = 100;
  auto hole = ylkvMakeDeltaBlock(service, kFileId, holeSlice, nullptr);
  ASSERT_TRUE(hole->init()->isOk());
  EXPECT_EQ(std::string(100, '\0'), read(*hole, 0, 100));
  // 90 + 20 is 110, past the 100 bytes. With no path to show, the message names the hole by its
  // file id.
  EXPECT_EQ("<30004> Invalid range to read delta hole block 77, total size 100, offset 90, length 20",
            read(*hole, 90, 20));
  EXPECT_EQ("Not support truncate delta hole block", hole->copyTo(S("x"))->message());
}

// Object-import slices read the object their location names.
TEST(LkvDeltaBlockKindsTest, ObjectImportReadsTheNamedObject) {
  auto service = std::make_shared<YfsCloudBackendService>(
      YfsBackendConf{S("nimbo://b1/data/"), std::make_shared<YfsRequestOptions>()});
  ASSERT_TRUE(service->init()->isOk());
  auto backend = std::make_shared<MemoryBlockBackend>();
  service->setBlockBackend(backend);
  backend->objects["nimbo://b1/data/imp/obj"] = "0123456789";
  backend->objects["nimbo://b1/data/imp/dir/x"] = "x";
  auto slice = [](const char* location) {
    auto s = std::make_shared<YfsReadSlice>();
    s->isDelta = true;
    s->sliceType = YfsReadSlice::ObjDataImport;
    s->sliceIndex = 4;
    s->backendLocation = location ? S(location) : nullptr;
    return s;
  };
  auto block = ylkvMakeDeltaBlock(service, kFileId, slice("imp/obj"), nullptr);
  auto* imported = dynamic_cast<YlkvDeltaObjImportBlock*>(block.get());
  ASSERT_NE(nullptr, imported);
  ASSERT_TRUE(block->init()->isOk());
  // The slice asked for index 4, yet the block reports 0, because an import slice stands for one
  // whole object named by its location.
  EXPECT_EQ(0, imported->getBlockSlice()->index);
  EXPECT_EQ(10, imported->getBlockSlice()->size);
  EXPECT_EQ("nimbo://b1/data/imp/obj", *imported->getBlockSlice()->path);
  std::string out(10, '\0');
  ASSERT_TRUE(block->read(out.data(), 0, 10)->isOk());
  EXPECT_EQ("0123456789", out);
  // The buffer holds 10 bytes, so asking for 11 relies on the range being refused before anything
  // is copied.
  auto st = block->read(out.data(), 0, 11);
  EXPECT_EQ(30004, static_cast<int>(st->code()));
  EXPECT_EQ("Invalid range to read delta cloud block nimbo://b1/data/imp/obj, total size 10, offset 0, length 11",
            st->message());
  EXPECT_EQ("Not support truncate delta block", block->truncate(1, 1)->message());

  // The key is appended below the object's own path, giving imp/obj/k next to the source object,
  // which stays as it was.
  ASSERT_TRUE(block->copyTo(S("k"))->isOk());
  EXPECT_EQ("0123456789", backend->objects["nimbo://b1/data/imp/obj/k"]);
  for (const char* location : {"a/b", "a/b/"}) {
    YlkvDeltaObjImportBlock b(service, slice(location), nullptr);
    EXPECT_EQ("nimbo://b1/data/a/b/k", *b.makeNimboPath(S("k"))) << location;
  }
  EXPECT_EQ("nimbo://b1/data/k", *YlkvDeltaObjImportBlock(service, slice(""), nullptr).makeNimboPath(S("k")));

  st = ylkvMakeDeltaBlock(service, kFileId, slice("imp/dir"), nullptr)->init();
  EXPECT_EQ(30002, static_cast<int>(st->code()));
  EXPECT_EQ("path nimbo://b1/data/imp/dir should be file", st->message());
  st = ylkvMakeDeltaBlock(service, kFileId, slice("imp/none"), nullptr)->init();
  EXPECT_EQ(30005, static_cast<int>(st->code()));
  // rfind with position 0 tries the start of the string alone, so this is a starts-with check, and
  // the text after the prefix is left open.
  EXPECT_EQ(0u, st->message().rfind("Failed to get nimbo path for block", 0)) << st->message();
}

}  // namespace
