// Hadoop IPC: the client framing checked byte for byte against protoc's own
// encoding of the published schemas, replies from a raw loopback peer, the
// server half against a raw peer and the client, and Debian's hdfs-cli (an
// independent Go client) against a stub namenode.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <google/protobuf/io/coded_stream.h>

#include "ClientNamenodeProtocol.pb.h"
#include "ProtobufRpcEngine.pb.h"
#include "common/fs_status.h"
#include "common/reference_tools.h"
#include "common/scoped_temp_dir.h"
#include "common/test_files.h"
#include "echo.pb.h"
#include "hadoop/hadoop_rpc.h"
#include "hadoop/test_util.h"
#include "rpc/channel.h"
#include "rpc/errno.h"
#include "rpc/server.h"
#include "test_service.h"

namespace {

using namespace yfs::test;
namespace hh = hadoop::hdfs;
namespace hc = hadoop::common;

// Fills the fields the published schema requires of a file status, so that a response holding one
// can be serialized. Owner, group and times are fixed, which lets tests look for them in decoded
// replies.
hh::HdfsFileStatusProto Status(const std::string& name, bool dir) {
  hh::HdfsFileStatusProto s;
  s.set_filetype(dir ? hh::HdfsFileStatusProto::IS_DIR : hh::HdfsFileStatusProto::IS_FILE);
  s.set_path(name);
  s.set_length(dir ? 0 : 42);
  s.mutable_permission()->set_perm(0755);
  s.set_owner("alice");
  s.set_group("staff");
  s.set_modification_time(1700000000000);
  s.set_access_time(1700000000000);
  return s;
}

// A namenode with a fixed tree: "/" holds alpha (file), beta (dir), gamma.
class StubNamenode : public hh::ClientNamenodeProtocol {
 public:
  void getFileInfo(google::protobuf::RpcController* c, const hh::GetFileInfoRequestProto* req,
                   hh::GetFileInfoResponseProto* resp, google::protobuf::Closure* done) override {
    // Thrown before Record and before done runs: Last() keeps its earlier value, and the reply has
    // to come from whoever called this method.
    if (req->src() == "/throw") throw std::runtime_error("stub failure");
    Record(c, "getFileInfo", req->src());
    // A prefix match, so "/hold" and "/hold-big" are both held. The response is filled in now;
    // Finish adds the attachment later and runs done.
    if (req->src().rfind("/hold", 0) == 0) {
      // Answered when the test says (Finish).
      *resp->mutable_fs() = Status("", false);
      // Record has already released mu_ by now. The mutex is not recursive, so Record must stay
      // outside this scope.
      std::lock_guard<std::mutex> l(mu_);
      held_.push_back({static_cast<yrpc::Controller*>(c), done});
      held_cv_.notify_all();
      return;
    }
    // Other paths leave fs unset and still succeed: the caller sees a reply without a file status,
    // not an error.
    if (req->src() == "/") {
      *resp->mutable_fs() = Status("", true);
    } else if (req->src() == "/x" || req->src() == "/alpha") {
      *resp->mutable_fs() = Status("", false);
    }
    done->Run();
  }
  void getListing(google::protobuf::RpcController* c, const hh::GetListingRequestProto* req,
                  hh::GetListingResponseProto* resp, google::protobuf::Closure* done) override {
    Record(c, "getListing", req->src());
    hh::DirectoryListingProto* l = resp->mutable_dirlist();
    for (const char* name : {"alpha", "beta", "gamma"}) {
      // startafter is exclusive and compares by bytes: "" lists all three names, "alpha" would
      // list beta and gamma. The names must stay in ascending order for this paging to work. Only
      // beta starts with 'b', so it alone is a directory.
      if (req->startafter() < name) *l->add_partiallisting() = Status(name, name[0] == 'b');
    }
    // Zero remaining entries tells the client that the listing is complete and no further page
    // need be asked for.
    l->set_remainingentries(0);
    done->Run();
  }
  void mkdirs(google::protobuf::RpcController* c, const hh::MkdirsRequestProto* req,
              hh::MkdirsResponseProto* resp, google::protobuf::Closure* done) override {
    Record(c, "mkdirs", req->src());
    // For "/incomplete" the required result field stays unset, which gives the server a response
    // it cannot serialize. RefusedCallsGetErrorReplies depends on this.
    if (req->src() != "/incomplete") resp->set_result(true);
    done->Run();
  }
  void remove(google::protobuf::RpcController* c, const hh::DeleteRequestProto* req,
              hh::DeleteResponseProto* resp, google::protobuf::Closure* done) override {
    // Recording comes before done runs, here as in the other methods: once a client has its reply,
    // the test may read Last() at once and must find this call there.
    Record(c, "remove", req->src());
    auto* cntl = static_cast<yrpc::Controller*>(c);
    // The attachment has to be in place before done runs, since that is what sends the reply.
    cntl->response_attachment().append("reply-tail");
    resp->set_result(true);
    done->Run();
  }

  std::string Last() {
    std::lock_guard<std::mutex> l(mu_);
    return last_;
  }
  std::string LastUser() {
    std::lock_guard<std::mutex> l(mu_);
    return user_;
  }
  std::string LastAttachment() {
    std::lock_guard<std::mutex> l(mu_);
    return attachment_;
  }
  // Waits until n "/hold..." calls are held.
  bool WaitHeld(size_t n) {
    std::unique_lock<std::mutex> l(mu_);
    // The predicate is tested before waiting, so calls held earlier are counted and a notification
    // sent before this point is not missed. False means ten seconds passed with fewer than n.
    return held_cv_.wait_for(l, std::chrono::seconds(10), [&] { return held_.size() >= n; });
  }
  // Answers held call i with a response attachment of tail.
  void Finish(size_t i, const std::string& tail) {
    Held h;
    {
      std::lock_guard<std::mutex> l(mu_);
      h = held_.at(i);
      // The entry stays in the vector, so the indexes of other held calls do not shift, but its
      // done is cleared so that FinishAll skips it. An index can therefore be finished once only.
      // An index out of range makes at() throw.
      held_[i].done = nullptr;
    }
    h.cntl->response_attachment().append(tail);
    // Runs without mu_, as the closure leads into server code that may take time or bring new
    // calls into this stub, which lock mu_ themselves.
    h.done->Run();
  }
  // Answers what is still held (the server waits for its calls).
  void FinishAll() {
    std::vector<Held> left;
    {
      std::lock_guard<std::mutex> l(mu_);
      // Swapping empties held_ under the lock, so a second FinishAll finds nothing to run, and the
      // closures can then run unlocked.
      left.swap(held_);
    }
    for (const Held& h : left) {
      if (h.done != nullptr) h.done->Run();
    }
  }

 private:
  struct Held {
    yrpc::Controller* cntl = nullptr;
    google::protobuf::Closure* done = nullptr;
  };
  // Takes mu_ itself, so callers must not hold it. A call without an auth context is recorded with
  // an empty user, and a later call overwrites all three values.
  void Record(google::protobuf::RpcController* c, const std::string& method, const std::string& src) {
    auto* cntl = static_cast<yrpc::Controller*>(c);
    std::lock_guard<std::mutex> l(mu_);
    last_ = method + " " + src;
    user_ = cntl->auth_context() ? cntl->auth_context()->user : "";
    attachment_ = cntl->request_attachment().to_string();
  }
  std::mutex mu_;
  std::condition_variable held_cv_;
  std::string last_, user_, attachment_;
  // In order of arrival; Finish(i) indexes into it. Guarded by mu_, like the recorded strings.
  std::vector<Held> held_;
};

// Counts what a server protocol has consumed of its input, so that a test
// can wait until the server has handled all it sent.
class ConsumedCounter : public yrpc::ServerProtocol {
 public:
  explicit ConsumedCounter(std::shared_ptr<yrpc::ServerProtocol> inner) : inner_(std::move(inner)) {}
  const char* name() const override { return inner_->name(); }
  yrpc::ParseResult Match(const yrpc::IOBuf& head) const override { return inner_->Match(head); }
  bool OnInput(yrpc::IOBuf* input, yrpc::ServerProtocolConnection* conn) override {
    // The inner protocol removes what it has handled from input, so the difference in size is what
    // it consumed: 100 bytes before and 30 after add 70. A partial frame left in the buffer counts
    // later, when its rest has come and it is taken out.
    const size_t before = input->size();
    const bool ok = inner_->OnInput(input, conn);
    {
      std::lock_guard<std::mutex> l(mu_);
      consumed_ += before - input->size();
    }
    // Notifies even if OnInput returned false, so bytes consumed ahead of a refusal count too.
    cv_.notify_all();
    return ok;
  }
  // The total runs over the object's whole life and over every connection it serves. A test must
  // therefore pass the sum of what it has sent so far, not the size of its last message.
  bool WaitConsumed(size_t n) {
    std::unique_lock<std::mutex> l(mu_);
    return cv_.wait_for(l, std::chrono::seconds(10), [&] { return consumed_ >= n; });
  }

