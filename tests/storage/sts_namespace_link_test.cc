// The storage side of the namespace link against an in-process namespace
// server on loopback whose answers the test chooses: the namespace client
// (attachments, reply unframing), the connect and heartbeat calls, the done
// queues' put-back, the task manager's dispatch and the timer thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cachestore/cache_store.h"
#include "cachestore/cache_store_conf.h"
#include "common/log_capture.h"
#include "common/scoped_temp_dir.h"
#include "common/test_wait.h"
#include "rpc/closure_guard.h"
#include "rpc/controller.h"
#include "rpc/server.h"
#include "service/node.h"
#include "service/rpc_client.h"
#include "storage/sts2ns_calls.h"
#include "storage/sts_done_queues.h"
#include "storage/sts_main.h"
#include "storage/sts_ns_client_service.h"
#include "storage/sts_process.h"
#include "storage/sts_task_manager.h"
#include "storage/sts_test_util.h"
#include "storage/sts_timer_service.h"
#include "storage/version_manager.h"
#include "wire/reply_framing.h"
#include "wire/yelvofsx_rpc_namespace.pb.h"
#include "wire/yfsx_common_proto.h"
#include "wire/yfsx_storage_link_proto.h"
#include "wire/yfsx_storage_request_proto.h"

namespace {

// One request as the namespace server saw it.
struct Seen {
  int method = 0;
  uint64_t callId = 0;
  std::string attachment;
};

// A namespace server whose answer to each request the test sets: a reply
// attachment (success) or a failure code.
class FakeNamespace : public yelvofsxrpc::NamespaceService {
 public:
  // A zero code sends the attachment as the reply. With any other code the call fails with that
  // code and text, and the attachment is not sent.
  struct Answer {
    int code = 0;
    std::string text;
    std::string attachment;
  };
  using Handler = std::function<Answer(const Seen&)>;

  // Port 0 lets the system pick a free port, so the address can be read only once Start has bound
  // it. The server must not own the service, because the service is this very object and would
  // otherwise be deleted twice.
  FakeNamespace() {
    EXPECT_EQ(server_.AddService(this, yrpc::SERVER_DOESNT_OWN_SERVICE), 0);
    yrpc::ServerOptions options;
    EXPECT_EQ(server_.Start("127.0.0.1:0", &options), 0);
    address = "127.0.0.1:" + std::to_string(server_.listen_address().port);
  }
  // Stop and Join come before the members go, so no request is still running on the mutex, the
  // handler or the list when they are destroyed.
  ~FakeNamespace() override {
    server_.Stop(0);
    server_.Join();
  }

  // Takes effect from the next request on, as a request already being answered works with its own
  // copy. Whatever a handler captures by reference must live for as long as requests can still
  // come in.
  void setHandler(Handler h) {
    std::lock_guard<std::mutex> g(mu_);
    handler_ = std::move(h);
  }
  // Returns a copy made under the lock, so tests can walk it while the server threads go on adding
  // requests.
  std::vector<Seen> seen() {
    std::lock_guard<std::mutex> g(mu_);
    return seen_;
  }
  // Goes through seen(), which takes the lock itself, so it must not be called with mu_ held: the
  // mutex is not recursive.
  size_t count(int method) {
    size_t n = 0;
    for (const auto& s : seen()) n += s.method == method ? 1 : 0;
    return n;
  }

  // The request is recorded before it is answered, so once a client has its reply, seen() already
  // holds the request. Server threads may run this at the same time for several requests.
  void namespaceRpcCall(google::protobuf::RpcController* controller,
                        const yelvofsxrpc::NamespaceRequest* request, yelvofsxrpc::NamespaceReply*,
                        google::protobuf::Closure* done) override {
    // Completes the call on both ways out, the failure return included. Without it the client
    // would wait until its timeout.
    yrpc::ClosureGuard guard(done);
    auto* cntl = static_cast<yrpc::Controller*>(controller);
    Seen s{request->method(), request->callid(), cntl->request_attachment().to_string()};
    Handler h;
    {
      // Held just for the record and the copy of the handler. The handler then runs unlocked, so
      // one that blocks, as in the start test at the end, does not keep other requests from being
      // recorded and answered.
      std::lock_guard<std::mutex> g(mu_);
      seen_.push_back(s);
      h = handler_;
    }
    // With no handler set, the default answer is a success with an empty attachment.
    Answer a = h ? h(s) : Answer{};
    if (a.code != 0) {
      // The text goes in as an argument and not as the format, so a percent sign in it stays as it
      // is.
      cntl->SetFailed(a.code, "%s", a.text.c_str());
      return;
    }
    cntl->response_attachment().append(a.attachment);
  }

  std::string address;

