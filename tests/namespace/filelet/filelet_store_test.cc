/*
 * Runs the filelet store over a real RocksDB database in a temporary directory and checks return
 * codes, cached objects and the bytes left on disk. Tests build inodes and encoded keys, write
 * them through the store, then read them back through it or close everything and scan the raw
 * records. The fixture's backend and store are replaced whenever the database is reopened, so an
 * object taken from the cache belongs to one opening only. Raw writes and a stopped backend
 * produce the undecodable values and storage failures.
 */
#include "namespace/filelet/filelet_store.h"

#include <gtest/gtest.h>

#include "common/log_capture.h"
#include "inode/directory_info.h"
#include "namespace/filelet/filelet_test_util.h"
#include "namespace/ns_error_codes.h"
#include "namespace/ns_utils.h"

namespace {

// The id is text because it is itself a record key: the store keeps an id-to-key entry beside the
// inode. The concrete class matters as well as the type, since lookups are checked with a dynamic
// cast.
YfsxInodeInfoPtr makeInode(const std::string& id, const std::string& name, bool dir) {
  YfsxInodeInfoPtr inode;
  if (dir) {
    inode = std::make_shared<YfsxInodeDirectoryInfo>();
    inode->setType(YfsxFileletType_Directory);
  } else {
    inode = std::make_shared<YfsxInodeInfo>();
  }
  inode->setId(S(id));
  inode->setName(S(name));
  inode->setOwner(S("alice"));
  return inode;
}

// `dir` selects the key form: parent 1 and name "d" give be64(1) followed by "/DIR/d" for a
// directory, or by plain "d" for a file.
YdoStringPtr key(uint64_t parent, const std::string& name, bool dir) {
  YdoStringPtr k;
  YfsxNsUtils::encodeStoreKey(parent, S(name), dir, k);
  return k;
}

class FileletStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { open(); }
  void open(const std::string& extra = "") {
    // A failed ASSERT leaves only this helper. gtest skips the test body when that happens under
    // SetUp, but a test that reopens the database itself carries on.
    backend_ = openRocksBackend(dir_.sub("meta"));
    ASSERT_TRUE(backend_);
    store_ = std::make_unique<YfsxNsFileletStore>(fileletOptions(dir_, extra), backend_);
  }
  void close() {
    // The store was built on this backend, so it is dropped before the backend stops. The null
    // check lets close() run after a failed open.
    store_.reset();
    if (backend_) backend_->stop(std::make_shared<YdoMetaBackendHandleCtx>());
    backend_.reset();
  }
  void TearDown() override { close(); }
  // Everything stored, read by ldb from the closed database.
  std::map<std::string, std::string> stored() {
    // Reopening builds a new store with default options: inodes cached before this call are not
    // the objects later reads return, and `extra` settings are lost.
    close();
    auto records = ldbScan(dir_.sub("meta/local_db"));
    open();
    return records;
  }
  // Bypasses the store, so its cache does not learn of the write and no id index entry is made.
  void rawPut(const YdoStringPtr& k, const YdoStringPtr& v) {
    auto ctx = std::make_shared<YdoMetaBackendHandleCtx>();
    backend_->put(ctx, store_->getColumnFamily(), k, v);
    ASSERT_TRUE(ctx->isOk());
  }

  NsTempDir dir_;
  std::shared_ptr<YdoxRocksBackend> backend_;
  std::unique_ptr<YfsxNsFileletStore> store_;
};

// Each put leaves two records, the inode under its key and the key under its id, hence four for
// two inodes.
TEST_F(FileletStoreTest, RecordsAndIdIndexAsStoredBytes) {
  auto d = makeInode("7", "d", true);
  ASSERT_EQ(store_->put(key(1, "d", true), d), YfsxNsErrorCode::kOk);
  auto f = makeInode("8", "f", false);
  ASSERT_EQ(store_->put(key(7, "f", false), f), YfsxNsErrorCode::kOk);

  auto records = stored();
  const std::string dKey = be64(1) + "/DIR/d";
  const std::string fKey = be64(7) + "f";
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records.at("7"), dKey);
  EXPECT_EQ(records.at("8"), fKey);
  YfsxInodeDirectoryInfo dirBack;
  ASSERT_TRUE(dirBack.decodeForBackend(S(records.at(dKey))));
  EXPECT_EQ(*dirBack.getName(), "d");
  YfsxInodeInfo fileBack;
  ASSERT_TRUE(fileBack.decodeForBackend(S(records.at(fKey))));
  EXPECT_EQ(*fileBack.getOwner(), "alice");
}