 private:
  std::shared_ptr<yrpc::ServerProtocol> inner_;
  std::mutex mu_;
  std::condition_variable cv_;
  size_t consumed_ = 0;
};

// Call id, optional user block, optional trailing bytes.
void FillAttachment(yrpc::Controller* cntl, int32_t callId, const std::string& user,
                    const std::string& tail = "") {
  // The id is copied in the machine's own byte order, not in network order. On a little-endian
  // machine call id 1 is 01 00 00 00, the form the literal attachments in
  // ClientRefusesBadAttachmentsAndSingleConnections use.
  cntl->request_attachment().append(&callId, sizeof(callId));
  // A tail alone also needs the user block in front of it, even with an empty user: the bytes
  // after the call id are read as that block, so a bare tail would be taken for one.
  if (!user.empty() || !tail.empty()) {
    hc::UserInformationProto u;
    u.set_effectiveuser(user);
    cntl->request_attachment().append(Delimited(u.SerializeAsString()));
  }
  cntl->request_attachment().append(tail);
}

// A "hadoop_rpc" channel to 127.0.0.1:port; false when Init fails.
bool InitHadoopChannel(yrpc::Channel* ch, int port,
                       yrpc::ConnectionType type = yrpc::CONNECTION_TYPE_POOLED) {
  // Runs for each channel opened, so registration has to return 0 on repeated calls within the
  // process too.
  if (yrpc::policy::registerHadoopRpc() != 0) return false;
  yrpc::ChannelOptions o;
  o.protocol = "hadoop_rpc";
  o.connection_type = type;
  o.timeout_ms = 10000;
  // Without retries a failed call ends at once. A second attempt would send bytes that a raw
  // peer's script does not expect.
  o.max_retry = 0;
  return ch->Init(("127.0.0.1:" + std::to_string(port)).c_str(), &o) == 0;
}

// A real server on a loopback port with the stub namenode and an echo service. The echo service is
// there to show that it cannot be reached over Hadoop IPC. Tests call StartServer first, as port_
// is 0 until then.
class HadoopServerFixture : public ::testing::Test {
 protected:
  // Takes options by value because it may add the protocol to them. The Hadoop protocol is wrapped
  // in the counter, so counter_ stays null when hadoop_on is false and must not be used then.
  void StartServer(bool hadoop_on, bool require_auth = false, yrpc::ServerOptions options = {}) {
    ASSERT_EQ(server_.AddService(&stub_, yrpc::SERVER_DOESNT_OWN_SERVICE), 0);
    ASSERT_EQ(server_.AddService(&echo_, yrpc::SERVER_DOESNT_OWN_SERVICE), 0);
    if (hadoop_on) {
      yrpc::policy::YfsHadoopRpcServerOptions ho;
      ho.require_authentication = require_auth;
      counter_ = std::make_shared<ConsumedCounter>(
          std::make_shared<yrpc::policy::YfsHadoopRpcServerProtocol>(ho));
      options.extra_protocols.push_back(counter_);
    }
    // Port 0 lets the system choose a free port, so runs in parallel do not collide; the number is
    // known only after Start.
    ASSERT_EQ(server_.Start("127.0.0.1:0", &options), 0);
    port_ = server_.listen_address().port;
  }
  void TearDown() override {
    // Must come before Join: a test that left early on a failed assertion may still have calls
    // held, and Join would wait for them without end.
    stub_.FinishAll();
    server_.Stop(0);
    server_.Join();
  }
  void InitChannel(yrpc::Channel* ch, int port) { ASSERT_TRUE(InitHadoopChannel(ch, port)); }

