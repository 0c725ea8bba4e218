/*
 * Tests the small value types that carry credentials, permissions, ACL entries, file and object
 * records and call results. Most checks fix what a freshly built object reports, above all which
 * string getters give null and which give an empty string, since callers dereference the latter
 * directly. Others cover text forms and their parsing, bit layouts, and state that survives a
 * clear or a copy. The tests are independent, but steps inside one test often build on the same
 * object.
 */
#include <gtest/gtest.h>

#include <thread>

#include "common/acl_entry.h"
#include "common/content_summary.h"
#include "common/credential_info.h"
#include "common/file_permission.h"
#include "common/file_status.h"
#include "common/fs_records.h"
#include "common/object_results.h"
#include "common/store_system.h"
#include "common/test_strings.h"

namespace {

TEST(CredentialInfoTest, StaticKeysAndProviderRecords) {
  YdoCredentialInfo keys(S("id"), S("secret"), YdoStringPtr());
  EXPECT_TRUE(keys.isToken());
  EXPECT_EQ(keys.getProvider(), nullptr);
  EXPECT_EQ(keys.getToken()->getTime(), 0);
  EXPECT_EQ(*keys.getToken()->getAccessKeySecret(), "secret");
  // The null token passed in reads back as an empty string, so it can be dereferenced.
  ASSERT_NE(keys.getToken()->getAccessKeyToken(), nullptr);
  EXPECT_EQ(*keys.getToken()->getAccessKeyToken(), "");

  // Two arguments select the provider form. A token object exists from the start, but its key id
  // stays null until setToken replaces it.
  YdoCredentialInfo viaProvider(S("E"), S("JSON"));
  EXPECT_FALSE(viaProvider.isToken());
  EXPECT_EQ(viaProvider.getToken()->getAccessKeyId(), nullptr);
  auto fresh = std::make_shared<YdoCredentialTokenInfo>(S("a"), S("b"), S("c"), 1234);
  viaProvider.setToken(fresh);
  EXPECT_EQ(viaProvider.getToken()->getTime(), 1234);

  YdoCredentialProviderInfo nulls(nullptr, nullptr);
  ASSERT_NE(nulls.getProviderEndpoint(), nullptr);
  EXPECT_EQ(*nulls.getProviderEndpoint(), "");
  EXPECT_EQ(*nulls.getFormat(), "");
  EXPECT_EQ(*nulls.getProviderCacheKey(), "");

  auto props = std::make_shared<YdoOptions>();
  // Set out of order on purpose. The cache key is the endpoint followed by the values in key
  // order: E, then x, an empty value and z, giving Exz. The format is not part of it.
  props->setString("c", "z");
  props->setString("a", "x");
  props->setString("b", "");
  YdoCredentialInfo withProps(S("E"), S("PLAIN"), props);
  EXPECT_EQ(*withProps.getProvider()->getProviderCacheKey(), "Exz");
  EXPECT_EQ(withProps.getProvider()->getProperties(), props);

  YdoToken t;
  EXPECT_EQ(*t.getIdentifier(), "");
  EXPECT_EQ(*t.getService(), "");
  t.setKind(S("HDFS_DELEGATION_TOKEN"));
  EXPECT_EQ(*t.getKind(), "HDFS_DELEGATION_TOKEN");
}

TEST(ContentSummaryTest, ConstructorsAndAtomicAdders) {
  YdoContentSummary empty;
  EXPECT_EQ(empty.getQuota(), 0);
  EXPECT_EQ(empty.getLength(), 0);
  YdoContentSummary s(100, 2, 3);
  // This constructor leaves both quotas at -1, while the default one reports 0. The first argument
  // sets the consumed space as well as the length.
  EXPECT_EQ(s.getQuota(), -1);
  EXPECT_EQ(s.getSpaceConsumed(), 100);
  EXPECT_EQ(s.getSpaceQuota(), -1);
  EXPECT_EQ(s.getFileCount(), 2);
  EXPECT_EQ(s.getDirectoryCount(), 3);
  EXPECT_EQ(s.getSnapshotLength(), 0);

  YdoContentSummary sum;
  // Two threads add 1 a million times each; a plain, non-atomic sum would be likely to lose
  // updates and end below 2000000.
  auto add = [&] {
    for (int i = 0; i < 1000000; ++i) sum.addLength(1);
  };
  std::thread a(add), b(add);
  a.join();
  b.join();
  EXPECT_EQ(sum.getLength(), 2000000);
}

TEST(FilePermissionTest, ShortFormsDefaultsAndExtension) {
  YdoFilePermission p(static_cast<int16_t>(01755));
  EXPECT_EQ(p.getUserAction(), 7);
  EXPECT_EQ(p.getGroupAction(), 5);
  EXPECT_EQ(p.getOtherAction(), 5);
  EXPECT_TRUE(p.getStickyBit());
  EXPECT_EQ(p.toShort(), 01755);
  // The sticky bit takes the place of the last execute letter: t when others may execute, T when
  // they may not, as with 01754.
  EXPECT_EQ(p.getSymbol(), "rwxr-xr-t");
  EXPECT_EQ(YdoFilePermission(static_cast<int16_t>(01754)).getSymbol(), "rwxr-xr-T");
  EXPECT_FALSE(p.getAclBit());
  EXPECT_EQ(p.toExtendedShort(), 01755);
  // Bits beyond the sticky bit are ignored.
  EXPECT_EQ(YdoFilePermission(static_cast<int16_t>(0x11ED)).toShort(), 0755);
  EXPECT_EQ(YdoFilePermission::getDefault()->toShort(), 0777);
  EXPECT_EQ(YdoFilePermission::getFileDefault()->toShort(), 0666);
  // Every value below 02000 is nine permission bits plus the sticky bit, so the modes tried must
  // come back unchanged.
  for (int mode = 0; mode < 01000 * 2; mode += 7) {
    EXPECT_EQ(YdoFilePermission(static_cast<int16_t>(mode)).toShort(), mode);
  }

  // 0x11ED is 0755 (0x1ED) plus 0x1000, the ACL bit. The encrypted bit is 0x2000, which gives
  // 0x21ED below.
  YdoFilePermissionExtension ext(static_cast<int16_t>(0x11ED));
  EXPECT_TRUE(ext.getAclBit());
  EXPECT_FALSE(ext.getEncryptedBit());
  EXPECT_EQ(ext.toExtendedShort(), 0x11ED);
  YdoFilePermissionExtension enc(YdoFilePermission(static_cast<int16_t>(0755)), false, true);
  EXPECT_EQ(enc.toExtendedShort(), 0x21ED);
  // Calling through the base type must still reach the extension's version, or the upper bits
  // would be lost.
  const YdoFilePermission& base = enc;
  EXPECT_EQ(base.toExtendedShort(), 0x21ED);
  EXPECT_FALSE(base.getAclBit());
}

TEST(AclEntryTest, TextForms) {
  YdoAclEntry def;
  EXPECT_EQ(def.getType(), -1);
  EXPECT_EQ(def.getPermission(), -1);
  EXPECT_EQ(def.getScope(), 0);
  EXPECT_EQ(def.getName(), nullptr);
  // A null name leaves its field empty but keeps both colons. Permission 5 is 4 + 1, printed as
  // r-x, and scope 1 adds the default: prefix.
  EXPECT_EQ(YdoAclEntry(1, nullptr, 5, 0).toString(), "GROUP::r-x");
  EXPECT_EQ(YdoAclEntry(0, S("alice"), 7, 1).toString(), "default:USER:alice:rwx");
  auto list = std::make_shared<YdoAclEntry::List>();
  // Permission -1 means none is set, so nothing follows the last colon.
  list->push_back(std::make_shared<YdoAclEntry>(1, nullptr, -1, 1));
  EXPECT_EQ(YdoAclEntry::aclSpecToString(list), "default:GROUP::");
  EXPECT_EQ(YdoAclEntry::aclSpecToString(nullptr), "");
  EXPECT_EQ(YdoAclEntry::parseAclEntryTypeFromString("Group"), 1);
  EXPECT_EQ(YdoAclEntry::parseAclEntryTypeFromString("owner"), 0);
  EXPECT_EQ(YdoAclEntry::getActionFromSymbol("RWX"), 7);
  // One bad letter voids the whole symbol: the result is 0, not the 6 that rw alone would give.
  EXPECT_EQ(YdoAclEntry::getActionFromSymbol("rwz"), 0);
  EXPECT_STREQ(YdoAclEntry::fsActionToString(5), "READ_EXECUTE");
  EXPECT_STREQ(YdoAclEntry::fsActionToString(9), "NONE");
  EXPECT_EQ(YdoAclEntry::getFsAction("write_execute"), 3);

  for (const char* ok : {"user::rwx", "group:staff:r-x", "default:mask::rw-", "other::r--"}) {
    EXPECT_NE(YdoAclEntry::parseAclEntry(ok, true), nullptr) << ok;
  }
  auto staff = YdoAclEntry::parseAclEntry("group:staff:r-x", true);
  EXPECT_EQ(staff->getType(), 1);
  EXPECT_EQ(*staff->getName(), "staff");
  EXPECT_EQ(staff->getPermission(), 5);
  EXPECT_EQ(YdoAclEntry::parseAclEntry("default:mask::rw-", true)->getScope(), 1);
  // With true the permission field is required, and with false it must be absent. An entry that
  // breaks this, or has a field too many, yields null.
  EXPECT_EQ(YdoAclEntry::parseAclEntry("user:alice", true), nullptr);
  EXPECT_EQ(YdoAclEntry::parseAclEntry("user:alice:rwx:x", true), nullptr);
  EXPECT_NE(YdoAclEntry::parseAclEntry("user:alice", false), nullptr);
  EXPECT_EQ(YdoAclEntry::parseAclEntry("user:alice:rwx", false), nullptr);

  // Blanks around entries are trimmed and empty entries are skipped, so four pieces give two
  // entries.
  auto spec = YdoAclEntry::parseAclSpec(" user::rwx , , group::r-x ", true);
  ASSERT_EQ(spec->size(), 2u);
  EXPECT_EQ((*spec)[1]->toString(), "GROUP::r-x");
  // A malformed entry keeps its place as null instead of failing the whole list, so users of the
  // result must check each element.
  auto bad = YdoAclEntry::parseAclSpec("user::rwx,bad", true);
  ASSERT_EQ(bad->size(), 2u);
  EXPECT_NE((*bad)[0], nullptr);
  EXPECT_EQ((*bad)[1], nullptr);

  YdoAclStatus st;
  st.addEntries(spec);
  st.addEntries(nullptr);
  EXPECT_EQ(st.getEntries()->size(), 2u);
}

TEST(StoreSystemTest, ContextHandleAndCapabilities) {
  auto ctx = std::make_shared<YdoContext>(nullptr, nullptr, nullptr);
  EXPECT_TRUE(ctx->isOk());
  EXPECT_EQ(*ctx->errorMessage, "");
  // isOk follows errorCode alone, so setting the code back to 0 makes the context good again.
  ctx->errorCode = 4001;
  EXPECT_FALSE(ctx->isOk());
  ctx->errorCode = 0;
  EXPECT_TRUE(ctx->isOk());

  YdoHandle h;
  EXPECT_EQ(h.reader, nullptr);
  EXPECT_EQ(h.writer, nullptr);
  EXPECT_EQ(h.path, nullptr);

  YdoCapSet caps;
  EXPECT_EQ(caps.size(), 256);
  EXPECT_FALSE(caps.hasCapOf(0));
  EXPECT_EQ(caps.toString(), "");
  // Valid indexes are 0 to 255. Setting one outside is ignored, and asking for it gives false.
  caps.setCap(256, "too big");
  caps.setCap(-1, "negative");
  EXPECT_FALSE(caps.hasCapOf(256));
  EXPECT_FALSE(caps.hasCapOf(-1));
  caps.setCap(7, "rename");
  caps.setCap(3, "append");
  EXPECT_TRUE(caps.hasCapOf(7));
  // Names are listed by index, not in the order they were set, each followed by a newline.
  EXPECT_EQ(caps.toString(), "append\nrename\n");
  // Clearing drops the flags but keeps the names, so toString still lists them and hasCapOf is the
  // one to ask.
  caps.clear();
  EXPECT_FALSE(caps.hasCapOf(7));
  EXPECT_EQ(caps.toString(), "append\nrename\n");
  YdoCapSet other;
  other.setCap(3, "APPEND");
  other.setCap(255, "last");
  // The merge adds the other set's flags and its names replace those at the same index. Index 7
  // keeps its old name but stays off.
  caps |= other;
  EXPECT_TRUE(caps.hasCapOf(255));
  EXPECT_TRUE(caps.hasCapOf(3));
  EXPECT_FALSE(caps.hasCapOf(7));
  EXPECT_EQ(caps.toString(), "APPEND\nrename\nlast\n");
}

TEST(FileStatusTest, DefaultsAndQueries) {
  YdoFileStatus st;
  EXPECT_FALSE(st.isDir());
  EXPECT_EQ(st.type, 0);
  EXPECT_EQ(st.childrenNum, 0);
  EXPECT_EQ(st.permission, nullptr);
  // Only type 1 counts as a directory here; a nonzero type is not enough.
  st.type = 3;
  EXPECT_FALSE(st.isDir());
  st.type = 1;
  EXPECT_TRUE(st.isDir());

  YdoFileMetaInfo meta;
  EXPECT_EQ(meta.getAtime(), -1);
  EXPECT_EQ(meta.getMtime(), -1);
  EXPECT_EQ(meta.getPermission(), nullptr);
  EXPECT_EQ(meta.getReplication(), 0);

  YdoBlockLocation loc;
  EXPECT_EQ(loc.hosts, nullptr);
  EXPECT_FALSE(loc.corrupt);

  YdoObjectSummary sum;
  EXPECT_TRUE(sum.isLatest());
  EXPECT_FALSE(sum.isDeleteMarker());
  EXPECT_FALSE(sum.isDir());
  // An object counts as a directory when its key ends in a slash and its size is 0, so size 1
  // turns this off again.
  sum.setKey(S("a/"));
  EXPECT_TRUE(sum.isDir());
  sum.setSize(1);
  EXPECT_FALSE(sum.isDir());
  // Status 2 means the restore has finished: started and completed both hold, and restoring does
  // not.
  sum.setRestoreStatus(2);
  EXPECT_TRUE(sum.isRestoreStarted());
  EXPECT_TRUE(sum.isRestoreCompleted());
  EXPECT_FALSE(sum.isRestoring());

  YdoObjectBatchCopySummary copy;
  copy.setSourceKey(S("s"));
  copy.setTargetKey(S("t"));
  copy.setETag(S("e"));
  copy.setErrorStatus(S("x"));
  // The copy shares the strings: these comparisons are between pointers, not text.
  YdoObjectBatchCopySummary shared(copy);
  EXPECT_EQ(shared.getSourceKey(), copy.getSourceKey());
  EXPECT_EQ(shared.getErrorStatus(), copy.getErrorStatus());

  YdoObjectDeleteResult del;
  EXPECT_FALSE(del.isDeleteMarker());
  EXPECT_EQ(del.getKey(), nullptr);

  // Unlike the delete result's null key, the path here starts as an empty string.
  YdoOpErrorPath err;
  EXPECT_EQ(err.getCode(), 0);
  EXPECT_EQ(*err.getPath(), "");
}

}  // namespace
