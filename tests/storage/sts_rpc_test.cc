// StorageService dispatch and replies in-process: each request goes through
// storageRpcCall with a controller whose peer address the test chooses;
// request records are built with the FlatBuffers builder directly.
#include <gtest/gtest.h>

#include <zstd.h>

#include <chrono>
#include <string>
#include <thread>

#include <flatbuffers/flatbuffers.h>

#include "common/zstd_compressor.h"
#include "rpc/controller.h"
#include "rpc/endpoint.h"
#include "storage/details/sts_admin_hosts.h"
#include "storage/details/sts_main_impl.h"
#include "storage/details/sts_rpc_server_call.h"
#include "storage/sts_call_base.h"
#include "storage/sts_main.h"
#include "storage/sts_rpc_service.h"
#include "storage/sts_test_util.h"
#include "wire/yfsx_common_proto.h"
#include "wire/yfsx_storage_request_generated.h"

namespace {

using yelvofsxrpc::StorageMethod;

// Only counts its runs and never deletes itself, so a test can keep it on the stack and require
// exactly one completion per call.
struct Done : google::protobuf::Closure {
  int runs = 0;
  void Run() override { ++runs; }
};

// The bytes of a FlatBuffers table built by |build| as root.
template <typename F>
std::string record(F build) {
  // The builder owns the finished bytes and dies on return, so they are copied out, with an
  // explicit size because a record may contain zero bytes.
  flatbuffers::FlatBufferBuilder fbb;
  fbb.Finish(build(fbb));
  return std::string(reinterpret_cast<const char*>(fbb.GetBufferPointer()), fbb.GetSize());
}

// The header goes in as plain bytes that nothing here checks, so a test can also pass text that is
// no request header.
std::string writeDirRequest(const std::string& header) {
  return record([&](flatbuffers::FlatBufferBuilder& fbb) {
    return CreateYfsxStsWriteDirRequest(fbb, fbb.CreateString(header));
  });
}

std::string shortCircuitRequest(const std::string& header) {
  return record([&](flatbuffers::FlatBufferBuilder& fbb) {
    return CreateYfsxStsShortCircuitReadRequest(fbb, fbb.CreateString(header));
  });
}

struct Outcome {
  int code = 0;
  std::string text;
  std::string attachment;
  int doneRuns = 0;
};

class StsRpcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* argv[] = {YfsxStsOptions::kProgramName};
    main_ = std::make_shared<YfsxStsMain>(std::make_shared<YcomArguments>(1, argv));
    auto conf = minimalStorageConf(dir_);
    conf["storage.rpc.admin.hosts"] = " 10.9.9.9 , not-an-address,::ffff:10.8.8.8";
    bool ok = false;
    options_ = loadStsOptions(dir_, conf, {}, &ok);
    ASSERT_TRUE(ok) << options_->error;
    main_->setYfsxStsOptions(options_);
    main_->impl()->setDestroyPause(std::chrono::milliseconds(1));
    // The admin hosts come from the loaded options, so this has to follow the check that loading
    // succeeded.
    service_ = std::make_unique<YfsxStsRpcServiceImpl>(
        main_, std::make_shared<YfsxStsAdminHosts>(options_->getAdminHosts()));
  }

  // The method is a plain int so that codes the service does not serve can be sent too. The port
  // is the same for each peer, so outcomes differ by address alone.
  Outcome call(int method, const std::string& attachment, const std::string& peer = "127.0.0.1",
               bool withCallId = true) {
    yrpc::Controller cntl;
    yrpc::EndPoint end;
    end.ip = yrpc::IpAddress::FromString(peer);
    end.port = 40000;
    cntl.set_remote_side(end);
    cntl.request_attachment().append(attachment);
    yelvofsxrpc::StorageRequest request;
    request.set_method(static_cast<StorageMethod>(method));
    if (withCallId) request.set_callid(77);
    yelvofsxrpc::StorageReply reply;
    Done done;
    // The controller, messages and closure are locals read right after this returns, so only
    // requests answered before the return can be tested through this helper.
    service_->storageRpcCall(&cntl, &request, &reply, &done);
    return {cntl.ErrorCode(), cntl.ErrorText(), cntl.response_attachment().to_string(), done.runs};
  }

  // Declared first and so destroyed last: the directory outlives the service, main object and
  // options that hold paths under it.
  ScopedTempDir dir_;
  std::shared_ptr<RecordingStsOptions> options_;
  std::shared_ptr<YfsxStsMain> main_;
  std::unique_ptr<YfsxStsRpcServiceImpl> service_;
};