 private:
  yrpc::Server server_;
  std::mutex mu_;
  Handler handler_;
  std::vector<Seen> seen_;
};

// An empty id leaves the storage id field unset, and a negative version leaves out the mount
// points, which is how tests make a reply that lacks them. A version of 0 or more sends a list
// with that version and no mounts in it.
std::string connectReply(const std::string& storageId, std::vector<std::string> nodes = {},
                         int64_t mountVersion = -1) {
  YfsxNssConnectReplyProto reply;
  if (!storageId.empty()) reply.setStorageId(YdoStrUtil::toPtr(storageId.c_str()));
  auto list = std::make_shared<YdoStringList>();
  for (const auto& n : nodes) list->push_back(YdoStrUtil::toPtr(n.c_str()));
  reply.setStorageNodes(list);
  if (mountVersion >= 0) {
    YfsxMountPointletListProto mounts;
    mounts.setVersion(mountVersion);
    reply.setMountPointsData(mounts.encode());
  }
  return *reply.encode();
}

// Takes a plain number so that types without a handler can be sent too. The node address serves as
// a mark of the type: type 4 gives "n4", which the dispatch test reads back.
std::shared_ptr<YfsxBatchTaskProto> task(int type) {
  auto t = std::make_shared<YfsxBatchTaskProto>();
  t->setCmd(static_cast<YfsxCmdletType>(type));
  t->setNodeAddress(YdoStrUtil::toPtr(("n" + std::to_string(type)).c_str()));
  return t;
}

// With no types the task list is left out of the reply altogether. The node list is always the one
// entry "h1:9", by which a test can tell that the reply was taken in.
std::string heartbeatReply(const std::vector<int>& types, int64_t mountVersion = -1) {
  YfsxNssHeartbeatReplyProto reply;
  if (!types.empty()) {
    YfsxBatchTaskListProto tasks;
    auto v = std::make_shared<std::vector<std::shared_ptr<YfsxBatchTaskProto>>>();
    for (int t : types) v->push_back(task(t));
    tasks.setBatchTasks(v);
    reply.setBatchTaskListData(tasks.encode());
  }
  reply.setStorageNodes(std::make_shared<YdoStringList>(1, YdoStrUtil::toPtr("h1:9")));
  if (mountVersion >= 0) {
    YfsxMountPointletListProto mounts;
    mounts.setVersion(mountVersion);
    reply.setMountPointsData(mounts.encode());
  }
  return *reply.encode();
}

// The address is just a label here, by which the tests check the order of results.
std::shared_ptr<YfsxCmdletResultProto> result(const std::string& address) {
  auto r = std::make_shared<YfsxCmdletResultProto>();
  r->setCmd(YfsxCmdletType_Cache);
  r->setNodeAddress(YdoStrUtil::toPtr(address.c_str()));
  return r;
}

std::vector<std::string> resultAddresses(const std::shared_ptr<YfsxStsDoneQueues::ResultList>& l) {
  std::vector<std::string> out;
  for (const auto& r : *l) out.push_back(*r->getNodeAddress());
  return out;
}

// Writes each entry as id@partitions, such as "f1-0@1,21", so that whole lists compare in one
// line. A null list, or one without a blocklet vector, gives an empty result.
std::vector<std::string> deleteIds(const std::shared_ptr<YfsxBlockletsDeleteListProto>& l) {
  std::vector<std::string> out;
  if (!l || !l->getBlocklets()) return out;
  for (const auto& d : *l->getBlocklets()) out.push_back(*d->getId() + "@" + *d->getPartitionIds());
  return out;
}

std::shared_ptr<YfsxBlockletsDeleteInfoProto> deleted(const std::string& id, const std::string& partitions) {
  auto d = std::make_shared<YfsxBlockletsDeleteInfoProto>();
  d->setId(YdoStrUtil::toPtr(id));
  d->setPartitionIds(YdoStrUtil::toPtr(partitions));
  d->setDeleteLocaton(1);
  return d;
}

class NamespaceLinkTest : public ::testing::Test {
 protected:
  // The server is a member and is already listening here, so its address can go straight into the
  // configuration. The order of the steps matters: the version manager needs the options, and the
  // client and the call context are built on main_ once it has been filled.
  void SetUp() override {
    const char* argv[] = {YfsxStsOptions::kProgramName};
    main_ = std::make_shared<YfsxStsMain>(std::make_shared<YcomArguments>(1, argv));
    auto conf = minimalStorageConf(dir_);
    conf["storage.namespace.rpc.address"] = ns_.address;
    conf["storage.rpc.timeout.millisecond"] = "3000";
    bool ok = false;
    options_ = loadStsOptions(dir_, conf, {}, &ok);
    ASSERT_TRUE(ok) << options_->error;
    main_->setYfsxStsOptions(options_);
    node_ = std::make_shared<YfsxNode>();
    node_->setTransferAddress(YdoStrUtil::toPtr("127.0.0.1"), 7000);
    main_->setThis(node_);
    versions_ = std::make_shared<YfsxVersionManager>(options_);
    ASSERT_EQ(versions_->init(), 0);
    main_->setYfsxVersionManager(versions_);
    // An empty list to start with, so the tests can ask for its version and see whether a reply
    // replaced it.
    main_->setMountPointConf(std::make_shared<YfsxMountPointletListProto>());
    store_ = std::make_shared<YcsCacheStore>(std::make_shared<YcsCacheStoreConf>());
    main_->setCacheStore(store_);
    manager_ = std::make_shared<YfsxStsTaskManager>(main_);
    main_->setTaskManager(manager_);
    link(ns_.address);
    context_ = std::make_shared<YfsxStsCallContext>(main_);
  }
  // Takes the client, the task manager and the cache store out of main_ before the version manager
  // stops. A test that drops versions_ must put a new one in its place, because it is used here
  // without a null check.
  void TearDown() override {
    main_->setNamespaceClient(nullptr);
    main_->setTaskManager(nullptr);
    main_->setCacheStore(nullptr);
    versions_->stop();
  }

  void link(const std::string& address) {
    auto client = std::make_shared<YfsxStsNamespaceRpcClientService>(
        main_, YdoStrUtil::toPtr(address.c_str()));
    // The pause does nothing, so tests whose server refuses as a standby do not sit through waits
    // between the client's tries.
    if (client->getClient()) client->getClient()->setPauseForTest([](int64_t) {});
    main_->setNamespaceClient(client);
  }

