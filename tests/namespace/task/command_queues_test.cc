// The per-storage command queues: a registration drops what tracked tasks
// queue again, and the lasting commands only to queue them from the store;
// what a heartbeat reply hands out is kept until the next heartbeat.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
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

// A lasting command that is void is dropped as a take or a hand-out meets
// it, also one a reply not taken in gave back; one that must wait stays in
// its place until it may go. Neither takes room in the batch.
TEST(CommandQueuesTest, AVoidLastingCommandIsDroppedAndOneThatWaitsStays) {
  using Fate = YfsxNsCommandQueues::Fate;
  YfsxNsCommandQueues q;
  std::map<std::string, Fate> fates = {{"l1", Fate::kVoid}, {"l3", Fate::kWait}};
  const YfsxNsCommandQueues::Due due = [&](const YfsxNsCommandQueues::Command& c) {
    auto it = fates.find(*c->getNodeAddress());
    return it == fates.end() ? Fate::kGo : it->second;
  };
  for (const auto* name : {"l1", "l2", "l3", "l4"}) q.appendLasting("s", command(name));
  q.append("s", command("t1"));
  size_t left = 0;
  EXPECT_EQ(addresses(q.take("s", 2, left, due)), (std::vector<std::string>{"l2", "t1"}));
  EXPECT_EQ(left, 2u);
  auto first = q.handOut("s", 0, {}, 10, due);
  EXPECT_EQ(addresses(first.commands), (std::vector<std::string>{"l4"}));
  fates = {{"l3", Fate::kWait}, {"l4", Fate::kVoid}};
  EXPECT_FALSE(q.handOut("s", 0, {}, 10, due).commands);
  EXPECT_EQ(q.size("s"), 1u);
  fates.clear();
  EXPECT_EQ(addresses(q.handOut("s", 0, {}, 10, due).commands), (std::vector<std::string>{"l3"}));
  EXPECT_EQ(q.queues(), 0u);
}

// A reply's commands go back in front of their parts when the next
// heartbeat names another reply, and beyond the batch size wait there; the
// drops of a registration take the kept ones of their part too.
TEST(CommandQueuesTest, AReplyNotTakenInPutsItsCommandsBackInFront) {
  YfsxNsCommandQueues q;
  q.append("s", command("t1"));
  q.appendLasting("s", command("l1"));
  auto first = q.handOut("s", 0, {command("d1")}, 10);
  EXPECT_EQ(addresses(first.commands), (std::vector<std::string>{"d1", "l1", "t1"}));
  EXPECT_NE(first.replyId, 0);
  EXPECT_EQ(first.again, 0u);
  EXPECT_FALSE(q.contains("s"));

  q.append("s", command("t2"));
  q.appendLasting("s", command("l2"));
  // The command of no task goes outside the batch size.
  auto again = q.handOut("s", 0, {}, 3);
  EXPECT_EQ(addresses(again.commands), (std::vector<std::string>{"d1", "l1", "l2", "t1"}));
  EXPECT_EQ(again.again, 3u);
  EXPECT_EQ(again.left, 1u);
  EXPECT_NE(again.replyId, first.replyId);
  // Settled: the rest.
  auto rest = q.handOut("s", again.replyId, {}, 10);
  EXPECT_EQ(addresses(rest.commands), (std::vector<std::string>{"t2"}));
  auto none = q.handOut("s", rest.replyId, {}, 10);
  EXPECT_FALSE(none.commands);
  EXPECT_EQ(none.replyId, 0);

  q.append("s", command("t3"));
  q.appendLasting("s", command("l3"));
  ASSERT_TRUE(q.handOut("s", 0, {}, 10).commands);
  q.append("s", command("t4"));
  EXPECT_EQ(q.drop("s"), 2u);
  EXPECT_EQ(addresses(q.handOut("s", 0, {}, 10).commands), (std::vector<std::string>{"l3"}));
  EXPECT_EQ(q.dropLasting("s"), 1u);
  EXPECT_FALSE(q.handOut("s", 0, {}, 10).commands);
  EXPECT_EQ(q.queues(), 0u);
}

// Commands of no task (pending deletes, handed in beside the queue) that a
// reply not taken in carried come back whatever a registration drops, even
// with no room in the batch; only forgetting the storage id drops them, and
// a new term only the tracked commands a reply handed out.
TEST(CommandQueuesTest, CommandsOfNoTaskComeBackWhateverIsDropped) {
  YfsxNsCommandQueues q;
  q.append("s", command("t1"));
  q.appendLasting("s", command("l1"));
  ASSERT_TRUE(q.handOut("s", 0, {command("d1")}, 10).commands);
  EXPECT_EQ(q.drop("s"), 1u);
  EXPECT_EQ(q.dropLasting("s"), 1u);
  auto again = q.handOut("s", 0, {command("d2")}, 0);
  EXPECT_EQ(addresses(again.commands), (std::vector<std::string>{"d2", "d1"}));
  EXPECT_EQ(again.again, 1u);
  EXPECT_EQ(again.left, 0u);
  // Not taken in either; then the id is forgotten.
  q.append("s", command("t2"));
  EXPECT_EQ(q.forget("s"), 3u);
  // A new term drops only the tracked commands a reply handed out.
  q.append("s", command("t3"));
  q.appendLasting("s", command("l3"));
  ASSERT_TRUE(q.handOut("s", 0, {command("d3")}, 10).commands);
  q.append("s", command("t4"));
  EXPECT_EQ(q.forgetTrackedReplies(), 1u);
  EXPECT_EQ(addresses(q.handOut("s", 0, {}, 10).commands),
            (std::vector<std::string>{"d3", "l3", "t4"}));
  EXPECT_EQ(q.forget("s"), 3u);
  EXPECT_FALSE(q.handOut("s", 0, {}, 10).commands);
  EXPECT_EQ(q.queues(), 0u);
}

}  // namespace
