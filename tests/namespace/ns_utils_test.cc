/*
 * Checks the namespace's static helpers against exact bytes and values: store keys and scan
 * ranges, delete keys, entry ids, path and digest functions, and the mapping from cache policies
 * to states. The key tests rest on one layout: eight bytes of parent id, high byte first, then the
 * marker /DIR/ for a directory, then the name. Encoding, decoding, the directory check and the
 * scan range all depend on that layout, so a change to one has to be carried through the others.
 * The tests share no state and can run in any order.
 */
#include "namespace/ns_utils.h"

#include <gtest/gtest.h>

#include "common/str_util.h"
#include "common/test_strings.h"
#include "wire/yfsx_inode_proto.h"

namespace {

// Builds the string byte by byte because the expected keys contain zero bytes, at which a plain C
// string would end. Taking ints lets callers write values above 127, such as 0xa9, without a
// narrowing error where char is signed.
std::string bytes(std::initializer_list<int> b) {
  std::string out;
  for (int c : b) out.push_back(static_cast<char>(c));
  return out;
}

TEST(NsUtilsTest, StoreKeyLayoutAndRoundTrip) {
  YdoStringPtr fileKey;
  YfsxNsUtils::encodeStoreKey(7, S("a"), false, fileKey);
  EXPECT_EQ(*fileKey, bytes({0, 0, 0, 0, 0, 0, 0, 7}) + "a");
  YdoStringPtr dirKey;
  YfsxNsUtils::encodeStoreKey(7, S("a"), true, dirKey);
  EXPECT_EQ(*dirKey, bytes({0, 0, 0, 0, 0, 0, 0, 7}) + "/DIR/a");

  uint64_t parent = 0;
  YdoStringPtr name;
  // Decoding drops the marker as well as the parent id, so the name comes back as "a" and not
  // "/DIR/a".
  YfsxNsUtils::decodeStoreKey(dirKey, parent, name);
  EXPECT_EQ(parent, 7u);
  EXPECT_EQ(*name, "a");
  EXPECT_TRUE(YfsxNsUtils::isDirectoryKey(dirKey));
  EXPECT_FALSE(YfsxNsUtils::isDirectoryKey(fileKey));
  EXPECT_EQ(*YfsxNsUtils::convertDirectoryKey(fileKey), *dirKey);
  // "Deleted_" is eight characters long, the same as an encoded parent id, so the marker sits at
  // offset 8 in both kinds of key and one check serves both.
  EXPECT_TRUE(YfsxNsUtils::isDirectoryKey(S("Deleted_/DIR/12")));
  EXPECT_FALSE(YfsxNsUtils::isDirectoryKey(S("Deleted_12")));
  // A parent id whose bytes spell the marker does not make a file key a
  // directory key.
  YdoStringPtr tricky;
  // The id's bytes are 00 00 2F 44 49 52 2F 00, which puts "/DIR/" at offset 2, inside the parent
  // id.
  YfsxNsUtils::encodeStoreKey(0x00002F4449522F00ull, S("f"), false, tricky);
  // Confirms that the marker really occurs in the key; otherwise the next check would pass without
  // testing anything.
  ASSERT_NE(tricky->find("/DIR/"), std::string::npos);
  EXPECT_FALSE(YfsxNsUtils::isDirectoryKey(tricky));

  // A reused key string keeps nothing of its old content.
  YdoStringPtr reused = S("0123456789abcdefghij");
  // Eight different bytes make a wrong byte order visible. The old text has 20 characters and the
  // new key 9, so leftovers would show too.
  YfsxNsUtils::encodeStoreKey(0x0102030405060708ull, S("x"), false, reused);
  EXPECT_EQ(*reused, bytes({1, 2, 3, 4, 5, 6, 7, 8}) + "x");
}

TEST(NsUtilsTest, RangeCoversEveryChildOfOneParent) {
  YdoStringPtr start;
  YdoStringPtr end;
  // The range is the parent id and the id after it, both encoded. High byte first makes byte order
  // agree with numeric order, so the end bound lies past the children of parent 7 and is itself
  // excluded.
  YfsxNsUtils::getRange(7, start, end);
  EXPECT_EQ(*start, bytes({0, 0, 0, 0, 0, 0, 0, 7}));
  EXPECT_EQ(*end, bytes({0, 0, 0, 0, 0, 0, 0, 8}));
  for (bool dir : {false, true}) {
    YdoStringPtr key;
    // 0xff is the highest byte, as std::string compares bytes unsigned. The key still sorts below
    // the end because the eighth byte, 7 against 8, decides before the name is reached.
    YfsxNsUtils::encodeStoreKey(7, S("\xff\xff"), dir, key);
    EXPECT_GE(*key, *start);
    EXPECT_LT(*key, *end);
  }
  // Parent ids that carry into the next byte.
  YfsxNsUtils::getRange(0xff, start, end);
  EXPECT_EQ(*end, bytes({0, 0, 0, 0, 0, 0, 1, 0}));
}

TEST(NsUtilsTest, DeleteKey) {
  EXPECT_EQ(*YfsxNsUtils::makeDeleteKey(S("k"), true), "Deleted_/DIR/k");
  EXPECT_EQ(*YfsxNsUtils::makeDeleteKey(S("k"), false), "Deleted_k");
}

TEST(NsUtilsTest, EntryIdBits) {
  // The id counts seconds from 947433600, so this clock value gives a small count whose bits are
  // easy to follow.
  const int64_t t0 = 947433600 + 5;  // t = 5 = 0b101
  uint64_t id = YfsxNsUtils::makeEntryId(t0, 3, 42);
  // The shift leaves bits 63 to 61, which hold bits 0 to 2 of the time: 1, 0, 1.
  EXPECT_EQ(id >> 61, 0b101u);  // bit-reversed time in the high bits
  // The host number takes bits 24 to 27, just above the 24 counter bits.
  EXPECT_EQ((id >> 24) & 0xf, 3u);
  EXPECT_EQ(id & 0xffffff, 42u);
  // Same second: ids differ only in the counter bits.
  EXPECT_EQ(YfsxNsUtils::makeEntryId(t0, 3, 43) ^ id, 42u ^ 43u);
  // A second apart: bit 63 differs.
  EXPECT_EQ((YfsxNsUtils::makeEntryId(t0 + 1, 3, 42) ^ id) >> 63, 1u);
  // Only the low four host bits and low 24 counter bits count.
  EXPECT_EQ(YfsxNsUtils::makeEntryId(t0, 16, 16777216), YfsxNsUtils::makeEntryId(t0, 0, 0));
  // A clock before the base counts as the base: the counter still tells
  // ids of one second apart.
  EXPECT_EQ(YfsxNsUtils::makeEntryId(1000000, 3, 42), 3u << 24 | 42u);
  EXPECT_NE(YfsxNsUtils::makeEntryId(1000000, 3, 42), YfsxNsUtils::makeEntryId(1000000, 3, 43));
}

TEST(NsUtilsTest, PathHelpers) {
  EXPECT_EQ(*YfsxNsUtils::convertToAbsolutePath(S("/a"), S("b")), "/a/b");
  // The parent's trailing slash is not doubled; the root is the same case.
  EXPECT_EQ(*YfsxNsUtils::convertToAbsolutePath(S("/a/"), S("b")), "/a/b");
  EXPECT_EQ(*YfsxNsUtils::convertToAbsolutePath(S("/"), S("b")), "/b");

  // The root is its own parent, a trailing slash does not count as a level, and a relative name
  // without a slash comes back unchanged.
  struct Case {
    const char* path;
    const char* parent;
  } cases[] = {{"/", "/"}, {"/a", "/"}, {"/a/b", "/a"}, {"/a/b/", "/a"}, {"a", "a"}, {"a/b", "a"}};
  for (const auto& c : cases) EXPECT_EQ(*YfsxNsUtils::getParent(S(c.path)), c.parent) << c.path;

  std::vector<std::string> pieces;
  EXPECT_TRUE(YfsxNsUtils::splitPath(S("/"), pieces));
  EXPECT_TRUE(pieces.empty());
  // The leading slash yields no piece, but a doubled or trailing one yields an empty piece. Code
  // that walks the pieces has to expect empty strings.
  EXPECT_TRUE(YfsxNsUtils::splitPath(S("/a//b/"), pieces));
  EXPECT_EQ(pieces, (std::vector<std::string>{"a", "", "b", ""}));

  // Blanks go at both ends but stay between words, and letters become lower case.
  EXPECT_EQ(*YfsxNsUtils::normalize(S("  MiXed Case   ")), "mixed case");
}

TEST(NsUtilsTest, Sha1HasTrailingZeroByte) {
  auto digest = YfsxNsUtils::getSHA1(S("abc"));
  // The size check is what proves the extra byte: indexing a 20-byte std::string at 20 also gives
  // '\0', so the last check alone would accept a digest without it.
  ASSERT_EQ(digest->size(), 21u);
  // openssl sha1 of "abc": a9993e364706816aba3e25717850c26c9cd0d89d
  EXPECT_EQ(digest->substr(0, 20),
            bytes({0xa9, 0x99, 0x3e, 0x36, 0x47, 0x06, 0x81, 0x6a, 0xba, 0x3e, 0x25, 0x71, 0x78, 0x50,
                   0xc2, 0x6c, 0x9c, 0xd0, 0xd8, 0x9d}));
  EXPECT_EQ((*digest)[20], '\0');
}

TEST(NsUtilsTest, InitialColumnFamilies) {
  // The comparison is between vectors, so the order of the families is fixed as well as their
  // names.
  auto list = YfsxNsTableNamingService::makeInitialColumnFamilyList();
  std::vector<std::string> names;
  for (const auto& n : *list) names.push_back(*n);
  EXPECT_EQ(names, (std::vector<std::string>{"yfsx_namespace", "yfsx_block", "yfsx_task", "yfsx_lock",
                                             "yfsx_mount", "yfsx_system"}));
}

}  // namespace