  // The server does not own the two services, so they are declared before it: members are
  // destroyed in reverse order, and the server goes first.
  StubNamenode stub_;
  yrpc::test::EchoServiceImpl echo_;
  std::shared_ptr<ConsumedCounter> counter_;
  yrpc::Server server_;
  int port_ = 0;
};

// ---- client and server together ----

TEST_F(HadoopServerFixture, CallsReachTheStubWithUserAndAttachments) {
  StartServer(true);
  yrpc::Channel ch;
  InitChannel(&ch, port_);
  hh::ClientNamenodeProtocol_Stub stub(&ch);
  {
    yrpc::Controller cntl;
    // The attachment reaches the stub without the call id and the user block: those become the
    // frame's call id and the connection's user, and LastAttachment() sees just the ten digits.
    FillAttachment(&cntl, 1, "alice", "0123456789");
    hh::DeleteRequestProto req;
    req.set_src("/x");
    req.set_recursive(false);
    hh::DeleteResponseProto resp;
    stub.remove(&cntl, &req, &resp, nullptr);
    ASSERT_FALSE(cntl.Failed()) << cntl.ErrorText();
    EXPECT_TRUE(resp.result());
    EXPECT_EQ(stub_.Last(), "remove /x");
    EXPECT_EQ(stub_.LastUser(), "alice");
    EXPECT_EQ(stub_.LastAttachment(), "0123456789");
    EXPECT_EQ(cntl.response_attachment().to_string(), "reply-tail");
  }
  // The pooled connection is reused; the user stays the connection's.
  for (int i = 0; i < 3; ++i) {
    yrpc::Controller cntl;
    // No user and no tail, so the attachment is the four bytes of the call id alone.
    FillAttachment(&cntl, 2 + i, "");
    hh::GetListingRequestProto req;
    req.set_src("/");
    req.set_startafter("");
    req.set_needlocation(false);
    hh::GetListingResponseProto resp;
    stub.getListing(&cntl, &req, &resp, nullptr);
    ASSERT_FALSE(cntl.Failed()) << cntl.ErrorText();
    ASSERT_EQ(resp.dirlist().partiallisting_size(), 3);
    EXPECT_EQ(resp.dirlist().partiallisting(1).path(), "beta");
  }
}

// The stub throws without running done, so this checks both that the caller gets a reply and that
// the server can take another call afterwards.
TEST_F(HadoopServerFixture, ExceptionInAMethodIsAnErrorReplyAndTheServerGoesOn) {
  StartServer(true);
  yrpc::Channel ch;
  InitChannel(&ch, port_);
  hh::ClientNamenodeProtocol_Stub stub(&ch);
  yrpc::Controller cntl;
  FillAttachment(&cntl, 1, "bob");
  hh::GetFileInfoRequestProto req;
  req.set_src("/throw");
  hh::GetFileInfoResponseProto resp;
  stub.getFileInfo(&cntl, &req, &resp, nullptr);
  ASSERT_TRUE(cntl.Failed());
  // ERESPONSE maps to RemoteException, which the client reads as 30005.
  EXPECT_EQ(cntl.ErrorCode(), static_cast<int>(YfsCode::kIOError));
  EXPECT_EQ(cntl.ErrorText(), "stub failure");

  // A fresh controller, since the first one keeps its failed state. The request is reused with a
  // path the stub answers.
  yrpc::Controller again;
  FillAttachment(&again, 2, "bob");
  req.set_src("/");
  stub.getFileInfo(&again, &req, &resp, nullptr);
  ASSERT_FALSE(again.Failed()) << again.ErrorText();
  EXPECT_TRUE(resp.has_fs());
}

TEST_F(HadoopServerFixture, ClientRefusesBadAttachmentsAndSingleConnections) {
  StartServer(true);
  yrpc::Channel single;
  // Refused already at Init: a reply finds its call through its connection, so a connection shared
  // by several calls at once could not work.
  EXPECT_FALSE(InitHadoopChannel(&single, port_, yrpc::CONNECTION_TYPE_SINGLE));

  yrpc::Channel ch;
  InitChannel(&ch, port_);
  hh::ClientNamenodeProtocol_Stub stub(&ch);
  hh::GetFileInfoRequestProto req;
  req.set_src("/");
  hh::GetFileInfoResponseProto resp;
  // The second attachment has 2 of the 4 bytes of a call id. The third has a whole id, then a
  // block announcing 9 bytes with one byte (0x0a) following.
  struct Case {
    std::string attachment;
    std::string text;
  } cases[] = {
      {"", "Request attachment holds no call id"},
      {std::string("\x01\x00", 2), "Request attachment holds no call id"},
      // A call id, then a user block that announces more bytes than it has.
      {std::string("\x01\x00\x00\x00\x09\x0a", 6), "Fail to parse UserInformationProto"},
  };
  for (const Case& c : cases) {
    yrpc::Controller cntl;
    cntl.request_attachment().append(c.attachment);
    // The request itself is valid; the failure comes from the attachment, and the error text tells
    // which part of it was refused.
    stub.getFileInfo(&cntl, &req, &resp, nullptr);
    ASSERT_TRUE(cntl.Failed());
    EXPECT_EQ(cntl.ErrorCode(), yrpc::EREQUEST);
    EXPECT_EQ(cntl.ErrorText(), c.text);
  }
}

// ---- the server half against a raw peer ----

std::string ContextFrame(const std::string& user) {
  hc::RpcRequestHeaderProto h;
  yrpc::policy::makeRpcRequestHeader(&h, hc::RPC_PROTOCOL_BUFFER,
                                     hc::RpcRequestHeaderProto::RPC_FINAL_PACKET, -3, -1,
                                     std::string(16, 'c'));
  // The connection context follows a header with call id -3 and retry count -1. It has to be the
  // first frame after the preamble, as it names the user for the calls that come after.
  hc::IpcConnectionContextProto ctx;
  ctx.set_protocol("org.apache.hadoop.hdfs.protocol.ClientProtocol");
  ctx.mutable_userinfo()->set_effectiveuser(user);
  const std::string body = Delimited(h.SerializeAsString()) + Delimited(ctx.SerializeAsString());
  // The length word counts the body without its own four bytes.
  return Be32(static_cast<uint32_t>(body.size())) + body;
}

// Builds one call: header, request header and request, each with its length as a varint, then the
// tail with no length of its own. The receiver knows the tail's size only from the frame length.
std::string CallFrame(int32_t callId, const std::string& protocol, const std::string& method,
                      const google::protobuf::Message& request, const std::string& tail = "") {
  hc::RpcRequestHeaderProto h;
  yrpc::policy::makeRpcRequestHeader(&h, hc::RPC_PROTOCOL_BUFFER,
                                     hc::RpcRequestHeaderProto::RPC_FINAL_PACKET, callId, 0,
                                     std::string(16, 'c'));
  hc::RequestHeaderProto rh;
  rh.set_methodname(method);
  rh.set_declaringclassprotocolname(protocol);
  rh.set_clientprotocolversion(1);
  // The request is serialized with the partial variant, so a message lacking required fields can
  // be sent; the "bad request body" case needs that. The two headers are complete here.
  const std::string body = Delimited(h.SerializeAsString()) + Delimited(rh.SerializeAsString()) +
                           Delimited(request.SerializePartialAsString()) + tail;
  return Be32(static_cast<uint32_t>(body.size())) + body;
}

// The length is given because the text contains zero bytes, which would end a plain C string after
// five characters.
const std::string kPreamble("hrpc\x09\x00\x00", 7);
const char* const kClientProtocol = "org.apache.hadoop.hdfs.protocol.ClientProtocol";

// Reads one reply frame: its header and what follows.
bool ReadReply(int fd, hc::RpcResponseHeaderProto* header, std::string* rest) {
  const std::string frame = RecvFrame(fd);
  if (frame.empty()) return false;
  google::protobuf::io::CodedInputStream in(reinterpret_cast<const uint8_t*>(frame.data()),
                                            static_cast<int>(frame.size()));
  uint32_t n;
  if (!in.ReadVarint32(&n)) return false;
  std::string h;
  if (!in.ReadString(&h, static_cast<int>(n)) || !header->ParseFromString(h)) return false;
  // The position now stands after the varint and the header: with a 30-byte header that is 1 + 30,
  // so rest starts at offset 31. In a reply with nothing after its header, rest is empty.
  rest->assign(frame.substr(static_cast<size_t>(in.CurrentPosition())));
  return true;
}

// Reads the next reply and checks it: call id callId, SUCCESS when error
// is empty, else ERROR with that text, the generic exception class and
// nothing after the header. What follows the header.
std::string ExpectReply(int fd, uint32_t callId, const std::string& error = "") {
  hc::RpcResponseHeaderProto header;
  std::string rest;
  if (!ReadReply(fd, &header, &rest)) {
    // ADD_FAILURE with a return is used because ASSERT macros need a void function. The test goes
    // on with an empty rest.
    ADD_FAILURE() << "no reply for call " << callId;
    return "";
  }
  EXPECT_EQ(header.callid(), callId);
  if (error.empty()) {
    EXPECT_EQ(header.status(), hc::RpcResponseHeaderProto::SUCCESS) << header.errormsg();
  } else {
    EXPECT_EQ(header.status(), hc::RpcResponseHeaderProto::ERROR);
    EXPECT_EQ(header.errormsg(), error);
    EXPECT_EQ(header.exceptionclassname(), "org.apache.hadoop.ipc.RemoteException");
    EXPECT_TRUE(rest.empty());
  }
  return rest;
}

// Sends everything before reading. If the ping had been answered, its reply would come first and
// the check for call id 17 would fail.
TEST_F(HadoopServerFixture, PingGetsNoReplyAndTheNextCallIsAnswered) {
  StartServer(true);
  const int fd = ConnectTo(port_);
  ASSERT_GE(fd, 0);
  hc::RpcRequestHeaderProto ping;
  // Call id -4 marks the ping. Its frame holds the header alone, with no request header or body
  // behind it.
  yrpc::policy::makeRpcRequestHeader(&ping, hc::RPC_PROTOCOL_BUFFER,
                                     hc::RpcRequestHeaderProto::RPC_FINAL_PACKET, -4, -1,
                                     std::string(16, 'c'));
  const std::string pingFrame = Be32(static_cast<uint32_t>(Delimited(ping.SerializeAsString()).size())) +
                                Delimited(ping.SerializeAsString());
  hh::GetFileInfoRequestProto req;
  req.set_src("/");
  // Context, ping, a call (with 3 trailing bytes), all in one segment.
  ASSERT_TRUE(SendAll(fd, kPreamble + ContextFrame("carol") + pingFrame +
                              CallFrame(17, kClientProtocol, "getFileInfo", req, "xyz")));
  hc::RpcResponseHeaderProto header;
  std::string rest;
  ASSERT_TRUE(ReadReply(fd, &header, &rest));
  EXPECT_EQ(header.callid(), 17u);
  EXPECT_EQ(header.status(), hc::RpcResponseHeaderProto::SUCCESS);
  EXPECT_EQ(header.serveripcversionnum(), 9u);
  // The client id from the request comes back in the reply header.
  EXPECT_EQ(header.clientid(), std::string(16, 'c'));
  EXPECT_EQ(stub_.LastUser(), "carol");
  EXPECT_EQ(stub_.LastAttachment(), "xyz");
  // The reply body, decoded by protoc.
  google::protobuf::io::CodedInputStream in(reinterpret_cast<const uint8_t*>(rest.data()),
                                            static_cast<int>(rest.size()));
  uint32_t n = 0;
  // After the header, a successful reply holds the response with its varint length. Here the
  // length is taken off, and protoc decodes the rest independently of the code under test.
  ASSERT_TRUE(in.ReadVarint32(&n));
  std::string body;
  ASSERT_TRUE(in.ReadString(&body, static_cast<int>(n)));
  const std::string decoded =
      ProtocDecode("hadoop.hdfs.GetFileInfoResponseProto", body, "ClientNamenodeProtocol.proto");
  EXPECT_NE(decoded.find("fileType: IS_DIR"), std::string::npos) << decoded;
  EXPECT_NE(decoded.find("owner: \"alice\""), std::string::npos) << decoded;

  // "delete" reaches "remove".
  hh::DeleteRequestProto del;
  del.set_src("/x");
  del.set_recursive(true);
  // On the same connection, so no preamble or context is sent again. The wire name "delete" has to
  // be translated before the method is looked up in the service.
  ASSERT_TRUE(SendAll(fd, CallFrame(18, kClientProtocol, "delete", del)));
  ASSERT_TRUE(ReadReply(fd, &header, &rest));
  EXPECT_EQ(header.callid(), 18u);
  EXPECT_EQ(header.status(), hc::RpcResponseHeaderProto::SUCCESS);
  EXPECT_EQ(stub_.Last(), "remove /x");
  ::close(fd);
}

// Each of these calls is framed correctly but cannot be carried out, so the server answers with an
// error and does not just close the connection.
TEST_F(HadoopServerFixture, RefusedCallsGetErrorReplies) {
  StartServer(true);
  hh::GetFileInfoRequestProto req;
  req.set_src("/");
  yrpc::test::EchoRequest echo;
  echo.set_message("hi");
  // The request is complete; it is the stub that leaves the response's required field unset for
  // this path.
  hh::MkdirsRequestProto incomplete;
  incomplete.set_src("/incomplete");
  incomplete.mutable_masked()->set_perm(0755);
  incomplete.set_createparent(false);
  hc::RpcSaslProto sasl;
  sasl.set_state(hc::RpcSaslProto::NEGOTIATE);
  hc::RpcRequestHeaderProto saslHeader;
  // Call id -33 is sent without a context frame before it. The reply header's call id is unsigned,
  // so it comes back as 2^32 - 33 = 4294967263, the value in the table.
  yrpc::policy::makeRpcRequestHeader(&saslHeader, hc::RPC_PROTOCOL_BUFFER,
                                     hc::RpcRequestHeaderProto::RPC_FINAL_PACKET, -33, -1,
                                     std::string(16, 'c'));
  const std::string saslBody =
      Delimited(saslHeader.SerializeAsString()) + Delimited(sasl.SerializeAsString());
  struct Case {
    const char* name;
    std::string bytes;
    uint32_t callId;
    std::string exceptionClass;
    std::string errorPrefix;
  } cases[] = {
      // The system's own services are not reachable over Hadoop IPC.
      {"own service", ContextFrame("u") + CallFrame(5, "yrpc.test.EchoService", "Echo", echo), 5,
       "org.apache.hadoop.ipc.RemoteException", "Fail to find service=yrpc.test.EchoService"},
      {"unknown method", ContextFrame("u") + CallFrame(6, kClientProtocol, "nosuch", req), 6,
       "org.apache.hadoop.ipc.RemoteException", "Fail to find method="},
      {"bad request body",
       ContextFrame("u") + CallFrame(7, kClientProtocol, "getFileInfo", hh::GetFileInfoRequestProto()),
       7, "org.apache.hadoop.ipc.RemoteException", "Fail to parse request message"},
      {"response lacks a required field",
       ContextFrame("u") + CallFrame(8, kClientProtocol, "mkdirs", incomplete), 8,
       "org.apache.hadoop.ipc.RemoteException", "Missing required fields in response: result"},
      {"sasl negotiation", Be32(static_cast<uint32_t>(saslBody.size())) + saslBody, 4294967263u,
       "org.apache.hadoop.ipc.RemoteException", "Fail to find service=brpc.policy.RpcProcessingProtocol"},
  };
  // A connection per case, so that one case's context or refusal cannot influence the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int fd = ConnectTo(port_);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(SendAll(fd, kPreamble + c.bytes));
    hc::RpcResponseHeaderProto header;
    std::string rest;
    ASSERT_TRUE(ReadReply(fd, &header, &rest));
    EXPECT_EQ(header.callid(), c.callId);
    EXPECT_EQ(header.status(), hc::RpcResponseHeaderProto::ERROR);
    EXPECT_EQ(header.exceptionclassname(), c.exceptionClass);
    // rfind with position 0 is a prefix test, as some texts go on after the part given in the
    // table.
    EXPECT_EQ(header.errormsg().rfind(c.errorPrefix, 0), 0u) << header.errormsg();
    EXPECT_EQ(header.errordetail(), hc::RpcResponseHeaderProto::ERROR_RPC_SERVER);
    // A failed call's reply holds only the header.
    EXPECT_TRUE(rest.empty());
    ::close(fd);
  }
}