TEST_F(FileletStoreTest, LookupInEitherFormAndCacheFill) {
  ASSERT_EQ(store_->put(key(1, "d", true), makeInode("7", "d", true)), YfsxNsErrorCode::kOk);
  ASSERT_EQ(store_->put(key(1, "f", false), makeInode("8", "f", false)), YfsxNsErrorCode::kOk);
  ASSERT_EQ(store_->refreshBackend(), YfsxNsErrorCode::kOk);
  EXPECT_EQ(store_->getCacheCount(), 0u);
  // "d" is stored only under its directory key and "f" only under its file key, so the first and
  // third cases ask with the other form. The kind of inode returned follows what is stored, not
  // the form asked for.
  struct Case {
    bool dirForm;
    const char* name;
    bool expectDir;
  } cases[] = {{false, "d", true}, {true, "d", true}, {true, "f", false}, {false, "f", false}};
  for (const auto& c : cases) {
    YfsxInodeInfoPtr inode;
    ASSERT_EQ(store_->get(key(1, c.name, c.dirForm), inode), YfsxNsErrorCode::kOk);
    ASSERT_TRUE(inode) << c.name;
    EXPECT_EQ(inode->isDir(), c.expectDir);
    EXPECT_EQ(std::dynamic_pointer_cast<YfsxInodeDirectoryInfo>(inode) != nullptr, c.expectDir);
  }
  EXPECT_EQ(store_->getCacheCount(), 2u);  // both under their file form
  YfsxInodeInfoPtr none;
  // Absence is not an error: the code is kOk and the pointer stays null, so a caller has to test
  // both.
  EXPECT_EQ(store_->get(key(1, "x", true), none), YfsxNsErrorCode::kOk);
  EXPECT_FALSE(none);

  // A value written behind the store's back is seen once the cache is
  // emptied; an undecodable one reads as absent and is read again.
  rawPut(key(1, "bad", false), S("garbage!"));
  LogCapture log;
  YfsxInodeInfoPtr bad;
  // Code and result equal those of a missing key; the log line is what tells the two apart.
  EXPECT_EQ(store_->get(key(1, "bad", false), bad), YfsxNsErrorCode::kOk);
  EXPECT_FALSE(bad);
  EXPECT_TRUE(log.contains("Decode error, value garbage!"));
}

TEST_F(FileletStoreTest, CacheSizeZeroReadsThrough) {
  // SetUp has already opened a store with default options, so it must be closed before the same
  // directory is opened again.
  close();
  open("namespace.filelet.cache.size = 0\n");
  ASSERT_EQ(store_->put(key(1, "f", false), makeInode("8", "f", false)), YfsxNsErrorCode::kOk);
  auto changed = makeInode("8", "f", false);
  changed->setOwner(S("bob"));
  // A cached copy would still say "alice"; "bob" can only come from the database.
  rawPut(key(1, "f", false), changed->encodeForBackend());
  YfsxInodeInfoPtr inode;
  ASSERT_EQ(store_->get(key(1, "f", false), inode), YfsxNsErrorCode::kOk);
  EXPECT_EQ(*inode->getOwner(), "bob");
  EXPECT_EQ(store_->getCacheCount(), 0u);
}

