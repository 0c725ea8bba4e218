// Command and result records: exact parameter lists, round trips through
// encoded bytes, and malformed parameter lists.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "wire/cmdlet.h"
#include "wire/cmdlet_result.h"
#include "wire/yfsx_records.h"

namespace {

// Command and result objects are encoded into records, sent through their byte form, and checked
// against literal parameter strings and decoded fields. The setters feed the encoding side, while
// taskRecord and resultRecord build parameter lists by hand, so decode can also be given text that
// does not come from an encoder. Both routes pass through wire, so decode sees a record rebuilt
// from bytes, and paramsOf flattens the list for comparison. The tests share these helpers but no
// mutable state, so their order does not matter.
YdoStringPtr S(const char* s) { return std::make_shared<std::string>(s); }

// Turns a record's parameter list into plain strings. A missing list and an empty one both give an
// empty vector, so this helper cannot tell them apart.
std::vector<std::string> paramsOf(const std::shared_ptr<YfsxStringListProto>& list) {
  std::vector<std::string> out;
  auto strings = list ? list->getStrings() : nullptr;
  if (strings) {
    // A null entry keeps its position as "<null>", so the vector's size still equals the number of
    // entries in the list.
    for (const auto& s : *strings) out.push_back(s ? *s : "<null>");
  }
  return out;
}

// Through the bytes, as the receiving program sees the record.
std::shared_ptr<YfsxBatchTaskProto> wire(const std::shared_ptr<YfsxBatchTaskProto>& record) {
  // The nested parameter bytes set on the record travel inside this outer encoding, so both layers
  // are exercised.
  auto back = YfsxBatchTaskProto::fromData(record->encode());
  // EXPECT does not stop the test: after a failed parse the null record is still returned, and a
  // caller that dereferences it would crash.
  EXPECT_NE(back, nullptr);
  return back;
}
// Overload for results. The static type of the record picks it, so a task record and a result
// record are each parsed back by their own class.
std::shared_ptr<YfsxCmdletResultProto> wire(const std::shared_ptr<YfsxCmdletResultProto>& record) {
  auto back = YfsxCmdletResultProto::fromData(record->encode());
  EXPECT_NE(back, nullptr);
  return back;
}

// Builds a task record straight from strings, bypassing the command's encode. Type and parameters
// are independent, which lets a test pair a valid list with the wrong type.
std::shared_ptr<YfsxBatchTaskProto> taskRecord(YfsxCmdletType type, const std::vector<std::string>& params,
                                               const char* address = "h1:6101") {
  auto record = std::make_shared<YfsxBatchTaskProto>();
  record->setCmd(type);
  record->setNodeAddress(S(address));
  YfsxStringListProto list;
  for (const auto& p : params) list.addString(std::make_shared<std::string>(p));
  // The list is encoded on its own first, because the record takes its parameters as bytes and not
  // as a list object.
  record->setParamsData(list.encode());
  return wire(record);
}

// Counterpart of taskRecord for results, with the address fixed, since the tests that use it do
// not look at the address.
std::shared_ptr<YfsxCmdletResultProto> resultRecord(YfsxCmdletType type, const std::vector<std::string>& params) {
  auto record = std::make_shared<YfsxCmdletResultProto>();
  record->setCmd(type);
  record->setNodeAddress(S("h1:6101"));
  YfsxStringListProto list;
  for (const auto& p : params) list.addString(std::make_shared<std::string>(p));
  record->setParamsData(list.encode());
  return wire(record);
}

// A cache command with its string fields all set. Tests rely on these literals, so a changed value
// here must also be changed in the expected parameter lists and the printed form. Each call
// returns a new object that a test may alter freely.
std::shared_ptr<YfsxCacheCmdlet> sampleCache() {
  auto c = std::make_shared<YfsxCacheCmdlet>();
  c->setNodeAddress(S("h1:6101"));
  c->setStartBlockletId(S("f1-0"));
  c->setSize(134217728);
  c->setFullPath(S("/a/b"));
  // Pin and load-memory differ on purpose for the checks: swapping the two bits would change the
  // encoded flags from "1" to "2".
  c->setPin(true);
  c->setLoadMemory(false);
  c->setBackendPath(S("/data/a/b"));
  c->setFileId(S("f1"));
  c->setPartitionId(7);
  return c;
}

TEST(CmdletTest, CacheEncodesSixParametersAndDecodesBack) {
  auto record = wire(sampleCache()->encode());
  EXPECT_EQ(record->getCmd(), YfsxCmdletType_Cache);
  EXPECT_EQ(*record->getNodeAddress(), "h1:6101");
  // The order is part of the format: start blocklet, size, full path, flags, backend path, file
  // id. Pin and load-memory share the fourth string, pin adding 1 and load-memory adding 2, so pin
  // alone gives "1".
  EXPECT_EQ(paramsOf(record->getParams()),
            (std::vector<std::string>{"f1-0", "134217728", "/a/b", "1", "/data/a/b", "f1"}));

  YfsxCacheCmdlet back;
  ASSERT_TRUE(back.decode(record));
  EXPECT_EQ(*back.getStartBlockletId(), "f1-0");
  EXPECT_EQ(back.getSize(), 134217728u);
  EXPECT_EQ(*back.getFullPath(), "/a/b");
  EXPECT_TRUE(back.getPin());
  EXPECT_FALSE(back.getLoadMemory());
  EXPECT_EQ(*back.getBackendPath(), "/data/a/b");
  EXPECT_EQ(*back.getFileId(), "f1");
  EXPECT_EQ(back.getPartitionId(), -1);  // not carried
  EXPECT_EQ(*back.getNodeAddress(), "h1:6101");
  // The attempt travels beside the parameters; 0 when not told.
  EXPECT_EQ(back.getAttempt(), 0);
  auto tried = sampleCache();
  // The value is far above the 32-bit range, so a narrowed attempt would not compare equal after
  // the round trip.
  tried->setAttempt(1700000000000042);
  YfsxCacheCmdlet again;
  ASSERT_TRUE(again.decode(wire(tried->encode())));
  EXPECT_EQ(again.getAttempt(), 1700000000000042);
  // Setting an attempt must leave the parameter count at six; an extra string would move the
  // attempt into the list.
  EXPECT_EQ(paramsOf(wire(tried->encode())->getParams()).size(), 6u);

  // A seventh parameter is accepted and ignored.
  YfsxCacheCmdlet seven;
  // Flags "3" is 1 + 2, so both pin and load-memory come back true.
  ASSERT_TRUE(seven.decode(taskRecord(YfsxCmdletType_Cache, {"f1-0", "134217728", "/a/b", "3", "/d", "f1", "x"})));
  EXPECT_TRUE(seven.getPin());
  EXPECT_TRUE(seven.getLoadMemory());
  YfsxCacheCmdlet two;
  // Flags "2" has only the load-memory bit, which proves that the two bits are read separately and
  // not as "nonzero means pinned".
  ASSERT_TRUE(two.decode(taskRecord(YfsxCmdletType_Cache, {"f1-0", "1", "/a/b", "2", "/d", "f1"})));
  EXPECT_FALSE(two.getPin());
  EXPECT_TRUE(two.getLoadMemory());
}

// A null string is left out of the list and not replaced by a blank, so the later parameters would
// shift by one place. The count check in decode is what catches this: five strings are one short
// of the six it needs.
TEST(CmdletTest, CacheWithNullFieldEncodesShortListThatDecodeRefuses) {
  auto c = sampleCache();
  c->setBackendPath(nullptr);
  auto record = wire(c->encode());
  EXPECT_EQ(paramsOf(record->getParams()).size(), 5u);
  YfsxCacheCmdlet back;
  EXPECT_FALSE(back.decode(record));
}

// Fixes the text of the stream operators word for word, punctuation included.
TEST(CmdletTest, PrintedForms) {
  std::ostringstream cache;
  // The sample has pin set and load-memory clear, which prints as state 0/1.
  cache << *sampleCache();
  EXPECT_EQ(cache.str(),
            "Blocklet f1-0 size 134217728 state 0/1 full path /a/b address h1:6101 type Cache backend path "
            "/data/a/b file id f1, partition 7");
  YfsxUncacheCmdlet u(S("f1-3"), S("h2:6101"));
  u.setFileId(S("f1"));
  std::ostringstream uncache;
  // The backend path was not set and must print as "<null>" without being dereferenced; the unset
  // partition prints as its default, -1.
  uncache << u;
  EXPECT_EQ(uncache.str(),
            "Blocklet f1-3 address h2:6101 type Uncache backend path <null> file id f1, partition -1");
}

// Unlike the cache command, uncache carries the partition id, as its fifth and last string. Text
// that yields no usable number there does not refuse the record; the partition becomes -1.
TEST(CmdletTest, UncacheRoundTripAndPartitionFallback) {
  YfsxUncacheCmdlet u(S("f1-3"), S("h2:6101"));
  u.setFullPath(S("/a/b"));
  u.setBackendPath(S("/data/a/b"));
  u.setFileId(S("f1"));
  u.setPartitionId(20);
  auto record = wire(u.encode());
  EXPECT_EQ(paramsOf(record->getParams()), (std::vector<std::string>{"f1-3", "/a/b", "/data/a/b", "f1", "20"}));
  YfsxUncacheCmdlet back;
  ASSERT_TRUE(back.decode(record));
  EXPECT_EQ(*back.getId(), "f1-3");
  EXPECT_EQ(*back.getNodeAddress(), "h2:6101");
  EXPECT_EQ(back.getPartitionId(), 20);

  struct Case {
    std::string text;
    int32_t partition;
  };
  // Leading digits count, so "12abc" gives 12. "x" and the empty text have none and give -1, and
  // 99999999999 exceeds the 32-bit maximum of 2147483647, so it also gives -1. A literal "-1"
  // cannot be told apart from the fallback.
  for (const Case& c : {Case{"x", -1}, Case{"", -1}, Case{"12abc", 12}, Case{"-1", -1}, Case{"99999999999", -1}}) {
    YfsxUncacheCmdlet d;
    // The decode has to succeed in each case; only the partition falls back, so the other
    // parameters remain usable.
    ASSERT_TRUE(d.decode(taskRecord(YfsxCmdletType_Uncache, {"f1-3", "/a", "/d", "f1", c.text}))) << c.text;
    EXPECT_EQ(d.getPartitionId(), c.partition) << c.text;
  }
}

TEST(CmdletTest, UnpinAndDeleteRoundTrips) {
  YfsxUnpinCmdlet unpin(S("f1-2"));
  unpin.setFullPath(S("/a"));
  unpin.setDeleteLocal(true);
  unpin.setBackendPath(S("/d/a"));
  unpin.setFileId(S("f1"));
  unpin.setPartitionId(4);
  auto ur = wire(unpin.encode());
  // The delete-local flag is the third string, written as "1" when set, and the partition id comes
  // last.
  EXPECT_EQ(paramsOf(ur->getParams()), (std::vector<std::string>{"f1-2", "/a", "1", "/d/a", "f1", "4"}));
  YfsxUnpinCmdlet ub;
  ASSERT_TRUE(ub.decode(ur));
  EXPECT_TRUE(ub.getDeleteLocal());
  EXPECT_EQ(ub.getPartitionId(), 4);
  YfsxUnpinCmdlet seven;
  // Any nonzero number tried here counts as true, so "7" sets delete-local, while the partition
  // text "p" falls back to -1 as it does for uncache.
  ASSERT_TRUE(seven.decode(taskRecord(YfsxCmdletType_UnpinBlocklet, {"f1-2", "/a", "7", "/d", "f1", "p"})));
  EXPECT_TRUE(seven.getDeleteLocal());
  EXPECT_EQ(seven.getPartitionId(), -1);

  // The constructor's first argument becomes the first parameter: false is written as "0" and
  // true, further down, as "1".
  YfsxDeleteCmdlet del(false, S("f1-2"), S("h1:6101"));
  del.setDeleteLocal(true);
  *del.getPartitionIds() = {3, 0, 12};
  auto dr = wire(del.encode());
  // The partition ids share one comma-separated string in the order they were stored, unsorted: 3,
  // 0, 12 becomes "3,0,12".
  EXPECT_EQ(paramsOf(dr->getParams()), (std::vector<std::string>{"0", "f1-2", "1", "3,0,12"}));
  YfsxDeleteCmdlet empty(true, S("f1"));
  // With no partitions the fourth string is empty but still present, which keeps the count at the
  // four that decode requires.
  EXPECT_EQ(paramsOf(wire(empty.encode())->getParams()), (std::vector<std::string>{"1", "f1", "0", ""}));

  YfsxDeleteCmdlet back;
  // Here "3" is 1 + 2 and sets both delete-local and the second flag. In " 3, ,x,12" the leading
  // space is tolerated and the blank and "x" pieces are dropped, leaving 3 and 12.
  ASSERT_TRUE(back.decode(taskRecord(YfsxCmdletType_Delete, {"1", "f9", "3", " 3, ,x,12"})));
  EXPECT_TRUE(back.isFilelet());
  EXPECT_TRUE(back.deleteLocal());
  EXPECT_TRUE(back.getSecondFlag());
  EXPECT_EQ(*back.getPartitionIds(), (YdoInt32List{3, 12}));
  YfsxDeleteCmdlet noDigits;
  // Delete reads its numbers leniently: "yes" and "z" count as 0 and the record is accepted,
  // whereas cache and unpin refuse text in their flag fields.
  ASSERT_TRUE(noDigits.decode(taskRecord(YfsxCmdletType_Delete, {"yes", "f9", "z", ""})));
  EXPECT_FALSE(noDigits.isFilelet());
  EXPECT_FALSE(noDigits.deleteLocal());
  EXPECT_TRUE(noDigits.getPartitionIds()->empty());
}

// Every malformed list is refused by decode (false), never a crash; the
// kind's own fields stay as they were.
TEST(CmdletTest, MalformedParameterListsAreRefused) {
  // The record's type and the decoding class are separate columns, so that a mismatch can be
  // expressed. In the "given" rows the list has the right count and readable values for the class,
  // leaving the type as the only ground for refusal.
  struct Case {
    const char* name;
    YfsxCmdletType recordType;
    YfsxCmdletType kind;
    std::vector<std::string> params;
  };
  const std::vector<Case> cases = {
      {"cache empty", YfsxCmdletType_Cache, YfsxCmdletType_Cache, {}},
      {"cache five", YfsxCmdletType_Cache, YfsxCmdletType_Cache, {"f1-0", "1", "/a", "0", "/d"}},
      {"cache eight", YfsxCmdletType_Cache, YfsxCmdletType_Cache, {"a", "1", "b", "0", "c", "d", "e", "f"}},
      {"cache size abc", YfsxCmdletType_Cache, YfsxCmdletType_Cache, {"f1-0", "abc", "/a", "0", "/d", "f1"}},
      {"cache size negative", YfsxCmdletType_Cache, YfsxCmdletType_Cache, {"f1-0", "-5", "/a", "0", "/d", "f1"}},
      {"cache size too big", YfsxCmdletType_Cache, YfsxCmdletType_Cache,
       {"f1-0", "99999999999999999999999", "/a", "0", "/d", "f1"}},
      {"cache flags empty", YfsxCmdletType_Cache, YfsxCmdletType_Cache, {"f1-0", "1", "/a", "", "/d", "f1"}},
      {"cache flags text", YfsxCmdletType_Cache, YfsxCmdletType_Cache, {"f1-0", "1", "/a", "pin", "/d", "f1"}},
      {"cache given uncache", YfsxCmdletType_Uncache, YfsxCmdletType_Cache, {"f1-0", "1", "/a", "0", "/d", "f1"}},
      {"uncache four", YfsxCmdletType_Uncache, YfsxCmdletType_Uncache, {"f1-0", "/a", "/d", "f1"}},
      {"uncache given cache", YfsxCmdletType_Cache, YfsxCmdletType_Uncache, {"f1-0", "/a", "/d", "f1", "1"}},
      {"unpin five", YfsxCmdletType_UnpinBlocklet, YfsxCmdletType_UnpinBlocklet, {"f1-0", "/a", "1", "/d", "f1"}},
      {"unpin delete text", YfsxCmdletType_UnpinBlocklet, YfsxCmdletType_UnpinBlocklet,
       {"f1-0", "/a", "yes", "/d", "f1", "1"}},
      {"delete three", YfsxCmdletType_Delete, YfsxCmdletType_Delete, {"1", "f1", "1"}},
      {"delete given cache", YfsxCmdletType_Cache, YfsxCmdletType_Delete, {"1", "f1", "1", ""}},
  };
  for (const auto& c : cases) {
    auto record = taskRecord(c.recordType, c.params);
    std::shared_ptr<YfsxCmdlet> cmdlet;
    // Picks the class under test from the kind column, not from the record's type. Delete is the
    // default branch, so a new kind in the table needs its own case here.
    switch (c.kind) {
      case YfsxCmdletType_Cache: cmdlet = std::make_shared<YfsxCacheCmdlet>(); break;
      case YfsxCmdletType_Uncache: cmdlet = std::make_shared<YfsxUncacheCmdlet>(); break;
      case YfsxCmdletType_UnpinBlocklet: cmdlet = std::make_shared<YfsxUnpinCmdlet>(); break;
      default: cmdlet = std::make_shared<YfsxDeleteCmdlet>(); break;
    }
    EXPECT_FALSE(cmdlet->decode(record)) << c.name;
  }
  // A record without parameters, and no record at all.
  auto bare = std::make_shared<YfsxBatchTaskProto>();
  // The type matches the decoder, so the refusal must come from the absent parameters. This
  // differs from the "cache empty" row, whose list is present but holds no strings.
  bare->setCmd(YfsxCmdletType_Cache);
  YfsxCacheCmdlet c;
  EXPECT_FALSE(c.decode(wire(bare)));
  EXPECT_FALSE(c.decode(nullptr));
  // Still null after two refused decodes on the same object.
  EXPECT_EQ(c.getStartBlockletId(), nullptr);
}

TEST(CmdletResultTest, CacheResultExactParametersAndRoundTrip) {
  YfsxCacheCmdletResult r;
  r.setNodeAddress(S("h1:6101"));
  r.setStartBlockletId(S("f1-16"));
  r.setSize(134217728);
  r.setFullPath(S("/a/b"));
  r.setFileId(S("f1"));
  r.setPin(false);
  r.setLoadMemory(true);
  // Despite the setter names, each call appends: 0 then 1 leaves the list {0, 1}, and the
  // partitions gathered beside it become {0, 2}.
  r.setBlockletIdx(0);
  r.setPartitionId(0);
  r.setBlockletIdx(1);
  r.setPartitionId(2);
  auto record = wire(r.encode());
  EXPECT_EQ(record->getCmd(), YfsxCmdletType_Cache);
  // Seven strings, with the file id ahead of the flags, unlike the cache command. Load-memory
  // alone gives "2". Partition ids come before blocklet indexes, and the differing lists "0,2" and
  // "0,1" would expose a swap.
  EXPECT_EQ(paramsOf(record->getParams()),
            (std::vector<std::string>{"f1-16", "134217728", "/a/b", "f1", "2", "0,2", "0,1"}));
  YfsxCacheCmdletResult back;
  ASSERT_TRUE(back.decode(record));
  EXPECT_EQ(*back.getStartBlockletId(), "f1-16");
  EXPECT_EQ(back.getSize(), 134217728u);
  EXPECT_EQ(*back.getFullPath(), "/a/b");
  EXPECT_EQ(*back.getFileId(), "f1");
  EXPECT_FALSE(back.getPin());
  EXPECT_TRUE(back.getLoadMemory());
  EXPECT_EQ(*back.getBlockletIdxs(), (YdoInt32List{0, 1}));
  EXPECT_EQ(*back.getPartitionIds(), (YdoInt32List{0, 2}));
  EXPECT_EQ(*back.getNodeAddress(), "h1:6101");

  YfsxCacheCmdletResult nothing;
  nothing.setStartBlockletId(S("f1-0"));
  nothing.setFullPath(S("/a"));
  nothing.setFileId(S("f1"));
  auto nr = wire(nothing.encode());
  // Unset size and flags are written as "0" and the two empty lists as empty strings, so the
  // record still has all seven parameters and decodes.
  EXPECT_EQ(paramsOf(nr->getParams()), (std::vector<std::string>{"f1-0", "0", "/a", "f1", "0", "", ""}));
  YfsxCacheCmdletResult nb;
  ASSERT_TRUE(nb.decode(nr));
  EXPECT_TRUE(nb.getBlockletIdxs()->empty());
  EXPECT_TRUE(nb.getPartitionIds()->empty());

  YfsxCacheCmdletResult loose;
  // Unreadable pieces are dropped without a placeholder: "0,,x,2" has four pieces but yields {0,
  // 2}.
  ASSERT_TRUE(loose.decode(resultRecord(YfsxCmdletType_Cache, {"f1-0", "1", "/a", "f1", "0", "0,,x,2", "0,1"})));
  EXPECT_EQ(*loose.getPartitionIds(), (YdoInt32List{0, 2}));
}

TEST(CmdletResultTest, UncacheResultAndMalformedResults) {
  YfsxUncacheCmdletResult u;
  u.setBlockletId(S("f1-3"));
  u.setFullPath(S("/a"));
  u.setFileId(S("f1"));
  u.setPartitionId(11);
  auto record = wire(u.encode());
  EXPECT_EQ(paramsOf(record->getParams()), (std::vector<std::string>{"f1-3", "/a", "f1", "11"}));
  YfsxUncacheCmdletResult back;
  ASSERT_TRUE(back.decode(record));
  EXPECT_EQ(back.getPartitionId(), 11);
  YfsxUncacheCmdletResult blank;
  // An empty partition text is accepted and read as -1, the same fallback the uncache command
  // uses.
  ASSERT_TRUE(blank.decode(resultRecord(YfsxCmdletType_Uncache, {"f1-3", "/a", "f1", ""})));
  EXPECT_EQ(blank.getPartitionId(), -1);

  struct Case {
    const char* name;
    YfsxCmdletType type;
    // Chooses the decoding class, true for cache and false for uncache, independently of the
    // record's type.
    bool cacheKind;
    std::vector<std::string> params;
  };
  const std::vector<Case> cases = {
      {"cache six", YfsxCmdletType_Cache, true, {"f1-0", "1", "/a", "f1", "0", ""}},
      {"cache given uncache", YfsxCmdletType_Uncache, true, {"f1-0", "1", "/a", "f1", "0", "", ""}},
      {"cache size abc", YfsxCmdletType_Cache, true, {"f1-0", "abc", "/a", "f1", "0", "", ""}},
      {"cache flags x", YfsxCmdletType_Cache, true, {"f1-0", "1", "/a", "f1", "x", "", ""}},
      {"cache empty", YfsxCmdletType_Cache, true, {}},
      {"uncache three", YfsxCmdletType_Uncache, false, {"f1-0", "/a", "f1"}},
      {"uncache given cache", YfsxCmdletType_Cache, false, {"f1-0", "/a", "f1", "1"}},
  };
  // A fresh result object is made for each row, so one case cannot leave fields behind for the
  // next.
  for (const auto& c : cases) {
    auto record = resultRecord(c.type, c.params);
    if (c.cacheKind) {
      YfsxCacheCmdletResult r;
      EXPECT_FALSE(r.decode(record)) << c.name;
    } else {
      YfsxUncacheCmdletResult r;
      EXPECT_FALSE(r.decode(record)) << c.name;
    }
  }
}

}  // namespace