TEST_F(HadoopServerFixture, HostileFramesCloseTheConnectionOnly) {
  StartServer(true);
  hh::GetFileInfoRequestProto req;
  req.set_src("/");
  // The frame length is right, but all three bytes have the continuation bit set, so the header's
  // length varint does not end within the frame.
  const std::string truncatedHeader = Be32(3) + std::string("\xff\xff\xff", 3);
  // In "unreadable context" the frame has its 6 bytes: a 2-byte message (08 01), then a length of
  // 3 with just 2 bytes left. "length just over 256 MiB" is 268435456 + 1.
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"length over max_body_size", Be32(0xfffffff0u)},
      {"length just over 256 MiB", Be32(268435457u)},
      {"truncated header varint", truncatedHeader},
      {"call before the context", CallFrame(5, kClientProtocol, "getFileInfo", req)},
      {"unreadable context", Be32(6) + std::string("\x02\x08\x01\x03\xff\xff", 6)},
      {"not a preamble", std::string("hrpX\x09\x00\x00", 7)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int fd = ConnectTo(port_);
    ASSERT_GE(fd, 0);
    // The "not a preamble" case brings its own first seven bytes; with kPreamble in front, its
    // bytes would be read as a frame.
    const std::string head = std::string(c.name) == std::string("not a preamble") ? "" : kPreamble;
    ASSERT_TRUE(SendAll(fd, head + c.bytes));
    EXPECT_TRUE(PeerClosed(fd));
    ::close(fd);
  }
  // The server still answers.
  const int fd = ConnectTo(port_);
  // A new connection with a valid context and call: the refusals above must have stayed with their
  // own connections.
  ASSERT_TRUE(SendAll(fd, kPreamble + ContextFrame("u") + CallFrame(9, kClientProtocol, "getFileInfo", req)));
  hc::RpcResponseHeaderProto header;
  std::string rest;
  ASSERT_TRUE(ReadReply(fd, &header, &rest));
  EXPECT_EQ(header.status(), hc::RpcResponseHeaderProto::SUCCESS);
  ::close(fd);
}

// Without the extra protocol nothing in the server recognizes the "hrpc" bytes, so the connection
// is closed even though the stub service is registered.
TEST_F(HadoopServerFixture, HadoopIpcIsOffUnlessEnabled) {
  StartServer(false);
  const int fd = ConnectTo(port_);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(SendAll(fd, kPreamble + ContextFrame("u")));
  EXPECT_TRUE(PeerClosed(fd));
  ::close(fd);
}