TEST_F(FileletStoreTest, BatchWithEmptyInodeWritesNothing) {
  ASSERT_EQ(store_->put(key(1, "a", false), makeInode("1001", "a", false)), YfsxNsErrorCode::kOk);
  // stored() replaces the store, so it has to run before the get that fills the cache; otherwise
  // cachedBefore would belong to a discarded store.
  auto before = stored();
  YfsxInodeInfoPtr cachedBefore;
  ASSERT_EQ(store_->get(key(1, "a", false), cachedBefore), YfsxNsErrorCode::kOk);
  const uint64_t countBefore = store_->getCacheCount();

  auto empty = std::make_shared<YfsxInodeInfo>();
  empty->setEmpty();
  struct Case {
    YfsxInodeInfoPtr third;
    const char* log;
  } cases[] = {{empty, "Info is empty "}, {nullptr, "Info is nullptr "}};
  for (const auto& c : cases) {
    LogCapture log;
    auto keys = std::make_shared<YdoStringList>(YdoStringList{key(1, "a", false), key(1, "b", false), key(1, "c", false)});
    // Two valid inodes precede the bad one, so a store that wrote as it went would leave id 2001
    // or 2002 behind.
    auto inodes = std::make_shared<YfsxInodeInfoList>(
        YfsxInodeInfoList{makeInode("2001", "a", false), makeInode("2002", "b", false), c.third});
    EXPECT_EQ(store_->writeBatch(std::make_shared<YdoStringList>(YdoStringList{key(1, "a", false)}), keys, inodes,
                                 nullptr),
              YfsxNsErrorCode::kFailed);
    EXPECT_TRUE(log.contains(c.log));
    YfsxInodeInfoPtr cached;
    ASSERT_EQ(store_->get(key(1, "a", false), cached), YfsxNsErrorCode::kOk);
    EXPECT_EQ(cached, cachedBefore);  // the very cached object
    EXPECT_EQ(store_->getCacheCount(), countBefore);
  }
  EXPECT_EQ(stored(), before);
}

TEST_F(FileletStoreTest, RenameCarriesTaskAndDeletesWin) {
  auto oldKey = key(1, "old", false);
  auto newKey = key(1, "new", false);
  auto inode = makeInode("42", "old", false);
  ASSERT_EQ(store_->put(oldKey, inode), YfsxNsErrorCode::kOk);
  ASSERT_EQ(store_->putTask(S("Task_99"), S("untouched")), YfsxNsErrorCode::kOk);
  // The task value lands under "Task_" plus the inode's id, here "Task_42", and the id index is
  // rewritten to the new key. The inode passed still carries the name "old"; the new name is in
  // the key only.
  ASSERT_EQ(store_->renameKey(oldKey, newKey, inode, S("task-value")), YfsxNsErrorCode::kOk);
  auto records = stored();
  EXPECT_EQ(records.count(*oldKey), 0u);
  EXPECT_EQ(records.count(*newKey), 1u);
  EXPECT_EQ(records.at("42"), *newKey);
  EXPECT_EQ(records.at("Task_42"), "task-value");

  // Without a task value no task record changes; a key written and deleted
  // in one batch ends deleted.
  auto third = key(1, "third", false);
  ASSERT_EQ(store_->renameKey(newKey, third, inode, nullptr), YfsxNsErrorCode::kOk);
  ASSERT_EQ(store_->renameBatch(std::make_shared<YdoStringList>(YdoStringList{key(1, "both", false)}),
                                std::make_shared<YdoStringList>(YdoStringList{key(1, "both", false)}),
                                std::make_shared<YfsxInodeInfoList>(YfsxInodeInfoList{makeInode("43", "both", false)}),
                                nullptr),
            YfsxNsErrorCode::kOk);
  YfsxInodeInfoPtr both;
  // Checked through the store here and on disk below, so neither the cache nor the database may
  // keep the key.
  ASSERT_EQ(store_->get(key(1, "both", false), both), YfsxNsErrorCode::kOk);
  EXPECT_FALSE(both);
  records = stored();
  EXPECT_EQ(records.at("Task_42"), "task-value");
  EXPECT_EQ(records.at("Task_99"), "untouched");
  EXPECT_EQ(records.at("42"), *third);
  EXPECT_EQ(records.count(be64(1) + "both"), 0u);

  // A missing task moves nothing; an existing one moves.
  EXPECT_EQ(store_->renameTask(S("Task_1"), S("Task_2")), YfsxNsErrorCode::kOk);
  EXPECT_EQ(store_->renameTask(S("Task_99"), S("Task_100")), YfsxNsErrorCode::kOk);
  YdoStringListPtr tasks;
  ASSERT_EQ(store_->getTasks(S("Task_"), nullptr, tasks), YfsxNsErrorCode::kOk);
  // Keys sort as bytes, so "Task_100" comes before "Task_42" ('1' before '4'). getTasks returns
  // the values, not the keys.
  ASSERT_EQ(tasks->size(), 2u);  // Task_100, Task_42
  EXPECT_EQ(*(*tasks)[0], "untouched");
  EXPECT_EQ(*(*tasks)[1], "task-value");
}

