// Commands a storage heartbeat takes from the task service and command
// results it brings back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/log_capture.h"
#include "common/test_wait.h"
#include "namespace/nodes/nodes_test_util.h"
#include "namespace/rpc/storage_link_calls.h"
#include "namespace/task/task_service.h"
#include "namespace/timer/timer_service.h"
#include "wire/cmdlet.h"

namespace {

using namespace nodes_test;

using HeartbeatCommandsRpcTest = NsLinkRpcTest;

// Checks which commands a storage node receives in its heartbeat replies and how the service
// treats the results the node sends back. Commands come from two places, the task service's queues
// and the timer's pending deletes, and are filed under the id the node got when it connected. A
// test therefore connects a node first, fills one or both sources, and then reads the replies of
// successive heartbeats. Queued commands are handed out only once the task service is marked as
// prepared. The two helpers reduce a reply to a count or a list of ids and accept a missing reply
// or list as empty.
size_t batchSize(const std::shared_ptr<YfsxNssHeartbeatReplyProto>& reply) {
  if (!reply || !reply->getBatchTaskList()) return 0;
  auto tasks = reply->getBatchTaskList()->getBatchTasks();
  return tasks ? tasks->size() : 0;
}

TEST_F(HeartbeatCommandsRpcTest, QueuedCommandsGoOutInBatches) {
  auto node = makeNode(nullptr, "127.0.0.1", 6101);
  ASSERT_EQ(link_->connectId(node), "0");
  auto tasks = root_->getTaskService();
  ASSERT_TRUE(tasks);
  for (int i = 0; i < 1200; ++i) {
    YfsxDeleteCmdlet command(false, P("7-" + std::to_string(i)), P("127.0.0.1:6101"));
    // The queue is named by the node id that connectId returned, not by the node's address.
    tasks->getCommandQueues()->append("0", command.encode());
  }
  // Nothing before the first scan has completed.
  tasks->setPrepared(false);
  // This heartbeat must also leave the queue alone, since the batches below still have to add up
  // to all 1200.
  EXPECT_EQ(batchSize(decodeReply<YfsxNssHeartbeatReplyProto>(link_->heartbeat(node))), 0u);
  tasks->setPrepared(true);
  // A reply carries at most 500 queued commands, so 1200 go out as 500, 500 and 200. The fourth
  // reply has no task data at all, not an encoded empty list.
  for (size_t want : {500u, 500u, 200u, 0u}) {
    auto reply = decodeReply<YfsxNssHeartbeatReplyProto>(link_->heartbeat(node));
    ASSERT_TRUE(reply);
    EXPECT_EQ(batchSize(reply), want);
    if (want == 0) {
      EXPECT_FALSE(reply->getBatchTaskListData());
    }
  }
}

// The ids of the Delete commands a reply carries.
std::vector<std::string> commandIds(const std::shared_ptr<YfsxNssHeartbeatReplyProto>& reply) {
  std::vector<std::string> out;
  auto list = reply ? reply->getBatchTaskList() : nullptr;
  // The conditional yields a vector by value, which the loop keeps alive, so a reply without tasks
  // simply gives no ids.
  for (const auto& task : list && list->getBatchTasks()
                              ? *list->getBatchTasks()
                              : std::vector<std::shared_ptr<YfsxBatchTaskProto>>()) {
    YfsxDeleteCmdlet command;
    // A task that fails to decode leaves a visible marker, so it cannot vanish from the comparison
    // unnoticed.
    out.push_back(command.decode(task) ? YdoStrUtil::toPrint(command.getId()) : "<undecodable>");
  }
  return out;
}

// A heartbeat that names the last reply its storage service took in gets
// again what a reply it did not take carried; one that names it settles
// it. A heartbeat without the field (an older storage service) gets each
// command once.
TEST_F(HeartbeatCommandsRpcTest, CommandsOfAReplyNotTakenInGoOutAgain) {
  auto node = makeNode(nullptr, "127.0.0.1", 6101);
  ASSERT_EQ(link_->connectId(node), "0");
  auto tasks = root_->getTaskService();
  ASSERT_TRUE(tasks);
  tasks->setPrepared(true);
  // What the heartbeat says about earlier replies: kNoField leaves the field out, kNone sends 0,
  // kStale sends an id that does not match, and kLast sends the id of the latest reply that had
  // one.
  enum Names { kNoField, kNone, kStale, kLast };
  // The steps run in order on one node and build on each other. For example, "a" and "b" are
  // repeated until the fourth step names the last reply; that settles them together with "c", and
  // only "d" goes out.
  struct Step {
    std::vector<std::string> queue;  // appended before the heartbeat
    Names names;
    std::vector<std::string> got;
    bool kept;  // the reply has an id
  } steps[] = {
      {{"a", "b"}, kNone, {"a", "b"}, true},
      // That reply did not come: the same again, before what came since.
      {{"c"}, kNone, {"a", "b", "c"}, true},
      {{}, kStale, {"a", "b", "c"}, true},
      {{"d"}, kLast, {"d"}, true},
      {{}, kLast, {}, false},
      {{}, kNone, {}, false},
      {{"e"}, kNoField, {"e"}, false},
      {{}, kNoField, {}, false},
  };
  int64_t last = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(testing::Message()
                 << "heartbeat after " << step.queue.size() << " queued, naming " << step.names);
    for (const auto& id : step.queue) {
      YfsxDeleteCmdlet command(false, P(id), P("127.0.0.1:6101"));
      tasks->getCommandQueues()->append("0", command.encode());
    }
    YfsxNssHeartbeatRequestProto request;
    request.setNodeData(node->toNodeletInfoFbString());
    if (step.names != kNoField) {
      request.setLastReplyId(step.names == kLast ? last : step.names == kStale ? 12345 : 0);
    }
    auto reply = decodeReply<YfsxNssHeartbeatReplyProto>(link_->heartbeat(request));
    ASSERT_TRUE(reply);
    EXPECT_EQ(commandIds(reply), step.got);
    // An id is given only to a reply whose commands may have to be sent again. Empty replies, and
    // those to heartbeats without the field, have id 0.
    EXPECT_EQ(reply->getReplyId() != 0, step.kept);
    if (reply->getReplyId() != 0) {
      // A repeated batch gets a new id as well, so naming an older reply does not settle the newer
      // one.
      EXPECT_NE(reply->getReplyId(), last);
      last = reply->getReplyId();
    }
  }
}