// The limit on unwritten bytes applies when a call arrives, not when a reply is written. To show
// it, two calls are held, the first is answered with far more than the peer takes, and then the
// second reply and a third call follow.
TEST_F(HadoopServerFixture, OvercrowdedConnectionRefusesCallsButWritesReplies) {
  yrpc::ServerOptions options;
  // 1 MiB may wait unwritten. The reply below is 32 MiB and the peer's receive buffer is 64 KiB,
  // so most of the reply stays in the server while the peer does not read.
  options.socket_max_unwritten_bytes = 1 << 20;
  StartServer(true, false, options);
  // A peer with a small fixed receive buffer that reads nothing for now.
  const int fd = ConnectTo(port_, 64 << 10);
  ASSERT_GE(fd, 0);
  hh::GetFileInfoRequestProto big, held, plain;
  big.set_src("/hold-big");
  held.set_src("/hold");
  plain.set_src("/");
  const std::string first = kPreamble + ContextFrame("u") +
                            CallFrame(1, kClientProtocol, "getFileInfo", big) +
                            CallFrame(2, kClientProtocol, "getFileInfo", held);
  ASSERT_TRUE(SendAll(fd, first));
  // Both calls must be held before Finish(0) and Finish(1), which index them in the order they
  // arrived.
  ASSERT_TRUE(stub_.WaitHeld(2));
  // A reply far over the limit fills the connection: it is overcrowded.
  const std::string tail(32 << 20, 'z');
  stub_.Finish(0, tail);
  // A reply is written all the same.
  stub_.Finish(1, "");
  // A new call is refused.
  const std::string third = CallFrame(3, kClientProtocol, "getFileInfo", plain);
  ASSERT_TRUE(SendAll(fd, third));
  // Waits until the server has handled the third call too. Without this, the check of Last() below
  // could pass just because the call had not been looked at yet.
  ASSERT_TRUE(counter_->WaitConsumed(first.size() + third.size()));
  // Still the second call: the third was refused before it reached the stub.
  EXPECT_EQ(stub_.Last(), "getFileInfo /hold");

  // Reading starts here and drains the connection. Replies come in the order they were written:
  // the large one, the held one, the refusal.
  const std::string rest = ExpectReply(fd, 1);
  ASSERT_GT(rest.size(), tail.size());
  // Only the end is compared, as the delimited response precedes the attachment. EXPECT_TRUE on
  // compare keeps 32 MiB of text out of a failure message.
  EXPECT_TRUE(rest.compare(rest.size() - tail.size(), tail.size(), tail) == 0);
  ExpectReply(fd, 2);
  sockaddr_in self{};
  socklen_t len = sizeof(self);
  // The server's text names its peer, which is this socket, so the expected port is the socket's
  // own local port, turned from network to host order.
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &len), 0);
  ExpectReply(fd, 3, "Connection to 127.0.0.1:" + std::to_string(ntohs(self.sin_port)) + " is overcrowded");

  // Drained, the connection takes calls again.
  ASSERT_TRUE(SendAll(fd, CallFrame(4, kClientProtocol, "getFileInfo", plain)));
  ExpectReply(fd, 4);
  EXPECT_EQ(stub_.Last(), "getFileInfo /");
  ::close(fd);
}

TEST_F(HadoopServerFixture, AdmissionRefusalsAreErrorRepliesInTheirOrder) {
  yrpc::ServerOptions options;
  // A single call may run at a time, so the held call uses up the whole allowance until it is
  // finished.
  options.max_concurrency = 1;
  StartServer(true, false, options);
  const int fd = ConnectTo(port_);
  ASSERT_GE(fd, 0);
  hh::GetFileInfoRequestProto held, plain;
  held.set_src("/hold");
  plain.set_src("/");
  ASSERT_TRUE(SendAll(fd, kPreamble + ContextFrame("u") + CallFrame(1, kClientProtocol, "getFileInfo", held)));
  ASSERT_TRUE(stub_.WaitHeld(1));
  // The one call allowed is running: admission refuses before any lookup.
  ASSERT_TRUE(SendAll(fd, CallFrame(2, kClientProtocol, "getFileInfo", plain) +
                              CallFrame(3, "org.example.Nothing", "getFileInfo", plain)));
  ExpectReply(fd, 2, "Reached server's max_concurrency=1");
  // Call 3 names a service that does not exist, yet gets the same text as call 2. A lookup done
  // first would have reported the service as not found.
  ExpectReply(fd, 3, "Reached server's max_concurrency=1");
  // Stopping comes first.
  server_.Stop(0);
  // The held call still fills the limit, so both refusals would apply now. The text shows that
  // stopping is checked before concurrency.
  ASSERT_TRUE(SendAll(fd, CallFrame(4, kClientProtocol, "getFileInfo", plain)));
  ExpectReply(fd, 4, "Server is stopping");
  // The running call still replies.
  stub_.Finish(0, "");
  // A call accepted before Stop still gets its reply on the open connection.
  ExpectReply(fd, 1);
  // Calls 2 to 4 left no record, so none of them reached the stub.
  EXPECT_EQ(stub_.Last(), "getFileInfo /hold");
  ::close(fd);
}

// The user name in the context is a bare claim by the client. With authentication required it does
// not count, even for "root", and the error has its own exception class.
TEST_F(HadoopServerFixture, CallsAreRefusedWhenAuthenticationIsRequired) {
  StartServer(true, /*require_auth=*/true);
  hh::GetFileInfoRequestProto req;
  req.set_src("/");
  const int fd = ConnectTo(port_);
  ASSERT_TRUE(SendAll(fd, kPreamble + ContextFrame("root") + CallFrame(3, kClientProtocol, "getFileInfo", req)));
  hc::RpcResponseHeaderProto header;
  std::string rest;
  ASSERT_TRUE(ReadReply(fd, &header, &rest));
  EXPECT_EQ(header.status(), hc::RpcResponseHeaderProto::ERROR);
  EXPECT_EQ(header.exceptionclassname(), "org.apache.hadoop.security.AccessControlException");
  // The stub recorded nothing: the refusal comes before the service is called.
  EXPECT_EQ(stub_.Last(), "");
  ::close(fd);
}

// ---- the client against a raw peer ----

class HadoopClientWire : public ::testing::Test {
 protected:
  // The channel points at a plain listener, so the test itself plays the server. Connections are
  // accepted after a call was started, since it is the call that makes the channel connect.
  void SetUp() override { ASSERT_TRUE(InitHadoopChannel(&ch_, listener_.port())); }

  // Starts an asynchronous getFileInfo("/"); done runs when it ends.
  struct Call {
    yrpc::Controller cntl;
    hh::GetFileInfoRequestProto req;
    hh::GetFileInfoResponseProto resp;
    // Set from the thread that ends the call and read by the test's thread, hence atomic. The Call
    // must outlive the call it describes, so tests wait for done before leaving its scope.
    std::atomic<bool> done{false};
  };
  struct Done : google::protobuf::Closure {
    explicit Done(Call* c) : call(c) {}
    void Run() override {
      // From here on the waiting test may destroy the Call, so nothing in it may be touched after
      // the store. The closure then frees itself; Start allocates one for each call.
      call->done.store(true);
      delete this;
    }
    Call* call;
  };
  void Start(Call* c, int32_t callId, const std::string& user) {
    FillAttachment(&c->cntl, callId, user);
    c->req.set_src("/");
    // The stub may go out of scope while the call is running, as it merely forwards to the
    // channel, which is a member and lives on.
    hh::ClientNamenodeProtocol_Stub stub(&ch_);
    stub.getFileInfo(&c->cntl, &c->req, &c->resp, new Done(c));
  }
  static void WaitDone(Call* c) {
    while (!c->done.load()) std::this_thread::yield();
  }

  // The reply frame of a SUCCESS getFileInfo, as protoc encodes it.
  std::string SuccessReply(uint32_t callId) {
    const std::string header = ProtocEncode(
        "hadoop.common.RpcResponseHeaderProto",
        "callId: " + std::to_string(callId) + " status: SUCCESS serverIpcVersionNum: 9",
        "RpcHeader.proto");
    // Permission 420 is 0644 in octal. The length of 7 is what the first test looks for in the
    // decoded response.
    const std::string body = ProtocEncode(
        "hadoop.hdfs.GetFileInfoResponseProto",
        "fs { fileType: IS_FILE path: \"\" length: 7 permission { perm: 420 } owner: \"o\" "
        "group: \"g\" modification_time: 1 access_time: 2 }",
        "ClientNamenodeProtocol.proto");
    const std::string frame = Delimited(header) + Delimited(body);
    return Be32(static_cast<uint32_t>(frame.size())) + frame;
  }
  // An error reply ends with its header. fields is protoc text format placed after the status, and
  // may be empty.
  std::string ErrorReply(uint32_t callId, const std::string& fields) {
    const std::string header = ProtocEncode(
        "hadoop.common.RpcResponseHeaderProto",
        "callId: " + std::to_string(callId) + " status: ERROR " + fields, "RpcHeader.proto");
    return Be32(static_cast<uint32_t>(Delimited(header).size())) + Delimited(header);
  }

  Listener listener_;
  yrpc::Channel ch_;
};

