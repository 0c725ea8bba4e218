// A place of the under-storage that does not answer costs the calls that
// need it, nothing else: the namespace's calls of the under-storage go
// through the store gate, which the test holds hung at one place (a call of
// that place that does not return), while another place answers. Two local
// roots on two file systems (a temp directory and one in /dev/shm); a host
// where both are one file system skips.
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <boost/filesystem.hpp>

#include "common/test_wait.h"
#include "filestore/file_store_manager.h"
#include "filestore/store_gate.h"
#include "namespace/filelet/filelet_rpc_test_util.h"
#include "namespace/filelet/filelet_test_util.h"
#include "namespace/ns_error_codes.h"
#include "namespace/rpc/rpc_service.h"

namespace {

using Code = YfsxNsErrorCode;
using filelet_rpc::sendCall;
using filelet_rpc::statusRecord;
using filelet_rpc::listRecord;
namespace raw = yrpc::test::raw;

void writeLocal(const std::string& path, const std::string& content) {
  boost::filesystem::create_directories(boost::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::trunc) << content;
}

// What opens a directory or a file in it: an inotify watch read without
// waiting. The namespace's store calls on a local path open it (and its
// directory); a status from metadata opens nothing.
class OpenProbe {
 public:
  explicit OpenProbe(const std::string& dir) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ >= 0) inotify_add_watch(fd_, dir.c_str(), IN_OPEN | IN_ACCESS);
  }
  ~OpenProbe() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool watching() const { return fd_ >= 0; }
  // Whether anything was opened or read there since the last call.
  bool opened() {
    char buf[4096];
    bool any = false;
    while (::read(fd_, buf, sizeof(buf)) > 0) any = true;
    return any;
  }

 private:
  int fd_;
};

class HungPlaceTest : public ::testing::Test {
 protected:
  static constexpr std::chrono::milliseconds kBound{200};

  HungPlaceTest()
      : hung_("/dev/shm"),
        env_({}, "namespace.mount.local.roots = " + hung_.path() + "," + ok_.path() + "\n") {}

  void SetUp() override { serve(kBound); }
  void TearDown() override {
    release();
    if (rpc_) rpc_->stop();
    env_.root()->setFileletService(nullptr);
  }

  // Serves the filelet service behind the RPC endpoint with a gate whose
  // calls are given up after `bound`, `perPlace` at a time.
  void serve(std::chrono::milliseconds bound, int32_t perPlace = 4) {
    ASSERT_TRUE(env_.inited());
    manager_ = std::make_shared<YfsxFileStoreManager>("server");
    YfsxStoreGate::Options options;
    options.hungAfter = bound;
    options.callsPerPlace = perPlace;
    options.idleFor = std::chrono::milliseconds(500);
    manager_->setGate(std::make_shared<YfsxStoreGate>(options));
    env_.root()->setFileStoreManager(manager_);
    place_ = manager_->placeOf(uri(hung_, ""));
    if (place_.key == manager_->placeOf(uri(ok_, "")).key) {
      GTEST_SKIP() << "/dev/shm and " << ok_.path() << " are one file system here";
    }
    env_.svc().start();
    env_.root()->setFileletService(env_.service());
    rpc_ = std::make_unique<YfsxNsRpcService>(env_.root(), S("127.0.0.1:0"));
    ASSERT_TRUE(rpc_->start());
    const std::string addr = rpc_->listenAddress();
    port_ = std::stoi(addr.substr(addr.rfind(':') + 1));
  }

  static std::string uri(const NsTempDir& root, const std::string& rel) {
    return "local://" + root.path() + (rel.empty() ? "" : "/" + rel);
  }
  YfsxStoreGate& gate() { return *manager_->gate(); }

  // A call of the held place that does not return until release(), on a
  // thread of its own; its caller gives it up after the bound.
  std::future<YcomHandleCtx> holdCall() {
    YfsxStoreGate::Call call;
    call.place = place_;
    call.what = "A held call";
    call.work = [released = released_] { released.wait(); };
    return std::async(std::launch::async, [this, call = std::move(call)]() mutable {
      YcomHandleCtx ctx;
      EXPECT_FALSE(gate().run(ctx, std::move(call)));
      return ctx;
    });
  }
  // Holds the place until it is hung, and then the call it runs to see
  // whether it answers again, as a mount that hangs whole holds them: every
  // call there is then refused at once.
  void hold() {
    for (int held = 0; held < 2; ++held) {
      EXPECT_EQ(holdCall().get().getErrCode(), YfsxFileStoreErrorCode::kPlaceNotAnswering);
      ASSERT_TRUE(waitFor([&] { return gate().isHung(place_.key); }));
    }
  }
  void release() {
    if (!releasedOnce_.exchange(true)) release_.set_value();
  }

  raw::Reply call(int method, const std::string& record) {
    raw::Socket s(port_);
    EXPECT_TRUE(s.connected());
    return sendCall(s, ++callId_, method, record);
  }
  YfsxInodeInfoPtr status(const std::string& path, YfsxNsHandleCtx& ctx) {
    return env_.svc().getFileletStatus(ctx, S(path));
  }

  NsTempDir ok_;
  NsTempDir hung_;
  FileletServiceEnv env_;
  std::shared_ptr<YfsxFileStoreManager> manager_;
  YfsxStorePlace place_;
  std::unique_ptr<YfsxNsRpcService> rpc_;
  int port_ = 0;
  std::atomic<uint64_t> callId_{0};
  std::promise<void> release_;
  std::shared_future<void> released_{release_.get_future().share()};
  std::atomic<bool> releasedOnce_{false};
};

