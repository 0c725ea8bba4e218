// The per-storage command queues: a registration drops what tracked tasks
// queue again, and the lasting commands only to queue them from the store.
#include <gtest/gtest.h>

#include <memory>
#include <string>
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

}  // namespace