// Takes one pooled connection from its first byte to its close: full head and first call, a reply
// in pieces, three error replies, then a length that is refused.
TEST_F(HadoopClientWire, FirstCallBytesMatchProtocAndRepliesComplete) {
  Call first;
  Start(&first, 7, "bob");
  const int fd = listener_.Accept();
  ASSERT_GE(fd, 0);
  EXPECT_EQ(RecvN(fd, 7), kPreamble);
  // The context frame, byte for byte as protoc encodes it: callId -3, rpcOp
  // 0 and retryCount -1 present, realUser absent.
  const std::string clientId = TextBytes(yrpc::policy::getClientId());
  const std::string ctxHeader = ProtocEncode(
      "hadoop.common.RpcRequestHeaderProto",
      "rpcKind: RPC_PROTOCOL_BUFFER rpcOp: RPC_FINAL_PACKET callId: -3 clientId: " + clientId +
          " retryCount: -1",
      "RpcHeader.proto");
  const std::string ctx = ProtocEncode(
      "hadoop.common.IpcConnectionContextProto",
      "userInfo { effectiveUser: \"bob\" } protocol: \"org.apache.hadoop.hdfs.protocol.ClientProtocol\"",
      "IpcConnectionContext.proto");
  // If protoc had failed, the expected text would be empty and the comparison below would say
  // little about the cause.
  ASSERT_FALSE(ctxHeader.empty());
  const std::string ctxBody = Delimited(ctxHeader) + Delimited(ctx);
  EXPECT_EQ(RecvN(fd, 4 + ctxBody.size()), Be32(static_cast<uint32_t>(ctxBody.size())) + ctxBody);
  // The call frame.
  const std::string callHeader = ProtocEncode(
      "hadoop.common.RpcRequestHeaderProto",
      "rpcKind: RPC_PROTOCOL_BUFFER rpcOp: RPC_FINAL_PACKET callId: 7 clientId: " + clientId +
          " retryCount: 0",
      "RpcHeader.proto");
  const std::string reqHeader = ProtocEncode(
      "hadoop.common.RequestHeaderProto",
      "methodName: \"getFileInfo\" declaringClassProtocolName: "
      "\"org.apache.hadoop.hdfs.protocol.ClientProtocol\" clientProtocolVersion: 1",
      "ProtobufRpcEngine.proto");
  const std::string request =
      ProtocEncode("hadoop.hdfs.GetFileInfoRequestProto", "src: \"/\"", "ClientNamenodeProtocol.proto");
  const std::string callBody = Delimited(callHeader) + Delimited(reqHeader) + Delimited(request);
  EXPECT_EQ(RecvN(fd, 4 + callBody.size()), Be32(static_cast<uint32_t>(callBody.size())) + callBody);

  // The reply in three segments completes the call once.
  const std::string reply = SuccessReply(7);
  // The first two bytes are half of the length word. The second segment ends at byte 11: 4 bytes
  // of length and 7 of the delimited header (1 + 6), so the response message is entirely in the
  // third.
  ASSERT_TRUE(SendAll(fd, reply.substr(0, 2)));
  ASSERT_TRUE(SendAll(fd, reply.substr(2, 9)));
  ASSERT_TRUE(SendAll(fd, reply.substr(11)));
  WaitDone(&first);
  ASSERT_FALSE(first.cntl.Failed()) << first.cntl.ErrorText();
  EXPECT_EQ(first.resp.fs().length(), 7u);

  // Second call on the pooled connection: a call frame only. ERROR replies
  // map their exception class; the text is taken literally.
  struct Case {
    std::string fields;
    int code;
    std::string text;
  } cases[] = {
      {"exceptionClassName: \"org.apache.hadoop.ipc.StandbyException\" errorMsg: \"x %s y\"", 30008,
       "x %s y"},
      {"", 30005, ""},
      {"exceptionClassName: \"java.io.FileNotFoundException\" errorMsg: \"gone\"", 30001, "gone"},
  };
  int32_t callId = 8;
  for (const Case& c : cases) {
    Call next;
    Start(&next, callId, "bob");
    const std::string len = RecvN(fd, 4);
    ASSERT_EQ(len.size(), 4u);
    // A new connection would begin with "hrpc". Four other bytes here mean the old one is reused
    // and the frame length comes first.
    EXPECT_NE(len, "hrpc");
    uint32_t n;
    std::memcpy(&n, len.data(), 4);
    // The call's contents were compared earlier; here they are just read off the socket, so that
    // the next frame starts at its length word.
    ASSERT_EQ(RecvN(fd, ntohl(n)).size(), ntohl(n));
    ASSERT_TRUE(SendAll(fd, ErrorReply(static_cast<uint32_t>(callId), c.fields)));
    WaitDone(&next);
    ASSERT_TRUE(next.cntl.Failed());
    EXPECT_EQ(next.cntl.ErrorCode(), c.code);
    EXPECT_EQ(next.cntl.ErrorText(), c.text);
    ++callId;
  }

  // A reply announcing more than the maximum body size fails the call with
  // 1003 and closes the connection.
  Call big;
  // callId has moved past the three cases and is 11 here.
  Start(&big, callId, "bob");
  const std::string len = RecvN(fd, 4);
  uint32_t n;
  std::memcpy(&n, len.data(), 4);
  ASSERT_EQ(RecvN(fd, ntohl(n)).size(), ntohl(n));
  // The length word announces about 2 GiB and three bytes follow. The client has to refuse on the
  // length alone; waiting for the body would end in a timeout instead.
  ASSERT_TRUE(SendAll(fd, Be32(0x7ffffff0u) + "abc"));
  WaitDone(&big);
  ASSERT_TRUE(big.cntl.Failed());
  EXPECT_EQ(big.cntl.ErrorCode(), yrpc::EREQUEST);
  EXPECT_TRUE(PeerClosed(fd));
  ::close(fd);
}

// Call a is unanswered when b starts, so its pooled connection is in use and b has to open a
// second one.
TEST_F(HadoopClientWire, RepliesOnTwoConnectionsCompleteTheirOwnCalls) {
  Call a, b;
  Start(&a, 1, "u");
  const int fa = listener_.Accept();
  Start(&b, 2, "u");
  const int fb = listener_.Accept();
  ASSERT_GE(fa, 0);
  ASSERT_GE(fb, 0);
  // Each connection: preamble, context frame, call frame.
  for (int fd : {fa, fb}) {
    ASSERT_EQ(RecvN(fd, 7), kPreamble);
    ASSERT_FALSE(RecvFrame(fd).empty());
    ASSERT_FALSE(RecvFrame(fd).empty());
  }
  // Answer b first; the replies carry the other call's id, which the client
  // does not compare: a reply finds its call through its connection.
  ASSERT_TRUE(SendAll(fb, SuccessReply(99)));
  WaitDone(&b);
  EXPECT_FALSE(b.cntl.Failed()) << b.cntl.ErrorText();
  // The reply on the second connection must not have ended the call waiting on the first.
  EXPECT_FALSE(a.done.load());
  // A reply with bytes after the response: they become the attachment.
  std::string reply = SuccessReply(1);
  uint32_t n;
  std::memcpy(&n, reply.data(), 4);
  // The length word is replaced with one five higher and the old four bytes are dropped. Without
  // the new count, "extra" would lie outside the frame and be read as the start of the next.
  reply = Be32(ntohl(n) + 5) + reply.substr(4) + "extra";
  ASSERT_TRUE(SendAll(fa, reply));
  WaitDone(&a);
  ASSERT_FALSE(a.cntl.Failed()) << a.cntl.ErrorText();
  EXPECT_EQ(a.cntl.response_attachment().to_string(), "extra");
  ::close(fa);
  ::close(fb);
}

