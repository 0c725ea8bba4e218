// yelvofsx-cli and the example client (docs/examples/client.py) given two
// members: a proxy in front of the namespace service, then the namespace
// service itself. The proxy holds one reply longer than the clients' member
// time-out, as a slow leader answers late. A 3012 the namespace took is
// waited for, never sent again, whether its job outlasts the member time-out
// (the storage service stands still while the reply is held) or is quick:
// the command ends well and one job is stored. A read held is passed over.
// A 3012 whose connection breaks after the namespace took it (the proxy
// drops the reply and resets the connection) is not sent again, to that
// member or the next: the client watches the job it started end.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/test_wait.h"
#include "e2e/cli_runner.h"
#include "e2e/e2e_cluster.h"
#include "e2e/example_client.h"
#include "e2e/job_helpers.h"
#include "rpc/holding_proxy.h"
#include "wire/yelvofsx_rpc_namespace.pb.h"

namespace e2e {
namespace {

// Longer than the clients' member time-out (5 s).
constexpr auto kHold = std::chrono::milliseconds(7000);

struct HeldCase {
  const char* name;
  // The call whose reply the proxy holds; 0: none.
  int method;
  // How long: a read's until the command has ended.
  std::chrono::milliseconds hold;
  // The storage service stands still while the reply is held.
  bool storageStands;
  // The reply is dropped and its connection reset at once instead.
  bool reset = false;
  // The proxy is the only member.
  bool alone = false;
};

const HeldCase kCases[] = {
    {"3012 held, its job outlasts the member time-out", yelvofsxrpc::nssCacheCacheFileletRequestId,
     kHold, true},
    {"3012 held, its job quick", yelvofsxrpc::nssCacheCacheFileletRequestId, kHold, false},
    {"nothing held", 0, kHold, false},
    {"3009 held until the end", yelvofsxrpc::nssCacheStatusFileletRequestId,
     std::chrono::milliseconds(kJobMs), false},
    {"3012 taken, then its connection reset", yelvofsxrpc::nssCacheCacheFileletRequestId, kHold,
     false, true},
    {"3012 taken, then its connection reset, one member", yelvofsxrpc::nssCacheCacheFileletRequestId,
     kHold, false, true, true},
};

// Holds the reply to the first namespace call of `method`.
yrpc::test::raw::HoldingProxy::Chooser replyTo(int method) {
  return [method](const yrpc::test::raw::Frame& request, const yrpc::test::raw::Frame&) {
    yelvofsxrpc::NamespaceRequest asked;
    return asked.ParseFromString(request.payload) && asked.method() == method;
  };
}

// A client run on `path` given `members`: what it printed, its exit status
// in *status.
using ClientRun =
    std::function<std::string(const std::string& members, const std::string& path, int* status)>;

class SlowMemberE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    ns_ = std::make_unique<E2eNsProcess>(nsDir_, ufs_.path());
    ASSERT_TRUE(startAndWait(*ns_));
    sts_ = std::make_unique<StsProcess>(stsDir_, ns_->address());
    sts_->setKey("storage.data-dirs", stsDir_.sub("d1"));
    sts_->setKey("storage.data-dirs.capacities", "1g");
    ASSERT_TRUE(startAndWait(*sts_));
    ASSERT_TRUE(sts_->waitLog(" initialized with partition id ")) << sts_->ownLog();
  }

  std::string uri(const std::string& rel) const { return "local://" + ufs_.path() + "/" + rel; }

  // Each case on a folder of its own: the run ends well, one 3012 reached
  // the namespace and one cache job was stored.
  void expectOneJobEachCase(const std::string& prefix, const ClientRun& run) {
    for (size_t i = 0; i < std::size(kCases); ++i) {
      const HeldCase& c = kCases[i];
      SCOPED_TRACE(c.name);
      const std::string dir = prefix + std::to_string(i);
      std::filesystem::create_directories(ufs_.sub(dir));
      for (const char* f : {"a", "b"}) writePatternFile(ufs_.sub(dir + "/" + f), f, 1000);
      const pid_t sts = sts_->pid();
      std::string out;
      int status = -1;
      int held = -1;
      {
        yrpc::test::raw::HoldingProxy proxy(ns_->port(), 1,
                                            c.method == 0 ? nullptr : replyTo(c.method));
        ASSERT_GT(proxy.port(0), 0);
        // Once the chosen reply is held: kept for c.hold or until the run
        // ended (the storage service standing still meanwhile), then sent.
        std::mutex mu;
        std::condition_variable cv;
        bool ended = false;
        held = 0;
        std::thread holder([&] {
          auto over = [&] {
            std::lock_guard<std::mutex> l(mu);
            return ended;
          };
          if (!waitFor([&] { return proxy.holding() || over(); }, kJobMs) || !proxy.holding()) return;
          held = 1;
          if (c.reset) {
            proxy.resetHeld();
            return;
          }
          if (c.storageStands) ::kill(sts, SIGSTOP);
          {
            std::unique_lock<std::mutex> l(mu);
            cv.wait_for(l, c.hold, [&] { return ended; });
          }
          if (c.storageStands) ::kill(sts, SIGCONT);
          proxy.release();
        });
        const std::string front = "127.0.0.1:" + std::to_string(proxy.port(0));
        out = run(c.alone ? front : front + "," + ns_->address(), uri(dir), &status);
        {
          std::lock_guard<std::mutex> l(mu);
          ended = true;
        }
        cv.notify_all();
        holder.join();
      }
      EXPECT_EQ(status, 0) << out;
      EXPECT_EQ(held, c.method == 0 ? 0 : 1);
      const std::string log = ns_->ownLog();
      EXPECT_EQ(occurrences(log, "Received filelet cache request " + uri(dir) + ","), 1u) << out;
      EXPECT_EQ(occurrences(log, "Store task " + uri(dir) + " policy DISK task type CACHE_TASK"),
                1u)
          << out;
    }
  }

  ScopedTempDir ufs_;
  ScopedTempDir nsDir_;
  ScopedTempDir stsDir_;
  std::unique_ptr<E2eNsProcess> ns_;
  std::unique_ptr<StsProcess> sts_;
};

TEST_F(SlowMemberE2e, CliCacheWaitsForTheSlowMemberThatTookIt) {
  expectOneJobEachCase("cli", [](const std::string& members, const std::string& path, int* status) {
    const std::string out = runCli(members, "cache '" + path + "'", status);
    if (*status == 0) {
      EXPECT_NE(out.find("2 of 2 files cached"), std::string::npos) << out;
    }
    return out;
  });
}

TEST_F(SlowMemberE2e, ExampleClientCacheWaitsForTheSlowMemberThatTookIt) {
  const std::string python = pythonForExample();
  if (python.empty())
    GTEST_SKIP()
        << "python3-flatbuffers or python3-zstandard missing: run scripts/install-deps.sh --test";
  expectOneJobEachCase("py", [&](const std::string& members, const std::string& path, int* status) {
    const std::string out = runExampleClient(python, members, path, "", status);
    if (*status == 0) {
      EXPECT_NE(out.find("cached\tdir\t0\tWARM\t"), std::string::npos) << out;
    }
    return out;
  });
}

}  // namespace
}  // namespace e2e