namespace {

// A value outside the known policies, 42 here, moves through ToCold like NONE but ends in UNKNOWN,
// which counts as a final state.
TEST(NsUtilsTest, CacheStatesOfPolicies) {
  struct Case {
    YfsxCachePolicy policy;
    YfsxCacheStatus transient;
    YfsxCacheStatus final;
  } cases[] = {
      {YfsxCachePolicy_NONE, YfsxCacheStatus_ToCold, YfsxCacheStatus_COLD},
      {YfsxCachePolicy_DISK, YfsxCacheStatus_ToWarm, YfsxCacheStatus_WARM},
      {YfsxCachePolicy_TIERED, YfsxCacheStatus_ToWarm, YfsxCacheStatus_WARM},
      {YfsxCachePolicy_MEM, YfsxCacheStatus_ToHot, YfsxCacheStatus_HOT},
      {YfsxCachePolicy_DISK_PIN, YfsxCacheStatus_ToWarmPin, YfsxCacheStatus_WARM_PIN},
      {YfsxCachePolicy_TIERED_PIN, YfsxCacheStatus_ToWarmPin, YfsxCacheStatus_WARM_PIN},
      {YfsxCachePolicy_MEM_PIN, YfsxCacheStatus_ToHotPin, YfsxCacheStatus_HOT_PIN},
      {static_cast<YfsxCachePolicy>(42), YfsxCacheStatus_ToCold, YfsxCacheStatus_UNKNOWN},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(YfsxNsUtils::getTransientState(c.policy), c.transient) << int(c.policy);
    EXPECT_EQ(YfsxNsUtils::getFinalState(c.policy), c.final) << int(c.policy);
    EXPECT_TRUE(YfsxNsUtils::isFinalState(c.final));
    EXPECT_FALSE(YfsxNsUtils::isFinalState(c.transient));
  }
  EXPECT_TRUE(YfsxNsUtils::isFinalState(YfsxCacheStatus_UNKNOWN));

  // A job finds a file done in its final state or that state pinned; a
  // pinned job wants the pin, a disk job the disk copy that RAM is not.
  struct Reach {
    YfsxCachePolicy policy;
    YfsxCacheStatus status;
    bool reached;
  } reaches[] = {
      {YfsxCachePolicy_DISK, YfsxCacheStatus_WARM, true},
      {YfsxCachePolicy_DISK, YfsxCacheStatus_WARM_PIN, true},
      {YfsxCachePolicy_TIERED, YfsxCacheStatus_WARM_PIN, true},
      {YfsxCachePolicy_MEM, YfsxCacheStatus_HOT_PIN, true},
      {YfsxCachePolicy_DISK, YfsxCacheStatus_HOT_PIN, false},
      {YfsxCachePolicy_DISK, YfsxCacheStatus_ToWarmPin, false},
      {YfsxCachePolicy_MEM, YfsxCacheStatus_WARM_PIN, false},
      {YfsxCachePolicy_DISK_PIN, YfsxCacheStatus_WARM, false},
      {YfsxCachePolicy_MEM_PIN, YfsxCacheStatus_HOT, false},
      {YfsxCachePolicy_NONE, YfsxCacheStatus_WARM_PIN, false},
  };
  for (const auto& r : reaches) {
    EXPECT_EQ(YfsxNsUtils::reachesFinalState(r.status, r.policy), r.reached)
        << EnumNameYfsxCachePolicy(r.policy) << " " << EnumNameYfsxCacheStatus(r.status);
  }
}

TEST(NsUtilsTest, InitialImageVersionIs2_1) {
  // The version goes through its encoded form and back, so the check covers what a reader of the
  // stored bytes would get.
  auto version = YfsxNsUtils::getInitialImageVersion();
  auto decoded = YfsxImageInfoProto::fromData(version->encode());
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->getMajorVersion(), 2);
  EXPECT_EQ(decoded->getMinorVersion(), 1);
}

}  // namespace
