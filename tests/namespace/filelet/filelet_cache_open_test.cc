// Open for the data cache (3019) through the real RPC endpoint: the client's
// status is stored when the namespace has no matching entry.
#include <gtest/gtest.h>

#include <string>

#include "namespace/filelet/filelet_rpc_test_util.h"
#include "namespace/ns_utils.h"

namespace {

using namespace filelet_rpc;  // NOLINT

// Encodes the status a client would send. A null etag leaves the field unset, which the test below
// counts as a difference from a stored ETag.
YdoStringPtr clientStatus(int64_t size, int64_t mtime, const char* etag, bool dir = false) {
  YfsxInodeInfo inode;
  inode.setType(dir ? YfsxFileletType_Directory : YfsxFileletType_File);
  inode.setOwner(S("carol"));
  inode.setOwnerGroup(S("users"));
  inode.setPermission(0640);
  inode.setSize(size);
  inode.setMtime(mtime);
  if (etag != nullptr) inode.setEtag(S(etag));
  return inode.encodeForRpc();
}

// A null path or status leaves its field out of the record. The request itself still encodes, so
// the refusal of a missing argument has to come from the service.
std::string cacheOpenRecord(const char* path, YdoStringPtr status) {
  YfsxNssDataCacheFileletOpenRequestProto r;
  r.setRequestHeaderData(header());
  if (path != nullptr) r.setPath(S(path));
  if (status) r.setStatusData(std::move(status));
  return *r.encode();
}

class FileletCacheOpenTest : public FileletRpcTest {
 protected:
  // Gives null for a nonzero error code, so a refusal reads as false. A caller that needs the code
  // and text passes `out`, which is filled before that check.
  YfsxInodeInfoPtr open(const char* path, YdoStringPtr status, raw::Reply* out = nullptr) {
    raw::Reply r = call(3019, cacheOpenRecord(path, std::move(status)));
    if (out != nullptr) *out = r;
    if (r.error_code != 0) return nullptr;
    return inodeOfReply<YfsxNssDataCacheFileletOpenReplyProto>(r.attachment);
  }
};

TEST_F(FileletCacheOpenTest, StoresTheClientsStatusUnlessTheEntryMatches) {
  const char* path = "nimbo://bkt/dc/x/f";
  auto first = open(path, clientStatus(5, 100, "e1"));
  ASSERT_TRUE(first);
  EXPECT_EQ(*first->getName(), path);
  EXPECT_FALSE(YdoStrUtil::isEmpty(first->getId()));
  auto st = status(path);
  ASSERT_TRUE(st);
  EXPECT_EQ(*st->getId(), *first->getId());
  EXPECT_EQ(st->getSize(), 5);
  EXPECT_EQ(*st->getOwner(), "carol");
  // No call in this test made the directory: storing the file creates its missing parents.
  EXPECT_TRUE(status("nimbo://bkt/dc/x")->isDir());

  // The same size, mtime and ETag: the stored entry stands.
  auto same = open(path, clientStatus(5, 100, "e1"));
  ASSERT_TRUE(same);
  EXPECT_EQ(*same->getId(), *first->getId());
  EXPECT_EQ(*same->getName(), path);

  // Any of the three differing: a new id, the old record soft-deleted.
  YdoStringPtr previous = first->getId();
  struct Change {
    int64_t size;
    int64_t mtime;
    const char* etag;
  } changes[] = {{5, 200, "e1"}, {5, 200, "e2"}, {6, 200, "e2"}, {6, 200, nullptr}};
  // Each row is measured against what the row before it stored, not against the first open. From
  // (5, 100, e1) the mtime moves to 200, then the ETag to e2, then the size to 6, and last the
  // ETag is dropped, so one field differs at a time.
  for (const Change& c : changes) {
    auto now = open(path, clientStatus(c.size, c.mtime, c.etag));
    ASSERT_TRUE(now);
    EXPECT_NE(*now->getId(), *previous);
    EXPECT_EQ(*status(path)->getId(), *now->getId());
    EXPECT_EQ(status(path)->getMtime(), c.mtime);
    YdoStringPtr old;
    ASSERT_EQ(env_.svc().getStore().getKey(YfsxNsUtils::makeDeleteKey(previous, false), old), Code::kOk);
    EXPECT_TRUE(old) << c.size << " " << c.mtime;
    previous = now->getId();
  }
  // After four replacements the directory still lists the path once: soft-deleted records don't
  // show up beside the live one.
  EXPECT_EQ(list("nimbo://bkt/dc/x", false), std::vector<std::string>{path});
}

TEST_F(FileletCacheOpenTest, RefusalsChangeNothing) {
  // Creating the child makes dc/dir a directory with content. A file stored over it would show as
  // a changed id or a lost child, and both are checked at the end.
  create("nimbo://bkt/dc/dir/child");
  auto dir = status("nimbo://bkt/dc/dir");
  struct Case {
    const char* what;
    const char* path;
    YdoStringPtr status;
    int code;
    std::string text;
  } cases[] = {
      {"file over a directory", "nimbo://bkt/dc/dir", clientStatus(1, 1, "e"), Code::kAlreadyExists,
       "File already exist nimbo://bkt/dc/dir"},
      {"no status", "nimbo://bkt/dc/n", nullptr, Code::kBadClientRequest, "Failed to parse argument"},
      {"corrupt status", "nimbo://bkt/dc/n", S("garbage"), Code::kParseFailed, "Corrupt info nimbo://bkt/dc/n"},
      {"size beyond the blocklet ids", "nimbo://bkt/dc/n", clientStatus((int64_t{1} << 54) + 1, 1, "e"),
       Code::kParseFailed, "Corrupt info nimbo://bkt/dc/n"},
      {"no path", nullptr, clientStatus(1, 1, "e"), Code::kInvalidPath, "Not valid "},
      {"invalid path", "bad path", clientStatus(1, 1, "e"), Code::kInvalidPath, "Not valid bad path"},
  };
  for (Case& c : cases) {
    raw::Reply r;
    EXPECT_FALSE(open(c.path, c.status, &r)) << c.what;
    EXPECT_EQ(r.error_code, c.code) << c.what;
    EXPECT_EQ(r.error_text, c.text) << c.what;
  }
  EXPECT_EQ(*status("nimbo://bkt/dc/dir")->getId(), *dir->getId());
  EXPECT_EQ(list("nimbo://bkt/dc/dir", false), std::vector<std::string>{"nimbo://bkt/dc/dir/child"});
  int code = 0;
  // Three rows aim at dc/n with a valid path and a missing or bad status. None of them may leave
  // an entry there.
  EXPECT_FALSE(status("nimbo://bkt/dc/n", &code));
  EXPECT_EQ(code, Code::kNotFound);
}

}  // namespace
