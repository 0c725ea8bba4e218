// The local file wrappers of short-circuit reads, both kinds.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/scoped_temp_dir.h"
#include "common/test_files.h"
#include "hdfs/file_wrapper.h"

namespace {

std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

class HdfsFileWrapper : public ::testing::TestWithParam<bool> {
 protected:
  std::unique_ptr<YhdfsFileWrapper> Make() {
    if (GetParam()) return std::make_unique<YhdfsMappedFileWrapper>();
    return std::make_unique<YhdfsCFileWrapper>();
  }
  ScopedTempDir dir_;
};

TEST_P(HdfsFileWrapper, CopySeekAndEndOfFile) {
  const std::string path = dir_.sub("blk");
  testfiles::writeFile(path, "0123456789abcd");
  auto w = Make();
  ASSERT_TRUE(w->open(path));
  char buf[16] = {};
  w->copy(buf, 10);
  EXPECT_EQ(std::string(buf, 10), "0123456789");
  w->copy(buf, 0);
  EXPECT_EQ(ErrorOf([&] { w->copy(buf, 10); }), "Cannot read file \"" + path + "\", End of file.");
  w->copy(buf, 0);  // nothing read, nothing raised at the end
  w->seek(2);
  std::vector<char> v;
  EXPECT_EQ(std::string(w->read(v, 3), 3), "234");
  // Past the end: the buffered seek succeeds and its copy raises; the
  // mapped one raises at once.
  EXPECT_NE(ErrorOf([&] {
              w->seek(100);
              w->copy(buf, 1);
            }),
            "");
  w->close();
  w->close();
}

TEST_P(HdfsFileWrapper, DescriptorsAndRefusedPaths) {
  const std::string path = dir_.sub("meta");
  testfiles::writeFile(path, "xyz");
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  {
    auto w = Make();
    ASSERT_TRUE(w->open(fd, false));
    char c[3];
    w->copy(c, 3);
    EXPECT_EQ(std::string(c, 3), "xyz");
  }
  // The caller's descriptor is still its own and usable.
  char back = 0;
  EXPECT_EQ(::pread(fd, &back, 1, 1), 1);
  EXPECT_EQ(back, 'y');
  {
    auto w = Make();
    ASSERT_TRUE(w->open(fd, true));
  }
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);

  // Paths named by a datanode: no symbolic links, regular files only.
  ASSERT_EQ(::symlink(path.c_str(), dir_.sub("link").c_str()), 0);
  auto w = Make();
  EXPECT_FALSE(w->open(dir_.sub("link")));
  EXPECT_FALSE(w->open(dir_.path()));
  EXPECT_FALSE(w->open(dir_.sub("missing")));
  EXPECT_TRUE(w->open(path));
}

int OpenFds() {
  int n = 0;
  for (int fd = 0; fd < 4096; ++fd) n += ::fcntl(fd, F_GETFD) != -1 ? 1 : 0;
  return n;
}

TEST(HdfsMappedFileWrapper, EmptyFilesShortReadsAndOwnDescriptors) {
  ScopedTempDir dir;
  testfiles::writeFile(dir.sub("empty"), "");
  testfiles::writeFile(dir.sub("five"), "01234");
  const int baseline = OpenFds();
  YhdfsMappedFileWrapper w;
  // A zero-length file cannot be mapped, by path or by descriptor.
  EXPECT_FALSE(w.open(dir.sub("empty")));
  const int fd = ::open(dir.sub("empty").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(w.open(fd, false));
  std::vector<char> unused;
  EXPECT_EQ(ErrorOf([&] { w.read(unused, 1); }), "Cannot read file \"\", End of file.");
  ::close(fd);
  EXPECT_EQ(OpenFds(), baseline);

  // Reads hand out the mapping itself; past its end they raise.
  ASSERT_TRUE(w.open(dir.sub("five")));
  EXPECT_EQ(OpenFds(), baseline + 1);  // the reader's own descriptor
  const char* first = w.read(unused, 2);
  EXPECT_TRUE(unused.empty());
  EXPECT_EQ(std::string(first, 2), "01");
  EXPECT_EQ(w.read(unused, 3), first + 2);
  w.seek(0);
  EXPECT_EQ(w.read(unused, 1), first);
  EXPECT_EQ(ErrorOf([&] { w.read(unused, 7); }), "Cannot read file \"" + dir.sub("five") + "\", End of file.");
  EXPECT_NE(ErrorOf([&] { w.seek(6); }), "");
  w.seek(5);
  w.close();
  EXPECT_EQ(OpenFds(), baseline);

  // Copies read through the descriptor: a file cut short since it was mapped
  // fails the copy instead of faulting.
  testfiles::writeFile(dir.sub("cut"), std::string(20000, 'x'));
  ASSERT_TRUE(w.open(dir.sub("cut")));
  ASSERT_EQ(::truncate(dir.sub("cut").c_str(), 100), 0);
  std::vector<char> big(20000);
  EXPECT_EQ(ErrorOf([&] { w.copy(big.data(), 20000); }),
            "Cannot read file \"" + dir.sub("cut") + "\", End of file.");
  w.close();

  // By descriptor: named after it, read through a duplicate of its own, and
  // the caller's descriptor is not kept.
  const int five = ::open(dir.sub("five").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(five, 0);
  ASSERT_TRUE(w.open(five, false));
  EXPECT_NE(ErrorOf([&] { w.seek(9); }).find("FileDescriptor " + std::to_string(five)), std::string::npos);
  EXPECT_EQ(OpenFds(), baseline + 2);
  ::close(five);  // the wrapper's duplicate outlives the caller's descriptor
  char c[5];
  w.copy(c, 5);
  EXPECT_EQ(std::string(c, 5), "01234");
  w.close();
  EXPECT_EQ(OpenFds(), baseline);
}

INSTANTIATE_TEST_SUITE_P(Kinds, HdfsFileWrapper, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Mapped" : "CFile"; });

}  // namespace
