// The transfer methods of the real storage program: a transmitted blocklet
// downloads byte-exact through the program's one RPC port.
#include <gtest/gtest.h>

#include <string>

#include "inode/inode_info.h"
#include "rpc/channel.h"
#include "rpc/controller.h"
#include "storage/sts_call_base.h"
#include "storage/sts_process.h"
#include "storage/sts_test_calls.h"
#include "storage/transmit_framing.h"
#include "wire/reply_framing.h"
#include "wire/transfer_file.pb.h"
#include "wire/yfsx_filelet_op_proto.h"
#include "wire/yfsx_filelet_status_proto.h"
#include "wire/yfsx_transmit_proto.h"

namespace {

using yelvofsxrpc::TransferMethod;

TEST(StsTransferProcessTest, TransmittedBlockletDownloadsThroughTheProgram) {
  ScopedTempDir dir;
  StsProcess p(dir);
  p.setKey("storage.data-dirs.capacities", "2g,2g");
  p.ns().setKey("namespace.mount.local.roots", dir.path());
  p.start();
  ASSERT_TRUE(p.waitRunning()) << p.err();
  yrpc::Channel channel;
  ASSERT_TRUE(connectLoopback(channel, p.port()));
  // The file being written, as its writer creates it (3001).
  const std::string path = "local://" + dir.path() + "/written";
  YfsxInodeInfo entry;
  entry.setOwner(std::make_shared<std::string>("alice"));
  entry.setState(YfsxFileState_CREATING);
  YfsxNssFileletCreateRequestProto create;
  create.setRequestHeaderData(make_request_header_data(std::make_shared<std::string>("alice")));
  create.setPath(std::make_shared<std::string>(path));
  create.setStatusData(entry.encodeForRpc());
  yrpc::Channel ns;
  ASSERT_TRUE(connectLoopback(ns, p.ns().port()));
  RpcOutcome created = namespaceCall(ns, 3001, *create.encode());
  ASSERT_EQ(created.code, 0) << created.text;
  YdoStringPtr createdRecord;
  ASSERT_EQ(yfsxReadReplyAttachment(toIOBuf(created.attachment), 1ull << 30, &createdRecord), 0);
  auto createdReply = YfsxNssFileletStatusReplyProto::fromData(createdRecord);
  YfsxInodeInfo made;
  ASSERT_TRUE(createdReply && made.decodeForRpc(createdReply->getStatusData()));
  const std::string blockletId = YdoStrUtil::toPrint(made.getId()) + std::string("-0");

  std::string data(3 * 1048576 + 5, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 + i / 4096);
  YfsxStsTransmitBlockletRequestProto record;
  record.setRequestHeaderData(make_request_header_data(std::make_shared<std::string>("alice")));
  record.setFullPath(std::make_shared<std::string>(path));
  record.setBlockletId(std::make_shared<std::string>(blockletId));
  record.setLength(static_cast<int32_t>(data.size()));
  record.setLocalReplicaPolicy(1);
  record.setEndOfBlocklet(true);
  yrpc::IOBuf payload;
  payload.append(data);
  yrpc::IOBuf attachment;
  ASSERT_EQ(YfsxBrpcUtil::generateTransmitBuf(record, payload, &attachment), 0);
  RpcOutcome sent = transferCall(channel, TransferMethod::transmitRequestId, 3, attachment);
  ASSERT_EQ(sent.code, 0) << sent.text << "\n" << p.ownLog();

  YfsxStsCloseTransmitRequestProto close;
  close.setRequestHeaderData(make_request_header_data());
  RpcOutcome closed = transferCall(channel, TransferMethod::closeTransmitRequestId, 3, *close.encode());
  ASSERT_EQ(closed.code, 0);
  auto infos = YfsxBlockletPartitionInfosProto::fromData(std::make_shared<std::string>(closed.attachment));
  ASSERT_TRUE(infos && infos->getInfos());
  ASSERT_EQ(infos->getInfos()->size(), 1u);
  EXPECT_EQ(infos->getInfos()->at(0)->getSize(), static_cast<int64_t>(data.size()));

  YfsxStsDownloadBlockletRequestProto download;
  download.setBlockletId(std::make_shared<std::string>(blockletId));
  download.setOffset(1);
  download.setLength(static_cast<int64_t>(data.size()) - 1);
  const std::string downloadBytes = *download.encode();
  for (auto method : {TransferMethod::downloadRequestId, TransferMethod::randomDownloadRequestId}) {
    RpcOutcome got = transferCall(channel, method, 4, downloadBytes);
    ASSERT_EQ(got.code, 0) << method;
    EXPECT_TRUE(got.attachment == data.substr(1)) << method;
  }
  EXPECT_EQ(transferCall(channel, TransferMethod::closeDownloadRequestId, 4, "").code, 0);
  EXPECT_EQ(transferCall(channel, TransferMethod::transmitBlockletRequestId, 4, "").code, 14001);
}

}  // namespace
