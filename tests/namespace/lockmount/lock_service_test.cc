// The lock service over the single-node backend: expiry at the timeout,
// who may unlock, and the expiry sweep (undecodable records skipped, a lock
// taken over after the listing kept).
#include <gtest/gtest.h>

#include "namespace/lock/lock_service.h"
#include "namespace/lockmount/lockmount_test_util.h"
#include "namespace/ns_error_codes.h"
#include "namespace/table_naming_service.h"
#include "wire/yfsx_lock_mount_proto.h"

namespace {

// Drives the lock service directly, without the RPC layer, over a real RocksDB backend wrapped so
// that a test can make removes fail or step in after a listing. Lock records are stamped from the
// same movable clock the service reads, so expiry is tested to the millisecond without sleeping.
// Results are judged by the error in the returned context and by the record that stored() reads
// past the service. Settings are read when the service is opened, so a test that needs others
// calls close() and then open() with extra lines.
class LockServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { open(); }
  void TearDown() override { close(); }

  // The directory stays the same over close() and open(), so records outlive a reopening. The
  // clock is set after init(), before the test takes its first lock.
  void open(const std::string& extra = "") {
    backend_ = std::make_shared<HookedBackend>(openRocksBackend(dir_.sub("meta")));
    options_ = loadNsOptions(dir_, "[yelvofsx-namespace]\nnamespace.meta-dir = " + dir_.sub("meta") + "\n" + extra);
    service_ = std::make_unique<YfsxNsLockService>(options_, backend_);
    ASSERT_TRUE(service_->init());
    service_->setClock(clock_.fn());
  }
  // The service goes first because it works on the backend. The null check covers an open() that
  // did not get far.
  void close() {
    service_.reset();
    if (backend_) backend_->stop(std::make_shared<YdoMetaBackendHandleCtx>());
    backend_.reset();
  }

  // Both times come from the test clock, so the age of a lock is exactly what a test adds to nowMs
  // afterwards. A null owner leaves the record without one.
  std::shared_ptr<YfsxLockProto> record(const char* owner) {
    auto r = std::make_shared<YfsxLockProto>();
    if (owner) r->setOwner(YdoStrUtil::toPtr(owner));
    r->setMtime(clock_.nowMs);
    r->setCtime(clock_.nowMs);
    return r;
  }
  YfsxNsHandleCtxPtr lock(const std::string& name, const char* owner = "alice") {
    auto ctx = std::make_shared<YfsxNsHandleCtx>();
    service_->lock(ctx, YdoStrUtil::toPtr(name), record(owner));
    return ctx;
  }
  YfsxNsHandleCtxPtr unlock(const std::string& name, const char* caller) {
    auto ctx = std::make_shared<YfsxNsHandleCtx>();
    service_->unlock(ctx, YdoStrUtil::toPtr(name), caller ? YdoStrUtil::toPtr(caller) : nullptr);
    return ctx;
  }
  // Goes to the backend and not through the service. value stays null when there is no such
  // record, and tests use that to see a removal.
  YdoStringPtr stored(const std::string& name) {
    auto ctx = std::make_shared<YdoMetaBackendHandleCtx>();
    YdoStringPtr value;
    backend_->get(ctx, YfsxNsTableNamingService::formatLockTable(), YdoStrUtil::toPtr(name), value);
    return value;
  }
  // Plants bytes that the service itself would not write, such as a record that does not decode.
  void putRaw(const std::string& name, const std::string& bytes) {
    auto ctx = std::make_shared<YdoMetaBackendHandleCtx>();
    backend_->put(ctx, YfsxNsTableNamingService::formatLockTable(), YdoStrUtil::toPtr(name), YdoStrUtil::toPtr(bytes));
    ASSERT_TRUE(ctx->isOk());
  }
  static std::string msg(const YfsxNsHandleCtxPtr& ctx) { return YdoStrUtil::toPrint(ctx->getErrMsg()); }

  NsTempDir dir_;
  TestClock clock_;
  std::shared_ptr<HookedBackend> backend_;
  std::shared_ptr<YfsxNsOptions> options_;
  std::unique_ptr<YfsxNsLockService> service_;
};

TEST_F(LockServiceTest, LiveUntilTheTimeoutThenTakenOver) {
  EXPECT_EQ(service_->getTimeoutMillis(), 600000);
  ASSERT_TRUE(lock("t_k")->isOk());
  const int64_t first = clock_.nowMs;
  clock_.nowMs += 599999;
  // At 599999 ms the lock is one millisecond short of the timeout and still live.
  auto busy = lock("t_k", "bob");
  EXPECT_EQ(busy->getErrCode(), YfsxNsErrorCode::kFailed);
  EXPECT_EQ(msg(busy), YfsxNsLockService::kCannotAcquire);
  // The refused attempt must not refresh the record, or a client that keeps trying would keep the
  // lock alive.
  EXPECT_EQ(YfsxLockProto::fromData(stored("t_k"))->getMtime(), first);
  clock_.nowMs += 1;
  // The age is now exactly 600000 ms: reaching the timeout is enough, it need not be passed.
  ASSERT_TRUE(lock("t_k", "bob")->isOk());
  auto now = YfsxLockProto::fromData(stored("t_k"));
  EXPECT_EQ(now->getMtime(), clock_.nowMs.load());
  EXPECT_EQ(*now->getOwner(), "bob");
}

