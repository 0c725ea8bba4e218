// The transfer methods of the real storage program: a transmitted blocklet
// downloads byte-exact through the program's one RPC port.
#include <gtest/gtest.h>

#include <string>

#include "rpc/channel.h"
#include "rpc/controller.h"
#include "storage/brpc_util.h"
#include "storage/sts_call_base.h"
#include "storage/sts_process.h"
#include "wire/transfer_file.pb.h"
#include "wire/yfsx_transmit_proto.h"

namespace {

using yelvofsxrpc::TransferMethod;

struct Outcome {
  int code = 0;
  std::string text;
  std::string attachment;
};

Outcome send(yrpc::Channel& channel, TransferMethod method, uint64_t callId, const yrpc::IOBuf& attachment) {
  yelvofsxrpc::TransferService_Stub stub(&channel);
  yrpc::Controller cntl;
  cntl.set_timeout_ms(20000);
  cntl.request_attachment().append(attachment);
  yelvofsxrpc::TransferRequest request;
  request.set_method(method);
  request.set_callid(callId);
  yelvofsxrpc::TransferReply reply;
  stub.n4nTransferCall(&cntl, &request, &reply, nullptr);
  return {cntl.ErrorCode(), cntl.ErrorText(), cntl.response_attachment().to_string()};
}

TEST(StsTransferProcessTest, TransmittedBlockletDownloadsThroughTheProgram) {
  ScopedTempDir dir;
  StsProcess p(dir);
  p.setKey("storage.data-dirs.capacities", "2g,2g");
  p.start();
  ASSERT_TRUE(p.waitRunning()) << p.err();
  yrpc::Channel channel;
  ASSERT_EQ(channel.Init(("127.0.0.1:" + std::to_string(p.port())).c_str(), nullptr), 0);

  std::string data(3 * 1048576 + 5, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 + i / 4096);
  YfsxStsTransmitBlockletRequestProto record;
  record.setRequestHeaderData(make_request_header_data());
  record.setBlockletId(std::make_shared<std::string>("42-0"));
  record.setLength(static_cast<int32_t>(data.size()));
  record.setLocalReplicaPolicy(1);
  record.setEndOfBlocklet(true);
  yrpc::IOBuf payload;
  payload.append(data);
  yrpc::IOBuf attachment;
  ASSERT_EQ(YfsxBrpcUtil::generateTransmitBuf(record, payload, &attachment), 0);
  Outcome sent = send(channel, TransferMethod::transmitRequestId, 3, attachment);
  ASSERT_EQ(sent.code, 0) << sent.text << "\n" << p.ownLog();

  YfsxStsCloseTransmitRequestProto close;
  close.setRequestHeaderData(make_request_header_data());
  yrpc::IOBuf closeBytes;
  closeBytes.append(*close.encode());
  Outcome closed = send(channel, TransferMethod::closeTransmitRequestId, 3, closeBytes);
  ASSERT_EQ(closed.code, 0);
  auto infos = YfsxBlockletPartitionInfosProto::fromData(std::make_shared<std::string>(closed.attachment));
  ASSERT_TRUE(infos && infos->getInfos());
  ASSERT_EQ(infos->getInfos()->size(), 1u);
  EXPECT_EQ(infos->getInfos()->at(0)->getSize(), static_cast<int64_t>(data.size()));

  YfsxStsDownloadBlockletRequestProto download;
  download.setBlockletId(std::make_shared<std::string>("42-0"));
  download.setOffset(1);
  download.setLength(static_cast<int64_t>(data.size()) - 1);
  yrpc::IOBuf downloadBytes;
  downloadBytes.append(*download.encode());
  for (auto method : {TransferMethod::downloadRequestId, TransferMethod::randomDownloadRequestId}) {
    Outcome got = send(channel, method, 4, downloadBytes);
    ASSERT_EQ(got.code, 0) << method;
    EXPECT_TRUE(got.attachment == data.substr(1)) << method;
  }
  EXPECT_EQ(send(channel, TransferMethod::closeDownloadRequestId, 4, yrpc::IOBuf()).code, 0);
  EXPECT_EQ(send(channel, TransferMethod::transmitBlockletRequestId, 4, yrpc::IOBuf()).code, 14001);
}

}  // namespace
