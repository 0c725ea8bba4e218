/*
 * Checks that an inode record survives being copied, stored, sent and printed. The round trips
 * start from fullRecord, pass it through the backend or the RPC encoding, and compare the outcome
 * with expectStoredFieldsEqual. The two encodings differ in what they carry: the RPC status also
 * holds the location and the version id, which the stored value leaves out. Both decoders refuse
 * bad input without changing the record, and the log lines that go with a refusal are read through
 * LogCapture.
 */
#include "inode/inode_info.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "common/log_capture.h"
#include "inode/inode_test_util.h"
#include "wire/yfsx_filelet_status_proto.h"
#include "wire/yfsx_inode_proto.h"

namespace {

// Related fields hold different values, so that a swap shows: id and parent id differ by one,
// mtime and atime by 333. Location and version id are left at their defaults, because the stored
// value does not carry them; tests that need them set them.
YfsxInodeInfo fullRecord() {
  YfsxInodeInfo r;
  r.setType(YfsxFileletType_Symlink);
  r.setId(S("101"));
  r.setParentId(S("100"));
  r.setSize(4096);
  r.setName(S("b.txt"));
  r.setPermission(0644);
  r.setOwner(S("alice"));
  r.setOwnerGroup(S("staff"));
  r.setMtime(1700000000123);
  r.setAtime(1700000000456);
  r.setState(YfsxFileState_FINALIZED);
  r.setCacheStatus(YfsxCacheStatus_WARM_PIN);
  r.setDirectChildrenLoaded(true);
  r.setEtag(S("e1"));
  r.setHdfsBlockSize(134217728);
  r.setHdfsSymlink(S("/target"));
  return r;
}

// Two absent texts count as equal. Location and version id are not compared, so a test that cares
// about them, or about a text being null rather than empty, has to assert that itself.
void expectStoredFieldsEqual(const YfsxInodeInfo& a, const YfsxInodeInfo& b) {
  EXPECT_EQ(a.getFileletType(), b.getFileletType());
  EXPECT_TRUE(YdoStrUtil::equals(a.getId(), b.getId()));
  EXPECT_TRUE(YdoStrUtil::equals(a.getParentId(), b.getParentId()));
  EXPECT_EQ(a.getSize(), b.getSize());
  EXPECT_TRUE(YdoStrUtil::equals(a.getName(), b.getName()));
  EXPECT_EQ(a.getPermission(), b.getPermission());
  EXPECT_TRUE(YdoStrUtil::equals(a.getOwner(), b.getOwner()));
  EXPECT_TRUE(YdoStrUtil::equals(a.getOwnerGroup(), b.getOwnerGroup()));
  EXPECT_EQ(a.getMtime(), b.getMtime());
  EXPECT_EQ(a.getAtime(), b.getAtime());
  EXPECT_EQ(a.getState(), b.getState());
  EXPECT_EQ(a.getCacheStatus(), b.getCacheStatus());
  EXPECT_EQ(a.getDirectChildrenLoaded(), b.getDirectChildrenLoaded());
  EXPECT_TRUE(YdoStrUtil::equals(a.getEtag(), b.getEtag()));
  EXPECT_EQ(a.getHdfsBlockSize(), b.getHdfsBlockSize());
  EXPECT_TRUE(YdoStrUtil::equals(a.getHdfsSymlink(), b.getHdfsSymlink()));
}

TEST(YfsxInodeInfoTest, DefaultsAndPredicates) {
  YfsxInodeInfo r;
  EXPECT_EQ(r.getFileletType(), YfsxFileletType_File);
  EXPECT_EQ(*r.getType(), "File");
  EXPECT_EQ(r.getState(), YfsxFileState_CREATING);
  EXPECT_EQ(r.getPermission(), 0775);
  EXPECT_EQ(r.getCacheStatus(), YfsxCacheStatus_UNKNOWN);
  // These texts start as empty strings that can be dereferenced at once, while the version id
  // below starts as null.
  for (const auto& s : {r.getId(), r.getParentId(), r.getName(), r.getOwner(), r.getOwnerGroup(),
                        r.getEtag(), r.getHdfsSymlink(), r.getLocation()}) {
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(*s, "");
  }
  EXPECT_EQ(r.getVersionId(), nullptr);
  EXPECT_TRUE(r.isEmpty());
  EXPECT_TRUE(r.isFile());
  EXPECT_FALSE(r.isDir());
  EXPECT_FALSE(r.isFinalized());

  // Emptiness goes by the id: an empty and a null one both count, and setEmpty leaves a string in
  // place rather than null.
  r.setId(S("7"));
  EXPECT_FALSE(r.isEmpty());
  r.setEmpty();
  EXPECT_TRUE(r.isEmpty());
  ASSERT_NE(r.getId(), nullptr);
  r.setId(nullptr);
  EXPECT_TRUE(r.isEmpty());

  // UNKNOWN counts as finalized too, so isFinalized must not be read as a test for FINALIZED. A
  // record that is still CREATING answered false above.
  r.setState(YfsxFileState_UNKNOWN);
  EXPECT_TRUE(r.isFinalized());
  r.setState(YfsxFileState_FINALIZED);
  EXPECT_TRUE(r.isFinalized());
  r.setType(YfsxFileletType_Directory);
  EXPECT_TRUE(r.isDir());
  EXPECT_FALSE(r.isFile());
}

TEST(YfsxInodeInfoTest, CopySharesTextsButNotVersionId) {
  YfsxInodeInfo a = fullRecord();
  a.setLocation(S("loc"));
  a.setVersionId(S("v1"));
  YfsxInodeInfo b(a);
  expectStoredFieldsEqual(a, b);
  EXPECT_EQ(b.getName(), a.getName());  // same shared string
  EXPECT_EQ(b.getLocation(), a.getLocation());
  EXPECT_EQ(b.getVersionId(), nullptr);

  // Assignment takes over the stored fields but leaves the target's version id alone, so "keep"
  // survives although the source holds "v1".
  YfsxInodeInfo c;
  c.setVersionId(S("keep"));
  c = a;
  expectStoredFieldsEqual(a, c);
  EXPECT_EQ(*c.getVersionId(), "keep");
  YfsxInodeInfo d;
  d.initWith(a);
  expectStoredFieldsEqual(a, d);
  EXPECT_EQ(d.getVersionId(), nullptr);
}

TEST(YfsxInodeInfoTest, BackendRoundTripKeepsAbsentAndEmptyTexts) {
  YfsxInodeInfo full = fullRecord();
  YfsxInodeInfo decoded;
  ASSERT_TRUE(decoded.decodeForBackend(full.encodeForBackend()));
  expectStoredFieldsEqual(full, decoded);

  // Absent texts stay absent, empty stay empty; permissions equal to either
  // default survive.
  YfsxInodeInfo sparse;
  sparse.setId(nullptr);
  sparse.setName(nullptr);
  sparse.setOwner(nullptr);
  sparse.setEtag(nullptr);
  sparse.setHdfsSymlink(nullptr);
  // 0775 is 509 in decimal and 775 is 01407 in octal, so these are two different permissions. Zero
  // is tried as well, since it must not be taken for a missing value.
  for (int16_t perm : {int16_t{0775}, int16_t{775}, int16_t{0}}) {
    sparse.setPermission(perm);
    // Starts out full, so that a text absent from the bytes has to replace an old value: the id
    // must go from "101" to null.
    YfsxInodeInfo out = fullRecord();
    ASSERT_TRUE(out.decodeForBackend(sparse.encodeForBackend()));
    expectStoredFieldsEqual(sparse, out);
    EXPECT_EQ(out.getId(), nullptr);
    ASSERT_NE(out.getParentId(), nullptr);
    EXPECT_EQ(*out.getParentId(), "");
  }

  // Location and version id are not stored; the decoding record keeps its own.
  YfsxInodeInfo keeper;
  keeper.setLocation(S("L"));
  keeper.setVersionId(S("V"));
  full.setLocation(S("other"));
  ASSERT_TRUE(keeper.decodeForBackend(full.encodeForBackend()));
  EXPECT_EQ(*keeper.getLocation(), "L");
  EXPECT_EQ(*keeper.getVersionId(), "V");
}

// The stored value is the record's YfsxInodeStatus buffer, byte for byte,
// also for a record larger than the builder's first buffer.
TEST(YfsxInodeInfoTest, StoredValueIsTheStatusRecordsBytes) {
  YfsxInodeInfo big = fullRecord();
  big.setName(S(std::string(5000, 'n')));
  YfsxInodeInfo sparse;
  sparse.setOwner(nullptr);
  sparse.setEtag(nullptr);
  // Large and small records alternate, so that anything left over from the encoding before would
  // show in the bytes: a sparse record follows one with a name of 5000 bytes.
  for (const YfsxInodeInfo* record : {&big, &sparse, &big, &sparse}) {
    EXPECT_EQ(*record->encodeForBackend(), *record->toInodeStatusProto()->encode());
  }
}

TEST(YfsxInodeInfoTest, DecodeFailuresLeaveRecordUnchanged) {
  YfsxInodeInfo r = fullRecord();
  LogCapture log;
  EXPECT_FALSE(r.decodeForBackend(nullptr));
  EXPECT_TRUE(log.contains("error Decode input is NULL"));
  EXPECT_FALSE(r.decodeForBackend(S("garbage!")));
  // The logged number is the size of the refused input: "garbage!" has 8 bytes, and the text
  // refused below has 16.
  EXPECT_TRUE(log.contains("error Corruption flatbuffer 8"));
  EXPECT_FALSE(r.decodeForRpc(nullptr));
  EXPECT_FALSE(r.decodeForRpc(S("not a flatbuffer")));
  EXPECT_TRUE(log.contains("error Corruption flatbuffer 16"));
  expectStoredFieldsEqual(r, fullRecord());
}

TEST(YfsxInodeInfoTest, RpcStatusCarriesNameLocationAndVersion) {
  YfsxInodeInfo r = fullRecord();
  // A null location travels as an empty string, while a null version id stays absent. The receiver
  // can therefore not tell a missing location from an empty one.
  r.setLocation(nullptr);
  auto status = YfsxFileletStatusProto::fromData(r.encodeForRpc());
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(*status->getFilePath(), "b.txt");
  ASSERT_NE(status->getLocationsData(), nullptr);
  EXPECT_EQ(*status->getLocationsData(), "");
  EXPECT_EQ(status->getVersionId(), nullptr);

  YfsxInodeInfo out;
  // Decoding from RPC replaces the version id even when the message has none, so "stale" must go.
  // decodeForBackend would have kept it.
  out.setVersionId(S("stale"));
  ASSERT_TRUE(out.decodeForRpc(r.encodeForRpc()));
  expectStoredFieldsEqual(r, out);
  ASSERT_NE(out.getLocation(), nullptr);
  EXPECT_EQ(*out.getLocation(), "");
  EXPECT_EQ(out.getVersionId(), nullptr);

  r.setLocation(S("blocks"));
  r.setVersionId(S("v9"));
  ASSERT_TRUE(out.decodeForRpc(r.encodeForRpc()));
  EXPECT_EQ(*out.getLocation(), "blocks");
  EXPECT_EQ(*out.getVersionId(), "v9");

  // convertFrom builds a new record from a parsed status, and has to agree with decodeForRpc on
  // the same bytes.
  auto converted = YfsxInodeInfo::convertFrom(YfsxFileletStatusProto::fromData(r.encodeForRpc()));
  expectStoredFieldsEqual(r, *converted);
  EXPECT_EQ(*converted->getVersionId(), "v9");
}

TEST(YfsxInodeInfoTest, RpcStatusWithoutInodeIsRefused) {
  YfsxFileletStatusProto status;
  // This status is well formed and names a file, but holds no inode, so it is refused for its
  // content. The size in the log is that of the whole status.
  status.setFilePath(S("x"));
  YdoStringPtr bytes = status.encode();
  YfsxInodeInfo r = fullRecord();
  LogCapture log;
  EXPECT_FALSE(r.decodeForRpc(bytes));
  EXPECT_TRUE(log.contains("error Corruption flatbuffer " + std::to_string(bytes->size())));
  expectStoredFieldsEqual(r, fullRecord());

  // A corrupt nested inode is refused the same way.
  YfsxFileletStatusProto corrupt;
  corrupt.setInodeData(S("zzzzzzzz"));
  EXPECT_FALSE(r.decodeForRpc(corrupt.encode()));

  // convert/convertFrom of such statuses: no change, an empty record.
  auto statusPtr = YfsxFileletStatusProto::fromData(bytes);
  EXPECT_FALSE(r.convert(statusPtr));
  EXPECT_FALSE(r.convert(nullptr));
  // convertFrom has no flag to return, so a failure shows as a record whose isEmpty is true, not
  // as a null pointer.
  auto empty = YfsxInodeInfo::convertFrom(statusPtr);
  ASSERT_NE(empty, nullptr);
  EXPECT_TRUE(empty->isEmpty());
}

TEST(YfsxInodeInfoTest, PrintedForm) {
  YfsxInodeInfo def;
  // Permissions print in octal, 0775 as 775, and the empty name leaves two spaces before File. The
  // symlink, dcLoaded and etag parts are left out here and appear for the full record below.
  EXPECT_EQ(printed(def),
            "YfsxInodeInfo [  File id/pid / hdfs block size 0 size 0 atime/mtime 0/0 (o:og) : "
            "state CREATING cache status [UNKNOWN] perm 775 P<null> ]");

  YfsxInodeInfo full = fullRecord();
  // The times print with atime first, so the later value, ending in 456, stands before the one
  // ending in 123.
  EXPECT_EQ(printed(full),
            "YfsxInodeInfo [ b.txt Symlink id/pid 101/100 hdfs symlink /target hdfs block size "
            "134217728 size 4096 atime/mtime 1700000000456/1700000000123 (o:og) alice:staff state "
            "FINALIZED cache status [WARM_PIN] dcLoaded 1 etag e1 perm 644 P<null> ]");

  YfsxInodeInfo absent;
  absent.setName(nullptr);
  absent.setEtag(S(""));
  const std::string text = printed(absent);
  // Searching backwards from position 0 can match at the very start alone, which makes this a
  // prefix check. An absent name prints as <null>, whereas an empty etag drops its label as well.
  EXPECT_EQ(text.rfind("YfsxInodeInfo [ <null> File", 0), 0u) << text;
  EXPECT_EQ(text.find(" etag"), std::string::npos);

  // The stream is back to decimal afterwards.
  std::ostringstream os;
  // Were the stream still set to octal, 10 would print as 12.
  os << full << " " << 10;
  EXPECT_EQ(os.str().substr(os.str().size() - 3), " 10");
}

TEST(YfsxInodeInfoTest, OutOfRangeEnumsPrintFixedText) {
  EXPECT_STREQ(yfsxFileletTypeName(4), "MountPoint");
  EXPECT_STREQ(yfsxFileStateName(2), "FINALIZED");
  EXPECT_STREQ(yfsxCacheStatusName(10), "ToCold");
  // The low eight bits of 1 << 20 are zero, so a lookup that narrowed the number to a byte would
  // take it for value 0 and give that name.
  for (int32_t v : {-1, -128, 11, 100, 127, 1 << 20}) {
    EXPECT_STREQ(yfsxFileletTypeName(v), "UNKNOWN") << v;
    EXPECT_STREQ(yfsxFileStateName(v), "UNKNOWN") << v;
    EXPECT_STREQ(yfsxCacheStatusName(v), "UNKNOWN") << v;
  }
  // The first values past the two shorter tables: type names end at 4 and state names at 2, while
  // cache status names go on to 10.
  EXPECT_STREQ(yfsxFileletTypeName(5), "UNKNOWN");
  EXPECT_STREQ(yfsxFileStateName(3), "UNKNOWN");

  // Out-of-range values decoded from a stored value print without reading
  // past the name tables.
  YfsxInodeStatusProto proto;
  proto.setFileType(static_cast<YfsxFileletType>(99));
  proto.setFileState(static_cast<YfsxFileState>(-7));
  proto.setCacheStatus(static_cast<YfsxCacheStatus>(42));
  YfsxInodeInfo r;
  // Decoding accepts numbers that no enum names; they turn into UNKNOWN when a name is asked for.
  ASSERT_TRUE(r.decodeForBackend(proto.encode()));
  EXPECT_EQ(*r.getType(), "UNKNOWN");
  // No permission was set in the status, so its default, 775 in decimal, prints as octal 1407. The
  // record's own default, 0775, does not come back here.
  EXPECT_EQ(printed(r),
            "YfsxInodeInfo [ <null> UNKNOWN id/pid <null>/<null> hdfs block size 0 size 0 "
            "atime/mtime 0/0 (o:og) <null>:<null> state UNKNOWN cache status [UNKNOWN] perm 1407 "
            "P<null> ]");
}

}  // namespace
