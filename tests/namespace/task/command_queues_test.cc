// The per-storage command queues: a registration drops what tracked tasks
// queue again, and the lasting commands only to queue them from the store.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "namespace/task/details/command_queues.h"
#include "wire/yfsx_storage_link_proto.h"

namespace {

std::shared_ptr<YfsxBatchTaskProto> command(const std::string& address) {
  auto c = std::make_shared<YfsxBatchTaskProto>();
  c->setNodeAddress(std::make_shared<std::string>(address));
  return c;
}

std::vector<std::string> addresses(const YfsxNsCommandQueues::CommandListPtr& list) {
  std::vector<std::string> out;
  for (const auto& c : list ? *list : YfsxNsCommandQueues::CommandList()) out.push_back(*c->getNodeAddress());
  return out;
}

TEST(CommandQueuesTest, LastingCommandsOutliveADropAndGoFirst) {
  YfsxNsCommandQueues q;
  q.append("s", command("a"));
  q.appendLasting("s", command("l1"));
  q.append("s", command("b"));
  q.appendLasting("s", command("l2"));
  EXPECT_EQ(q.size("s"), 4u);
  size_t left = 0;
  EXPECT_EQ(addresses(q.take("s", 3, left)), (std::vector<std::string>{"l1", "l2", "a"}));
  EXPECT_EQ(left, 1u);

  q.appendLasting("s", command("l3"));
  EXPECT_EQ(q.drop("s"), 1u);
  EXPECT_TRUE(q.contains("s"));
  EXPECT_EQ(addresses(q.take("s", 10, left)), (std::vector<std::string>{"l3"}));
  EXPECT_EQ(left, 0u);
  EXPECT_FALSE(q.contains("s"));
  EXPECT_EQ(q.drop("s"), 0u);
  EXPECT_EQ(q.queues(), 0u);

  // Put back from the store at a registration: only the lasting ones go.
  q.appendLasting("s", command("l4"));
  q.append("s", command("c"));
  EXPECT_EQ(q.dropLasting("s"), 1u);
  EXPECT_EQ(addresses(q.take("s", 10, left)), (std::vector<std::string>{"c"}));
  q.appendLasting("s", command("l5"));
  EXPECT_EQ(q.dropLasting("s"), 1u);
  EXPECT_EQ(q.queues(), 0u);
}

TEST(CommandQueuesTest, TrackedCommandsKeepHalfABatchBesideLastingOnes) {
  struct Case {
    size_t lasting, tracked, max;
    std::vector<std::pair<size_t, size_t>> takes;  // lasting, tracked per take
  } cases[] = {
      {1200, 10, 500, {{490, 10}, {500, 0}, {210, 0}}},
      {1000, 1000, 500, {{250, 250}, {250, 250}, {250, 250}, {250, 250}}},
      {100, 700, 500, {{100, 400}, {0, 300}}},
      {0, 600, 500, {{0, 500}, {0, 100}}},
      {600, 0, 500, {{500, 0}, {100, 0}}},
      {2, 2, 3, {{2, 1}, {0, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.lasting << " lasting, " << c.tracked << " tracked, batch " << c.max);
    YfsxNsCommandQueues q;
    for (size_t i = 0; i < std::max(c.lasting, c.tracked); ++i) {
      if (i < c.tracked) q.append("s", command("t"));
      if (i < c.lasting) q.appendLasting("s", command("l"));
    }
    size_t left = 0;
    for (const auto& [lasting, tracked] : c.takes) {
      auto got = addresses(q.take("s", c.max, left));
      // Lasting ones first.
      std::vector<std::string> want(lasting, "l");
      want.insert(want.end(), tracked, "t");
      EXPECT_EQ(got, want);
    }
    EXPECT_EQ(left, 0u);
    EXPECT_FALSE(q.contains("s"));
  }
}

}  // namespace