  // Returns the node's flag as it stands after the call and not a result of the call itself. A
  // flag that was already set could therefore hide a call that changed nothing, so tests set it to
  // the opposite value first where that matters.
  bool connect() {
    std::make_shared<YfsxSts2NsConnectCall>(context_)->execute();
    return node_->isConnected();
  }
  void heartbeat() {
    std::make_shared<YfsxSts2NsHeartbeatCall>(
        context_, std::make_shared<YfsxSts2NsHeartbeatCall::MessageList>())
        ->execute();
  }
  // Goes through all requests and keeps the latest heartbeat, so of several tries of one heartbeat
  // the last is decoded. The result is null when the bytes do not decode, which callers check.
  std::shared_ptr<YfsxNssHeartbeatRequestProto> lastHeartbeat() {
    for (const auto& s : ns_.seen()) {
      if (s.method == yelvofsxrpc::nssHeartbeatRequestId) last_ = s.attachment;
    }
    return YfsxNssHeartbeatRequestProto::fromData(std::make_shared<std::string>(last_));
  }

  // Declared first and so destroyed last: the server is still there while the client and the other
  // objects that may talk to it go away.
  FakeNamespace ns_;
  ScopedTempDir dir_;
  std::shared_ptr<RecordingStsOptions> options_;
  std::shared_ptr<YfsxStsMain> main_;
  std::shared_ptr<YfsxNode> node_;
  std::shared_ptr<YfsxVersionManager> versions_;
  std::shared_ptr<YfsxStsTaskManager> manager_;
  std::shared_ptr<YcsCacheStore> store_;
  std::shared_ptr<YfsxStsCallContext> context_;
  std::string last_;
};

// A storage call that records what the namespace client handed it.
class ProbeCall : public YfsxStsCallBase {
 public:
  // Has no call context, as the client is all that is tested. The request id picks the method the
  // server sees, and the call id of 42 is looked for on the other side. An empty request string
  // leaves the request unset, to cover a call without a record.
  explicit ProbeCall(std::string request) : YfsxStsCallBase(nullptr) {
    rpcRequestId_ = yelvofsxrpc::nssAddBlockletsRequestId;
    setCallId(42);
    if (!request.empty()) setRequest(std::make_shared<std::string>(request));
  }
  void execute() override {}
  void handle() override {}
  // Keeps the pointer as it came, so the test can tell a null reply from an empty one. The
  // counters show whether a call was finished more than once.
  void processReply(const YdoStringPtr& reply) override {
    ++replies;
    this->reply = reply;
  }
  void processError(int32_t c, const YdoStringPtr& m) override {
    ++errors;
    code = c;
    message = m ? *m : "";
  }
  int replies = 0;
  int errors = 0;
  YdoStringPtr reply;
  int32_t code = 0;
  std::string message;
};

TEST_F(NamespaceLinkTest, ClientSendsAttachmentsAndUnframesReplies) {
  // One byte over the threshold, so that framing compresses it. The check below that the framed
  // bytes differ from the plain ones proves that the compressed path is really taken.
  const std::string big(kYfsxReplyCompressThreshold + 1, 'z');
  // The ending that marks a compressed reply. The ending alone, with nothing before it, is still
  // handed on as plain data, while the same ending after bytes that are not a zstd frame is an
  // error with code -1.
  const std::string tail = "g2rpc_zstd";
  std::string framed = *yfsxFrameReply(std::make_shared<std::string>(big));
  ASSERT_NE(framed, big);
  std::string corrupt = "not a zstd frame" + tail;
  // Failure codes do not all pass through unchanged: 13007 reaches the call as it was sent, but a
  // standby's 27002 arrives as 2000.
  struct Case {
    std::string request;
    FakeNamespace::Answer answer;
    bool replied;
    bool nullReply;
    std::string reply;
    int32_t code;
  } cases[] = {
      {"", {0, "", ""}, true, true, "", 0},
      {"rec", {0, "", "plain"}, true, false, "plain", 0},
      {"rec", {0, "", tail}, true, false, tail, 0},
      {"rec", {0, "", framed}, true, false, big, 0},
      {"rec", {0, "", corrupt}, false, false, "", -1},
      {"rec", {13007, "Failed to parse argument", ""}, false, false, "", 13007},
      {"rec", {27002, "standby", ""}, false, false, "", 2000},
  };
  for (const auto& c : cases) {
    // Cut to 20 characters because one of the replies is longer than the compression threshold.
    SCOPED_TRACE(c.reply.substr(0, 20) + "/" + std::to_string(c.code));
    ns_.setHandler([&](const Seen&) { return c.answer; });
    auto call = std::make_shared<ProbeCall>(c.request);
    main_->getNamespaceClient()->doCall(call);
    // Either the reply or the error callback, and exactly once. A call finished twice or not at
    // all fails here for each case.
    EXPECT_EQ(call->replies + call->errors, 1);
    // The last request is enough even where the client tried more than once, since a repeated try
    // carries the same method, call id and attachment.
    const Seen s = ns_.seen().back();
    EXPECT_EQ(s.method, yelvofsxrpc::nssAddBlockletsRequestId);
    EXPECT_EQ(s.callId, 42u);
    EXPECT_EQ(s.attachment, c.request);
    if (c.replied) {
      ASSERT_EQ(call->replies, 1);
      // A success with an empty attachment comes as a null reply, not as an empty string, so
      // processReply has to cope with null.
      EXPECT_EQ(call->reply == nullptr, c.nullReply);
      if (call->reply) {
        EXPECT_EQ(*call->reply, c.reply);
      }
    } else {
      ASSERT_EQ(call->errors, 1);
      EXPECT_EQ(call->code, c.code);
    }
  }
  // Without a client nothing is sent.
  const size_t sent = ns_.seen().size();
  // The service object stays in main_, but the client inside it is gone. The call must then end in
  // processError by itself, with the server's request count unchanged.
  main_->getNamespaceClient()->resetClientForTest();
  auto call = std::make_shared<ProbeCall>("rec");
  main_->getNamespaceClient()->doCall(call);
  EXPECT_EQ(call->code, 13008);
  EXPECT_EQ(call->message, "Failed to get NamespaceYClient");
  EXPECT_EQ(ns_.seen().size(), sent);
}

TEST_F(NamespaceLinkTest, ConnectTakesAndPersistsTheAssignedStorageId) {
  LogCapture log;
  ns_.setHandler([](const Seen&) {
    return FakeNamespace::Answer{0, "", connectReply("sts-7", {"a:1", "b:2"}, 5)};
  });
  ASSERT_TRUE(connect());
  EXPECT_EQ(*node_->getStorageId(), "sts-7");
  EXPECT_EQ(log.count("Get storage ID from namespace: sts-7"), 1u);
  // The node list of the reply ends up in the version manager, and its mount list replaces the
  // empty one that main_ started with.
  ASSERT_TRUE(versions_->getNodes());
  EXPECT_EQ(versions_->getNodes()->size(), 2u);
  EXPECT_EQ(main_->getMountPointConf()->getVersion(), 5);

  // The request carried the header user and the node record.
  auto request = YfsxNssConnectRequestProto::fromData(
      std::make_shared<std::string>(ns_.seen().back().attachment));
  ASSERT_TRUE(request && request->getRequestHeader() && request->getNode());
  EXPECT_EQ(YdoStrUtil::toStrAllowingEmtpy(request->getRequestHeader()->getUsername()), "hadoop");
  EXPECT_EQ(YdoStrUtil::toStrAllowingEmtpy(request->getNode()->getTransferAddress()),
            "127.0.0.1:7000");

  // Same id, no mount points: nothing persisted or logged again, list kept.
  node_->setConnected(false);
  // The connected flag was cleared just before, so a true result must come from this second reply
  // and not from the first.
  ns_.setHandler([](const Seen&) { return FakeNamespace::Answer{0, "", connectReply("sts-7")}; });
  ASSERT_TRUE(connect());
  EXPECT_EQ(log.count("Get storage ID from namespace:"), 1u);
  EXPECT_EQ(main_->getMountPointConf()->getVersion(), 5);

  // The id survives a restart of the version manager (closed with the
  // last reference).
  main_->setYfsxVersionManager(nullptr);
  versions_.reset();
  // Built from the same options and so on the same directory. No connect runs before the id is
  // read, so it can have come only from what the first manager stored.
  versions_ = std::make_shared<YfsxVersionManager>(options_);
  ASSERT_EQ(versions_->init(), 0);
  ASSERT_TRUE(versions_->getStorageId());
  EXPECT_EQ(*versions_->getStorageId(), "sts-7");
}

TEST_F(NamespaceLinkTest, ConnectFailuresLeaveTheNodeNotConnected) {
  // An id from before the failures. It must be unchanged after each case, the one that connects
  // without an id included.
  node_->setStorageId(YdoStrUtil::toPtr("keep"));
  struct Case {
    FakeNamespace::Answer answer;
    std::string line;
  } cases[] = {
      {{0, "", ""}, "Connect reply error: 13007"},
      {{0, "", "garbage"}, "Connect reply error: 13007"},
      {{13000, "Failed to assign new storageId", ""}, "Connect to namespace error: "},
      // A reply without an id never drops the one the node holds.
      {{0, "", connectReply("")}, "Connect reply holds no storage id"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    LogCapture log;
    // Set beforehand so that a failed connect has to clear the flag, not merely leave it unset.
    node_->setConnected(true);
    ns_.setHandler([&](const Seen&) { return c.answer; });
    const bool connected = connect();
    // The length tells the one good reply from the rest: "garbage" has 7 bytes and the other
    // failures have none, while the encoded reply without an id is longer than 10. A new case has
    // to fit this split.
    EXPECT_EQ(connected, c.answer.attachment.size() > 10);
    EXPECT_TRUE(log.contains(c.line)) << log.text();
    EXPECT_EQ(*node_->getStorageId(), "keep");
  }
  // The last case left the node connected, so the check below also shows that a connect without a
  // client clears the flag.
  main_->setNamespaceClient(nullptr);
  LogCapture log;
  EXPECT_FALSE(connect());
  EXPECT_TRUE(log.contains("Connect to namespace error: Failed to get NamespaceYClient"));
}

// The one configured address is a Raft follower: the connect attempts
// that keep meeting its refusal are warned about once, with what to
// configure; once it serves, the service connects, and a later streak is
// warned about again.
TEST_F(NamespaceLinkTest, OneFollowerAddressIsWarnedAboutOncePerStreak) {
  const std::string refusal = "operation is not supported in state standby.; leader is 127.0.0.1:9";
  // Atomic because the test changes it while the handler reads it on a server thread.
  std::atomic<bool> standby{true};
  ns_.setHandler([&](const Seen&) {
    return standby ? FakeNamespace::Answer{27002, refusal, ""}
                   : FakeNamespace::Answer{0, "", connectReply("sts-7")};
  });
  const std::string once = "given only this one member, this storage service waits until it leads";
  LogCapture log;
  // Three refused connects make one streak. All three count checks below expect 1, so neither the
  // warning, the error line nor the sending line is repeated for the second and third.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(connect());
  EXPECT_EQ(log.count(once), 1u) << log.text();
  EXPECT_NE(log.text().find(refusal), std::string::npos) << log.text();
  EXPECT_EQ(log.count("Connect to namespace error: "), 1u) << log.text();
  EXPECT_EQ(log.count("Sending connect request to namespace"), 1u) << log.text();
  standby = false;
  // The success ends the streak. The refusal after it starts a new one, which takes the warning
  // and the error line from 1 to 2.
  EXPECT_TRUE(connect());
  standby = true;
  EXPECT_FALSE(connect());
  EXPECT_EQ(log.count(once), 2u) << log.text();
  EXPECT_EQ(log.count("Connect to namespace error: "), 2u) << log.text();
}

TEST_F(NamespaceLinkTest, HeartbeatCarriesListsAndPutsThemBackWhenNotDelivered) {
  auto queues = main_->getDoneQueues();
  node_->setConnected(true);
  // Nothing queued: both lists present and empty, report present and empty.
  {
    LogCapture log;
    ns_.setHandler([](const Seen&) { return FakeNamespace::Answer{0, "", heartbeatReply({})}; });
    heartbeat();
    auto hb = lastHeartbeat();
    ASSERT_TRUE(hb);
    ASSERT_TRUE(hb->getDeleteList() && hb->getDeleteList()->getBlocklets());
    EXPECT_TRUE(hb->getDeleteList()->getBlocklets()->empty());
    ASSERT_TRUE(hb->getCmdletResultList() && hb->getCmdletResultList()->getResults());
    EXPECT_TRUE(hb->getCmdletResultList()->getResults()->empty());
    ASSERT_TRUE(hb->getMessages() && hb->getMessages()->getMessages());
    // The report is there but empty, which differs from a report left out: a null pointer would
    // fail the check before this line's use of it.
    ASSERT_TRUE(hb->getReportMetrics());
    EXPECT_EQ(*hb->getReportMetrics(), "");
    EXPECT_FALSE(log.contains("Report delete done list"));
    EXPECT_FALSE(log.contains("Report async tasks list"));
    // A heartbeat reply updates the node list as a connect reply does.
    ASSERT_TRUE(versions_->getNodes());
    EXPECT_EQ(*versions_->getNodes()->at(0), "h1:9");
  }
  // Failed, undecodable and refused heartbeats: everything comes back in
  // front, in order, merged with what was recorded meanwhile.
  struct Case {
    FakeNamespace::Answer answer;
    bool staysConnected;
  } cases[] = {
      {{0, "", "garbage"}, true},
      {{0, "", ""}, true},
      {{13008, "Node is not registered", ""}, false},
      {{27002, "standby", ""}, false},
      // Registered, but not all of it applied: no new connect.
      {{13005, "Failed to apply every delete and command result", ""}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer.text + c.answer.attachment);
    node_->setConnected(true);
    // Two deletes of one id become one entry with both partitions: "1" and then "21" for f1-0 give
    // "1,21". The entry keeps the place of the first, ahead of f2.
    store_->deleteDone(deleted("f1-0", "1"));
    store_->deleteDone(deleted("f2", "11"));
    store_->deleteDone(deleted("f1-0", "21"));
    queues->addDoneAsyncTask(result("r1"));
    queues->addDoneAsyncTask(result("r2"));
    // Shared through a pointer because the server copies the handler for each request. A plain
    // flag captured by value would be true again in every copy, and a retried heartbeat would
    // record the extra items twice.
    auto first = std::make_shared<bool>(true);
    ns_.setHandler([&, first](const Seen&) {
      // Recorded while the heartbeat is under way (a refusal as a standby
      // is retried by the client).
      if (*first) {
        store_->deleteDone(deleted("f2", "31"));
        queues->addDoneAsyncTask(result("r3"));
        *first = false;
      }
      return c.answer;
    });
    heartbeat();
    EXPECT_EQ(node_->isConnected(), c.staysConnected);
    auto hb = lastHeartbeat();
    ASSERT_TRUE(hb);
    // What was sent holds nothing of what was recorded during the call: f2 still has just
    // partition 11, although 31 was added before the answer went out.
    EXPECT_EQ(deleteIds(hb->getDeleteList()),
              (std::vector<std::string>{"f1-0@1,21", "f2@11"}));
    // The entry put back merges with the newer one, older partitions first: 11 from the heartbeat
    // and 31 from meanwhile give "11,31". Reading the two lists also empties them, which the next
    // case relies on to start from nothing.
    EXPECT_EQ(deleteIds(store_->getDeleteDone()),
              (std::vector<std::string>{"f1-0@1,21", "f2@11,31"}));
    EXPECT_EQ(resultAddresses(queues->takeDoneAsyncTasks()),
              (std::vector<std::string>{"r1", "r2", "r3"}));
  }
  // Delivered: nothing comes back.
  node_->setConnected(true);
  // A last round with a reply that decodes. The queue count of 0 afterwards shows that a delivered
  // result is dropped for good.
  queues->addDoneAsyncTask(result("r9"));
  ns_.setHandler([](const Seen&) { return FakeNamespace::Answer{0, "", heartbeatReply({})}; });
  heartbeat();
  EXPECT_EQ(resultAddresses(lastHeartbeat()->getCmdletResultList()->getResults()),
            (std::vector<std::string>{"r9"}));
  EXPECT_EQ(queues->resultCount(), 0u);
  EXPECT_TRUE(node_->isConnected());
}

TEST_F(NamespaceLinkTest, HeartbeatReplyCommandsAreDispatchedByType) {
  // Read right after heartbeat() returns, without a lock or a wait, so the test relies on the
  // handlers having run by then.
  std::vector<std::string> ran;
  for (auto type : {YfsxCmdletType_Delete, YfsxCmdletType_UnpinBlocklet, YfsxCmdletType_Cache,
                    YfsxCmdletType_Uncache}) {
    ASSERT_TRUE(manager_->setCmdletHandler(
        type, [&ran](const std::shared_ptr<YfsxBatchTaskProto>& t,
                     const std::shared_ptr<YfsxStsCallContext>& ctx) {
          // These commands came with a heartbeat reply and not with a request to this service, so
          // there is no server call that a handler could answer.
          EXPECT_TRUE(ctx && ctx->serverCall == nullptr);
          ran.push_back(*t->getNodeAddress());
          // The cache handler refuses its record.
          return t->getCmd() != YfsxCmdletType_Cache;
        }));
  }
  EXPECT_FALSE(manager_->setCmdletHandler(YfsxCmdletType_Upload, nullptr));
  node_->setConnected(true);
  LogCapture log;
  ns_.setHandler([](const Seen&) {
    return FakeNamespace::Answer{0, "", heartbeatReply({0, 1, 2, 3, 4, 5, 9}, 8)};
  });
  heartbeat();
  // The handlers run in the order of the reply. Type 4 is the cache command, whose handler returns
  // false: that is logged once, and type 5 after it still runs. Types 1, 3 and 9 have no handler
  // and account for the three warnings.
  EXPECT_EQ(ran, (std::vector<std::string>{"n0", "n2", "n4", "n5"}));
  EXPECT_EQ(log.count("Unspecified task type "), 3u);
  EXPECT_TRUE(log.contains("Unspecified task type 1"));
  EXPECT_TRUE(log.contains("Unspecified task type 3"));
  EXPECT_TRUE(log.contains("Unspecified task type 9"));
  EXPECT_EQ(log.count("Failed to decode cache cmdlet"), 1u);
  EXPECT_EQ(main_->getMountPointConf()->getVersion(), 8);

  // The next heartbeat sends the version it holds; a reply without mount
  // points keeps the list; an empty command vector dispatches nothing.
  ran.clear();
  ns_.setHandler([](const Seen&) { return FakeNamespace::Answer{0, "", heartbeatReply({})}; });
  heartbeat();
  // The version tells the namespace which mount list this service holds, here the 8 taken from the
  // reply before.
  EXPECT_EQ(lastHeartbeat()->getMountPointsVersion(), 8);
  EXPECT_EQ(main_->getMountPointConf()->getVersion(), 8);
  EXPECT_TRUE(ran.empty());
}

TEST(StsDoneQueuesTest, PutBackKeepsOrderAheadOfNewerResults) {
  YfsxStsDoneQueues q;
  q.addDoneAsyncTask(result("x"));
  // A null result is not queued, as the final check finds just "x" and "y".
  q.addDoneAsyncTask(nullptr);
  auto taken = q.takeDoneAsyncTasks();
  // Added between the take and the put-back, as happens while a heartbeat is under way. The older
  // "x" must still come out first.
  q.addDoneAsyncTask(result("y"));
  q.putBackDoneAsyncTasks(taken);
  EXPECT_EQ(resultAddresses(q.takeDoneAsyncTasks()), (std::vector<std::string>{"x", "y"}));
}

TEST(StsDoneQueuesTest, AHeartbeatCarriesABoundedShareOldestFirst) {
  YfsxStsDoneQueues q;
  // Two full shares and a rest of 50, so the takes give a full share twice, then 50, then an empty
  // list that is still not null.
  const size_t total = 2 * YfsxStsDoneQueues::kMaxPerHeartbeat + 50;
  for (size_t i = 0; i < total; ++i) q.addDoneAsyncTask(result(std::to_string(i)));
  size_t next = 0;
  for (size_t want : {YfsxStsDoneQueues::kMaxPerHeartbeat, YfsxStsDoneQueues::kMaxPerHeartbeat, size_t{50}, size_t{0}}) {
    auto taken = q.takeDoneAsyncTasks();
    ASSERT_TRUE(taken);
    ASSERT_EQ(taken->size(), want);
    // The counter runs on across the takes, so this checks the order over the whole queue and not
    // just within one share. It also gives what must be left: the total less what has been taken.
    for (const auto& address : resultAddresses(taken)) EXPECT_EQ(address, std::to_string(next++));
    EXPECT_EQ(q.resultCount(), total - next);
  }
}

TEST_F(NamespaceLinkTest, TimerConnectsAtOnceHeartbeatsEveryNthTickAndReconnects) {
  std::atomic<bool> refuseHeartbeats{false};
  ns_.setHandler([&](const Seen& s) {
    if (s.method == yelvofsxrpc::nssConnectRequestId) {
      return FakeNamespace::Answer{0, "", connectReply("t-1")};
    }
    // One refusal for each time the test asks for one.
    if (refuseHeartbeats.exchange(false))
      return FakeNamespace::Answer{13008, "Node is not registered", ""};
    return FakeNamespace::Answer{0, "", heartbeatReply({})};
  });
  // A tick of 5 ms and a heartbeat on every fourth tick make about 20 ms between heartbeats, so
  // the three waited for below fit easily into their 5 seconds.
  YfsxStsTimerService::Periods periods;
  periods.connected = std::chrono::milliseconds(5);
  // Longer than any wait here: a first connect that waited for the period
  // would never come.
  periods.disconnected = std::chrono::hours(1);
  periods.heartbeatTicks = 4;
  std::atomic<int> usageReads{0};
  YfsxStsTimerService timer(main_, periods);
  YfsxStsTimerService::StatusHooks hooks;
  // The block and slice bytes are added up for the disk usage, 100 + 20 = 120, while the memory
  // bytes go to the node separately.
  hooks.readUsage = [&](YfsxStsTimerService::Usage* u) {
    ++usageReads;
    u->blockBytes = 100;
    u->sliceBytes = 20;
    u->memBytes = 7;
    return true;
  };
  timer.setStatusHooks(hooks);
  // A usage update on every tick.
  timer.setMetricsIntervals(0);
  LogCapture log;
  timer.start();
  ASSERT_TRUE(waitFor([&] { return node_->isConnected(); }, 30000));
  ASSERT_TRUE(waitFor([&] { return ns_.count(yelvofsxrpc::nssHeartbeatRequestId) >= 3; }, 5000));
  // Still one connect after at least three heartbeats: a connected node is not connected again.
  EXPECT_EQ(ns_.count(yelvofsxrpc::nssConnectRequestId), 1u);
  EXPECT_GT(usageReads.load(), 0);
  EXPECT_EQ(node_->getTotalDiskUsage(), 120);
  EXPECT_EQ(node_->getTotalMemUsage(), 7);
  timer.stop();

  // Refused heartbeat: not connected, the next tick reconnects (a timer
  // whose disconnected period is short).
  periods.disconnected = std::chrono::milliseconds(50);
  YfsxStsTimerService again(main_, periods);
  // Set before the start, so the first heartbeat of the second timer meets the refusal. The node
  // is still connected from the first timer, which is why this one begins with a heartbeat and not
  // with a connect.
  refuseHeartbeats = true;
  again.start();
  ASSERT_TRUE(waitFor([&] { return log.contains("Node is not registered"); }, 5000));
  ASSERT_TRUE(waitFor([&] { return ns_.count(yelvofsxrpc::nssConnectRequestId) == 2; }, 5000));
  ASSERT_TRUE(waitFor([&] { return node_->isConnected(); }, 5000));
  again.stop();
  const size_t after = ns_.seen().size();
  // Ten ticks of 5 ms, enough for at least two heartbeats if the timer were still running after
  // stop().
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(ns_.seen().size(), after);
}

TEST_F(NamespaceLinkTest, TimerHeartbeatsEarlyOnlyWhileResultsWaitOrCommandsCame) {
  std::atomic<int> heartbeats{0};
  std::atomic<bool> withCommand{false};
  std::atomic<bool> garbage{false};
  ns_.setHandler([&](const Seen& s) {
    if (s.method == yelvofsxrpc::nssConnectRequestId) {
      return FakeNamespace::Answer{0, "", connectReply("t-1")};
    }
    ++heartbeats;
    if (garbage) return FakeNamespace::Answer{0, "", "garbage"};
    // The exchange clears the flag as it reads it, so a single reply carries the cache command and
    // the heartbeat that follows gets none. Otherwise heartbeats would go on one after another.
    return FakeNamespace::Answer{0, "", heartbeatReply(withCommand.exchange(false) ? std::vector<int>{4}
                                                                                      : std::vector<int>{})};
  });
  std::atomic<int> dispatched{0};
  ASSERT_TRUE(manager_->setCmdletHandler(
      YfsxCmdletType_Cache,
      [&](const std::shared_ptr<YfsxBatchTaskProto>&, const std::shared_ptr<YfsxStsCallContext>&) {
        ++dispatched;
        return true;
      }));
  // An idle node would heartbeat only every 20 s.
  YfsxStsTimerService::Periods periods;
  periods.connected = std::chrono::milliseconds(5);
  periods.heartbeatTicks = YfsxStsTimerService::Periods::ticksFor(20000, periods.connected);
  // 20000 ms at 5 ms a tick are 4000 ticks. An interval shorter than a tick, such as 1 ms, still
  // gives 1 and never 0.
  EXPECT_EQ(periods.heartbeatTicks, 4000);
  EXPECT_EQ(YfsxStsTimerService::Periods::ticksFor(1, periods.connected), 1);
  auto queues = main_->getDoneQueues();
  YfsxStsTimerService timer(main_, periods);
  timer.start();
  ASSERT_TRUE(waitFor([&] { return node_->isConnected(); }, 5000));
  // 150 ms are about 30 ticks, so a heartbeat sent on each tick would show up in the count. The
  // regular one is 20 s away and cannot disturb it.
  auto quiet = [&](int expected) {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(heartbeats.load(), expected);
  };
  quiet(0);

  // A waiting result goes out at the next tick.
  queues->addDoneAsyncTask(result("r1"));
  ASSERT_TRUE(waitFor([&] { return heartbeats.load() == 1; }, 5000));
  EXPECT_EQ(resultAddresses(lastHeartbeat()->getCmdletResultList()->getResults()),
            (std::vector<std::string>{"r1"}));
  quiet(1);

  // A reply with commands is followed by one more heartbeat at once.
  withCommand = true;
  queues->addDoneAsyncTask(result("r2"));
  // The second heartbeat carries r2 and brings back the command, and the third follows at once
  // because of that command. Its reply holds none, so the count stays at 3.
  ASSERT_TRUE(waitFor([&] { return heartbeats.load() == 3; }, 5000));
  EXPECT_EQ(dispatched.load(), 1);
  quiet(3);

  // A reply that does not decode puts the result back; it waits for the
  // period instead of being resent on every tick.
  garbage = true;
  queues->addDoneAsyncTask(result("r3"));
  // The fourth heartbeat carries r3 and gets a reply that cannot be decoded. The quiet spell after
  // it and the queue count of 1 show that r3 is kept without being sent again early.
  ASSERT_TRUE(waitFor([&] { return heartbeats.load() == 4; }, 5000));
  quiet(4);
  EXPECT_EQ(queues->resultCount(), 1u);
  // Stopped before the counters and flags that the handler captures by reference go out of scope.
  timer.stop();
}

}  // namespace

namespace {

// Commands a heartbeat reply carries run on the blocklet service's pools,
// so heartbeats wait for the service's start. The namespace here holds its
// answer to the partition id request (part of that start) for a while: a
// heartbeat arriving meanwhile would hand its command to pools not yet
// running, which answer it "service is stopped" and drop it.
TEST(StorageStartProcessTest, HeartbeatsWaitForTheStartedBlockletService) {
  FakeNamespace ns;
  // Guards the flags and the counter below, which are shared by server threads answering different
  // requests at the same time and by the test itself.
  std::mutex mu;
  std::condition_variable cv;
  bool holding = false;
  bool heartbeatWhileHeld = false;
  int heartbeats = 0;
  ns.setHandler([&](const Seen& seen) {
    if (seen.method == yelvofsxrpc::nssConnectRequestId) return FakeNamespace::Answer{0, "", connectReply("s-early")};
    if (seen.method == yelvofsxrpc::nssPartitionIdRequestId) {
      std::unique_lock<std::mutex> lock(mu);
      holding = true;
      // Long enough for heartbeats 50 ms apart to show up if they went out.
      cv.wait_for(lock, std::chrono::seconds(2), [&] { return heartbeats > 0; });
      holding = false;
      return FakeNamespace::Answer{0, "", *partitionIdReply(11, 100)->encode()};
    }
    if (seen.method == yelvofsxrpc::nssHeartbeatRequestId) {
      std::lock_guard<std::mutex> lock(mu);
      // Once true it stays true, so a single early heartbeat is not covered up by later ones.
      heartbeatWhileHeld = heartbeatWhileHeld || holding;
      cv.notify_all();
      // Just the first heartbeat is answered with the uncache command. Later ones fall through to
      // the empty reply at the end, so the command is sent once.
      if (heartbeats++ == 0) {
        auto uncache = task(YfsxCmdletType_Uncache);
        YfsxStringListProto params;
        for (const char* p : {"fu-early", "/d/f", "/b/f", "file-7", "-1"}) params.addString(YdoStrUtil::toPtr(p));
        uncache->setParamsData(params.encode());
        YfsxNssHeartbeatReplyProto reply;
        YfsxBatchTaskListProto tasks;
        tasks.setBatchTasks(std::make_shared<std::vector<std::shared_ptr<YfsxBatchTaskProto>>>(1, uncache));
        reply.setBatchTaskListData(tasks.encode());
        return FakeNamespace::Answer{0, "", *reply.encode()};
      }
    }
    return FakeNamespace::Answer{0, "", heartbeatReply({})};
  });
  ScopedTempDir dir;
  StsProcess p(dir, ns.address);
  // Partitions with a capacity wait for ids from the namespace at start.
  p.setKey("storage.data-dirs.capacities", "2g,2g");
  // Short, so that a service which did not wait for its start would send heartbeats well within
  // the held answer.
  p.setKey("storage.heartbeat.interval.millisecond", "50");
  p.start();
  ASSERT_TRUE(p.waitRunning()) << p.err();
  // The command ran on a pool (there is no such blocklet: nothing to
  // remove) instead of being answered by a pool that did not run.
  EXPECT_TRUE(p.waitLog("Successfully uncache blocklet fu-early")) << p.ownLog();
  {
    // The program is still running and sending heartbeats, so the flag has to be read under the
    // lock.
    std::lock_guard<std::mutex> lock(mu);
    EXPECT_FALSE(heartbeatWhileHeld);
  }
  const std::string log = p.ownLog();
  // A pool that is not running tries to answer the command, which has no server call to reply to,
  // and leaves this line in the log.
  EXPECT_EQ(log.find("A storage call without a server call cannot reply"), std::string::npos) << log;
  EXPECT_NE(log.find("Start to request partition id from nss for 2 storage partitions"), std::string::npos) << log;
  // The position in the log stands for the order in time. If the start line were missing, find
  // would give npos, the largest value, and the check would fail as well.
  EXPECT_LT(log.find("Starting blocklet service"), log.find("Receive uncache")) << log;
  p.signal(SIGTERM);
  // Once the program has exited, no request can reach the handler any more. This matters because
  // the mutex and the condition variable were declared after the server and are destroyed before
  // it.
  EXPECT_EQ(p.wait(), 16);
}

}  // namespace