// A soft delete is a rename to a key built from the id instead of parent and name. The id index
// follows it, so the inode can still be found by id.
TEST_F(FileletStoreTest, SoftDeleteKeysAndIdIndex) {
  auto dirKey = key(1, "d", true);
  auto dir = makeInode("7", "d", true);
  ASSERT_EQ(store_->put(dirKey, dir), YfsxNsErrorCode::kOk);
  auto deleted = YfsxNsUtils::makeDeleteKey(S("7"), true);
  EXPECT_EQ(*deleted, "Deleted_/DIR/7");
  ASSERT_EQ(store_->renameKey(dirKey, deleted, dir, nullptr), YfsxNsErrorCode::kOk);
  YdoStringPtr index;
  ASSERT_EQ(store_->getKey(S("7"), index), YfsxNsErrorCode::kOk);
  EXPECT_EQ(*index, *deleted);
  YfsxInodeInfoPtr back;
  ASSERT_EQ(store_->get(deleted, back), YfsxNsErrorCode::kOk);
  ASSERT_TRUE(std::dynamic_pointer_cast<YfsxInodeDirectoryInfo>(back));
  // removeKey leaves the id index in place.
  ASSERT_EQ(store_->removeKey(deleted), YfsxNsErrorCode::kOk);
  ASSERT_EQ(store_->getKey(S("7"), index), YfsxNsErrorCode::kOk);
  EXPECT_EQ(*index, *deleted);
}

TEST_F(FileletStoreTest, ListInKeyOrderAndFailureReported) {
  const std::vector<std::pair<std::string, bool>> children{
      {"-dash", false}, {"sub", true}, {"9digit", false}, {"zeta", true}, {"a", false}};
  uint64_t id = 100;
  for (const auto& [name, isDir] : children) {
    ASSERT_EQ(store_->put(key(5, name, isDir), makeInode(std::to_string(id++), name, isDir)), YfsxNsErrorCode::kOk);
  }
  // A child of the next parent lies just past the range and would show up if the end bound reached
  // too far.
  ASSERT_EQ(store_->put(key(6, "other", false), makeInode("200", "other", false)), YfsxNsErrorCode::kOk);
  YdoStringPtr start;
  YdoStringPtr end;
  YfsxNsUtils::getRange(5, start, end);
  YfsxInodeInfoList out;
  ASSERT_EQ(store_->list(start, end, out, false), YfsxNsErrorCode::kOk);
  std::vector<std::string> names;
  for (const auto& inode : out) names.push_back(*inode->getName());
  // After the parent, '-' is 0x2D, the '/' of "/DIR/" 0x2F, '9' 0x39 and 'a' 0x61. Directories
  // therefore form one block between "-dash" and "9digit", sorted by name inside it.
  EXPECT_EQ(names, (std::vector<std::string>{"-dash", "sub", "zeta", "9digit", "a"}));

  // A failed scan is reported, never a shorter list.
  backend_->stop(std::make_shared<YdoMetaBackendHandleCtx>());
  YfsxInodeInfoList failed;
  EXPECT_EQ(store_->list(start, end, failed, false), YfsxNsErrorCode::kStoreFailed);
  EXPECT_TRUE(failed.empty());
  // Starts with one entry to show that a failed call leaves the caller's list as it was.
  YdoStringListPtr tasks = std::make_shared<YdoStringList>(YdoStringList{S("kept")});
  EXPECT_EQ(store_->getTasks(S("Task_"), nullptr, tasks), YfsxNsErrorCode::kStoreFailed);
  EXPECT_EQ(tasks->size(), 1u);
  YfsxInodeInfoPtr inode;
  // Parent 9 has not been used before, so no cached inode can answer and the read must reach the
  // stopped backend.
  EXPECT_EQ(store_->get(key(9, "x", false), inode), YfsxNsErrorCode::kStoreFailed);
  EXPECT_EQ(store_->put(key(9, "x", false), makeInode("9", "x", false)), YfsxNsErrorCode::kStoreFailed);
  EXPECT_FALSE(store_->compaction());
}

}  // namespace
