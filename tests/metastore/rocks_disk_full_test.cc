// The metadata store on a disk that fills up: writes fail with an error
// (the process does not abort), reads go on, writes work again once space
// returns, and every acknowledged write is there after a reopen. The disk
// is a tmpfs mounted for the test (skipped where mounting is not allowed),
// filled by a file the test removes again.
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>

#include "common/test_wait.h"
#include "metastore/rocks_meta_store.h"
#include "metastore/test_util.h"

namespace {

constexpr const char* kCf = "yfsx_namespace";

class RocksMetaStoreDiskFullTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::mount("tmpfs", disk_.path().c_str(), "tmpfs", 0, "size=160m") != 0) {
      GTEST_SKIP() << "cannot mount a small tmpfs here (" << std::strerror(errno) << "); needs root";
    }
    mounted_ = true;
    open();
  }
  void TearDown() override {
    if (store_) store_->close(newCtx());
    store_.reset();
    if (mounted_) ::umount2(disk_.path().c_str(), MNT_DETACH);
  }

  void open() {
    auto o = std::make_shared<YdoxRocksBackendOptions>();
    o->parentDir = S(disk_.path());
    o->dbName = S("db");
    o->parallelism = 2;
    o->blockCacheSize = 8 << 20;
    // Without a preallocated log file the next log write meets the full
    // disk (with one, the writes fill it first, up to a write buffer).
    o->allowFallocate = false;
    store_ = std::make_shared<YdoxRocksMetaStore>();
    auto ctx = newCtx();
    store_->init(ctx, o);
    ASSERT_TRUE(ctx->isOk()) << msgOf(ctx);
  }

  // Takes every free byte of the disk; false when it could not.
  bool fillDisk() {
    const int fd = ::open(ballast().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const std::string chunk(1 << 20, 'b');
    for (size_t size = chunk.size(); size > 0; size /= 2) {
      while (::write(fd, chunk.data(), size) == static_cast<ssize_t>(size)) {
      }
    }
    const bool full = errno == ENOSPC;
    ::close(fd);
    return full;
  }
  std::string ballast() const { return disk_.path() + "/ballast"; }

  bool put(const std::string& key, const std::string& value) {
    auto ctx = newCtx();
    store_->put(ctx, S(kCf), S(key), S(value));
    return ctx->isOk();
  }
  bool putBatch(const std::string& key, const std::string& value) {
    auto ctx = newCtx();
    auto puts = std::make_shared<YdoStringMap>();
    (*puts)[S(key)] = S(value);
    store_->writeBatch(ctx, YdoBatchUpdate(S(kCf), nullptr, puts));
    return ctx->isOk();
  }
  void expectAll(const std::map<std::string, std::string>& acked) {
    for (const auto& [key, value] : acked) {
      auto ctx = newCtx();
      YdoStringPtr got;
      store_->get(ctx, S(kCf), S(key), got);
      ASSERT_TRUE(ctx->isOk()) << key << ": " << msgOf(ctx);
      ASSERT_TRUE(got) << key;
      EXPECT_EQ(*got, value) << key;
    }
  }

  ScopedTempDir disk_;
  bool mounted_ = false;
  YdoxRocksMetaStorePtr store_;
};

TEST_F(RocksMetaStoreDiskFullTest, AFullDiskFailsWritesKeepsReadsAndLosesNothingAcknowledged) {
  std::map<std::string, std::string> acked;
  for (int i = 0; i < 20; ++i) {
    const std::string key = "before" + std::to_string(i);
    ASSERT_TRUE(put(key, "v" + key));
    acked[key] = "v" + key;
  }
  ASSERT_TRUE(fillDisk());

  // Writes go on into what the log file still holds, then fail.
  const std::string value(16 << 10, 'x');
  int refused = 0;
  for (int i = 0; i < 2000 && refused == 0; ++i) {
    const std::string key = "full" + std::to_string(i);
    if (i % 2 == 0 ? put(key, value) : putBatch(key, value)) {
      acked[key] = value;
    } else {
      ++refused;
    }
  }
  ASSERT_EQ(refused, 1) << "the disk never filled";
  // Both write paths answer the failure while the disk stays full.
  EXPECT_FALSE(put("refused1", "x"));
  EXPECT_FALSE(putBatch("refused2", "x"));
  expectAll(acked);

  // Space returns: RocksDB resumes writing by itself once a write buffer's
  // worth (128 MiB) is free; it looks every 5 s.
  ASSERT_EQ(::unlink(ballast().c_str()), 0);
  ASSERT_TRUE(waitFor([&] { return put("after", "again"); }, 60000, 50));
  acked["after"] = "again";
  ASSERT_TRUE(putBatch("after2", "batch"));
  acked["after2"] = "batch";
  expectAll(acked);

  // Everything acknowledged survives a reopen.
  store_->close(newCtx());
  ASSERT_NO_FATAL_FAILURE(open());
  expectAll(acked);
}

}  // namespace
