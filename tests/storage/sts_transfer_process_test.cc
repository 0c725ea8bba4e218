// The transfer methods of the real storage program: a transmitted blocklet
// downloads byte-exact through the program's one RPC port.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/test_wait.h"
#include "inode/inode_info.h"
#include "rpc/channel.h"
#include "rpc/controller.h"
#include "rpc/raw_client.h"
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

namespace raw = yrpc::test::raw;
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

// One transfer call over a raw connection (one bound to another loopback
// address, a client host of its own); a lost reply reads as code -1.
raw::Reply rawTransfer(raw::Socket& s, TransferMethod method, uint64_t callId,
                       const std::string& attachment) {
  const std::string envelope =
      raw::IntField(1, static_cast<uint64_t>(method)) + raw::IntField(2, callId);
  EXPECT_TRUE(s.Send(raw::RequestPacket(static_cast<int64_t>(callId), "yelvofsxrpc.TransferService",
                                        "n4nTransferCall", envelope, attachment)));
  return s.ReadReply(20000).value_or(raw::Reply{0, -1, "no reply", "", ""});
}

// A host that opens sessions over as many connections as it likes holds at
// most storage.transfer.session.max.count.per.host of each kind: the rest
// are refused with that setting's name, and a client of another address
// still reads and writes.
TEST(StsTransferProcessTest, OneAddressCannotTakeEveryReadingOrWritingSession) {
  ScopedTempDir dir;
  StsProcess p(dir);
  p.setKey("storage.data-dirs.capacities", "2g,2g");
  p.setKey("storage.transfer.session.max.count", "8");
  p.setKey("storage.transfer.session.max.count.per.connection", "3");
  p.setKey("storage.transfer.session.max.count.per.host", "5");
  p.ns().setKey("namespace.mount.local.roots", dir.path());
  p.start();
  ASSERT_TRUE(p.waitRunning()) << p.err();
  yrpc::Channel victim;
  ASSERT_TRUE(connectLoopback(victim, p.port()));
  const std::string path = "local://" + dir.path() + "/shared";
  const std::string data = blockletBytes(4096);
  std::string fileId;
  ASSERT_NO_FATAL_FAILURE(writeFirstBlocklet(p, victim, path, data, &fileId));
  const std::string read = downloadRecord(fileId + "-0", 0, 4096);

  struct Kind {
    const char* name;
    std::function<raw::Reply(raw::Socket&, uint64_t)> open;
    const char* refusal;
  };
  const Kind kinds[] = {
      {"reading",
       [&](raw::Socket& s, uint64_t id) {
         return rawTransfer(s, TransferMethod::downloadRequestId, id, read);
       },
       YfsxStsBlockletService::kTooManyHostReadersMessage},
      {"writing",
       [&](raw::Socket& s, uint64_t id) {
         return rawTransfer(
             s, TransferMethod::transmitRequestId, id,
             transmitBuf(path, fileId + "-" + std::to_string(id), data, false).to_string());
       },
       YfsxStsBlockletService::kTooManyHostWritersMessage},
  };
  std::vector<std::unique_ptr<raw::Socket>> attacker;
  for (int i = 0; i < 4; ++i) {
    attacker.push_back(raw::ConnectFrom(p.port(), 0, "127.0.0.2"));
    ASSERT_TRUE(attacker.back()->connected());
  }
  for (const auto& kind : kinds) {
    int held = 0;
    for (size_t c = 0; c < attacker.size(); ++c) {
      for (uint64_t id = 10; id < 13; ++id) {
        raw::Reply got = kind.open(*attacker[c], c * 100 + id);
        if (got.error_code == 0) {
          ++held;
          continue;
        }
        EXPECT_EQ(got.error_code, YfsxStsErrorCode::kTooManySessions) << kind.name;
        EXPECT_EQ(got.error_text, kind.refusal) << kind.name;
      }
    }
    EXPECT_EQ(held, 5) << kind.name;
  }
  RpcOutcome got = transferCall(victim, TransferMethod::downloadRequestId, 20, read);
  ASSERT_EQ(got.code, 0) << got.text;
  EXPECT_TRUE(got.attachment == data);
  got = transferCall(victim, TransferMethod::transmitRequestId, 20,
                     transmitBuf(path, fileId + "-20", data, false));
  EXPECT_EQ(got.code, 0) << got.text;
  EXPECT_TRUE(p.waitLog(" from its address, the maximum of one client address")) << p.ownLog();
}

