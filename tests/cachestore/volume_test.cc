/*
 * Covers how container ids become paths, how the disk and simulated volumes carry out file
 * operations, and how the manager shares volumes. A volume creates readers and writers for a path,
 * and on disk these must be opened before they move any bytes. Failures are not returned or thrown
 * but left in the context passed to each call, so the tests check its code and message, then clear
 * it or take a new one before the next step. The simulated volume answers through the same
 * interface while keeping only paths and sizes.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "cachestore/cachestore_errors.h"
#include "cachestore/details/disk_volume.h"
#include "cachestore/details/simulated_volume.h"
#include "cachestore/storage_volume.h"
#include "cachestore/storage_volume_manager.h"
#include "common/scoped_temp_dir.h"
#include "common/scoped_umask.h"
#include "common/test_files.h"
#include "common/test_strings.h"
#include "iobuf/iobuf.h"

namespace {

YcomHandleCtxPtr newCtx() { return std::make_shared<YcomHandleCtx>(); }
// Maps a missing message to the empty string, so a successful call can be compared without a null
// check.
std::string msgOf(const YcomHandleCtxPtr& ctx) { return ctx->getErrMsg() ? *ctx->getErrMsg() : ""; }

// The first level is id % 32 and the second is (id / 32) % 32. For 5000 that is 8 and 156 % 32 =
// 28; 1055 gives 31 and 32 % 32 = 0. The tree repeats every 1024 ids, which is why 0 and 2048
// share a directory and the file name carries the full id.
TEST(PathRuleTest, PlacesContainersInTheTwoLevelTree) {
  struct Case {
    int64_t id;
    const char* path;
  } cases[] = {{0, "/data/d1/subdir0/subdir0/cntr_0"},
               {33, "/data/d1/subdir1/subdir1/cntr_33"},
               {1055, "/data/d1/subdir31/subdir0/cntr_1055"},
               {5000, "/data/d1/subdir8/subdir28/cntr_5000"},
               {2048, "/data/d1/subdir0/subdir0/cntr_2048"}};
  for (const auto& c : cases) {
    EXPECT_EQ(*YfsxPathRule::getContainerPath(S("/data/d1"), c.id), c.path) << c.id;
  }
  EXPECT_EQ(YfsxPathRule::getContainerPath(nullptr, 1), nullptr);
  // The data directory is used as given, so its trailing slash ends up doubled in the path.
  EXPECT_EQ(*YfsxPathRule::getContainerPath(S("/d/"), 1), "/d//subdir1/subdir0/cntr_1");
}

class DiskVolumeTest : public ::testing::Test {
 protected:
  // Checks the context as well as the pointer, since creation reports its failure there. A failed
  // assertion here keeps the test body from running with a null volume.
  void SetUp() override {
    auto ctx = newCtx();
    volume_ = createStorageVolume(ctx, S(dir_.path()), S("disk"));
    ASSERT_TRUE(volume_ && ctx->isOk());
  }
  std::string p(const std::string& rel) { return dir_.path() + "/" + rel; }

  ScopedTempDir dir_;
  std::shared_ptr<YfsxStorageVolume> volume_;
};

// Each case pairs one failing operation with the exact code and message it must leave in the
// context. The rename cases fix a rule that differs from plain POSIX rename, which would replace
// an existing target: here an existing target makes the call fail.
TEST_F(DiskVolumeTest, VolumeOperationsReportTheirFailures) {
  testfiles::writeFile(p("file"), "x");
  ASSERT_EQ(::mkdir(p("full").c_str(), 0755), 0);
  testfiles::writeFile(p("full/a"), "x");
  struct Case {
    const char* name;
    std::function<void(YcomHandleCtxPtr&)> op;
    int32_t code;
    const char* msg;
  } cases[] = {
      {"remove missing", [&](auto& c) { volume_->remove(c, S(p("missing")), false); }, ycs::kErrIo,
       "YcomFileUtil deleteFile failed"},
      {"rmdir non-empty", [&](auto& c) { volume_->remove(c, S(p("full")), false); }, ycs::kErrIo,
       "rmdir failed with code: -1"},
      {"mkdir on file", [&](auto& c) { volume_->mkdir(c, S(p("file"))); }, ycs::kErrIo,
       "Not a dir after YcomFileUtil mkdirIfNotExists"},
      {"empty path", [&](auto& c) { volume_->mkdir(c, S("")); }, ycs::kErrEmptyPath, "path is empty."},
      {"null path", [&](auto& c) { volume_->remove(c, nullptr, true); }, ycs::kErrEmptyPath, "path is empty."},
      {"rename onto existing", [&](auto& c) { volume_->rename(c, S(p("full/a")), S(p("file"))); }, ycs::kErrIo,
       "YcomFileUtil rename failed with code: -1"},
      {"rename of missing", [&](auto& c) { volume_->rename(c, S(p("nothing")), S(p("x"))); }, ycs::kErrIo,
       "YcomFileUtil rename failed with code: -1"},
  };
  for (auto& c : cases) {
    // A new context for each case, so an error left by one cannot pass for the result of the next.
    auto ctx = newCtx();
    c.op(ctx);
    EXPECT_EQ(ctx->getErrCode(), c.code) << c.name;
    EXPECT_EQ(msgOf(ctx), c.msg) << c.name;
  }
  // The refused rename left both files as they were.
  EXPECT_EQ(testfiles::readFile(p("file")), "x");
  EXPECT_EQ(testfiles::readFile(p("full/a")), "x");
  auto ctx = newCtx();
  // The same directory that was refused above goes once the recursive flag is set.
  volume_->remove(ctx, S(p("full")), true);
  EXPECT_TRUE(ctx->isOk());
  EXPECT_NE(::access(p("full").c_str(), F_OK), 0);
}

TEST_F(DiskVolumeTest, MkdirKeepsExistingModeAndCountsOnlyRegularFiles) {
  auto ctx = newCtx();
  ASSERT_EQ(::mkdir(p("d").c_str(), 0700), 0);
  volume_->mkdir(ctx, S(p("d")));
  // Creates the missing levels e and f in one call, while the existing d keeps its mode 0700.
  volume_->mkdir(ctx, S(p("d/e/f")));
  ASSERT_TRUE(ctx->isOk());
  struct stat st;
  ASSERT_EQ(::stat(p("d").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  testfiles::writeFile(p("d/one"), std::string(100, 'a'));
  testfiles::writeFile(p("d/e/f/two"), std::string(23, 'b'));
  // The link points at a file of 100 bytes. Following it would give 223 bytes and three files
  // instead of 123 and two.
  ASSERT_EQ(::symlink(p("d/one").c_str(), p("d/e/link").c_str()), 0);
  // Starting from -1 makes a call that never sets its output visible, since 0 could pass for the
  // answer of an empty directory.
  int64_t size = -1;
  int64_t count = -1;
  volume_->directorySize(ctx, S(p("d")), size);
  volume_->directoryFileCount(ctx, S(p("d")), count);
  ASSERT_TRUE(ctx->isOk());
  EXPECT_EQ(size, 123);
  EXPECT_EQ(count, 2);
  bool isDir = false;
  volume_->checkIsDir(ctx, S(p("d/e")), isDir);
  EXPECT_TRUE(isDir);
  volume_->checkIsDir(ctx, S(p("d/one")), isDir);
  EXPECT_FALSE(isDir);
}

TEST_F(DiskVolumeTest, ReaderReadsExactRangesAndChecksThumbnails) {
  testfiles::writeFile(p("c"), "0123456789");
  auto ctx = newCtx();
  std::shared_ptr<YfsxVolumeReader> reader;
  // Only creates the reader object. The file is opened by reader->open, so reading before that
  // fails, and opening twice in a row is accepted.
  volume_->open(ctx, S(p("c")), reader);
  char buf[8] = {};
  reader->read(ctx, buf, 0, 2);
  EXPECT_EQ(msgOf(ctx), "Volume reader has been closed.");
  ctx->clear();
  reader->open(ctx, false);
  reader->open(ctx, false);
  ASSERT_TRUE(ctx->isOk());
  reader->read(ctx, buf, 3, 4);
  ASSERT_TRUE(ctx->isOk());
  EXPECT_EQ(std::string(buf, 4), "3456");
  // Bytes 8 to 11 are asked of a ten-byte file. A range that runs past the end is an error, not a
  // short read.
  reader->read(ctx, buf, 8, 4);
  EXPECT_EQ(ctx->getErrCode(), ycs::kErrIo);
  EXPECT_EQ(msgOf(ctx), "Failed to read volume file.");

  // The buffer starts with length 1 and has room for 4 bytes. Asking for 5 is refused before the
  // length changes; a read of 4 then sets the length to what was read.
  auto small = std::make_shared<YcomMallocBlockletBuffer>(1, 4);
  ctx->clear();
  reader->read(ctx, small, 0, 5);
  EXPECT_EQ(ctx->getErrCode(), ycs::kErrBadRange);
  EXPECT_EQ(small->getLength(), 1);
  ctx->clear();
  reader->read(ctx, small, 2, 4);
  ASSERT_TRUE(ctx->isOk());
  EXPECT_EQ(small->getLength(), 4);
  EXPECT_EQ(std::string(small->getAddress(), 4), "2345");

  // Compares the given text with the file's bytes from offset 4, which are "456".
  reader->checkThumbnail(ctx, S("456"), 4);
  EXPECT_TRUE(ctx->isOk());
  reader->checkThumbnail(ctx, S("457"), 4);
  EXPECT_EQ(msgOf(ctx), "thumbnail does not equals to currentThumbnail.");
  ctx->clear();
  // Only one byte is left at offset 9, so three cannot be read. That is reported as a read failure
  // and not as a mismatch.
  reader->checkThumbnail(ctx, S("9ab"), 9);
  EXPECT_EQ(msgOf(ctx), "Failed to read volume file.");
  ctx->clear();
  reader->checkThumbnail(ctx, S(""), 0);
  EXPECT_EQ(msgOf(ctx), "Thumbnail is empty.");

  std::shared_ptr<YfsxVolumeReader> missing;
  ctx->clear();
  // Getting a reader for a missing file succeeds; the failure appears when the reader itself is
  // opened.
  volume_->open(ctx, S(p("nope")), missing);
  ASSERT_TRUE(ctx->isOk());
  missing->open(ctx, false);
  EXPECT_EQ(msgOf(ctx), "Failed to open volume file.");
}

TEST_F(DiskVolumeTest, WriterLifecycle) {
  auto ctx = newCtx();
  std::shared_ptr<YfsxVolumeWriter> writer;
  volume_->create(ctx, S(p("w")), writer);
  ASSERT_TRUE(ctx->isOk());
  // -1 marks a writer that has not been opened. Writing in this state fails, while closing it is
  // accepted and changes nothing.
  EXPECT_EQ(writer->getCurrentSize(), -1);
  writer->write(ctx, "abc", 0, 3);
  EXPECT_EQ(msgOf(ctx), "writer is NULL implying not opened.");
  ctx->clear();
  writer->close(ctx);
  EXPECT_TRUE(ctx->isOk());

  testfiles::writeFile(p("w"), "XXXXXXXX");
  writer->open(ctx);
  // The size counts from 0 after open even though the file already holds eight bytes. It follows
  // what this writer has written, and open does not truncate the file.
  EXPECT_EQ(writer->getCurrentSize(), 0);
  yrpc::IOBuf buf;
  buf.append("ab", 2);
  // The form without an offset writes at the current size: "ab" lands at 0 and moves it to 2. The
  // next write at offset 6 with two bytes moves it to 8.
  writer->write(ctx, &buf);
  writer->write(ctx, "yz", 6, 2);
  EXPECT_EQ(writer->getCurrentSize(), 8);
  writer->flush(ctx);
  writer->close(ctx);
  ASSERT_TRUE(ctx->isOk()) << msgOf(ctx);
  // The append right after open overwrote the start; the rest stays.
  EXPECT_EQ(testfiles::readFile(p("w")), "abXXXXyz");

  writer->open(ctx);
  writer->closeDelete(ctx);
  ASSERT_TRUE(ctx->isOk());
  EXPECT_NE(::access(p("w").c_str(), F_OK), 0);
  // A writer that was open before gives a different message from one that was never opened.
  writer->write(ctx, "a", 0, 1);
  EXPECT_EQ(msgOf(ctx), "Failed to write " + p("w") + ": not open");
  ctx->clear();
  // Deleting again is accepted, although both the handle and the file are already gone.
  writer->closeDelete(ctx);
  EXPECT_TRUE(ctx->isOk());
}

// Container files are never reached through a link, and files the volume
// creates are not writable by others.
TEST_F(DiskVolumeTest, LinksAreNotFollowedAndNewFilesAre0644) {
  testfiles::writeFile(p("target"), "secret bytes");
  ASSERT_EQ(::symlink(p("target").c_str(), p("link").c_str()), 0);
  // The link must be refused whether the reader is opened for reading only or for writing as well.
  for (bool writable : {false, true}) {
    SCOPED_TRACE(writable);
    auto ctx = newCtx();
    std::shared_ptr<YfsxVolumeReader> reader;
    volume_->open(ctx, S(p("link")), reader);
    ASSERT_TRUE(ctx->isOk());
    reader->open(ctx, writable);
    EXPECT_EQ(msgOf(ctx), "Failed to open volume file.");
  }
  auto ctx = newCtx();
  std::shared_ptr<YfsxVolumeWriter> writer;
  volume_->create(ctx, S(p("link")), writer);
  writer->open(ctx);
  EXPECT_EQ(ctx->getErrCode(), ycs::kErrIo) << msgOf(ctx);
  // The refused open must not have touched the file behind the link either.
  EXPECT_EQ(testfiles::readFile(p("target")), "secret bytes");

  ctx = newCtx();
  volume_->create(ctx, S(p("fresh")), writer);
  {
    // The umask belongs to the process and affects the mode of new files, so it is fixed while
    // open creates the file. Without this the result would depend on the environment.
    ScopedUmask mask(022);
    writer->open(ctx);
  }
  writer->close(ctx);
  ASSERT_TRUE(ctx->isOk()) << msgOf(ctx);
  struct stat st {};
  ASSERT_EQ(::stat(p("fresh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(DiskVolumeDeallocateTest, PunchedSlotReadsAsZerosAndKeepsTheSize) {
  ScopedTempDir dir;
  auto ctx = newCtx();
  // A null type selects the disk volume, which the next line confirms.
  auto volume = createStorageVolume(ctx, S(dir.path()), nullptr);
  ASSERT_EQ(*volume->getType(), "disk");
  std::string path = dir.path() + "/c";
  testfiles::writeFile(path, std::string(3 * 65536, 'x'));
  std::shared_ptr<YfsxVolumeWriter> writer;
  volume->create(ctx, S(path), writer);
  writer->open(ctx);
  // Frees the middle one of three 64 KiB slots. The file must keep its length, since the slot
  // behind it has to stay at offset 131072.
  writer->deallocate(ctx, 65536, 65536);
  writer->close(ctx);
  ASSERT_TRUE(ctx->isOk());
  std::string bytes = testfiles::readFile(path);
  ASSERT_EQ(bytes.size(), 3u * 65536);
  EXPECT_EQ(bytes.substr(0, 65536), std::string(65536, 'x'));
  EXPECT_EQ(bytes.substr(65536, 65536), std::string(65536, '\0'));
  EXPECT_EQ(bytes.substr(131072), std::string(65536, 'x'));
}

TEST(SimulatedVolumeTest, TracksPathsAndSizesOnly) {
  auto ctx = newCtx();
  // The type name is matched without regard to case. "/d" does not have to exist on the real file
  // system.
  auto volume = createStorageVolume(ctx, S("/d"), S("SiMuLaTeD"));
  ASSERT_EQ(*volume->getType(), "simulated");
  // One trailing slash is dropped, so this creates "/d/x". The lookup of "/d/x//" loses only one
  // of its two slashes and finds nothing.
  volume->mkdir(ctx, S("/d/x/"));
  bool isDir = false;
  volume->checkIsDir(ctx, S("/d/x"), isDir);
  EXPECT_TRUE(isDir);
  volume->checkIsDir(ctx, S("/d/x//"), isDir);
  EXPECT_FALSE(isDir);
  volume->checkIsDir(ctx, S("/"), isDir);
  EXPECT_TRUE(isDir);
  ASSERT_TRUE(ctx->isOk());

  std::shared_ptr<YfsxVolumeWriter> writer;
  volume->create(ctx, S("/d/x/f"), writer);
  writer->open(ctx);
  writer->write(ctx, nullptr, 0, 100);
  // The size becomes the end of the last write, 0 + 10, and not the largest end seen, so the
  // earlier 100 is forgotten. The null data pointer is accepted because no content is stored.
  writer->write(ctx, nullptr, 0, 10);
  EXPECT_EQ(writer->getCurrentSize(), 10);
  std::shared_ptr<YfsxVolumeReader> reader;
  volume->open(ctx, S("/d/x/f"), reader);
  char buf[4] = {'z', 'z', 'z', 'z'};
  // A simulated read needs no open. It puts an 'a' in the first byte and leaves the rest of the
  // buffer as it was, so callers must not expect real content.
  reader->read(ctx, buf, 0, 4);
  EXPECT_EQ(std::string(buf, 4), "azzz");
  // The file counts as 10 bytes long after the second write, so 50 is too many.
  reader->read(ctx, buf, 0, 50);
  EXPECT_EQ(msgOf(ctx), "Read exceeds file size in simulated volume.");

  // Failures of the simulated volume have codes of their own for missing, existing and
  // unsupported, where the disk volume above reports most of them as kErrIo. The cases use the
  // directory "/d/x" and the file "/d/x/f" created above.
  struct Case {
    const char* name;
    std::function<void(YcomHandleCtxPtr&)> op;
    int32_t code;
    const char* msg;
  } cases[] = {
      {"root", [&](auto& c) { volume->mkdir(c, S("/")); }, ycs::kErrIo, "Root path '/' not allowed."},
      {"open missing", [&](auto& c) { volume->open(c, S("/d/none"), reader); }, ycs::kErrNotFound,
       "File not exists in simulated volume."},
      {"rename dir", [&](auto& c) { volume->rename(c, S("/d/x"), S("/d/y")); }, ycs::kErrNotFound,
       "Src file not exists in simulated volume."},
      {"rename onto dir", [&](auto& c) { volume->rename(c, S("/d/x/f"), S("/d/x")); }, ycs::kErrExists,
       "Dst file already exists in simulated volume."},
      {"mkdir on file", [&](auto& c) { volume->mkdir(c, S("/d/x/f")); }, ycs::kErrExists,
       "Path exists as a file."},
      {"dir size", [&](auto& c) {
         int64_t v = 0;
         volume->directorySize(c, S("/d"), v);
       },
       ycs::kErrNotSupported, "Count dir size not supported for simulated volume."},
  };
  for (auto& c : cases) {
    auto caseCtx = newCtx();
    c.op(caseCtx);
    EXPECT_EQ(caseCtx->getErrCode(), c.code) << c.name;
    EXPECT_EQ(msgOf(caseCtx), c.msg) << c.name;
  }
}

// "/d/subdir10" and "/d/subdir19" begin with the text "/d/subdir1" but are its siblings. Removing
// by bare string prefix would take them too, so the match has to end at a path separator.
TEST(SimulatedVolumeTest, RecursiveRemoveStaysInsideThePath) {
  auto ctx = newCtx();
  YfsxSimulatedStorageVolume volume(S("/d"));
  for (const char* path : {"/d/subdir1", "/d/subdir1/a", "/d/subdir10", "/d/subdir10/b", "/d/subdir19"}) {
    volume.mkdir(ctx, S(path));
  }
  volume.remove(ctx, S("/d/subdir1"), true);
  ASSERT_TRUE(ctx->isOk());
  bool isDir = false;
  for (const char* gone : {"/d/subdir1", "/d/subdir1/a"}) {
    volume.checkIsDir(ctx, S(gone), isDir);
    EXPECT_FALSE(isDir) << gone;
  }
  for (const char* kept : {"/d/subdir10", "/d/subdir10/b", "/d/subdir19"}) {
    volume.checkIsDir(ctx, S(kept), isDir);
    EXPECT_TRUE(isDir) << kept;
  }
}

}  // namespace

namespace {

// The manager returns the same volume object for the same directory and type, so the pointers
// themselves are compared. Trailing slashes and the case of the type name do not make a different
// volume.
TEST(StorageVolumeManagerTest, OneVolumePerDirectoryAndType) {
  ScopedTempDir tmp;
  const std::string dir = tmp.path() + "/d1";
  auto create = [&](const std::string& path, const char* type) {
    auto ctx = std::make_shared<YcomHandleCtx>();
    auto volume = YfsxStorageVolumeManager::create(ctx, S(path), type ? S(type) : nullptr);
    // Ties the two results together: a volume must come back exactly when the context reports
    // success.
    EXPECT_EQ(volume != nullptr, ctx->isOk()) << path;
    return volume;
  };
  // The directory has not been created beforehand, and creating the volume must still succeed.
  auto disk = create(dir + "//", "disk");
  ASSERT_NE(disk, nullptr);
  EXPECT_EQ(*disk->getType(), "disk");
  EXPECT_EQ(create(dir, "DISK"), disk);
  EXPECT_EQ(create(dir + "/", "disk"), disk);

  // The type is part of the identity: the same directory with another type gives a second volume,
  // and the first one stays as it is.
  auto simulated = create(dir, "simulated");
  ASSERT_NE(simulated, nullptr);
  EXPECT_NE(simulated, disk);
  EXPECT_EQ(*simulated->getType(), "simulated");
  EXPECT_EQ(create(dir, "Simulated"), simulated);

  auto untyped = create(tmp.path() + "/d2", nullptr);
  ASSERT_NE(untyped, nullptr);
  EXPECT_EQ(*untyped->getType(), "disk");

  // Called without the helper, because both the code and the message in the context are checked
  // here.
  auto ctx = std::make_shared<YcomHandleCtx>();
  EXPECT_EQ(YfsxStorageVolumeManager::create(ctx, S(""), S("disk")), nullptr);
  EXPECT_EQ(ctx->getErrCode(), ycs::kErrEmptyPath);
  EXPECT_EQ(*ctx->getErrMsg(), "dataDir cannot be empty.");
}

}  // namespace
