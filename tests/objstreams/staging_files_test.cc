// Local staging files: positional writes at a running size, reads back,
// close/delete idempotence, and files that are private and never follow a
// planted link.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "common/scoped_temp_dir.h"
#include "common/test_strings.h"
#include "objstreams/blocklet_file.h"

namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(StagingFileTest, WriterPositionsAndReadBack) {
  ScopedTempDir dir;
  const std::string path = dir.sub("f");
  YobjBlockletWriter w;
  ASSERT_EQ(0, w.open(S(path)));
  w.seek(100);
  ASSERT_EQ(0, w.write("0123456789", 10));
  EXPECT_EQ(110, w.getCurrentSize());
  std::string got = slurp(path);
  ASSERT_EQ(110u, got.size());
  EXPECT_EQ(std::string(100, '\0'), got.substr(0, 100));
  EXPECT_EQ("0123456789", got.substr(100));

  // A positional write moves the running size to its own end.
  ASSERT_EQ(0, w.write("abcde", int64_t{0}, 5));
  EXPECT_EQ(5, w.getCurrentSize());
  ASSERT_EQ(0, w.write("XY", 2));
  char back[7] = {};
  ASSERT_EQ(0, w.read(back, 0, 7));
  EXPECT_EQ("abcdeXY", std::string(back, 7));
  EXPECT_EQ(-1, w.read(back, 200, 7));  // past the end: not the full length

  EXPECT_EQ(0, w.close());
  EXPECT_EQ(0, w.close());
  EXPECT_EQ(-1, w.write("z", 1));
  EXPECT_EQ(0, w.closeDelete());  // already closed: the file stays
  EXPECT_TRUE(access(path.c_str(), F_OK) == 0);

  YobjBlockletReader r;
  EXPECT_EQ(-1, r.open(nullptr));
  ASSERT_EQ(0, r.open(S(path)));
  char buf[200];
  EXPECT_EQ(110, r.read(buf, 200));
  EXPECT_EQ(110, r.read(buf, 200));  // always from the start
  EXPECT_EQ(10, r.read(buf, int64_t{100}, 50));
  EXPECT_EQ(110, r.readFully(buf, 0, 200));
  r.close();
  EXPECT_EQ(-1, r.read(buf, 10));

  YobjBlockletWriter deleting;
  ASSERT_EQ(0, deleting.open(S(dir.sub("g"))));
  ASSERT_EQ(0, deleting.write("x", 1));
  EXPECT_EQ(0, deleting.closeDelete());
  EXPECT_FALSE(access(dir.sub("g").c_str(), F_OK) == 0);
}

TEST(StagingFileTest, PrivateExclusiveAndNoLinks) {
  ScopedTempDir dir;
  const mode_t old = umask(0);
  YobjBlockletWriter w;
  ASSERT_EQ(0, w.open(S(dir.sub("private"))));
  umask(old);
  struct stat st {};
  ASSERT_EQ(0, stat(dir.sub("private").c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);

  // An existing file is never reused (stale bytes could be read back), and
  // a link planted at the name is not followed.
  std::ofstream(dir.sub("stale")) << "old content";
  ASSERT_EQ(0, symlink(dir.sub("victim").c_str(), dir.sub("link").c_str()));
  for (const char* name : {"stale", "link"}) {
    YobjBlockletWriter other;
    EXPECT_EQ(-1, other.open(S(dir.sub(name)))) << name;
    EXPECT_EQ(-1, other.write("x", 1)) << name;
    EXPECT_EQ(0, other.getCurrentSize()) << name;
  }
  EXPECT_FALSE(access(dir.sub("victim").c_str(), F_OK) == 0);
  EXPECT_EQ("old content", slurp(dir.sub("stale")));
}

}  // namespace