// Status and listing calls that need the hung place are answered 13018 at
// once, naming the place, on the service and over RPC (the path check of a
// local path too); the other place answers as ever; an entry loaded before
// answers its status from the metadata without a call of the store; once
// the place answers again it is served again.
TEST_F(HungPlaceTest, CallsOnTheHungPlaceAre13018NamingItWhileOthersAnswer) {
  writeLocal(hung_.sub("loaded"), "loaded");
  writeLocal(hung_.sub("f"), "ff");
  writeLocal(hung_.sub("d/g"), "g");
  writeLocal(hung_.sub("unchecked"), "u");
  writeLocal(ok_.sub("f"), "fff");
  YfsxNsHandleCtx ctx;
  ASSERT_TRUE(status(uri(hung_, "loaded"), ctx)) << YdoStrUtil::toPrint(ctx.getErrMsg());
  // Its path checked over RPC too, while the place answered.
  ASSERT_EQ(call(3009, statusRecord(uri(hung_, "loaded"))).error_code, 0);
  OpenProbe probe(hung_.path());
  ASSERT_TRUE(probe.watching());
  ASSERT_FALSE(probe.opened());
  hold();

  // The service itself.
  for (const char* rel : {"f", "d/g"}) {
    YfsxNsHandleCtx refused;
    EXPECT_FALSE(status(uri(hung_, rel), refused)) << rel;
    EXPECT_EQ(refused.getErrCode(), Code::kPlaceNotAnswering) << rel;
    EXPECT_NE(std::string(YdoStrUtil::toPrint(refused.getErrMsg())).find(place_.name), std::string::npos)
        << YdoStrUtil::toPrint(refused.getErrMsg());
  }
  YfsxNsHandleCtx listing;
  YfsxInodeInfoListPtr entries;
  env_.svc().listStatus(listing, S(uri(hung_, "d")), false, entries, false);
  EXPECT_EQ(listing.getErrCode(), Code::kPlaceNotAnswering);
  YfsxNsHandleCtx loadedCtx;
  auto loaded = status(uri(hung_, "loaded"), loadedCtx);
  ASSERT_TRUE(loaded) << YdoStrUtil::toPrint(loadedCtx.getErrMsg());
  EXPECT_EQ(loaded->getSize(), 6);
  EXPECT_FALSE(probe.opened());
  YfsxNsHandleCtx okCtx;
  auto other = status(uri(ok_, "f"), okCtx);
  ASSERT_TRUE(other) << YdoStrUtil::toPrint(okCtx.getErrMsg());
  EXPECT_EQ(other->getSize(), 3);

  // Over RPC: the status and listing calls, the path check of a path never
  // checked before too.
  for (const auto& [method, record] :
       {std::pair{3009, statusRecord(uri(hung_, "f"))}, std::pair{3009, statusRecord(uri(hung_, "unchecked"))},
        std::pair{3010, listRecord(uri(hung_, "d"), false)}}) {
    raw::Reply r = call(method, record);
    EXPECT_EQ(r.error_code, Code::kPlaceNotAnswering) << method << ": " << r.error_text;
    EXPECT_NE(r.error_text.find(place_.name), std::string::npos) << r.error_text;
  }
  // A loaded entry whose path was checked while the place answered: its
  // status from the metadata, the check answered as it was then.
  raw::Reply held = call(3009, statusRecord(uri(hung_, "loaded")));
  EXPECT_EQ(held.error_code, 0) << held.error_text;
  raw::Reply ok = call(3009, statusRecord(uri(ok_, "f")));
  EXPECT_EQ(ok.error_code, 0) << ok.error_text;
  EXPECT_FALSE(probe.opened());

  // The place answers again: it is served again.
  release();
  ASSERT_TRUE(waitFor([&] { return !gate().isHung(place_.key); }));
  YfsxNsHandleCtx again;
  auto back = status(uri(hung_, "f"), again);
  ASSERT_TRUE(back) << YdoStrUtil::toPrint(again.getErrMsg());
  EXPECT_EQ(back->getSize(), 2);
  raw::Reply listed = call(3010, listRecord(uri(hung_, "d"), false));
  EXPECT_EQ(listed.error_code, 0) << listed.error_text;
  EXPECT_EQ(filelet_rpc::namesOfListReply(listed.attachment), std::vector<std::string>{uri(hung_, "d/g")});
}

// The stop refuses every call of the under-storage first: a call waiting
// in the gate for a place whose calls do not return (a bound far away) is
// answered "service is stopped", and the RPC server's stop returns.
class HungPlaceStopTest : public HungPlaceTest {
 protected:
  void SetUp() override { serve(std::chrono::minutes(10), 1); }
};

TEST_F(HungPlaceStopTest, TheStopReturnsWhileACallWaitsOnTheUnderStorage) {
  writeLocal(hung_.sub("f"), "ff");
  // The place's one call does not return: the next one waits behind it.
  auto held = holdCall();
  ASSERT_TRUE(waitFor([&] { return gate().counts().running == 1; }));
  auto waiting = std::async(std::launch::async, [&] { return call(3009, statusRecord(uri(hung_, "f"))); });
  ASSERT_TRUE(waitFor([&] { return gate().counts().queued == 1; }));

  env_.root()->stopStoreCalls();
  rpc_->stop();
  const raw::Reply r = waiting.get();
  EXPECT_EQ(r.error_code, kYfsxNsServiceStoppedCode) << r.error_text;
  EXPECT_EQ(held.get().getErrCode(), kYfsxNsServiceStoppedCode);
}

}  // namespace
