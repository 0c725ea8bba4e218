#include <gtest/gtest.h>

#include <rocksdb/db.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "cachestore/local_rocksdb.h"
#include "common/log_capture.h"
#include "storage/sts_test_util.h"
#include "storage/version_manager.h"

namespace {

// The value of a key as RocksDB's own ldb tool reads it ("" when it fails).
std::string ldbGet(const std::string& db, const std::string& key) {
  const std::string command = "ldb --db=" + db + " get " + key + " 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return "";
  std::string out;
  char buf[256];
  while (std::fgets(buf, sizeof(buf), pipe) != nullptr) out += buf;
  ::pclose(pipe);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

class VersionManagerTest : public ::testing::Test {
 protected:
  // A manager over the given data directories (relative to the test dir).
  std::unique_ptr<YfsxVersionManager> make(const std::vector<std::string>& dirs) {
    std::string list;
    for (const auto& d : dirs) list += (list.empty() ? "" : ",") + dir_.sub(d);
    auto conf = minimalStorageConf(dir_);
    conf["storage.data-dirs"] = list;
    bool ok = false;
    auto options = loadStsOptions(confDir_, conf, {}, &ok);
    EXPECT_TRUE(ok);
    return std::make_unique<YfsxVersionManager>(options);
  }
  std::string idIn(const std::string& d) {
    auto m = make({d});
    EXPECT_EQ(m->init(), 0);
    auto id = m->getStorageId();
    return id ? *id : "";
  }

  ScopedTempDir dir_;
  ScopedTempDir confDir_;
};

TEST_F(VersionManagerTest, NewDirectoriesGetTheAssignedIdEverywhere) {
  {
    auto m = make({"a", "b"});
    ASSERT_EQ(m->init(), 0);
    EXPECT_EQ(m->getStorageId(), nullptr);
    EXPECT_TRUE(std::filesystem::is_directory(dir_.sub("a/stsinfo")));
    EXPECT_EQ(m->getNodes(), nullptr);
    EXPECT_TRUE(m->updateStsId(YdoStrUtil::toPtr("s1")));
    EXPECT_EQ(*m->getStorageId(), "s1");
    m->stop();
  }
  EXPECT_EQ(ldbGet(dir_.sub("a/stsinfo"), "storage_id"), "s1");
  EXPECT_EQ(ldbGet(dir_.sub("b/stsinfo"), "storage_id"), "s1");
}

TEST_F(VersionManagerTest, IdsSpreadToNewDirectoriesAndConflictsRefuse) {
  {
    auto m = make({"x"});
    ASSERT_EQ(m->init(), 0);
    ASSERT_TRUE(m->updateStsId(YdoStrUtil::toPtr("X")));
  }
  {
    // The first directory new, the second holding an id.
    auto m = make({"new", "x"});
    ASSERT_EQ(m->init(), 0);
    EXPECT_EQ(*m->getStorageId(), "X");
  }
  EXPECT_EQ(idIn("new"), "X");
  {
    auto m = make({"y"});
    ASSERT_EQ(m->init(), 0);
    ASSERT_TRUE(m->updateStsId(YdoStrUtil::toPtr("Y")));
  }
  EXPECT_EQ(make({"x", "y"})->init(), -1);
}

// A stored id that cannot be read stops the start: neither a new id nor the
// id of another directory is written over it.
TEST_F(VersionManagerTest, UnreadableIdStopsTheStartAndIsKept) {
  {
    auto m = make({"b"});
    ASSERT_EQ(m->init(), 0);
    ASSERT_TRUE(m->updateStsId(YdoStrUtil::toPtr("B")));
  }
  // The id of "a" in a table file whose data block is then damaged: the
  // database opens, reading the id fails its checksum.
  const std::string db = dir_.sub("a/" + std::string(YfsxVersionManager::kDbName));
  {
    std::filesystem::create_directories(dir_.sub("a"));
    YfsxRocksdb raw(YdoStrUtil::toPtr(dir_.sub("a")), YfsxVersionManager::kDbName, 1024);
    ASSERT_EQ(raw.init(), 0);
    ASSERT_TRUE(raw.put(YdoStrUtil::toPtr(YfsxVersionManager::kIdKey), YdoStrUtil::toPtr("A")));
    ASSERT_TRUE(raw.getDb()->Flush(rocksdb::FlushOptions()).ok());
  }
  size_t tables = 0;
  for (const auto& entry : std::filesystem::directory_iterator(db)) {
    if (entry.path().extension() != ".sst") continue;
    ++tables;
    std::fstream f(entry.path(), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(2);
    f.write("\xff\xff\xff\xff", 4);
  }
  ASSERT_EQ(tables, 1u);
  for (const auto& dirs : {std::vector<std::string>{"a"}, std::vector<std::string>{"b", "a"}}) {
    LogCapture log;
    auto m = make(dirs);
    EXPECT_EQ(m->init(), -1) << dirs.size();
    EXPECT_TRUE(log.contains("Failed to read the storage id in data dir " + dir_.sub("a"))) << dirs.size();
  }
  EXPECT_EQ(ldbGet(dir_.sub("b/stsinfo"), "storage_id"), "B");
}

TEST_F(VersionManagerTest, UnopenableDirectoryIsSkippedAndDestroyRemovesTheDatabases) {
  auto m = make({"a", "b"});
  // A regular file where the database should be: it never opens.
  testfiles::writeFile(dir_.sub("b/stsinfo"), "not a database");
  ASSERT_EQ(m->init(), 0);
  EXPECT_TRUE(m->updateStsId(YdoStrUtil::toPtr("s2")));
  EXPECT_EQ(testfiles::readFile(dir_.sub("b/stsinfo")), "not a database");
  m->destroy();
  EXPECT_FALSE(std::filesystem::exists(dir_.sub("a/stsinfo/CURRENT")));

  auto nodes = std::make_shared<YdoStringList>();
  nodes->push_back(YdoStrUtil::toPtr("n1"));
  m->updateNodes(nodes);
  EXPECT_EQ(m->getNodes(), nodes);
}

}  // namespace
