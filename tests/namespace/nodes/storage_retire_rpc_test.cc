// What the records hold of a storage id that is no longer registered goes
// on the forgetting thread: a registration that retires an id is answered
// while its locations are still being removed, and a decommission (3037)
// repeated while its removal runs answers once a removal that began after
// it ended.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>

#include "common/log_capture.h"
#include "common/test_wait.h"
#include "namespace/filelet/filelet_test_util.h"
#include "namespace/nodes/nodes_test_util.h"
#include "namespace/table_naming_service.h"
#include "wire/yfsx_summary_proto.h"

namespace {

using namespace nodes_test;

constexpr int kFiles = 40;
constexpr int kBlockletsPerFile = 3;

class StorageRetireRpcTest : public NsLinkRpcTest {
 protected:
  void SetUp() override {
    wrapBackend_ = [this](YdoMetaBackendPtr inner) {
      flaky_ = std::make_shared<FlakyBackend>(std::move(inner));
      return flaky_;
    };
    start();
    ASSERT_TRUE(flaky_);
  }

  // Blocklets of many files, each with a copy at `address` partition 1.
  void cacheAt(const std::string& address) {
    for (int f = 0; f < kFiles; ++f) {
      for (int b = 0; b < kBlockletsPerFile; ++b) {
        report(std::to_string(f) + "-" + std::to_string(b), address + "#1");
      }
    }
  }
  // The files whose blocklets still name `location`.
  int filesAt(const std::string& location) {
    int n = 0;
    for (int f = 0; f < kFiles; ++f) {
      if (locations(std::to_string(f), std::to_string(f) + "-0") == location) ++n;
    }
    return n;
  }
  // The next listing of every blocklet record (what forgetting a storage id
  // reads first) waits until `release` is set.
  void holdTheNextListingOfEveryBlocklet() {
    flaky_->onNext(*YfsxNsTableNamingService::formatStorageTable(), "", [this] {
      listing_ = true;
      release_.get_future().wait();
    });
  }
  static YdoStringPtr decommissionRequest(const std::string& host) {
    YfsxNssDecommissionRequestProto r;
    r.setRequestHeaderData(header("hadoop"));
    r.addHost(P(host));
    return r.encode();
  }

  std::shared_ptr<FlakyBackend> flaky_;
  std::atomic<bool> listing_{false};
  std::promise<void> release_;
};

// A storage service back at its address with an emptied data folder draws
// a new id; the old id's locations go after the answer, not before it.
TEST_F(StorageRetireRpcTest, ARegistrationThatRetiresAnIdDoesNotWaitForItsLocationsToGo) {
  auto first = makeNode(nullptr, "127.0.0.1", 6101);
  first->setStartToken(1);
  ASSERT_EQ(link_->connectId(first), "0");
  cacheAt("127.0.0.1:6101");
  ASSERT_EQ(filesAt("0#1"), kFiles);

  holdTheNextListingOfEveryBlocklet();
  auto wiped = makeNode(nullptr, "127.0.0.1", 6101);
  wiped->setStartToken(2);
  std::atomic<bool> answered{false};
  std::string id;
  std::thread registration([&] {
    id = link_->connectId(wiped);
    answered = true;
  });
  EXPECT_TRUE(waitFor([&] { return answered.load(); }))
      << "the registration waits for the retired id's locations";
  const int heldWhenAnswered = filesAt("0#1");
  release_.set_value();
  registration.join();
  EXPECT_EQ(id, "5");
  EXPECT_EQ(heldWhenAnswered, kFiles);
  EXPECT_TRUE(listing_);
  EXPECT_TRUE(waitFor([&] { return filesAt("<none>") == kFiles; }))
      << filesAt("0#1") << " files still at 0";
  EXPECT_FALSE(registered("0"));
}

// A 3037 sent again (the caller's member time-out passed) while the
// removal of the first still runs answers once what the records hold of
// the service is gone, as the first does.
TEST_F(StorageRetireRpcTest,
       ADecommissionRepeatedWhileItsRemovalRunsAnswersWhenTheLocationsAreGone) {
  auto node = makeNode(nullptr, "127.0.0.1", 6101);
  ASSERT_EQ(link_->connectId(node), "0");
  cacheAt("127.0.0.1:6101");

  holdTheNextListingOfEveryBlocklet();
  link_->send(3037, decommissionRequest("127.0.0.1:6101"));
  ASSERT_TRUE(waitFor([&] { return listing_.load(); }));
  LogCapture log;
  NsLink again(port_);
  std::atomic<bool> answered{false};
  raw::Reply second;
  int heldWhenAnswered = -1;
  std::thread repeat([&] {
    second = again.call(3037, decommissionRequest("127.0.0.1:6101"));
    heldWhenAnswered = filesAt("0#1");
    answered = true;
  });
  // Answered at once, or queued behind the removal under way.
  EXPECT_TRUE(waitFor([&] {
    return answered ||
           log.contains("Storage 0 is being forgotten: it is forgotten once more after that");
  }));
  release_.set_value();
  repeat.join();
  raw::Reply first = link_->read();
  EXPECT_EQ(first.error_code, 0) << first.error_text;
  EXPECT_EQ(second.error_code, 0) << second.error_text;
  EXPECT_EQ(heldWhenAnswered, 0);
  EXPECT_EQ(filesAt("<none>"), kFiles);
}

}  // namespace
