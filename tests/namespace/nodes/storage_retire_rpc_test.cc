// What the records hold of a storage id that is no longer registered goes
// on the forgetting thread: a registration that retires an id is answered
// while its locations are still being removed, a decommission (3037)
// repeated while its removal runs answers once a removal that began after
// it ended, and the id registered again afterwards keeps what it records
// from then on.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "common/log_capture.h"
#include "common/test_wait.h"
#include "namespace/filelet/filelet_test_util.h"
#include "namespace/nodes/nodes_test_util.h"
#include "namespace/ns_error_codes.h"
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
  static YdoStringPtr decommissionRequest(const std::vector<std::string>& hosts) {
    YfsxNssDecommissionRequestProto r;
    r.setRequestHeaderData(header("hadoop"));
    for (const auto& host : hosts) r.addHost(P(host));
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
  link_->send(3037, decommissionRequest({"127.0.0.1:6101"}));
  ASSERT_TRUE(waitFor([&] { return listing_.load(); }));
  LogCapture log;
  NsLink again(port_);
  std::atomic<bool> answered{false};
  raw::Reply second;
  int heldWhenAnswered = -1;
  std::thread repeat([&] {
    second = again.call(3037, decommissionRequest({"127.0.0.1:6101"}));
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

// A 3037 sent again after a removal that failed tries it again, but not
// for an id that registered again since at another address: what the
// records hold of it is the new registration's as much as the old one's.
TEST_F(StorageRetireRpcTest, ADecommissionSentAgainLeavesAnIdRegisteredElsewhereSince) {
  auto node = makeNode(nullptr, "127.0.0.1", 6101);
  ASSERT_EQ(link_->connectId(node), "0");
  cacheAt("127.0.0.1:6101");
  flaky_->failLists = true;
  raw::Reply failed = link_->call(3037, decommissionRequest({"127.0.0.1:6101"}));
  flaky_->failLists = false;
  EXPECT_EQ(failed.error_code, YfsxNsErrorCode::kFailed) << failed.error_text;

  auto moved = makeNode("0", "127.0.0.1", 6102);
  ASSERT_EQ(link_->connectId(moved), "0");
  report("0-0", "127.0.0.1:6102#2");
  raw::Reply again = link_->call(3037, decommissionRequest({"127.0.0.1:6101"}));
  EXPECT_EQ(again.error_code, 0) << again.error_text;
  EXPECT_EQ(locations("0", "0-0"), "0#1;0#2");
  EXPECT_EQ(filesAt("0#1"), kFiles - 1);
  EXPECT_TRUE(registered("0"));
}

// How an id leaves while its service keeps running or comes back: a 3037
// whose removal of the id is under way (held in its listing), a 3037 whose
// removal of the id waits behind that of another id, and an id retired by
// a new one at its address, brought back from another address.
enum class Leave { kDecommissionUnderWay, kDecommissionWaiting, kRetire };

class StorageComebackRpcTest : public StorageRetireRpcTest,
                               public ::testing::WithParamInterface<Leave> {};

// The id registers again, at once or once its removal ended, and records a
// copy of a blocklet the removal reads: that copy stays, and what the id
// held before it left is gone.
TEST_P(StorageComebackRpcTest, AnIdRegisteredAgainKeepsWhatItRecordsAfter) {
  const Leave leave = GetParam();
  auto first = makeNode(nullptr, "127.0.0.1", 6101);
  first->setStartToken(1);
  ASSERT_EQ(link_->connectId(first), "0");
  cacheAt("127.0.0.1:6101");

  LogCapture log;
  std::string id = "0";
  std::string address = "127.0.0.1:6101";
  switch (leave) {
    case Leave::kDecommissionUnderWay:
      holdTheNextListingOfEveryBlocklet();
      link_->send(3037, decommissionRequest({address}));
      break;
    case Leave::kDecommissionWaiting:
      ASSERT_EQ(link_->connectId(makeNode(nullptr, "127.0.0.1", 6102)), "5");
      id = "5";
      address = "127.0.0.1:6102";
      holdTheNextListingOfEveryBlocklet();
      link_->send(3037, decommissionRequest({"127.0.0.1:6101", address}));
      break;
    case Leave::kRetire: {
      holdTheNextListingOfEveryBlocklet();
      auto wiped = makeNode(nullptr, "127.0.0.1", 6101);
      wiped->setStartToken(2);
      ASSERT_EQ(link_->connectId(wiped), "5");
      address = "127.0.0.1:6102";
      break;
    }
  }
  ASSERT_TRUE(waitFor([&] { return listing_.load(); }));

  NsLink again(port_);
  auto back = makeNode(id.c_str(), "127.0.0.1", std::stoi(address.substr(address.rfind(':') + 1)));
  back->setStartToken(3);
  std::atomic<bool> refused{false};
  std::atomic<bool> recorded{false};
  std::atomic<int32_t> refusal{0};
  std::thread comeback([&] {
    EXPECT_TRUE(waitFor([&] {
      raw::Reply reply = again.connect(back);
      if (reply.error_code == 0) return true;
      refusal = reply.error_code;
      refused = true;
      return false;
    }));
    report("0-0", address + "#1");
    recorded = true;
  });
  EXPECT_TRUE(waitFor([&] { return refused || recorded; }));
  release_.set_value();
  comeback.join();
  if (leave != Leave::kRetire) {
    raw::Reply answer = link_->read();
    EXPECT_EQ(answer.error_code, 0) << answer.error_text;
  }
  ASSERT_TRUE(waitFor([&] { return log.contains("Storage " + id + " is no longer registered"); }));

  if (refused) {
    EXPECT_EQ(refusal, YfsxNsErrorCode::kNotRegistered);
  }
  EXPECT_EQ(locations("0", "0-0"), id + "#1");
  EXPECT_EQ(filesAt("<none>"), kFiles - 1);
  auto node = registered(id);
  ASSERT_TRUE(node);
  EXPECT_EQ(YdoStrUtil::toStrAllowingEmtpy(node->getTransferAddress()), address);
}

INSTANTIATE_TEST_SUITE_P(ByHowItLeft, StorageComebackRpcTest,
                         ::testing::Values(Leave::kDecommissionUnderWay,
                                           Leave::kDecommissionWaiting, Leave::kRetire),
                         [](const ::testing::TestParamInfo<Leave>& info) {
                           switch (info.param) {
                             case Leave::kDecommissionUnderWay:
                               return std::string("DecommissionUnderWay");
                             case Leave::kDecommissionWaiting:
                               return std::string("DecommissionWaiting");
                             case Leave::kRetire:
                               return std::string("Retire");
                           }
                           return std::string();
                         });

}  // namespace
