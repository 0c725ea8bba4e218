// The filelet entry calls through the real RPC endpoint, with hand-built
// request records as the client: create, finalise, status, listing, delete
// and truncate, and what each leaves in the store.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "namespace/filelet/filelet_rpc_test_util.h"
#include "namespace/ns_utils.h"

namespace {

using namespace filelet_rpc;  // NOLINT

class FileletCallsTest : public FileletRpcTest {};

// 2^31 blocklets of 8 MiB: the largest size a file may have.
constexpr int64_t kMaxSize = int64_t{1} << 54;

// The steps build on one path, a/f, whose id changes when it is overwritten. An id is therefore
// read before the step that replaces it, and the refusals run while the first id is still the
// stored one.
TEST_F(FileletCallsTest, CreateFinaliseAndStatusFollowTheOverwriteRules) {
  // A new file keeps the client's owner, group and permission.
  raw::Reply made = call(3001, createRecord("nimbo://bkt/a/f", statusOf(false, "carol", 0600, 7)));
  ASSERT_EQ(made.error_code, 0) << made.error_text;
  auto f = inodeOfReply(made.attachment);
  ASSERT_TRUE(f);
  EXPECT_EQ(*f->getName(), "nimbo://bkt/a/f");
  EXPECT_FALSE(YdoStrUtil::isEmpty(f->getId()));
  auto st = status("nimbo://bkt/a/f");
  ASSERT_TRUE(st);
  EXPECT_EQ(*st->getId(), *f->getId());
  EXPECT_EQ(*st->getOwner(), "carol");
  EXPECT_EQ(*st->getOwnerGroup(), "users");
  EXPECT_EQ(st->getPermission(), 0600);
  EXPECT_EQ(st->getSize(), 7);
  EXPECT_EQ(st->getState(), YfsxFileState_CREATING);
  create("nimbo://bkt/a/d", true);
  // The test creates just the child; full comes into being as its parent. That makes it the
  // non-empty directory the overwrite row needs.
  create("nimbo://bkt/full/child");

  // Several rows set the overwrite flag to 1 to show refusals it doesn't lift: a file over a
  // directory, a directory with content, a path below a file. Flag 2 doesn't count as overwrite,
  // so a/f is refused just as it is without a flag.
  struct Case {
    const char* what;
    int method;
    std::string record;
    int code;
    const char* text;  // null: not checked
  } cases[] = {
      {"exists, no overwrite", 3001, createRecord("nimbo://bkt/a/f", statusOf(false)), Code::kAlreadyExists,
       "File already exists"},
      {"overWrite 2 is off", 3001, createRecord("nimbo://bkt/a/f", statusOf(false), 2), Code::kAlreadyExists,
       "File already exists"},
      {"file over a directory", 3001, createRecord("nimbo://bkt/a/d", statusOf(false), 1), Code::kAlreadyExists, ""},
      {"no status", 3001, createRecord("nimbo://bkt/x", nullptr), Code::kBadClientRequest,
       "Failed to parse argument"},
      {"corrupt status", 3001, createRecord("nimbo://bkt/x", S("garbage")), Code::kParseFailed,
       "Corrupt info nimbo://bkt/x"},
      {"size beyond the blocklet ids", 3001, createRecord("nimbo://bkt/x", statusOf(false, "bob", 0644, kMaxSize + 1)),
       Code::kParseFailed, "Corrupt info nimbo://bkt/x"},
      {"finalise, size beyond the blocklet ids", 3017,
       createRecord("nimbo://bkt/a/f", statusOf(false, "bob", 0644, INT64_MAX), 1), Code::kParseFailed,
       "Corrupt info nimbo://bkt/a/f"},
      {"no path", 3001, createRecord(nullptr, statusOf(false)), Code::kInvalidPath, "Not valid "},
      {"finalise, no overwrite, exists", 3017, createRecord("nimbo://bkt/a/f", statusOf(false)),
       Code::kAlreadyExists, "File already exists"},
      {"overwrite of a non-empty directory", 3001, createRecord("nimbo://bkt/full", statusOf(true), 1),
       Code::kDirectoryNotEmpty, nullptr},
      {"file below a file", 3001, createRecord("nimbo://bkt/a/f/x", statusOf(false)), Code::kWrongFileType,
       "Wrong file type"},
      {"finalise below a file", 3017, createRecord("nimbo://bkt/a/f/x", statusOf(false), 1), Code::kWrongFileType,
       "Wrong file type"},
      {"status of a missing file", 3009, statusRecord("nimbo://bkt/a/none"), Code::kNotFound,
       "File Not Found nimbo://bkt/a/none"},
  };
  for (const Case& c : cases) {
    raw::Reply r = call(c.method, c.record);
    EXPECT_EQ(r.error_code, c.code) << c.what << ": " << r.error_text;
    // Null skips the text check, but an empty string is compared like the others. The row for a
    // file over a directory therefore demands a refusal with no text at all.
    if (c.text != nullptr) {
      EXPECT_EQ(r.error_text, c.text) << c.what;
    }
    // A refusal carries its code and text, and no inode record.
    EXPECT_TRUE(r.attachment.empty()) << c.what;
  }
  // Nothing changed by the refusals.
  EXPECT_EQ(*status("nimbo://bkt/a/f")->getId(), *f->getId());
  EXPECT_TRUE(status("nimbo://bkt/a/d")->isDir());
  EXPECT_EQ(list("nimbo://bkt/full", false), std::vector<std::string>{"nimbo://bkt/full/child"});

  // Create with overwrite answers the existing record again under a new id;
  // finalise with overwrite stores the client's record, FINALIZED.
  raw::Reply again = call(3001, createRecord("nimbo://bkt/a/f", statusOf(false, "dave"), 1));
  ASSERT_EQ(again.error_code, 0) << again.error_text;
  // The request names dave, yet the answer has carol: on this overwrite the owner comes from the
  // stored record. The finalise below sends dave as well, and there the client's owner is the one
  // stored.
  EXPECT_EQ(*inodeOfReply(again.attachment)->getOwner(), "carol");
  // Taken before the finalise, which replaces this record in turn; afterwards the path no longer
  // leads to this id.
  const auto replaced = status("nimbo://bkt/a/f")->getId();
  EXPECT_NE(*replaced, *f->getId());
  ASSERT_EQ(call(3017, createRecord("nimbo://bkt/a/f", statusOf(false, "dave", 0640, 9), 1)).error_code, 0);
  // The replaced file is soft-deleted, named by its full path, and its id
  // leads there.
  YdoStringPtr value;
  // The key is spelled out here rather than built with makeDeleteKey, so a change to the stored
  // key format fails this test.
  ASSERT_EQ(env_.svc().getStore().getKey(S("Deleted_" + *replaced), value), Code::kOk);
  YfsxInodeInfo gone;
  ASSERT_TRUE(value && gone.decodeForBackend(value));
  EXPECT_EQ(*gone.getName(), "nimbo://bkt/a/f");
  // Finding a record by its id takes two steps: the id, used as a key, gives another key, and that
  // key gives the record. For a replaced file the first step has to answer the soft-delete key.
  ASSERT_EQ(env_.svc().getStore().getKey(replaced, value), Code::kOk);
  EXPECT_EQ(YdoStrUtil::toPrint(value), "Deleted_" + *replaced);
  st = status("nimbo://bkt/a/f");
  EXPECT_EQ(*st->getOwner(), "dave");
  EXPECT_EQ(st->getSize(), 9);
  EXPECT_EQ(st->getState(), YfsxFileState_FINALIZED);
  // Finalise of a new path creates it FINALIZED whatever the flag.
  ASSERT_EQ(call(3017, createRecord("nimbo://bkt/a/g", statusOf(false))).error_code, 0);
  EXPECT_EQ(status("nimbo://bkt/a/g")->getState(), YfsxFileState_FINALIZED);
  // An empty directory may be overwritten.
  EXPECT_EQ(call(3001, createRecord("nimbo://bkt/a/d", statusOf(true), 1)).error_code, 0);
}

TEST_F(FileletCallsTest, ListingsOrderAndNameTheirEntries) {
  for (const char* f : {"-a", "b", "Z"}) create(std::string("nimbo://bkt/l/") + f);
  for (const char* d : {"c", "A"}) create(std::string("nimbo://bkt/l/") + d, true);
  // Plain byte order would be -a, A, Z, b, c. The expected order keeps the directories A and c
  // together ahead of the files Z and b, while the file -a still comes before both directories, so
  // it is not simply directories first either.
  const std::vector<std::string> oneLevel = {"nimbo://bkt/l/-a", "nimbo://bkt/l/A", "nimbo://bkt/l/c",
                                             "nimbo://bkt/l/Z", "nimbo://bkt/l/b"};
  EXPECT_EQ(list("nimbo://bkt/l", false), oneLevel);
  // A trailing slash changes neither the entries nor their names; in particular no double slash
  // appears.
  EXPECT_EQ(list("nimbo://bkt/l/", false), oneLevel);

  create("nimbo://bkt/r/d/f");
  create("nimbo://bkt/r/d/e", true);
  create("nimbo://bkt/r/g");
  auto rec = list("nimbo://bkt/r", true);
  // The full order of a recursive listing is left open, so the names are compared as a set. What
  // is pinned, through the positions below, is that a directory comes before the entries inside
  // it.
  EXPECT_EQ(std::set<std::string>(rec.begin(), rec.end()),
            (std::set<std::string>{"nimbo://bkt/r/d", "nimbo://bkt/r/d/f", "nimbo://bkt/r/d/e", "nimbo://bkt/r/g"}));
  // A name that isn't listed gets the index one past the end. The set comparison above is what
  // reports a missing entry.
  auto pos = [&rec](const std::string& n) { return std::find(rec.begin(), rec.end(), n) - rec.begin(); };
  EXPECT_LT(pos("nimbo://bkt/r/d"), pos("nimbo://bkt/r/d/f"));
  EXPECT_LT(pos("nimbo://bkt/r/d"), pos("nimbo://bkt/r/d/e"));
  // A file lists as itself, with or without recursive.
  for (bool recursive : {false, true}) {
    EXPECT_EQ(list("nimbo://bkt/r/g", recursive), std::vector<std::string>{"nimbo://bkt/r/g"});
  }
  raw::Reply r;
  // The reply is fetched as well because an empty list alone can't tell a missing path from an
  // empty directory. Here the code is kNotFound; for the fresh store root further down it is 0.
  EXPECT_TRUE(list("nimbo://bkt/r/none", false, &r).empty());
  EXPECT_EQ(r.error_code, Code::kNotFound);
  EXPECT_EQ(r.error_text, "File Not Found : nimbo://bkt/r/none");
  // An uncreated store root lists as empty.
  EXPECT_TRUE(list("nimbo://fresh/", false, &r).empty());
  EXPECT_EQ(r.error_code, 0) << r.error_text;
}

TEST_F(FileletCallsTest, UnreadableChildrenFailListingsAndDeletesNeverShortenThem) {
  create("nimbo://bkt/u/d/f");
  // While this is set, reading children fails. The failure has to surface as kStoreFailed: taken
  // for an empty list, it would make u/d look like an empty directory, and the delete and the
  // overwrite below would then go through and lose f.
  env_.backend().failLists = true;
  for (bool recursive : {false, true}) {
    raw::Reply r;
    list("nimbo://bkt/u", recursive, &r);
    EXPECT_EQ(r.error_code, Code::kStoreFailed) << recursive;
    EXPECT_TRUE(r.attachment.empty());
  }
  // A non-recursive delete depends on whether the directory has children, so it can't go ahead
  // when they can't be read. The same holds for the overwrite that follows.
  raw::Reply del = call(3002, deleteRecord("nimbo://bkt/u/d", false));
  EXPECT_EQ(del.error_code, Code::kStoreFailed) << del.error_text;
  raw::Reply over = call(3001, createRecord("nimbo://bkt/u/d", statusOf(true), 1));
  EXPECT_EQ(over.error_code, Code::kStoreFailed) << over.error_text;
  env_.backend().failLists = false;
  // With listing working again, f is still in place, so neither refused call removed anything
  // before it failed.
  EXPECT_EQ(list("nimbo://bkt/u/d", false), std::vector<std::string>{"nimbo://bkt/u/d/f"});
}

TEST_F(FileletCallsTest, DeleteMovesRecordsToSoftDeleteKeys) {
  auto f = create("nimbo://bkt/del/f");
  // Creating x also makes the directory del/d, whose id is read next and used later to find its
  // soft-deleted record.
  create("nimbo://bkt/del/d/x");
  auto dir = status("nimbo://bkt/del/d");
  ASSERT_TRUE(f && dir);
  // Marks the path as synced, so that the check after the delete can see the mark go away. Without
  // this line that check would pass even if the delete left the cache alone.
  env_.svc().getSyncPathCache()->setSyncPath("nimbo://bkt/del/f");

  struct Case {
    std::string path;
    bool recursive;
    int code;
    std::string text;
  } refusals[] = {
      {"nimbo://bkt/del/none", false, Code::kNotFound, "File nimbo://bkt/del/none not found"},
      {"nimbo://bkt/del/none", true, Code::kNotFound, "File nimbo://bkt/del/none not found"},
      {"nimbo://bkt/del/d", false, Code::kDirectoryNotEmpty,
       "Path nimbo://bkt/del/d is a non-empty directory but recursive is false"},
  };
  for (const Case& c : refusals) {
    raw::Reply r = call(3002, deleteRecord(c.path, c.recursive));
    EXPECT_EQ(r.error_code, c.code) << c.path;
    EXPECT_EQ(r.error_text, c.text);
  }
  ASSERT_TRUE(status("nimbo://bkt/del/d/x"));

  raw::Reply r = call(3002, deleteRecord("nimbo://bkt/del/f", false));
  EXPECT_EQ(r.error_code, 0) << r.error_text;
  EXPECT_TRUE(r.attachment.empty());
  // The flag given to makeDeleteKey tells a file's key from a directory's: false here, true for
  // del/d below. It has to match the kind of the deleted entry for the record to be found.
  auto gone = stored(YfsxNsUtils::makeDeleteKey(f->getId(), false), false);
  ASSERT_TRUE(gone);
  EXPECT_EQ(*gone->getName(), "nimbo://bkt/del/f");
  EXPECT_FALSE(env_.svc().getSyncPathCache()->isSyncedOnce("nimbo://bkt/del/f"));

  ASSERT_EQ(call(3002, deleteRecord("nimbo://bkt/del/d", true)).error_code, 0);
  auto goneDir = stored(YfsxNsUtils::makeDeleteKey(dir->getId(), true), true);
  ASSERT_TRUE(goneDir);
  // Unlike the file above, whose deleted record carries its full path, a deleted directory keeps
  // just its last name component.
  EXPECT_EQ(*goneDir->getName(), "d");
  int code = 0;
  // x was not deleted by a call of its own. It has to become unreachable through the recursive
  // delete of its parent.
  for (const char* p : {"nimbo://bkt/del/f", "nimbo://bkt/del/d", "nimbo://bkt/del/d/x"}) {
    EXPECT_FALSE(status(p, &code)) << p;
    EXPECT_EQ(code, Code::kNotFound) << p;
  }
  // The id index leads to the soft-delete key.
  YdoStringPtr key;
  ASSERT_EQ(env_.svc().getStore().getKey(f->getId(), key), Code::kOk);
  EXPECT_EQ(*key, *YfsxNsUtils::makeDeleteKey(f->getId(), false));
  // Re-created, the directory is empty and new.
  create("nimbo://bkt/del/d", true);
  // A new id shows that the path got a fresh record. Had the soft-deleted one been revived, the
  // old id would return, and x could be listed again.
  EXPECT_NE(*status("nimbo://bkt/del/d")->getId(), *dir->getId());
  EXPECT_TRUE(list("nimbo://bkt/del/d", false).empty());
}

TEST_F(FileletCallsTest, TruncateReplacesOnlyFiles) {
  auto f = create("nimbo://bkt/t/f");
  create("nimbo://bkt/t/d/x");
  auto dir = status("nimbo://bkt/t/d");
  // Both ends of the size range are covered: -1 is below it, and kMaxSize + 1, which is 2^54 + 1,
  // is the first value above it. Those two rows use a file that exists, so the size alone is the
  // cause of the refusal.
  struct Case {
    std::string path;
    int64_t size;
    int code;
    std::string text;
  } refusals[] = {
      {"nimbo://bkt/t/d", 5, Code::kWrongFileType, "Wrong file type"},
      {"nimbo://bkt/t/f", -1, Code::kInvalidPath, "Invalid size -1"},
      {"nimbo://bkt/t/f", kMaxSize + 1, Code::kInvalidPath, "Invalid size " + std::to_string(kMaxSize + 1)},
      {"nimbo://bkt/t/none", 5, Code::kNotFound, "File nimbo://bkt/t/none not found"},
  };
  for (const Case& c : refusals) {
    raw::Reply r = call(3027, truncateRecord(c.path, c.size));
    EXPECT_EQ(r.error_code, c.code) << c.path;
    EXPECT_EQ(r.error_text, c.text);
  }
  // The ids are compared because a truncate that works puts a new id on the path. An unchanged id
  // therefore means that the refused calls replaced nothing.
  EXPECT_EQ(*status("nimbo://bkt/t/d")->getId(), *dir->getId());
  EXPECT_EQ(list("nimbo://bkt/t/d", false), std::vector<std::string>{"nimbo://bkt/t/d/x"});
  EXPECT_EQ(*status("nimbo://bkt/t/f")->getId(), *f->getId());

  raw::Reply r = call(3027, truncateRecord("nimbo://bkt/t/f", 42));
  ASSERT_EQ(r.error_code, 0) << r.error_text;
  EXPECT_TRUE(r.attachment.empty());
  auto now = status("nimbo://bkt/t/f");
  EXPECT_NE(*now->getId(), *f->getId());
  EXPECT_EQ(now->getSize(), 42);
  EXPECT_EQ(*now->getOwner(), "bob");
  auto old = stored(YfsxNsUtils::makeDeleteKey(f->getId(), false), false);
  ASSERT_TRUE(old);
  // The old record still has the size from before the call. Truncating stores a new record with
  // size 42 and doesn't edit the old one in place.
  EXPECT_EQ(old->getSize(), 0);
}

// The directory many is not created up front, so the clients race on making the parent as well as
// on adding their entries to it. An update lost in either place leaves the final listing short.
TEST_F(FileletCallsTest, ConcurrentCreatesInOneDirectoryLoseNothing) {
  constexpr int kClients = 8;
  constexpr int kPerClient = 25;
  std::vector<std::thread> clients;
  std::atomic<int> failures{0};
  for (int c = 0; c < kClients; ++c) {
    // The client number is captured by value. Through a reference the threads would read the loop
    // variable while it changes, and their file names could clash.
    clients.emplace_back([&, c] {
      raw::Socket s(port_);
      for (int i = 0; i < kPerClient; ++i) {
        // Every client also races the others on one shared name.
        const std::string path =
            i == 0 ? "nimbo://bkt/many/shared" : "nimbo://bkt/many/f" + std::to_string(c) + "_" + std::to_string(i);
        raw::Reply r = send(s, 3001, createRecord(path.c_str(), statusOf(false)));
        // Losing the race is accepted for the shared name alone. One client creates it and the
        // others may get kAlreadyExists; for a client's own names that code counts as a failure.
        if (r.error_code != 0 && !(i == 0 && r.error_code == Code::kAlreadyExists)) ++failures;
      }
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(failures.load(), 0);
  auto names = list("nimbo://bkt/many", false);
  std::set<std::string> unique(names.begin(), names.end());
  // Catches an entry listed twice, which the count below could miss if another entry were lost at
  // the same time.
  EXPECT_EQ(names.size(), unique.size());
  // Each of the 8 clients adds 24 names of its own and they share one more: 8 * 24 + 1 = 193.
  EXPECT_EQ(names.size(), static_cast<size_t>(kClients * (kPerClient - 1) + 1));
}

TEST_F(FileletCallsTest, EntriesSurviveARestartAndOpenAndPathByIdFindThem) {
  // The finalise on the next line overwrites this entry, so the id held in `f` ends up
  // soft-deleted. The lookup by id near the end relies on that.
  auto f = create("nimbo://bkt/p/q/f");
  ASSERT_EQ(call(3017, createRecord("nimbo://bkt/p/q/f", statusOf(false, "bob", 0644, 5), 1)).error_code, 0);
  create("nimbo://bkt/p/gone");
  ASSERT_EQ(call(3002, deleteRecord("nimbo://bkt/p/gone", false)).error_code, 0);
  // Both are read before the restart: the id of the finalised entry is compared with what the
  // reopened store gives, and the root's id is looked up once the service is back.
  const auto finalised = status("nimbo://bkt/p/q/f");
  const auto top = status("nimbo://bkt/");
  ASSERT_TRUE(finalised && top);
  restart("namespace.filelet.atime.enable = true\n");

  auto st = status("nimbo://bkt/p/q/f");
  ASSERT_TRUE(st);
  EXPECT_EQ(*st->getId(), *finalised->getId());
  EXPECT_EQ(st->getState(), YfsxFileState_FINALIZED);
  EXPECT_EQ(list("nimbo://bkt/p", true), (std::vector<std::string>{"nimbo://bkt/p/q", "nimbo://bkt/p/q/f"}));

  // Open names the entry by the request path and, with access times on,
  // stores the time of the open.
  raw::Reply opened = call(3004, openRecord("nimbo://bkt/p/q/f"));
  ASSERT_EQ(opened.error_code, 0) << opened.error_text;
  auto o = inodeOfReply<YfsxNssCacheFileletOpenReplyProto>(opened.attachment);
  ASSERT_TRUE(o);
  EXPECT_EQ(*o->getName(), "nimbo://bkt/p/q/f");
  EXPECT_GT(o->getAtime(), 0);
  EXPECT_EQ(status("nimbo://bkt/p/q/f")->getAtime(), o->getAtime());
  raw::Reply missing = call(3004, openRecord("nimbo://bkt/p/none"));
  EXPECT_EQ(missing.error_code, Code::kNotFound);
  EXPECT_EQ(missing.error_text, "File Not Found nimbo://bkt/p/none");

  // `name` is the expected path for code 0 and the expected error text otherwise. An empty text is
  // not checked, unlike in the first test's table, where null means that.
  struct Case {
    YdoStringPtr id;
    int code;
    std::string name;  // or the error text
  } cases[] = {
      {st->getId(), 0, "nimbo://bkt/p/q/f"},
      {status("nimbo://bkt/p/q")->getId(), 0, "nimbo://bkt/p/q"},
      {top->getId(), 0, "nimbo://bkt/"},
      {S("12345"), Code::kNotFound, "Failed to find file key for fid 12345"},
      {f->getId(), Code::kNotFound, ""},  // soft-deleted by the finalise's overwrite
      {nullptr, Code::kNotFound, "Failed to find file key for fid "},
  };
  for (const Case& c : cases) {
    raw::Reply r = call(3031, pathByIdRecord(c.id));
    EXPECT_EQ(r.error_code, c.code) << YdoStrUtil::toPrint(c.id) << " " << r.error_text;
    if (c.code == 0) {
      auto inode = inodeOfReply<YfsxNssCacheGetBackendPathReplyProto>(r.attachment);
      ASSERT_TRUE(inode);
      EXPECT_EQ(*inode->getName(), c.name);
    } else if (!c.name.empty()) {
      EXPECT_EQ(r.error_text, c.name);
    }
  }
}

}  // namespace