// Checks from the raw bytes that the method name is translated on sending, the reverse of what the
// server does, and that the attachment's tail lies inside the frame.
TEST_F(HadoopClientWire, RemoveGoesOutAsDeleteWithItsTrailingBytesCounted) {
  Call call;  // for its completion flag
  // Only the flag and the controller of call are used; request and response are separate, since
  // Call holds those of getFileInfo.
  FillAttachment(&call.cntl, 5, "eve", "0123456789");
  hh::DeleteRequestProto req;
  req.set_src("/x");
  req.set_recursive(true);
  hh::DeleteResponseProto resp;
  hh::ClientNamenodeProtocol_Stub stub(&ch_);
  stub.remove(&call.cntl, &req, &resp, new Done(&call));
  const int fd = listener_.Accept();
  ASSERT_GE(fd, 0);
  ASSERT_EQ(RecvN(fd, 7), kPreamble);
  ASSERT_FALSE(RecvFrame(fd).empty());  // the connection context
  const std::string frame = RecvFrame(fd);
  ASSERT_FALSE(frame.empty());
  // L covers the three delimited messages and the 10 trailing bytes.
  google::protobuf::io::CodedInputStream in(reinterpret_cast<const uint8_t*>(frame.data()),
                                            static_cast<int>(frame.size()));
  // In wire order: call header, request header, request. The method name is in the second.
  std::string parts[3];
  for (std::string& part : parts) {
    uint32_t n = 0;
    ASSERT_TRUE(in.ReadVarint32(&n));
    ASSERT_TRUE(in.ReadString(&part, static_cast<int>(n)));
  }
  // What the three messages leave over is the tail, unchanged and without the user block that
  // stood before it in the attachment.
  EXPECT_EQ(frame.substr(static_cast<size_t>(in.CurrentPosition())), "0123456789");
  const std::string header = ProtocDecode("hadoop.common.RequestHeaderProto", parts[1],
                                          "ProtobufRpcEngine.proto");
  EXPECT_EQ(header,
            "methodName: \"delete\"\n"
            "declaringClassProtocolName: \"org.apache.hadoop.hdfs.protocol.ClientProtocol\"\n"
            "clientProtocolVersion: 1\n");
  const std::string body =
      ProtocDecode("hadoop.hdfs.DeleteRequestProto", parts[2], "ClientNamenodeProtocol.proto");
  EXPECT_EQ(body, "src: \"/x\"\nrecursive: true\n");

  const std::string rh = ProtocEncode("hadoop.common.RpcResponseHeaderProto",
                                      "callId: 5 status: SUCCESS serverIpcVersionNum: 9",
                                      "RpcHeader.proto");
  const std::string rb =
      ProtocEncode("hadoop.hdfs.DeleteResponseProto", "result: true", "ClientNamenodeProtocol.proto");
  const std::string reply = Delimited(rh) + Delimited(rb);
  ASSERT_TRUE(SendAll(fd, Be32(static_cast<uint32_t>(reply.size())) + reply));
  WaitDone(&call);
  ASSERT_FALSE(call.cntl.Failed()) << call.cntl.ErrorText();
  EXPECT_TRUE(resp.result());
  ::close(fd);
}

// Names are translated in both directions, and one that is not in the tables comes back unchanged,
// so unrelated services and methods keep their names.
TEST(HadoopRpcNames, TablesAndClientId) {
  using namespace yrpc::policy;
  EXPECT_EQ(FindJavaHadoopServiceName("hadoop.hdfs.ClientNamenodeProtocol"),
            "org.apache.hadoop.hdfs.protocol.ClientProtocol");
  EXPECT_EQ(FindNativeHadoopServiceName("org.apache.hadoop.hdfs.protocol.ClientDatanodeProtocol"),
            "hadoop.hdfs.ClientDatanodeProtocolService");
  EXPECT_EQ(FindJavaHadoopServiceName("pkg.Other"), "pkg.Other");
  EXPECT_EQ(FindNativeHadoopServiceName("pkg.Other"), "pkg.Other");
  EXPECT_EQ(SerializeHadoopMethodName("remove"), "delete");
  EXPECT_EQ(FindNativeHadoopMethodName("delete"), "remove");
  EXPECT_EQ(FindNativeHadoopMethodName("mkdirs"), "mkdirs");
  EXPECT_EQ(getClientId().size(), 16u);
  // The same object comes back on a second call, so the id stays the same for the process and its
  // calls share it.
  EXPECT_EQ(&getClientId(), &getClientId());
  EXPECT_NE(getClientId(), std::string(16, '\0'));
}

// ---- an independent client: Debian's hdfs-cli ----

std::string RunHdfs(int port, const std::string& args) {
  // The configuration directory does not exist, so settings on the machine cannot change the
  // result. The time limit ends a client that hangs, and its error output is joined to the rest
  // for failure messages.
  const std::string cmd = "HADOOP_NAMENODE=127.0.0.1:" + std::to_string(port) +
                          " HADOOP_USER_NAME=dora HADOOP_CONF_DIR=/nonexistent timeout 20 hdfs " +
                          args + " 2>&1";
  return RunWithInput(cmd, "");
}

TEST_F(HadoopServerFixture, HdfsCliTalksToTheStubNamenode) {
  if (std::system("command -v hdfs > /dev/null 2>&1") != 0) GTEST_SKIP() << "hdfs-cli not installed";
  StartServer(true);
  const std::string ls = RunHdfs(port_, "ls /");
  EXPECT_NE(ls.find("alpha"), std::string::npos) << ls;
  EXPECT_NE(ls.find("beta"), std::string::npos) << ls;
  EXPECT_NE(ls.find("gamma"), std::string::npos) << ls;
  // First and last match are the same, so alpha is listed once. A client that asked for further
  // pages would print it again if startafter or the remaining count were handled wrongly.
  EXPECT_EQ(ls.find("alpha"), ls.rfind("alpha")) << ls;
  EXPECT_EQ(stub_.LastUser(), "dora");
  const std::string rm = RunHdfs(port_, "rm /x");
  // Looks at the last call to arrive, so the tool may query the path first. Its output is shown
  // only on failure.
  EXPECT_EQ(stub_.Last(), "remove /x") << rm;
  const std::string mk = RunHdfs(port_, "mkdir /newdir");
  EXPECT_EQ(stub_.Last(), "mkdirs /newdir") << mk;
}

// ---- an independent encoder and decoder: python3-protobuf ----

// python3 with google.protobuf, or "" (the test then skips).
std::string PythonProtobuf() {
  for (const char* candidate : {"/usr/bin/python3", "python3"}) {
    // The import itself is the check: exit status 0 means that both the interpreter and the module
    // are present.
    if (std::system((std::string(candidate) + " -c 'import google.protobuf' >/dev/null 2>&1").c_str()) == 0) {
      return candidate;
    }
  }
  return "";
}

// The messages from the published schemas (a descriptor set protoc writes),
// and Hadoop IPC framing written with python's own varint code.
const char* const kPythonIpc =
    "import socket, struct, sys\n"
    "from google.protobuf import descriptor_pb2, descriptor_pool, message_factory\n"
    "from google.protobuf.internal import decoder, encoder\n"
    "fds = descriptor_pb2.FileDescriptorSet()\n"
    "fds.ParseFromString(open(sys.argv[1], 'rb').read())\n"
    "pool = descriptor_pool.DescriptorPool()\n"
    "for f in fds.file: pool.Add(f)\n"
    "factory = message_factory.MessageFactory(pool)\n"
    "def M(name): return factory.GetPrototype(pool.FindMessageTypeByName(name))()\n"
    "def delim(m):\n"
    "    b = m.SerializeToString()\n"
    "    return encoder._VarintBytes(len(b)) + b\n"
    "def frame(parts, tail=b''):\n"
    "    body = b''.join(delim(p) for p in parts) + tail\n"
    "    return struct.pack('>I', len(body)) + body\n"
    "def take(buf, pos, name):\n"
    "    n, pos = decoder._DecodeVarint32(buf, pos)\n"
    "    m = M(name)\n"
    "    m.ParseFromString(buf[pos:pos + n])\n"
    "    return m, pos + n\n"
    "PROTOCOL = 'org.apache.hadoop.hdfs.protocol.ClientProtocol'\n";

// A Hadoop IPC client in python: context, ping, getListing, then delete
// with trailing bytes, all in one segment; prints what the replies hold.
const char* const kPythonClient =
    "def header(call_id, retry):\n"
    "    h = M('hadoop.common.RpcRequestHeaderProto')\n"
    "    h.rpcKind = 2; h.rpcOp = 0; h.callId = call_id; h.retryCount = retry\n"
    "    h.clientId = b'p' * 16\n"
    "    return h\n"
    "def call(call_id, method, req, tail=b''):\n"
    "    rh = M('hadoop.common.RequestHeaderProto')\n"
    "    rh.methodName = method; rh.declaringClassProtocolName = PROTOCOL\n"
    "    rh.clientProtocolVersion = 1\n"
    "    return frame([header(call_id, 0), rh, req], tail)\n"
    "ctx = M('hadoop.common.IpcConnectionContextProto')\n"
    "ctx.protocol = PROTOCOL; ctx.userInfo.effectiveUser = 'pyuser'\n"
    "ls = M('hadoop.hdfs.GetListingRequestProto')\n"
    "ls.src = '/'; ls.startAfter = b''; ls.needLocation = False\n"
    "rm = M('hadoop.hdfs.DeleteRequestProto'); rm.src = '/x'; rm.recursive = False\n"
    "s = socket.create_connection(('127.0.0.1', int(sys.argv[2])))\n"
    "s.sendall(b'hrpc\\x09\\x00\\x00' + frame([header(-3, -1), ctx]) + frame([header(-4, -1)])\n"
    "          + call(1, 'getListing', ls) + call(2, 'delete', rm, b'tail'))\n"
    "f = s.makefile('rb')\n"
    "for name in ('hadoop.hdfs.GetListingResponseProto', 'hadoop.hdfs.DeleteResponseProto'):\n"
    "    n = struct.unpack('>I', f.read(4))[0]\n"
    "    buf = f.read(n)\n"
    "    h, pos = take(buf, 0, 'hadoop.common.RpcResponseHeaderProto')\n"
    "    print('reply', h.callId, h.status, h.serverIpcVersionNum, h.clientId == b'p' * 16,\n"
    "          h.retryCount)\n"
    "    r, pos = take(buf, pos, name)\n"
    "    if name.endswith('GetListingResponseProto'):\n"
    "        print('listing', ' '.join(e.path.decode() for e in r.dirList.partialListing))\n"
    "    else:\n"
    "        print('delete', r.result, buf[pos:].decode())\n";