TEST_F(StsRpcTest, DispatchRefusesUnservedCodesAndUndecodableRecords) {
  const std::string header = *make_request_header_data();
  std::string valid = writeDirRequest(header);
  std::string truncated = valid.substr(0, valid.size() / 2);
  std::string badOffset = valid;
  // Byte 0 is the lowest byte of the little-endian root offset, so the offset becomes at least
  // 240.
  badOffset[0] = static_cast<char>(0xF0);  // root offset far past the end
  // A two-megabyte record with a corrupt root offset.
  std::string big = record([](flatbuffers::FlatBufferBuilder& fbb) {
    return CreateYfsxStsFlushLocalReplicaRequest(fbb, 0, fbb.CreateString(std::string(2 << 20, 'b')));
  });
  // Byte 1 set to 0x7F makes the root offset at least 0x7F00 = 32512, which still lies inside this
  // record of over 2097152 bytes. A bounds check on the root alone would pass it; the table found
  // there has to be verified.
  big[1] = static_cast<char>(0x7F);
  // Shares code 14001 with an unknown method, so only the text shows that the record decoded and
  // reached its call.
  const std::string notServed = "Storage method 2010 is not served: its service is not running";
  struct Case {
    int method;
    std::string attachment;
    int code;
    std::string text;
  } cases[] = {
      {2008, valid, 14001, "s4c RPC request error with incorrect method type"},
      {2001, "", 14001, "s4c RPC request error with incorrect method type"},
      {2011, "", 13007, "Failed to parse argument"},
      {2011, "garbage bytes, not a record", 13007, "Failed to parse argument"},
      {2011, truncated, 13007, "Failed to parse argument"},
      {2011, badOffset, 13007, "Failed to parse argument"},
      {2006, big, 13007, "Failed to parse argument"},
      // Decodes: the call of a method whose service does not run answers.
      {2010, shortCircuitRequest(header), 14001, notServed},
      // A header that is not a request header still dispatches.
      {2010, shortCircuitRequest("not a header"), 14001, notServed},
      {3001, "", 13007, "Failed to parse argument"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    Outcome out = call(c.method, c.attachment);
    EXPECT_EQ(out.code, c.code);
    EXPECT_EQ(out.text, c.text);
    EXPECT_EQ(out.attachment, "");
    EXPECT_EQ(out.doneRuns, 1);
  }
}

TEST_F(StsRpcTest, AdministrativeMethodsOnlyFromLoopbackOrListedHosts) {
  struct Case {
    std::string peer;
    bool admitted;
  } cases[] = {{"10.1.2.3", false}, {"::ffff:10.1.2.3", false}, {"192.168.0.9", false},
               {"10.9.9.9", true},  {"::ffff:10.9.9.9", true},  {"10.8.8.8", true},
               {"::1", true},       {"127.0.0.1", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.peer);
    // Add blacklist path: admitted peers reach the record check.
    Outcome out = call(StorageMethod::stsAddBlacklistPathRequestId, "", c.peer);
    // The same empty attachment gives 23006 to refused peers and 13007 to admitted ones, which
    // shows that the host check runs before the record is decoded.
    EXPECT_EQ(out.code, c.admitted ? 13007 : 23006);
    EXPECT_EQ(out.text, c.admitted ? "Failed to parse argument" : "not authorized");
    EXPECT_EQ(out.doneRuns, 1);
  }
  // A refused destroy does nothing.
  for (const char* peer : {"10.1.2.3", "10.7.7.7"}) {
    Outcome out = call(StorageMethod::stsCacheDestroyRequestId, "", peer);
    EXPECT_EQ(out.code, 23006);
    EXPECT_EQ(out.text, "not authorized");
  }
  // A destroy runs on its own thread, so one started by mistake needs time to finish before its
  // absence means anything; its pause was set to 1 ms in SetUp.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(main_->isDestroyFinished());
  // An admitted one, without record and without call id, succeeds at once
  // with an empty reply; the destroy runs on its own thread.
  Outcome out = call(StorageMethod::stsCacheDestroyRequestId, "", "10.9.9.9", false);
  EXPECT_EQ(out.code, 0) << out.text;
  EXPECT_EQ(out.attachment, "");
  EXPECT_EQ(out.doneRuns, 1);
  // The deadline only bounds the polling; the expectation after the loop decides whether the
  // destroy finished.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!main_->isDestroyFinished() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(main_->isDestroyFinished());
}

// A call that replies what the test gives it.
class ReplyingCall : public YfsxStsCallBase {
 public:
  using YfsxStsCallBase::YfsxStsCallBase;
  // Finishing here, on the caller's thread, lets the test inspect the controller as soon as
  // execute() returns.
  void execute() override { finish(); }
  void handle() override {}
};

TEST_F(StsRpcTest, RepliesAboveTwoMebibytesAreCompressedWithTheTail) {
  // The limit is exclusive: 2097152 bytes go out unchanged, while 2097153 are compressed. A null
  // message must give an empty attachment or an empty error text.
  struct Case {
    int32_t code;
    YdoStringPtr message;  // error message or reply bytes
    bool framed;
  } cases[] = {
      {0, nullptr, false},
      {0, std::make_shared<std::string>(2097152, 'x'), false},
      {0, std::make_shared<std::string>(2097153, 'y'), true},
      {23004, nullptr, false},
      {23004, YdoStrUtil::toPtr("bad lock"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message ? c.message->size() : 0);
    yrpc::Controller cntl;
    yelvofsxrpc::StorageRequest request;
    yelvofsxrpc::StorageReply reply;
    Done done;
    // Allocated with plain new because replying deletes it; a smart pointer or stack object would
    // destroy it a second time. It must not be used after execute().
    auto* server = new YfsxStsRpcServerCall(main_, &cntl, &request, &reply, &done, nullptr);
    auto call = std::make_shared<ReplyingCall>(server->getCallContext());
    if (c.code != 0) {
      call->setErrCode(c.code);
      call->setErrMessage(c.message);
    } else {
      call->setResponse(c.message);
    }
    call->execute();  // replies and deletes the server call
    EXPECT_EQ(done.runs, 1);
    EXPECT_EQ(cntl.ErrorCode(), c.code);
    const std::string attachment = cntl.response_attachment().to_string();
    if (c.code != 0) {
      EXPECT_EQ(cntl.ErrorText(), c.message ? *c.message : "");
      EXPECT_EQ(attachment, "");
    } else if (!c.framed) {
      EXPECT_EQ(attachment, c.message ? *c.message : "");
    } else {
      const std::string tail = "g2rpc_zstd";
      // Must stop the test on failure, since the size subtractions below would wrap around for an
      // attachment shorter than the tail.
      ASSERT_GT(attachment.size(), tail.size());
      EXPECT_LT(attachment.size(), c.message->size());
      EXPECT_EQ(attachment.substr(attachment.size() - tail.size()), tail);
      // Sized to the expected reply: longer content makes ZSTD_decompress return an error, and
      // shorter content leaves zero bytes that fail the comparison.
      std::string out(c.message->size(), '\0');
      // The ten tail bytes are not part of the zstd data, so they are left out of the input
      // length.
      size_t n = ZSTD_decompress(out.data(), out.size(), attachment.data(),
                                 attachment.size() - tail.size());
      ASSERT_FALSE(ZSTD_isError(n));
      EXPECT_EQ(out, *c.message);
    }
  }
}

TEST(StsCallBaseTest, RequestHeaderNamesTheConfiguredUserOnly) {
  // The cast gives both list elements the type const char*; a bare nullptr beside a string literal
  // would not deduce.
  for (const char* user : {static_cast<const char*>(nullptr), "svc-cache"}) {
    auto bytes = make_request_header_data(user ? YdoStrUtil::toPtr(user) : nullptr);
    auto header = YfsxRequestHeaderProto::fromData(bytes);
    ASSERT_TRUE(header);
    // Without a configured user the header names "hadoop", so the username is filled in either way
    // while the other fields stay unset.
    EXPECT_EQ(YdoStrUtil::toStrAllowingEmtpy(header->getUsername()), user ? user : "hadoop");
    EXPECT_FALSE(header->getIp());
    EXPECT_FALSE(header->getEndpoint());
    EXPECT_FALSE(header->getCredentialsData());
  }
}

}  // namespace