// Bytes of the files under the partitions' temp directories.
uintmax_t tempBytes(ScopedTempDir& dir) {
  uintmax_t total = 0;
  for (const auto& d : {dir.sub("d1") + "/tmp", dir.sub("d2") + "/tmp"}) {
    std::error_code ec;
    for (const auto& e : std::filesystem::recursive_directory_iterator(d, ec)) {
      if (e.is_regular_file(ec)) total += e.file_size(ec);
    }
  }
  return total;
}

// Writing sessions that never end their blocklet hold no more than the
// cache's room: their pieces count against it from the first one, the
// pieces past it are refused saying what holds the room, and the idle
// sessions are dropped after storage.transfer.write.session.timeout.seconds,
// after which another client writes again.
TEST(StsTransferProcessTest, UnfinishedWritesStayWithinTheCacheAndIdleOnesGo) {
  ScopedTempDir dir;
  StsProcess p(dir);
  // Two partitions of 0.14 GiB each below the high watermark.
  p.setKey("storage.data-dirs.capacities", "1g,1g");
  p.setKey("storage.watermark.high.ratio", "0.14");
  p.setKey("storage.watermark.low.ratio", "0.1");
  p.setKey("storage.transfer.write.session.timeout.seconds", "4");
  p.ns().setKey("namespace.mount.local.roots", dir.path());
  p.start();
  ASSERT_TRUE(p.waitRunning()) << p.err();
  yrpc::Channel victim;
  ASSERT_TRUE(connectLoopback(victim, p.port()));
  const std::string path = "local://" + dir.path() + "/filled";
  std::string fileId;
  ASSERT_NO_FATAL_FAILURE(writeFirstBlocklet(p, victim, path, blockletBytes(4096), &fileId));

  const uintmax_t room = 2 * static_cast<uintmax_t>(0.14 * 1073741824.0);
  const std::string piece = blockletBytes(4 << 20);
  std::vector<std::unique_ptr<raw::Socket>> attacker;
  for (int i = 0; i < 2; ++i) {
    attacker.push_back(raw::ConnectFrom(p.port(), 0, "127.0.0.2"));
    ASSERT_TRUE(attacker.back()->connected());
  }
  // More than the room in all: 80 sessions of one unfinished 4 MiB piece.
  int held = 0;
  int namingHolders = 0;
  for (uint64_t id = 100; id < 180; ++id) {
    raw::Reply got = rawTransfer(
        *attacker[id % 2], TransferMethod::transmitRequestId, id,
        transmitBuf(path, fileId + "-" + std::to_string(id), piece, false).to_string());
    if (got.error_code == 0) {
      ++held;
      continue;
    }
    // 13010 while eviction frees the one cached blocklet.
    EXPECT_TRUE(got.error_code == 13005 || got.error_code == 13010)
        << got.error_code << " " << got.error_text;
    if (got.error_text.find(" held by unfinished writes") != std::string::npos) ++namingHolders;
  }
  EXPECT_GT(held, 0);
  EXPECT_LT(held, 80);
  EXPECT_GT(namingHolders, 0);
  EXPECT_LE(tempBytes(dir), room);

  // The attacker's sessions go idle and are dropped; another client writes.
  EXPECT_TRUE(waitFor([&] { return tempBytes(dir) == 0; }, 60000)) << p.ownLog();
  EXPECT_TRUE(p.waitLog(" expired entries from local output streams")) << p.ownLog();
  RpcOutcome wrote = transferCall(victim, TransferMethod::transmitRequestId, 30,
                                  transmitBuf(path, fileId + "-30", piece, true));
  EXPECT_EQ(wrote.code, 0) << wrote.text;
  YfsxStsCloseTransmitRequestProto close;
  close.setRequestHeaderData(make_request_header_data());
  EXPECT_EQ(transferCall(victim, TransferMethod::closeTransmitRequestId, 30, *close.encode()).code, 0);
}

}  // namespace
