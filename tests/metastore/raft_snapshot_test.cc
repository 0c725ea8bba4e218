/*
 * Tests raft snapshots as directories of checkpoint files that members copy from one another. A
 * manifest names the index, the serving address, a token and the files with their sizes; the
 * receiving side fetches by it and then holds a checkpoint of its own. The fetch tests run both
 * sides over loopback, with source_ behind server_ and target_ as the client, and the server has
 * to be started before a manifest is made from its address. The last test covers turning a
 * checkpoint into a database directory and pruning old ones.
 */
#include "common/test_files.h"
#include "metastore/raft/details/raft_snapshot.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "metastore/test_util.h"

namespace fs = std::filesystem;

namespace {

// The seed fixes the sequence, so every run uses the same bytes.
std::string randomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(gen());
  return out;
}

TEST(RaftSnapshotTest, ManifestRoundTripsAndRefusesWhatIsNotOne) {
  YdoxRaftSnapshotManifest m;
  m.index = 77;
  m.server = "10.0.0.1:8104";
  m.token = "t0k";
  m.files = {{"000012.sst", 1 << 20}, {"CURRENT", 16}, {"MANIFEST-000009", 300}};
  std::string bytes = m.encode();
  YdoxRaftSnapshotManifest back;
  ASSERT_TRUE(YdoxRaftSnapshotManifest::decode(bytes.data(), bytes.size(), back));
  EXPECT_EQ(back.index, 77u);
  EXPECT_EQ(back.server, m.server);
  EXPECT_EQ(back.token, m.token);
  EXPECT_EQ(back.files, m.files);
  EXPECT_TRUE(back.has("CURRENT"));
  EXPECT_FALSE(back.has("OPTIONS"));

  // Zero bytes after the end are accepted as padding, while the "x" in the cases below is not.
  std::string padded = bytes + std::string(5, '\0');
  EXPECT_TRUE(YdoxRaftSnapshotManifest::decode(padded.data(), padded.size(), back));
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"trailing bytes", bytes + "x"},
      {"cut short", bytes.substr(0, bytes.size() - 1)},
      {"bad magic", "YDXSNP01" + bytes.substr(8)},
  };
  // File names become paths below the checkpoint directory, so decode must refuse separators, ".."
  // and an empty name. encode does not check them, which lets the test build such manifests.
  for (const auto& name : {std::string("../x"), std::string("a/b"), std::string(".."), std::string()}) {
    YdoxRaftSnapshotManifest bad = m;
    bad.files[0].name = name;
    std::string text = bad.encode();
    EXPECT_FALSE(YdoxRaftSnapshotManifest::decode(text.data(), text.size(), back)) << "name '" << name << "'";
  }
  for (const auto& c : cases) {
    EXPECT_FALSE(YdoxRaftSnapshotManifest::decode(c.bytes.data(), c.bytes.size(), back)) << c.what;
  }
}

class RaftSnapshotFetchTest : public ::testing::Test {
 protected:
  // Leaves server_ unstarted, because each test chooses which addresses it admits.
  void SetUp() override {
    source_ = std::make_shared<YdoxRaftCheckpoints>(serverDir_.path());
    target_ = std::make_shared<YdoxRaftCheckpoints>(clientDir_.path());
    // Bigger than a chunk, so a file comes in several calls.
    files_ = {{"000042.sst", randomBytes((5 << 20) / 2, 1)}, {"CURRENT", "MANIFEST-000009\n"}, {"EMPTY.log", ""}};
    for (const auto& [name, data] : files_) testfiles::writeFileCreatingDirs(source_->pathOf(9) + "/" + name, data);
  }
  YdoxRaftSnapshotManifest manifestOf(const YdoxRaftSnapshotServer& server) {
    YdoxRaftSnapshotManifest m;
    m.index = 9;
    m.server = server.address();
    m.token = server.token();
    // Sizes are taken from the directory at this moment, so a file changed later no longer matches
    // the manifest. EXPECT is used because gtest's ASSERT macros cannot return from a function
    // with a result.
    EXPECT_TRUE(source_->list(9, m.files));
    return m;
  }
  // Call after a failed fetch: the client directory must be empty, with no partly fetched files
  // either.
  void expectNothingLeft() {
    EXPECT_FALSE(target_->complete(manifestOf(server_)));
    EXPECT_TRUE(fs::is_empty(clientDir_.path())) << "left behind in " << clientDir_.path();
  }

  ScopedTempDir serverDir_, clientDir_;
  std::shared_ptr<YdoxRaftCheckpoints> source_, target_;
  std::map<std::string, std::string> files_;
  // Declared last and so destroyed first, before the checkpoints and directories it serves from.
  YdoxRaftSnapshotServer server_;
};

