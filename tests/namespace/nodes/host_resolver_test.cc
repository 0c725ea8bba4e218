// The resolver of storage services' host names: every lookup is answered
// once, by the lookup, at the bound or at once when too many are open, and
// stop answers what is open, also behind a lookup that never returns.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <vector>

#include "namespace/rpc/details/host_resolver.h"

namespace {

using Outcome = YfsxNsHostResolver::Outcome;

// One lookup's answer, to wait for.
struct Answer {
  std::promise<Outcome> promise;
  std::future<Outcome> future = promise.get_future();
  YfsxNsHostResolver::Done done() {
    return [this](const Outcome& outcome) { promise.set_value(outcome); };
  }
};

TEST(HostResolverTest, AnswersWithTheLookupOrAtTheBound) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  YfsxNsHostResolver resolver(
      [released](const std::string& host) {
        if (host == "slow") released.wait();
        return host == "none" || host == "slow" ? YfsxNsHostResolver::Addresses{}
                                                : YfsxNsHostResolver::Addresses{yrpc::IpAddress::FromString("127.0.0.3")};
      },
      std::chrono::milliseconds(50));
  resolver.start();
  Answer found, none, slow;
  resolver.resolve("worker", found.done());
  resolver.resolve("none", none.done());
  resolver.resolve("slow", slow.done());
  Outcome outcome = found.future.get();
  EXPECT_TRUE(outcome.error.empty()) << outcome.error;
  ASSERT_EQ(outcome.addresses.size(), 1u);
  EXPECT_EQ(outcome.addresses[0].to_string(), "127.0.0.3");
  EXPECT_EQ(none.future.get().error, "none stands for no address");
  outcome = slow.future.get();
  EXPECT_EQ(outcome.error, "slow gave no answer within 50 ms");
  EXPECT_TRUE(outcome.addresses.empty());
  // The late answer is dropped: the promise is set once only.
  release.set_value();
  resolver.stop();
}

TEST(HostResolverTest, SilentLookupsAreBoundedAndStopped) {
  YfsxNsHostResolver resolver(nullptr, std::chrono::hours(1));
  Answer before;
  resolver.resolve("early", before.done());
  EXPECT_EQ(before.future.get().error, "the namespace service is stopping");
  resolver.start();
  std::vector<std::unique_ptr<Answer>> open;
  for (size_t i = 0; i < YfsxNsHostResolver::kMaxOpen; ++i) {
    open.push_back(std::make_unique<Answer>());
    resolver.resolve("n" + std::to_string(i), open.back()->done());
  }
  Answer full;
  resolver.resolve("one-more", full.done());
  EXPECT_EQ(full.future.get().error, "64 host names are being resolved already");
  // Stop answers every open lookup and joins the threads the silent lookup holds.
  resolver.stop();
  for (auto& answer : open) EXPECT_EQ(answer->future.get().error, "the namespace service is stopping");
}

}  // namespace