TEST_F(LockServiceTest, UnlockBelongsToTheOwnerWhileLive) {
  // Covers the owner, a stranger, the super user, a caller without a name, a stranger after
  // expiry, and a lock without an owner, which anyone may remove.
  struct Case {
    const char* owner;
    const char* caller;
    int64_t age;
    bool removed;
  } cases[] = {
      {"alice", "alice", 0, true},     {"alice", "bob", 0, false},     {"alice", "hadoop", 0, true},
      {"alice", nullptr, 0, false},    {"alice", "bob", 600000, true}, {nullptr, "bob", 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.owner ? c.owner : "-") + " by " + (c.caller ? c.caller : "-"));
    ASSERT_TRUE(lock("n", c.owner)->isOk());
    clock_.nowMs += c.age;
    auto ctx = unlock("n", c.caller);
    EXPECT_EQ(ctx->isOk(), c.removed);
    EXPECT_EQ(stored("n") == nullptr, c.removed);
    if (!c.removed) {
      EXPECT_EQ(ctx->getErrCode(), YfsxNsErrorCode::kNotAuthorized);
      EXPECT_EQ(msg(ctx), YfsxNsLockService::kNotOwner);
      // All cases share the name n, so a lock that survived its case is cleared by the super user;
      // otherwise the next lock() would fail.
      ASSERT_TRUE(unlock("n", "hadoop")->isOk());
    }
  }
  auto missing = unlock("never", "alice");
  EXPECT_EQ(missing->getErrCode(), YfsxNsErrorCode::kFailed);
  EXPECT_EQ(msg(missing), YfsxNsLockService::kCannotUpdate);
}

TEST_F(LockServiceTest, OwnerCheckCanBeTurnedOff) {
  close();
  open("namespace.lock.unlock.owner-check = false\n");
  ASSERT_TRUE(lock("n", "alice")->isOk());
  EXPECT_TRUE(unlock("n", "bob")->isOk());
}

TEST_F(LockServiceTest, UndecodableRecordBlocksLockButUnlockRemovesIt) {
  putRaw("bad", "not a lock record");
  // A record that cannot be read is not taken for a free or expired lock. Nothing can be learnt
  // about its owner either, so unlock lets any caller clear it.
  EXPECT_EQ(lock("bad")->getErrCode(), YfsxNsErrorCode::kParseFailed);
  EXPECT_TRUE(unlock("bad", "bob")->isOk());
  EXPECT_TRUE(lock("bad")->isOk());
}

TEST_F(LockServiceTest, SweepSkipsUndecodableRecordsAndRemovesOnlyExpiredOnes) {
  // In key order the unreadable record lies between two expired ones, so the removal of c_expired
  // proves that the sweep went on past b_bad.
  ASSERT_TRUE(lock("a_expired")->isOk());
  putRaw("b_bad", "garbage");
  ASSERT_TRUE(lock("c_expired")->isOk());
  clock_.nowMs += 600000;
  // Taken after the clock moved, so its age is 0 at the sweep while the two others are at 600000
  // ms.
  ASSERT_TRUE(lock("d_live")->isOk());
  auto ctx = std::make_shared<YfsxNsHandleCtx>();
  service_->removeExpired(ctx);
  EXPECT_EQ(ctx->getErrCode(), YfsxNsErrorCode::kParseFailed);
  EXPECT_EQ(stored("a_expired"), nullptr);
  EXPECT_EQ(stored("c_expired"), nullptr);
  EXPECT_NE(stored("b_bad"), nullptr);
  EXPECT_NE(stored("d_live"), nullptr);

  // A failed delete is reported and the sweep still goes on.
  clock_.nowMs += 600000;
  backend_->failRemoves = true;
  service_->removeExpired(ctx);
  // d_live has expired too and its delete fails, but b_bad comes earlier in the listing: the first
  // error is the one kept.
  EXPECT_EQ(ctx->getErrCode(), YfsxNsErrorCode::kParseFailed);
  backend_->failRemoves = false;
  // Removes are allowed again just for this line, because unlock needs one to clear b_bad.
  // Afterwards the failed delete is the sole error the sweep can report.
  ASSERT_TRUE(unlock("b_bad", "x")->isOk());
  backend_->failRemoves = true;
  service_->removeExpired(ctx);
  EXPECT_EQ(ctx->getErrCode(), YfsxNsErrorCode::kFailed);
  EXPECT_EQ(msg(ctx), YfsxNsLockService::kCannotUpdate);
  backend_->failRemoves = false;
  service_->removeExpired(ctx);
  // The context still held the error of the sweep before, so a sweep has to start by clearing the
  // old result.
  EXPECT_TRUE(ctx->isOk());
  EXPECT_EQ(stored("d_live"), nullptr);
}

TEST_F(LockServiceTest, SweepKeepsALockTakenOverAfterItsListing) {
  ASSERT_TRUE(lock("x")->isOk());
  clock_.nowMs += 600000;
  // Between the listing and the delete another client takes the expired
  // lock over.
  backend_->afterList = [&] { ASSERT_TRUE(lock("x", "bob")->isOk()); };
  auto ctx = std::make_shared<YfsxNsHandleCtx>();
  service_->removeExpired(ctx);
  // A lock that was taken over meanwhile is passed by silently and is not an error, so the sweep
  // has to look at the current record again before it deletes.
  EXPECT_TRUE(ctx->isOk());
  auto kept = YfsxLockProto::fromData(stored("x"));
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept->getOwner(), "bob");
}

TEST_F(LockServiceTest, TimeoutZeroExpiresEveryLockAtTheNextSweep) {
  close();
  open("namespace.lock.timeout.second = 0\n");
  // The clock is not moved: an age of 0 already reaches a timeout of 0.
  ASSERT_TRUE(lock("a")->isOk());
  ASSERT_TRUE(lock("b")->isOk());
  auto ctx = std::make_shared<YfsxNsHandleCtx>();
  service_->removeExpired(ctx);
  EXPECT_TRUE(ctx->isOk());
  EXPECT_EQ(stored("a"), nullptr);
  EXPECT_EQ(stored("b"), nullptr);
}

}  // namespace
