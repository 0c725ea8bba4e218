// The transfer methods of the real storage program: a transmitted blocklet
// downloads byte-exact through the program's one RPC port.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/test_wait.h"
#include "inode/inode_info.h"
#include "rpc/channel.h"
#include "rpc/controller.h"
#include "storage/blocklet_service.h"
#include "storage/sts_call_base.h"
#include "storage/sts_error_codes.h"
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

// Bytes distinct per position.
std::string blockletBytes(size_t size) {
  std::string data(size, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 + i / 4096);
  return data;
}

yrpc::IOBuf transmitBuf(const std::string& path, const std::string& blockletId,
                        const std::string& data, bool end) {
  YfsxStsTransmitBlockletRequestProto record;
  record.setRequestHeaderData(make_request_header_data(std::make_shared<std::string>("alice")));
  record.setFullPath(std::make_shared<std::string>(path));
  record.setBlockletId(std::make_shared<std::string>(blockletId));
  record.setLength(static_cast<int32_t>(data.size()));
  record.setLocalReplicaPolicy(1);
  record.setEndOfBlocklet(end);
  yrpc::IOBuf payload;
  payload.append(data);
  yrpc::IOBuf attachment;
  EXPECT_EQ(YfsxBrpcUtil::generateTransmitBuf(record, payload, &attachment), 0);
  return attachment;
}

// Creates `path` as its writer does (3001) and transmits |data| as its
// first blocklet over |channel| (call id 3); |fileId| is the new file's id.
void writeFirstBlocklet(StsProcess& p, yrpc::Channel& channel, const std::string& path,
                        const std::string& data, std::string* fileId) {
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
  *fileId = YdoStrUtil::toPrint(made.getId());

  RpcOutcome sent = transferCall(channel, TransferMethod::transmitRequestId, 3,
                                 transmitBuf(path, *fileId + "-0", data, true));
  ASSERT_EQ(sent.code, 0) << sent.text << "\n" << p.ownLog();
  YfsxStsCloseTransmitRequestProto close;
  close.setRequestHeaderData(make_request_header_data());
  RpcOutcome closed = transferCall(channel, TransferMethod::closeTransmitRequestId, 3, *close.encode());
  ASSERT_EQ(closed.code, 0);
  auto infos = YfsxBlockletPartitionInfosProto::fromData(std::make_shared<std::string>(closed.attachment));
  ASSERT_TRUE(infos && infos->getInfos());
  ASSERT_EQ(infos->getInfos()->size(), 1u);
  EXPECT_EQ(infos->getInfos()->at(0)->getSize(), static_cast<int64_t>(data.size()));
}

std::string downloadRecord(const std::string& blockletId, int64_t offset, int64_t length) {
  YfsxStsDownloadBlockletRequestProto download;
  download.setBlockletId(std::make_shared<std::string>(blockletId));
  download.setOffset(offset);
  download.setLength(length);
  return *download.encode();
}

TEST(StsTransferProcessTest, TransmittedBlockletDownloadsThroughTheProgram) {
  ScopedTempDir dir;
  StsProcess p(dir);
  p.setKey("storage.data-dirs.capacities", "2g,2g");
  p.ns().setKey("namespace.mount.local.roots", dir.path());
  p.start();
  ASSERT_TRUE(p.waitRunning()) << p.err();
  yrpc::Channel channel;
  ASSERT_TRUE(connectLoopback(channel, p.port()));
  const std::string data = blockletBytes(3 * 1048576 + 5);
  std::string fileId;
  ASSERT_NO_FATAL_FAILURE(
      writeFirstBlocklet(p, channel, "local://" + dir.path() + "/written", data, &fileId));

  const std::string downloadBytes =
      downloadRecord(fileId + "-0", 1, static_cast<int64_t>(data.size()) - 1);
  for (auto method : {TransferMethod::downloadRequestId, TransferMethod::randomDownloadRequestId}) {
    RpcOutcome got = transferCall(channel, method, 4, downloadBytes);
    ASSERT_EQ(got.code, 0) << method;
    EXPECT_TRUE(got.attachment == data.substr(1)) << method;
  }
  EXPECT_EQ(transferCall(channel, TransferMethod::closeDownloadRequestId, 4, "").code, 0);
  EXPECT_EQ(transferCall(channel, TransferMethod::transmitBlockletRequestId, 4, "").code, 14001);
}

// A connection that opens reading and writing sessions under call ids of
// its own and never closes them holds at most its share: the next one is
// refused with the setting's name, a download on another connection still
// works, and the sessions go when the connection closes.
TEST(StsTransferProcessTest, OneConnectionCannotTakeEveryReadingSession) {
  ScopedTempDir dir;
  StsProcess p(dir);
  p.setKey("storage.data-dirs.capacities", "2g,2g");
  p.setKey("storage.transfer.session.max.count", "4");
  p.setKey("storage.transfer.session.max.count.per.connection", "3");
  p.ns().setKey("namespace.mount.local.roots", dir.path());
  p.start();
  ASSERT_TRUE(p.waitRunning()) << p.err();
  auto hog = std::make_unique<yrpc::Channel>();
  ASSERT_TRUE(connectLoopback(*hog, p.port()));
  const std::string path = "local://" + dir.path() + "/held";
  const std::string data = blockletBytes(4096);
  std::string fileId;
  ASSERT_NO_FATAL_FAILURE(writeFirstBlocklet(p, *hog, path, data, &fileId));
  const std::string read = downloadRecord(fileId + "-0", 0, 4096);

  for (uint64_t callId = 10; callId < 13; ++callId) {
    RpcOutcome held = transferCall(*hog, TransferMethod::downloadRequestId, callId, read);
    ASSERT_EQ(held.code, 0) << callId << " " << held.text;
    held = transferCall(*hog, TransferMethod::transmitRequestId, callId,
                        transmitBuf(path, fileId + "-" + std::to_string(callId), data, false));
    ASSERT_EQ(held.code, 0) << callId << " " << held.text;
  }
  RpcOutcome refused = transferCall(*hog, TransferMethod::downloadRequestId, 13, read);
  EXPECT_EQ(refused.code, YfsxStsErrorCode::kTooManySessions);
  EXPECT_EQ(refused.text, YfsxStsBlockletService::kTooManyConnectionReadersMessage);
  refused = transferCall(*hog, TransferMethod::transmitRequestId, 13,
                         transmitBuf(path, fileId + "-13", data, false));
  EXPECT_EQ(refused.code, YfsxStsErrorCode::kTooManySessions);
  EXPECT_EQ(refused.text, YfsxStsBlockletService::kTooManyConnectionWritersMessage);

  yrpc::Channel other;
  ASSERT_TRUE(connectLoopback(other, p.port()));
  RpcOutcome got = transferCall(other, TransferMethod::downloadRequestId, 10, read);
  ASSERT_EQ(got.code, 0) << got.text;
  EXPECT_TRUE(got.attachment == data);
  // The whole maximum is reached now; the hog's end makes room.
  EXPECT_EQ(transferCall(other, TransferMethod::downloadRequestId, 11, read).text,
            YfsxStsBlockletService::kTooManyReadersMessage);
  hog.reset();
  EXPECT_TRUE(waitFor([&] {
    return transferCall(other, TransferMethod::downloadRequestId, 11, read).code == 0;
  })) << p.ownLog();
  EXPECT_TRUE(p.waitLog(" closed: dropped 3 writing and 3 reading sessions")) << p.ownLog();
}

}  // namespace