TEST_F(RaftSnapshotFetchTest, MemberFetchesCheckedCopies) {
  // Port 0 lets the system choose a free port, which is why the manifest asks the server for its
  // address.
  ASSERT_EQ(server_.start("127.0.0.1", 0, source_, [](const std::string& ip) { return ip == "127.0.0.1"; }), 0);
  auto m = manifestOf(server_);
  EXPECT_FALSE(target_->complete(m));
  std::string err;
  ASSERT_TRUE(target_->fetch(m, &err)) << err;
  EXPECT_TRUE(target_->complete(m));
  for (const auto& [name, data] : files_) EXPECT_EQ(testfiles::readFile(target_->pathOf(9) + "/" + name), data) << name;
}

TEST_F(RaftSnapshotFetchTest, StrangersWrongTokensAndChangedFilesGetNothing) {
  std::string err;
  {
    // Its callback admits nobody, so the fetch fails even though the manifest carries this
    // server's own token.
    YdoxRaftSnapshotServer closed;
    ASSERT_EQ(closed.start("127.0.0.1", 0, source_, [](const std::string&) { return false; }), 0);
    EXPECT_FALSE(target_->fetch(manifestOf(closed), &err));
    EXPECT_NE(err.find("not a member"), std::string::npos) << err;
  }
  ASSERT_EQ(server_.start("127.0.0.1", 0, source_, [](const std::string&) { return true; }), 0);
  auto wrongToken = manifestOf(server_);
  wrongToken.token = "guess";
  EXPECT_FALSE(target_->fetch(wrongToken, &err));
  expectNothingLeft();

  auto m = manifestOf(server_);
  // Rewritten after the manifest was made: CURRENT grows from the 16 bytes listed there to 21.
  testfiles::writeFileCreatingDirs(source_->pathOf(9) + "/CURRENT", "MANIFEST-000010\nmore\n");
  EXPECT_FALSE(target_->fetch(m, &err));
  EXPECT_NE(err.find("not the file of the manifest"), std::string::npos) << err;
  expectNothingLeft();
}

TEST(RaftSnapshotTest, MaterializeLinksTablesCopiesTheRestAndPruneKeepsTheNewest) {
  ScopedTempDir dir, out;
  YdoxRaftCheckpoints cps(dir.path());
  testfiles::writeFileCreatingDirs(cps.pathOf(300) + "/000007.sst", "table");
  testfiles::writeFileCreatingDirs(cps.pathOf(300) + "/MANIFEST-000003", "manifest");
  testfiles::writeFileCreatingDirs(cps.pathOf(300) + "/CURRENT", "MANIFEST-000003\n");
  std::string target = out.path() + "/db";
  std::string err;
  ASSERT_TRUE(cps.materialize(300, target, &err)) << err;
  struct stat a {}, b {};
  ASSERT_EQ(stat((cps.pathOf(300) + "/000007.sst").c_str(), &a), 0);
  ASSERT_EQ(stat((target + "/000007.sst").c_str(), &b), 0);
  // One inode number means a hard link, which needs both directories on the same filesystem.
  EXPECT_EQ(a.st_ino, b.st_ino);  // shared, never rewritten
  ASSERT_EQ(stat((cps.pathOf(300) + "/MANIFEST-000003").c_str(), &a), 0);
  ASSERT_EQ(stat((target + "/MANIFEST-000003").c_str(), &b), 0);
  EXPECT_NE(a.st_ino, b.st_ino);  // RocksDB may append to its copy
  EXPECT_EQ(testfiles::readFile(target + "/CURRENT"), "MANIFEST-000003\n");
  // There is no checkpoint 301, and the failure must not leave a target directory behind.
  EXPECT_FALSE(cps.materialize(301, out.path() + "/none", &err));
  EXPECT_FALSE(fs::exists(out.path() + "/none"));

  // Indexes must be compared as numbers: of 5, 40 and 300 the newest two are 300 and 40, while by
  // name "40" and "5" would sort last and be kept.
  for (uint64_t i : {5u, 40u}) testfiles::writeFileCreatingDirs(cps.pathOf(i) + "/CURRENT", "x");
  // A leftover directory of a fetch is no checkpoint; pruning must remove it and not count it
  // among the two kept.
  testfiles::writeFileCreatingDirs(dir.path() + "/7.fetch/CURRENT", "x");
  cps.prune(2);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir.path())) left.push_back(e.path().filename().string());
  // Directory iteration has no fixed order. Sorted as strings, "300" comes before "40".
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"300", "40"}));
}

}  // namespace