// Decodes a captured client stream (argv[2]): preamble, context, one call.
const char* const kPythonDecode =
    "buf = open(sys.argv[2], 'rb').read()\n"
    "print('preamble', buf[:7].hex())\n"
    "pos = 7\n"
    "for kind in ('context', 'call'):\n"
    "    n = struct.unpack('>I', buf[pos:pos + 4])[0]\n"
    "    end = pos + 4 + n\n"
    "    h, pos = take(buf, pos + 4, 'hadoop.common.RpcRequestHeaderProto')\n"
    "    print(kind, h.callId, h.rpcKind, h.rpcOp, h.HasField('retryCount'), h.retryCount,\n"
    "          len(h.clientId))\n"
    "    if kind == 'context':\n"
    "        c, pos = take(buf, pos, 'hadoop.common.IpcConnectionContextProto')\n"
    "        print('user', c.userInfo.effectiveUser, c.userInfo.HasField('realUser'), c.protocol)\n"
    "    else:\n"
    "        r, pos = take(buf, pos, 'hadoop.common.RequestHeaderProto')\n"
    "        print('method', r.methodName, r.declaringClassProtocolName, r.clientProtocolVersion)\n"
    "        q, pos = take(buf, pos, 'hadoop.hdfs.GetFileInfoRequestProto')\n"
    "        print('src', q.src, buf[pos:end].decode())\n"
    "    pos = end\n"
    "print('left', len(buf) - pos)\n";

// Runs python scripts against the same schemas. SetUp has protoc write them as a descriptor set,
// and Run joins the shared framing code with a script's own part, so the message encoding does not
// come from the C++ code.
class HadoopPython : public ::testing::Test {
 protected:
  void SetUp() override {
    python_ = PythonProtobuf();
    // Skipping in SetUp also keeps the test body from running, so Run can rely on python_ being
    // set.
    if (python_.empty()) GTEST_SKIP() << "python3-protobuf is not installed";
    int status = 0;
    // Imported schemas go into the set as well, since the python pool needs a file's dependencies
    // to resolve its types.
    reftools::runCommand("protoc -I" + ProtoDir() + " --include_imports -o " + dir_.sub("set.pb") +
                             " RpcHeader.proto ProtobufRpcEngine.proto IpcConnectionContext.proto"
                             " ClientNamenodeProtocol.proto",
                         &status);
    ASSERT_EQ(status, 0);
  }
  // Runs kPythonIpc + body with the descriptor set and arg; its output.
  std::string Run(const char* body, const std::string& arg) {
    testfiles::writeFile(dir_.sub("peer.py"), std::string(kPythonIpc) + body);
    int status = 0;
    // The scripts see the descriptor set as argv[1] and arg as argv[2]: a port for the client, a
    // file name for the decoder.
    const std::string out = reftools::runCommand(
        "timeout 20 " + python_ + " " + dir_.sub("peer.py") + " " + dir_.sub("set.pb") + " " + arg +
            " 2>&1",
        &status);
    EXPECT_EQ(status, 0) << out;
    return out;
  }

  std::string python_;
  ScopedTempDir dir_;
};

// Starts its own server with the protocol unwrapped and default options, as this fixture has none.
// The stub is declared before the server and so outlives it.
TEST_F(HadoopPython, PythonClientTalksToTheServerHalf) {
  StubNamenode stub;
  yrpc::Server server;
  ASSERT_EQ(server.AddService(&stub, yrpc::SERVER_DOESNT_OWN_SERVICE), 0);
  yrpc::ServerOptions options;
  options.extra_protocols.push_back(std::make_shared<yrpc::policy::YfsHadoopRpcServerProtocol>());
  ASSERT_EQ(server.Start("127.0.0.1:0", &options), 0);
  const std::string out = Run(kPythonClient, std::to_string(server.listen_address().port));
  // A reply line holds call id, status (0 is SUCCESS), server version, whether the client id came
  // back, and retry count. The ping leaves no line. Replies are expected in call order, and the
  // last line ends with the attachment the stub adds.
  EXPECT_EQ(out,
            "reply 1 0 9 True 0\n"
            "listing alpha beta gamma\n"
            "reply 2 0 9 True 0\n"
            "delete True reply-tail\n");
  EXPECT_EQ(stub.Last(), "remove /x");
  EXPECT_EQ(stub.LastUser(), "pyuser");
  EXPECT_EQ(stub.LastAttachment(), "tail");
  server.Stop(0);
  server.Join();
}

TEST_F(HadoopPython, PythonDecodesTheClientsFirstCall) {
  Listener listener;
  yrpc::Channel ch;
  ASSERT_TRUE(InitHadoopChannel(&ch, listener.port()));
  std::atomic<bool> finished{false};
  // Lives on the stack and so does not delete itself, unlike the Done of HadoopClientWire. It must
  // stay valid until the flag is set.
  struct Done : google::protobuf::Closure {
    explicit Done(std::atomic<bool>* f) : flag(f) {}
    void Run() override { flag->store(true); }
    std::atomic<bool>* flag;
  } done(&finished);
  yrpc::Controller cntl;
  FillAttachment(&cntl, 42, "zed", "0123456789");
  hh::GetFileInfoRequestProto req;
  req.set_src("/a");
  hh::GetFileInfoResponseProto resp;
  hh::ClientNamenodeProtocol_Stub(&ch).getFileInfo(&cntl, &req, &resp, &done);
  // The preamble and two frames; then the peer closes and the call fails.
  // The call refers to this frame's objects: it has ended before any
  // assertion can leave.
  const int fd = listener.Accept();
  std::string captured;
  // No assertion here, because leaving now would destroy objects the running call still uses. A
  // failed accept is reported after the call has ended.
  if (fd >= 0) {
    captured = RecvN(fd, 7);
    for (int i = 0; i < 2; ++i) {
      const std::string len = RecvN(fd, 4);
      // A short read means the connection ended early; what was captured so far is kept for the
      // decoder to show.
      if (len.size() != 4) break;
      uint32_t n;
      std::memcpy(&n, len.data(), 4);
      captured += len + RecvN(fd, ntohl(n));
    }
    ::close(fd);
  }
  while (!finished.load()) std::this_thread::yield();
  // The peer closed without a reply and retries are off, so the call has to fail; success would
  // mean a reply was made up.
  EXPECT_TRUE(cntl.Failed());
  ASSERT_GE(fd, 0);
  testfiles::writeFile(dir_.sub("stream"), captured);
  const std::string out = Run(kPythonDecode, dir_.sub("stream"));
  // The hex is "hrpc" (68 72 70 63) and 09 00 00. True means the retry count is really present on
  // the wire, also when it is 0. "left 0" shows that the two frame lengths cover the stream
  // exactly.
  EXPECT_EQ(out,
            "preamble 68727063090000\n"
            "context -3 2 0 True -1 16\n"
            "user zed False org.apache.hadoop.hdfs.protocol.ClientProtocol\n"
            "call 42 2 0 True 0 16\n"
            "method getFileInfo org.apache.hadoop.hdfs.protocol.ClientProtocol 1\n"
            "src /a 0123456789\n"
            "left 0\n");
}

}  // namespace