// Each entry must be passed over for its own reason: three for their type, and the last, whose
// type is accepted, because its address is not that of the node sending the heartbeat.
TEST_F(HeartbeatCommandsRpcTest, ResultsOfOtherTypesOrNodesChangeNothing) {
  auto node = makeNode(nullptr, "127.0.0.1", 6101);
  ASSERT_EQ(link_->connectId(node), "0");
  LogCapture log;
  YfsxCmdletResultListProto results;
  struct Entry {
    YfsxCmdletType type;
    const char* address;
  } entries[] = {
      {YfsxCmdletType_Delete, "127.0.0.1:6101"},
      {YfsxCmdletType_RegisterAccess, nullptr},
      {static_cast<YfsxCmdletType>(9), "127.0.0.1:6101"},
      {YfsxCmdletType_Cache, "127.0.0.1:6199"},
  };
  for (const auto& e : entries) {
    auto r = std::make_shared<YfsxCmdletResultProto>();
    r->setCmd(e.type);
    // The entry without an address leaves the field unset and must still be reported by its type.
    if (e.address) r->setNodeAddress(P(e.address));
    results.addResult(r);
  }
  YfsxNssHeartbeatRequestProto request;
  request.setNodeData(node->toNodeletInfoFbString());
  request.setCmdletResultListData(results.encode());
  EXPECT_EQ(link_->heartbeat(request).error_code, 0);
  // Log lines may arrive after the reply, hence the wait. A count of 3 also shows that the Cache
  // result was not rejected for its type.
  EXPECT_TRUE(waitFor([&] { return log.count("Invalid cmdlet type ") == 3; })) << log.text();
  EXPECT_TRUE(log.contains("Invalid cmdlet type Delete"));
  EXPECT_TRUE(log.contains("Invalid cmdlet type RegisterAccess"));
  EXPECT_TRUE(log.contains("Invalid cmdlet type 9"));
  EXPECT_TRUE(log.contains("Skip a command result for 127.0.0.1:6199"));

  // An undecodable list is skipped; the heartbeat still succeeds.
  request.setCmdletResultListData(P("garbage"));
  EXPECT_EQ(link_->heartbeat(request).error_code, 0);
}

}  // namespace

namespace {

// The cap applies to pending deletes per heartbeat. With cap + 3 entries the first reply takes cap
// of them, the second the remaining 3, and the third none.
TEST_F(HeartbeatCommandsRpcTest, PendingDeletesBeyondTheCapWaitForTheNextHeartbeat) {
  stop();
  start("", "namespace.delete.scan.interval.second = 1\n");
  auto timer = root_->getTimerService();
  ASSERT_TRUE(timer);
  // The timer is stopped while the entries are added, and schedule() is called once all of them
  // are in place.
  timer->stop();
  auto node = makeNode(nullptr, "127.0.0.1", 6101);
  ASSERT_EQ(link_->connectId(node), "0");
  const size_t cap = YfsxNs4StsHeartbeatCall::kMaxPendingDeleteEntries;
  for (size_t ns = 0; ns < cap + 3; ++ns) {
    timer->addPendingDelete("0", "ns" + std::to_string(ns), "k",
                            std::make_shared<YfsxDeleteCmdlet>(false, P(std::to_string(ns) + "-0")));
  }
  timer->schedule();
  // Needed for the queued command, which is held back until the task service is prepared.
  root_->getTaskService()->setPrepared(true);
  YfsxDeleteCmdlet queued(false, P("9-9"), P("127.0.0.1:6101"));
  root_->getTaskService()->getCommandQueues()->append("0", queued.encode());

  auto first = decodeReply<YfsxNssHeartbeatReplyProto>(link_->heartbeat(node));
  // The pending deletes, then the queued command.
  ASSERT_EQ(batchSize(first), cap + 1);
  auto tasks = first->getBatchTaskList()->getBatchTasks();
  EXPECT_EQ(tasks->at(0)->getCmd(), YfsxCmdletType_Delete);
  YfsxDeleteCmdlet last;
  ASSERT_TRUE(last.decode(tasks->back()));
  // The pending deletes have ids ending in "-0", so "9-9" at the back can only be the queued
  // command.
  EXPECT_EQ(*last.getId(), "9-9");
  EXPECT_EQ(batchSize(decodeReply<YfsxNssHeartbeatReplyProto>(link_->heartbeat(node))), 3u);
  EXPECT_EQ(batchSize(decodeReply<YfsxNssHeartbeatReplyProto>(link_->heartbeat(node))), 0u);
}

}  // namespace
