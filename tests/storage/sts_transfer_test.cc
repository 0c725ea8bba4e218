// The transfer service through a real RPC server on loopback, with the
// blocklet service and a real cache store in temp dirs: transmit, close
// transmit, download, random download and close download, built by hand.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cachestore/cache_store.h"
#include "common/log_capture.h"
#include "common/test_wait.h"
#include "filestore/file_store_manager.h"
#include "filestore/store_gate.h"
#include "rpc/channel.h"
#include "rpc/controller.h"
#include "rpc/server.h"
#include "service/store_gate_setup.h"
#include "storage/blocklet_service.h"
#include "storage/details/sts_blocklet_buffer_pool.h"
#include "storage/sts_call_base.h"
#include "storage/sts_error_codes.h"
#include "storage/sts_main.h"
#include "storage/sts_test_calls.h"
#include "storage/sts_test_util.h"
#include "storage/sts_transfer_service.h"
#include "storage/transmit_framing.h"
#include "wire/transfer_file.pb.h"
#include "wire/yfsx_blocklet_exchange_proto.h"
#include "wire/yfsx_common_proto.h"
#include "wire/yfsx_storage_link_proto.h"
#include "wire/yfsx_storage_request_proto.h"
#include "wire/yfsx_transmit_proto.h"

namespace {

using yelvofsxrpc::TransferMethod;

// 8 MiB (8 << 20), the largest blocklet size these tests write. Sixteen blocklets of this size
// fill a container in the tests below.
constexpr int64_t kSlot = 8388608;

using Outcome = RpcOutcome;

// Deterministic bytes of a blocklet: distinct per blocklet and position.
std::string pattern(const std::string& id, int64_t size) {
  // The generator yields one byte per step from a seed taken from the id alone, so a longer
  // pattern begins with the shorter one of the same id. Tests rely on that: pattern("10-2", 8192)
  // continues what pattern("10-2", 4096) began. The values depend on std::hash and hold within one
  // run, not across library implementations.
  std::string out(static_cast<size_t>(size), '\0');
  // The "| 1u" keeps the seed off zero. The shift and xor steps turn zero into zero, which would
  // make the whole blocklet zero bytes and hide misplaced reads.
  uint32_t x = static_cast<uint32_t>(std::hash<std::string>()(id)) | 1u;
  for (auto& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return out;
}

struct Info {
  std::string id;
  std::string partition;
  int64_t size;
};

// Turns a transmit or close reply into plain values. An empty attachment means that nothing was
// reported and gives an empty list, so it is not decoded. The strings are copied out because the
// decoded record ends with this function.
std::vector<Info> infos(const std::string& bytes) {
  std::vector<Info> out;
  if (bytes.empty()) return out;
  auto record = YfsxBlockletPartitionInfosProto::fromData(std::make_shared<std::string>(bytes));
  // An EXPECT, since the ASSERT macros need a function that returns void. A bad reply is recorded
  // as a failure and the caller then sees an empty list.
  EXPECT_TRUE(record) << "reply does not decode";
  if (!record || !record->getInfos()) return out;
  for (const auto& i : *record->getInfos()) {
    out.push_back({*i->getBlockletId(), *i->getPartitionId(), i->getSize()});
  }
  return out;
}

// Counts the connections the server reports closed. Added after the
// service's session closer: when it hears of a connection, the sessions of
// that connection are gone.
class ClosedConnections : public yrpc::ConnectionListener {
 public:
  // Runs on a thread of the server while the test thread may be in waitFor, hence the lock around
  // the count.
  void OnConnectionClosed(const yrpc::ConnectionInfo&) override {
    std::lock_guard<std::mutex> lock(mu_);
    ++closed_;
    cv_.notify_all();
  }
  // True once |n| were reported (false after 20 s).
  bool waitFor(size_t n) {
    // The count is a total since the server started and is never reset, so n must include
    // connections that closed earlier in the test. A close that comes before the wait is not lost,
    // because the predicate is checked first.
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return closed_ >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  size_t closed_ = 0;
};

// Runs one service, its server on a free loopback port and one client channel for each test. The
// helpers build the records and send them through channel_; tests that need several connections
// open more channels on address_. Derived fixtures override SetUp to pass other settings to
// startService.
class StsTransferTest : public ::testing::Test {
 protected:
  void SetUp() override { startService({}); }
  void TearDown() override { stopService(); }

  // Returns void so that ASSERT can be used inside. A failed ASSERT leaves this function early
  // with some members still null, which is why stopService checks them before use.
  void startService(const std::map<std::string, std::string>& extra,
                    const std::map<std::string, std::string>& common = {}) {
    auto conf = minimalStorageConf(dir_);
    conf["storage.data-dirs.capacities"] = "2g,2g";
    conf["storage.handler.threads"] = "4";
    // Applied last, so a test's own settings replace the defaults above, as the hung reads fixture
    // does with the handler threads.
    for (const auto& [k, v] : extra) conf[k] = v;
    bool ok = false;
    options_ = loadStsOptions(dir_, conf, {}, &ok, common);
    ASSERT_TRUE(ok) << options_->error;
    const char* argv[] = {YfsxStsOptions::kProgramName};
    main_ = std::make_shared<YfsxStsMain>(std::make_shared<YcomArguments>(1, argv));
    main_->setYfsxStsOptions(options_);
    blocklets_ = std::make_shared<YfsxStsBlockletService>(main_, options_, nullptr);
    blocklets_->setPartitionIdRequester(fixedPartitionIds());
    // No namespace here: every transmit is of a file being written.
    blocklets_->setTransmitCheck([](const YdoStringPtr&, const YdoStringPtr&, const YdoStringPtr&) {
      return std::string();
    });
    ASSERT_EQ(blocklets_->init(), 0);
    blocklets_->start();
    main_->setBlockletService(blocklets_);
    server_ = std::make_unique<yrpc::Server>();
    // With SERVER_OWNS_SERVICE the server deletes the service, so the raw pointer is not kept or
    // freed here.
    ASSERT_EQ(server_->AddService(new YfsxStsTransferServiceImpl(main_), yrpc::SERVER_OWNS_SERVICE), 0);
    ASSERT_EQ(server_->AddConnectionListener(blocklets_->sessionCloser()), 0);
    closed_ = std::make_shared<ClosedConnections>();
    ASSERT_EQ(server_->AddConnectionListener(closed_), 0);
    yrpc::ServerOptions serverOptions;
    // Port 0 lets the system pick a free port, so test runs side by side do not collide. The real
    // port is known only after Start, so the address is built and the channel opened after it.
    ASSERT_EQ(server_->Start("127.0.0.1:0", &serverOptions), 0);
    channel_ = std::make_unique<yrpc::Channel>();
    address_ = "127.0.0.1:" + std::to_string(server_->listen_address().port);
    ASSERT_EQ(channel_->Init(address_.c_str(), nullptr), 0);
  }

  void stopService() {
    // As the program stops: nothing waits on the under-storage any more.
    if (auto manager = main_ ? main_->getFileStoreManager() : nullptr) manager->gate()->stop();
    // Teardown goes from the client inwards: first the channel, then the server, then the blocklet
    // service that the server's handlers call.
    channel_.reset();
    if (server_) {
      server_->Stop(0);
      // Stop only asks the server to end. Join waits for the calls still running, so no handler
      // can touch blocklets_ when it is stopped below.
      server_->Join();
      server_.reset();
    }
    if (blocklets_) blocklets_->stop();
    // main_ and the blocklet service were each handed the other in startService. This takes back
    // one of the two links before the fixture drops its own pointers.
    if (main_) main_->setBlockletService(nullptr);
    blocklets_.reset();
    main_.reset();
  }

  // The method is an int so that a test can also send bare numbers, such as the 1 and 2 of the
  // refusal test.
  Outcome send(int method, uint64_t callId, const yrpc::IOBuf& attachment) {
    return transferCall(*channel_, static_cast<TransferMethod>(method), callId, attachment);
  }
  Outcome send(int method, uint64_t callId, const std::string& attachment) {
    return transferCall(*channel_, static_cast<TransferMethod>(method), callId, attachment);
  }

  Outcome transmit(uint64_t callId, const std::string& id, int64_t offset, const std::string& data,
                   bool end, bool ram = false, int32_t lengthDelta = 0) {
    return send(TransferMethod::transmitRequestId, callId,
                transmitAttachment(id, offset, data, end, ram, lengthDelta));
  }

  // Static, so that tests with several clients can build the bytes and send them on a channel of
  // their own.
  static yrpc::IOBuf transmitAttachment(const std::string& id, int64_t offset, const std::string& data,
                                        bool end, bool ram = false, int32_t lengthDelta = 0) {
    YfsxStsTransmitBlockletRequestProto record;
    record.setRequestHeaderData(make_request_header_data());
    record.setBlockletId(std::make_shared<std::string>(id));
    record.setFullPath(std::make_shared<std::string>("/f"));
    record.setOffset(static_cast<int32_t>(offset));
    // The delta changes only what the record claims, never the data: 1000 bytes with a delta of 1
    // go out under a stated length of 1001.
    record.setLength(static_cast<int32_t>(data.size()) + lengthDelta);
    record.setLocalReplicaPolicy(1);
    record.setEndOfBlocklet(end);
    record.setUseRamCache(ram);
    yrpc::IOBuf payload;
    payload.append(data);
    yrpc::IOBuf attachment;
    EXPECT_EQ(YfsxBrpcUtil::generateTransmitBuf(record, payload, &attachment), 0);
    return attachment;
  }

  // A whole blocklet in pieces of at most |piece| bytes.
  std::vector<Info> transmitBlocklet(uint64_t callId, const std::string& id, int64_t size,
                                     int64_t piece = 3 << 20) {
    // Cuts the blocklet into pieces in order and gathers the locations that the replies report. A
    // size of 3145745 with the default piece of 3145728 gives two calls, of 3145728 and 17 bytes,
    // and only the second is marked as the end.
    const std::string bytes = pattern(id, size);
    std::vector<Info> out;
    int64_t at = 0;
    // The body runs before the test of the condition, so a size of 0 would still send one empty
    // piece that carries the end mark.
    do {
      const int64_t n = std::min(piece, size - at);
      Outcome o = transmit(callId, id, at, bytes.substr(static_cast<size_t>(at), static_cast<size_t>(n)),
                           at + n == size);
      EXPECT_EQ(o.code, 0) << o.text;
      for (auto& i : infos(o.attachment)) out.push_back(i);
      at += n;
    } while (at < size);
    return out;
  }

  // The attachment is the bare encoded record, without the data and length footer that a transmit
  // carries.
  Outcome closeTransmit(uint64_t callId) {
    YfsxStsCloseTransmitRequestProto record;
    record.setRequestHeaderData(make_request_header_data());
    return send(TransferMethod::closeTransmitRequestId, callId, *record.encode());
  }

  static std::string downloadRecord(const std::string& id, int64_t offset, int64_t length,
                                    int32_t partition = -1, bool verify = true) {
    YfsxStsDownloadBlockletRequestProto record;
    record.setRequestHeaderData(make_request_header_data());
    record.setBlockletId(std::make_shared<std::string>(id));
    // An offset or length of -1 is not written at all: the record goes out without that field.
    // This is how the tests send a request with an absent length.
    if (offset != -1) record.setOffset(offset);
    if (length != -1) record.setLength(length);
    record.setPartitionId(partition);
    record.setDataVerify(verify);
    return *record.encode();
  }

  // Reads within the download session of this call id, which stays open until
  // closeDownloadRequestId or the end of the connection. A partition of -1 leaves it to the
  // service to find the blocklet.
  Outcome download(uint64_t callId, const std::string& id, int64_t offset, int64_t length,
                   int32_t partition = -1, bool verify = true) {
    return send(TransferMethod::downloadRequestId, callId,
                downloadRecord(id, offset, length, partition, verify));
  }

  Outcome randomDownload(const std::string& id, int64_t offset, int64_t length, int32_t partition = -1,
                         bool verify = true) {
    // The fixed call id 99 is enough because these reads leave no session behind: after many of
    // them the byte-exact test still counts just the one session of call id 21.
    return send(TransferMethod::randomDownloadRequestId, 99,
                downloadRecord(id, offset, length, partition, verify));
  }

  // Counts regular files that lie directly in a directory named "tmp" under either data dir. These
  // are the containers still being written. A data dir that cannot be opened adds nothing to the
  // count.
  size_t tempFiles() {
    size_t n = 0;
    for (const char* d : {"d1", "d2"}) {
      std::error_code ec;
      for (auto it = std::filesystem::recursive_directory_iterator(dir_.sub(d), ec);
           !ec && it != std::filesystem::recursive_directory_iterator(); ++it) {
        if (it->is_regular_file() && it->path().parent_path().filename() == "tmp") ++n;
      }
    }
    return n;
  }

  // Declared first and so destroyed last: the directories outlive every other member that may
  // still use files in them.
  ScopedTempDir dir_;
  std::shared_ptr<RecordingStsOptions> options_;
  std::shared_ptr<YfsxStsMain> main_;
  std::shared_ptr<YfsxStsBlockletService> blocklets_;
  std::unique_ptr<yrpc::Server> server_;
  std::unique_ptr<yrpc::Channel> channel_;
  std::string address_;
  std::shared_ptr<ClosedConnections> closed_;
};

TEST_F(StsTransferTest, UnservedMethodsAndUnreadableAttachmentsAreRefused) {
  for (int method : {1, 2}) {
    Outcome o = send(method, 5, "");
    EXPECT_EQ(o.code, 14001) << method;
    EXPECT_EQ(o.text, "n4n RPC request error with incorrect method type");
  }
  YfsxStsTransmitBlockletRequestProto record;
  record.setBlockletId(std::make_shared<std::string>("f-0"));
  const std::string encoded = *record.encode();
  char footer[8];
  // The footer is the record's size as six decimal digits, so with the terminating null it takes
  // seven of the eight chars.
  std::snprintf(footer, sizeof(footer), "%06d", static_cast<int>(encoded.size()));
  const std::string tooLong = "999999";
  // In order: nothing at all, fewer bytes than a footer has, a footer with a letter in it, a
  // footer that claims more bytes than came, a correct length over bytes that are no record, and a
  // record of length zero.
  for (const std::string& attachment :
       {std::string(), std::string("12345"), std::string("data") + encoded + "00x012",
        encoded + tooLong, std::string("data") + std::string(encoded.size(), 'z') + footer,
        std::string("000000")}) {
    Outcome o = send(TransferMethod::transmitRequestId, 5, attachment);
    EXPECT_EQ(o.code, 13007) << attachment.size();
    EXPECT_EQ(o.text, "Failed to parse request from attachment");
  }
  // The frame is parsed before a session is made, so none of the bad attachments leaves one open.
  EXPECT_EQ(blocklets_->writingSessionCount(), 0u);
  Outcome o = send(TransferMethod::getSliceletRequestId, 5, "");
  EXPECT_EQ(o.code, 13007);
  EXPECT_EQ(o.text, "Failed to parse request from attachment");
  // Both download methods share the code 13007 with the others but answer with a text of their
  // own.
  for (int method : {TransferMethod::downloadRequestId, TransferMethod::randomDownloadRequestId}) {
    o = send(method, 5, "");
    EXPECT_EQ(o.code, 13007) << method;
    EXPECT_EQ(o.text, "Failed to parse argument");
  }
  o = send(TransferMethod::closeTransmitRequestId, 5, "");
  EXPECT_EQ(o.code, 13007);
  EXPECT_EQ(o.text, "Failed to parse request from attachment");
}

TEST_F(StsTransferTest, TransmittedBlockletsDownloadByteExact) {
  struct Blocklet {
    std::string id;
    int64_t size;
  };
  const std::vector<Blocklet> blocklets = {
      {"7-0", kSlot}, {"7-1", 1}, {"7-2", (3 << 20) + 17}, {"7-3", 100 * 1024}};
  // Filled twice: first with what the transmits reply, which must be nothing for four blocklets,
  // then with the reply of the close.
  std::vector<Info> reported;
  for (const auto& b : blocklets) {
    for (auto& i : transmitBlocklet(11, b.id, b.size)) reported.push_back(i);
  }
  EXPECT_TRUE(reported.empty()) << "fewer than 16 blocklets are reported at close";
  Outcome closed = closeTransmit(11);
  ASSERT_EQ(closed.code, 0) << closed.text;
  reported = infos(closed.attachment);
  ASSERT_EQ(reported.size(), blocklets.size());
  for (size_t i = 0; i < blocklets.size(); ++i) {
    EXPECT_EQ(reported[i].id, blocklets[i].id);
    EXPECT_EQ(reported[i].size, blocklets[i].size);
    // All four went into one container, so they share a partition. The single pid parsed below is
    // therefore right for each of them.
    EXPECT_EQ(reported[i].partition, reported[0].partition);
  }
  EXPECT_EQ(blocklets_->writingSessionCount(), 0u);
  EXPECT_EQ(tempFiles(), 0u);

  // Starts after the writes and stays active to the end of the test, so the counts of opened
  // streams below add up over all its downloads.
  LogCapture log;
  const int32_t pid = std::stoi(reported[0].partition);
  for (const auto& b : blocklets) {
    SCOPED_TRACE(b.id);
    const std::string bytes = pattern(b.id, b.size);
    // Whole, a head, a tail ending exactly at the end, a middle range; the
    // partition named or found.
    const std::vector<std::pair<int64_t, int64_t>> ranges = {
        {0, b.size}, {0, std::min<int64_t>(b.size, 4096)}, {b.size - 1, 1}, {b.size / 3, b.size / 3 + 1}};
    // The middle range fits each of the sizes: 102400 bytes give offset 34133 and length 34134,
    // which ends at 68267, and the one-byte blocklet gives offset 0 and length 1.
    for (auto [offset, length] : ranges) {
      for (int32_t partition : {-1, pid}) {
        Outcome o = download(21, b.id, offset, length, partition);
        ASSERT_EQ(o.code, 0) << o.text;
        EXPECT_TRUE(o.attachment == bytes.substr(static_cast<size_t>(offset), static_cast<size_t>(length)))
            << offset << "+" << length;
      }
      Outcome o = randomDownload(b.id, offset, length);
      ASSERT_EQ(o.code, 0) << o.text;
      EXPECT_TRUE(o.attachment == bytes.substr(static_cast<size_t>(offset), static_cast<size_t>(length)));
    }
    // One byte past the end, absent or oversized lengths, a negative
    // offset: refused by the range check, nothing allocated for them.
    for (auto [offset, length] : std::vector<std::pair<int64_t, int64_t>>{
             {1, b.size}, {0, -1}, {-1, 10}, {0, int64_t{1} << 40}, {0, 0}}) {
      // Each range goes through the session that already served good reads, and a refusal does not
      // end it. The case of 1 << 40 asks for a TiB, so it must be turned down before a buffer is
      // made.
      Outcome o = download(21, b.id, offset, length);
      EXPECT_EQ(o.code, 13005) << offset << "+" << length;
      EXPECT_NE(o.text.find("Invalid argument for reading blocklet " + b.id + ": offset "), std::string::npos)
          << o.text;
      EXPECT_NE(o.text.find("total blocklet size " + std::to_string(b.size)), std::string::npos) << o.text;
      EXPECT_TRUE(o.attachment.empty());
    }
  }
  // Each of the four blocklets was read 8 times with success and refused 5 times under call id 21,
  // and these 52 calls share one stream.
  EXPECT_EQ(log.count("Create a new local input stream for call id 21"), 1u);
  Outcome miss = download(21, "7-9", 0, 10);
  EXPECT_EQ(miss.code, 13005);
  EXPECT_NE(miss.text.find("Blocklet index info not found for blocklet 7-9"), std::string::npos) << miss.text;
  // The failed lookup of 7-9 neither closed the session nor added one.
  EXPECT_EQ(blocklets_->readingSessionCount(), 1u);
  // The second round finds no session left and must still succeed, so a client may repeat its
  // close.
  for (int i = 0; i < 2; ++i) {
    Outcome o = send(TransferMethod::closeDownloadRequestId, 21, "");
    EXPECT_EQ(o.code, 0) << o.text;
    EXPECT_TRUE(o.attachment.empty());
  }
  EXPECT_EQ(send(TransferMethod::closeDownloadRequestId, 12345, "").code, 0);
  EXPECT_EQ(blocklets_->readingSessionCount(), 0u);
  // The call id can be used again after its close, but it gets a new reader, hence the second log
  // line.
  ASSERT_EQ(download(21, "7-1", 0, 1).code, 0);
  EXPECT_EQ(log.count("Create a new local input stream for call id 21"), 2u);
}

TEST_F(StsTransferTest, TransmitRefusalsLeaveNothingBehind) {
  const std::string data(1000, 'a');
  // Data one byte shorter or longer than the record says: no session.
  for (int32_t delta : {1, -1}) {
    // The record claims 1001 and then 999 bytes over 1000 bytes of data.
    Outcome o = transmit(31, "9-0", 0, data, true, false, delta);
    EXPECT_EQ(o.code, 13006);
    EXPECT_EQ(o.text, "Request length does not equal to real buffer size");
  }
  EXPECT_EQ(blocklets_->writingSessionCount(), 0u);
  // Ids that could name a path or are not "<id>-<decimal>": nothing is
  // created on disk or in the cache.
  for (const std::string& id :
       {std::string("../../x-1"), std::string("a/b-1"), std::string("x"), std::string("..-1"),
        std::string("9-"), std::string("9-1a"), std::string("a\0b-1", 5), std::string(2000, 'f') + "-1"}) {
    for (bool ram : {false, true}) {
      // Each id is tried with and without the RAM flag, since both ways of caching have to refuse
      // it. The id with a null byte is built with an explicit length of 5, as the constructor
      // would otherwise stop at the null.
      Outcome o = transmit(32, id, 0, data, true, ram);
      EXPECT_EQ(o.code, 13005) << id.substr(0, 20) << " ram " << ram;
    }
  }
  EXPECT_EQ(tempFiles(), 0u);
  // A refused transmit leaves nothing to register, so the close has no blocklet to report.
  EXPECT_TRUE(infos(closeTransmit(32).attachment).empty());
  // A zero-length piece passes the length check and reaches the session
  // (which does not cache empty blocklets on disk).
  EXPECT_NE(transmit(33, "9-1", 0, "", true).code, 13006);
  // Unlike the length mismatch above, this call got as far as opening a session, which the calls
  // below go on using.
  EXPECT_EQ(blocklets_->writingSessionCount(), 1u);
  // A close without a record is refused and keeps the session; the valid
  // close afterwards registers its blocklets.
  ASSERT_EQ(transmit(33, "9-1", 0, data, true).code, 0);
  Outcome bad = send(TransferMethod::closeTransmitRequestId, 33, "");
  EXPECT_EQ(bad.code, 13007);
  EXPECT_EQ(blocklets_->writingSessionCount(), 1u);
  Outcome closed = closeTransmit(33);
  ASSERT_EQ(closed.code, 0) << closed.text;
  auto reported = infos(closed.attachment);
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0].id, "9-1");
  EXPECT_EQ(reported[0].size, 1000);
  EXPECT_TRUE(download(34, "9-1", 0, 1000).attachment == data);
  // Close for a call id that never transmitted: success, empty reply.
  Outcome none = closeTransmit(35);
  EXPECT_EQ(none.code, 0);
  EXPECT_TRUE(none.attachment.empty());
}

TEST_F(StsTransferTest, SixteenBlockletsAreReportedByTheTransmitThatFillsTheContainer) {
  std::vector<size_t> replyAt;
  std::vector<Info> fromTransmits;
  for (int i = 0; i < 20; ++i) {
    auto got = transmitBlocklet(41, "5-" + std::to_string(i), kSlot, kSlot);
    // Keeps the index of each transmit whose reply reported something, to show that the report
    // comes once and at which blocklet.
    if (!got.empty()) replyAt.push_back(static_cast<size_t>(i));
    for (auto& g : got) fromTransmits.push_back(g);
  }
  // Index 15 is the sixteenth blocklet. It fills the container, and its reply lists all sixteen at
  // once.
  EXPECT_EQ(replyAt, std::vector<size_t>{15});
  ASSERT_EQ(fromTransmits.size(), 16u);
  for (const auto& i : fromTransmits) EXPECT_EQ(i.partition, fromTransmits[0].partition);
  auto rest = infos(closeTransmit(41).attachment);
  // 5-16 to 5-19 are in a second container that never filled, so they are reported only by the
  // close.
  ASSERT_EQ(rest.size(), 4u);
  EXPECT_EQ(rest[0].id, "5-16");
  for (int i = 0; i < 20; ++i) {
    const std::string id = "5-" + std::to_string(i);
    // Reads the last 4096 bytes, from offset 8384512. A slot that ran into its neighbour would
    // show up here.
    Outcome o = randomDownload(id, kSlot - 4096, 4096);
    ASSERT_EQ(o.code, 0) << id << ": " << o.text;
    EXPECT_TRUE(o.attachment == pattern(id, kSlot).substr(kSlot - 4096)) << id;
  }
}

TEST_F(StsTransferTest, SkippingAheadDiscardsTheOpenContainerOnly) {
  // 6-0 to 6-15 fill the first container, which is registered at that point and so is out of reach
  // of what happens next.
  for (int i = 0; i < 17; ++i) transmitBlocklet(51, "6-" + std::to_string(i), kSlot, kSlot);
  // 6-16 opened a second container; a gap inside 6-17 discards it.
  ASSERT_EQ(transmit(51, "6-17", 0, std::string(4096, 'x'), false).code, 0);
  // The session holds 4096 bytes of 6-17 and expects offset 4096 next. A piece at 8192 would leave
  // a hole.
  Outcome gap = transmit(51, "6-17", 8192, std::string(4096, 'x'), true);
  EXPECT_EQ(gap.code, 13005);
  EXPECT_NE(gap.text.find("does not match input blocklet offset 8192"), std::string::npos) << gap.text;
  Outcome closed = closeTransmit(51);
  // The close succeeds with an empty reply, because the only container still open was thrown away.
  // 6-16 is lost with it although it was complete, as the reads below show.
  EXPECT_EQ(closed.code, 0) << closed.text;
  EXPECT_TRUE(infos(closed.attachment).empty());
  EXPECT_EQ(randomDownload("6-15", 0, 10).code, 0);
  EXPECT_EQ(randomDownload("6-16", 0, 10).code, 13005);
  EXPECT_EQ(tempFiles(), 0u);
}

// Verification covers every blocklet a read opens: the first one of a fresh
// reader, and one that a download session moves on to inside the container
// it already has open.
TEST_F(StsTransferTest, DataVerificationCatchesAnAlteredContainer) {
  // Both blocklets are small and sent under one call id, so they land in the same container.
  transmitBlocklet(61, "8-0", 5000);
  transmitBlocklet(61, "8-1", 5000);
  auto reported = infos(closeTransmit(61).attachment);
  ASSERT_EQ(reported.size(), 2u);
  auto store = blocklets_->getCacheStore();
  // Each lookup holds a read lock, which is given back with releaseReadLock once the file has been
  // changed.
  auto first = store->getBlockletIndexing(std::make_shared<std::string>("8-0"),
                                          std::stoi(reported[0].partition));
  auto slot = store->getBlockletIndexing(std::make_shared<std::string>("8-1"),
                                         std::stoi(reported[1].partition));
  ASSERT_TRUE(first && slot);
  // The second case below needs this: its session must move on to 8-1 inside the file it already
  // has open.
  ASSERT_EQ(*first->getContainerPath(), *slot->getContainerPath());
  {
    // Opened for reading and writing, so the file is not truncated. The braces close the stream,
    // and so flush the byte to disk, before any download reads it.
    std::fstream f(*slot->getContainerPath(), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(slot->getOffset());
    // Inverting all bits of the first byte makes it differ from what was written whatever its
    // value was.
    f.put(static_cast<char>(~pattern("8-1", 1)[0]));
  }
  store->releaseReadLock(first);
  store->releaseReadLock(slot);
  struct Case {
    const char* name;
    std::function<Outcome()> read;  // ends with the read of 8-1
  };
  const Case cases[] = {
      {"random download", [&] { return randomDownload("8-1", 0, 5000); }},
      {"the second blocklet of a download session",
       [&] {
         // The good read of 8-0 opens the container in session 62, so the read of 8-1 that follows
         // does not start with a fresh reader.
         Outcome good = download(62, "8-0", 0, 5000);
         EXPECT_EQ(good.code, 0) << good.text;
         EXPECT_TRUE(good.attachment == pattern("8-0", 5000));
         return download(62, "8-1", 0, 5000);
       }},
  };
  for (const auto& c : cases) {
    Outcome verified = c.read();
    EXPECT_EQ(verified.code, 13005) << c.name;
    EXPECT_NE(verified.text.find("Data verification failed for blocklet 8-1"), std::string::npos)
        << c.name << ": " << verified.text;
  }
  EXPECT_EQ(send(TransferMethod::closeDownloadRequestId, 62, "").code, 0);
  // Starts at offset 1, just past the altered byte, with verification off. The 4999 other bytes
  // are intact, so it was the verification that refused the blocklet and not the read.
  Outcome raw = randomDownload("8-1", 1, 4999, -1, false);
  ASSERT_EQ(raw.code, 0) << raw.text;
  EXPECT_TRUE(raw.attachment == pattern("8-1", 5000).substr(1));
}

class StsTransferRamTest : public StsTransferTest {
 protected:
  // Gives the service a RAM cache of 64m. The base SetUp is not called, since it would start the
  // service without it.
  void SetUp() override { startService({{"storage.ram.cache.size", "64m"}}); }
};

TEST_F(StsTransferRamTest, RamBlockletsReplyAtOnceAndCloseRepliesNothing) {
  // Whole blocklets: each transmit replies its own location.
  for (int i = 0; i < 3; ++i) {
    // The sizes are 1000, 1001 and 1002 bytes, so a reply that belongs to another blocklet would
    // show a wrong size.
    const std::string id = "4-" + std::to_string(i);
    Outcome o = transmit(71, id, 0, pattern(id, 1000 + i), true, true);
    ASSERT_EQ(o.code, 0) << o.text;
    auto got = infos(o.attachment);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].id, id);
    EXPECT_EQ(got[0].partition, "0");
    EXPECT_EQ(got[0].size, 1000 + i);
  }
  // A blocklet in pieces is cached whole at its last piece.
  const std::string id = "4-9";
  const std::string bytes = pattern(id, 3 << 20);
  std::vector<Info> got;
  for (int64_t at = 0; at < (3 << 20); at += 1 << 20) {
    Outcome o = transmit(71, id, at, bytes.substr(static_cast<size_t>(at), 1 << 20),
                         at + (1 << 20) == (3 << 20), true);
    ASSERT_EQ(o.code, 0) << o.text;
    // Overwritten in each round, so after the loop it holds the reply to the third and last piece,
    // the one marked as the end.
    got = infos(o.attachment);
  }
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].size, 3 << 20);
  // Each location was already given in a transmit reply, so nothing is left for the close to
  // report.
  Outcome closed = closeTransmit(71);
  EXPECT_EQ(closed.code, 0);
  EXPECT_TRUE(closed.attachment.empty());
  Outcome o = download(72, id, 5, (3 << 20) - 5, 0);
  ASSERT_EQ(o.code, 0) << o.text;
  EXPECT_TRUE(o.attachment == bytes.substr(5));
  // The read above ended exactly at the last byte. This one has the full length from offset 5, so
  // it would run 5 bytes past the end.
  EXPECT_EQ(download(72, id, 5, 3 << 20, 0).code, 13005);
  EXPECT_TRUE(randomDownload("4-1", 0, 1001, 0).attachment == pattern("4-1", 1001));
}

class StsTransferSessionCapTest : public StsTransferTest {
 protected:
  // Two sessions of a kind: the tests below hold two writers and one reader at the same time and
  // are refused only at the third writer or third reader.
  void SetUp() override { startService({{"storage.transfer.session.max.count", "2"}}); }
};

// Clients choose call ids themselves and most leave them at 0: sessions
// are those of a connection, so two clients never share (or close) one
// reader, and their number is capped with a named error that a session's
// end clears.
TEST_F(StsTransferSessionCapTest, ClientsOnOneCallIdReadApartAndTheCapRefusesNewSessions) {
  for (const char* id : {"5-0", "5-1", "5-2"}) transmitBlocklet(51, id, 4096);
  ASSERT_EQ(closeTransmit(51).code, 0);
  // Together with channel_ these make three clients. The test depends on the server seeing each of
  // them as a connection of its own.
  std::vector<std::unique_ptr<yrpc::Channel>> clients;
  for (int i = 0; i < 2; ++i) {
    clients.push_back(std::make_unique<yrpc::Channel>());
    ASSERT_EQ(clients.back()->Init(address_.c_str(), nullptr), 0);
  }
  // Both lambdas use call id 0 on purpose, so that only the connection can tell the sessions
  // apart.
  auto read = [](yrpc::Channel& channel, const std::string& id) {
    return transferCall(channel, TransferMethod::downloadRequestId, 0, downloadRecord(id, 0, 4096));
  };
  auto closeRead = [](yrpc::Channel& channel) {
    return transferCall(channel, TransferMethod::closeDownloadRequestId, 0, std::string());
  };
  LogCapture log;
  Outcome a = read(*channel_, "5-0");
  Outcome b = read(*clients[0], "5-1");
  ASSERT_EQ(a.code, 0) << a.text;
  ASSERT_EQ(b.code, 0) << b.text;
  EXPECT_TRUE(a.attachment == pattern("5-0", 4096));
  EXPECT_TRUE(b.attachment == pattern("5-1", 4096));
  EXPECT_EQ(blocklets_->readingSessionCount(), 2u);

  // A third connection finds both sessions taken.
  Outcome c = read(*clients[1], "5-2");
  EXPECT_EQ(c.code, YfsxStsErrorCode::kTooManySessions);
  EXPECT_EQ(c.text, YfsxStsBlockletService::kTooManyReadersMessage);
  EXPECT_TRUE(c.attachment.empty());

  // The second client's close ends its own session only: the first reads
  // on in its session, and the third finds room.
  ASSERT_EQ(closeRead(*clients[0]).code, 0);
  EXPECT_EQ(blocklets_->readingSessionCount(), 1u);
  // The session moves from 5-0 to 5-1 and keeps its stream, so this read adds no line to the log
  // count below.
  a = read(*channel_, "5-1");
  ASSERT_EQ(a.code, 0) << a.text;
  EXPECT_TRUE(a.attachment == pattern("5-1", 4096));
  c = read(*clients[1], "5-2");
  ASSERT_EQ(c.code, 0) << c.text;
  EXPECT_TRUE(c.attachment == pattern("5-2", 4096));
  // One stream each for the first and second client and one for the third client's second try. Its
  // refused first try opened none.
  EXPECT_EQ(log.count("Create a new local input stream for call id 0 from 127.0.0.1:"), 3u) << log.text();
  ASSERT_EQ(closeRead(*channel_).code, 0);
  ASSERT_EQ(closeRead(*clients[1]).code, 0);
  EXPECT_EQ(blocklets_->readingSessionCount(), 0u);
}

// A client that goes away in the middle of a blocklet leaves no session
// behind: its half-written blocklet is dropped as an interrupted write is,
// its reader closed, and the slots it held are free at once, while the
// sessions of the other connections stay.
TEST_F(StsTransferSessionCapTest, AClosedConnectionDropsItsSessionsAndFreesTheirSlots) {
  transmitBlocklet(81, "10-0", 4096);
  ASSERT_EQ(closeTransmit(81).code, 0);
  std::vector<std::unique_ptr<yrpc::Channel>> clients;
  for (int i = 0; i < 2; ++i) {
    clients.push_back(std::make_unique<yrpc::Channel>());
    ASSERT_EQ(clients.back()->Init(address_.c_str(), nullptr), 0);
  }
  // Sends 4096 bytes without the end mark, so the blocklet stays half written and its session
  // open.
  auto write = [](yrpc::Channel& channel, const std::string& id) {
    return transferCall(channel, TransferMethod::transmitRequestId, 0,
                        transmitAttachment(id, 0, pattern(id, 4096), false));
  };
  ASSERT_EQ(write(*clients[0], "10-1").code, 0);
  // The first extra client now holds a writer and a reader, so its disconnect has one session of
  // each kind to drop.
  Outcome r = transferCall(*clients[0], TransferMethod::downloadRequestId, 0, downloadRecord("10-0", 0, 100));
  ASSERT_EQ(r.code, 0) << r.text;
  ASSERT_EQ(write(*channel_, "10-2").code, 0);
  // Three sessions are open under a cap of 2, as writers and readers are counted apart.
  EXPECT_EQ(blocklets_->writingSessionCount(), 2u);
  EXPECT_EQ(blocklets_->readingSessionCount(), 1u);
  const size_t openTemps = tempFiles();
  // One temp container for each of the two open writers. The reader needs none.
  EXPECT_EQ(openTemps, 2u);
  EXPECT_EQ(write(*clients[1], "10-3").code, YfsxStsErrorCode::kTooManySessions);

  LogCapture log;
  // Destroying the channel ends its connection without any close request. The server notices this
  // on its own time, hence the wait before the counts are checked.
  clients[0].reset();
  ASSERT_TRUE(closed_->waitFor(1));
  EXPECT_EQ(blocklets_->writingSessionCount(), 1u);
  EXPECT_EQ(blocklets_->readingSessionCount(), 0u);
  EXPECT_TRUE(log.contains(" closed: dropped 1 writing and 1 reading sessions")) << log.text();
  // Its temp container is removed; the blocklet it was writing never shows.
  EXPECT_EQ(tempFiles(), openTemps - 1);
  EXPECT_EQ(randomDownload("10-1", 0, 10).code, 13005);
  // Its slot is free; the session of the client that stayed goes on.
  ASSERT_EQ(write(*clients[1], "10-3").code, 0);
  // Goes on with the blocklet that channel_ began under call id 0, at the offset where its first
  // piece ended. It would be refused if the disconnect had dropped this session too.
  EXPECT_EQ(transmit(0, "10-2", 4096, pattern("10-2", 8192).substr(4096), true).code, 0);
  EXPECT_EQ(infos(closeTransmit(0).attachment).size(), 1u);
  EXPECT_TRUE(download(82, "10-2", 0, 8192).attachment == pattern("10-2", 8192));
}

// Slicelet reads of a mounted directory whose files are pipes nobody
// writes: their opens hang.
class StsTransferHungReadsTest : public StsTransferTest {
 protected:
  void SetUp() override {
    ufs_ = dir_.sub("ufs");
    std::filesystem::create_directories(ufs_);
    // A fatal failure inside startService returns only from that function. This check also ends
    // SetUp, so the lines below do not use a main_ that was never made.
    ASSERT_NO_FATAL_FAILURE(
        startService({{"storage.handler.threads", "2"}},
                     {{"yelvofsx.ufs.hung.seconds", "3"}, {"yelvofsx.local.roots", ufs_}}));
    // Has to follow startService, since the gate is built from options_ and the manager is handed
    // to main_.
    auto manager = std::make_shared<YfsxFileStoreManager>("server");
    manager->setGate(ycomMakeStoreGate(*options_, YfsxStsErrorCode::kFailed, "the test stops"));
    main_->setFileStoreManager(manager);
    // Maps /ufs to the local directory that will hold the pipes. The list is encoded and decoded
    // again, so main_ gets it in the form it has after a trip over the wire.
    auto mounts = std::make_shared<YfsxMountPointletListProto>();
    auto mount = std::make_shared<YfsxMountPointletProto>();
    mount->setMountPoint(std::make_shared<std::string>("/ufs"));
    mount->setUnderPath(std::make_shared<std::string>("local://" + ufs_));
    mounts->addMessage(mount);
    main_->setMountPointConf(YfsxMountPointletListProto::fromData(mounts->encode()));
  }
  void TearDown() override {
    // Comes before the base teardown, so that the opens still blocked on pipes can return before
    // the server and the service are stopped.
    release();
    StsTransferTest::TearDown();
  }
  // Opening a named pipe for reading blocks until someone opens it for writing, which nobody does
  // before release.
  std::string hang(const std::string& name) {
    const std::string path = ufs_ + "/" + name;
    EXPECT_EQ(::mkfifo(path.c_str(), 0644), 0) << path;
    pipes_.push_back(path);
    return "local://" + path;
  }
  // The pipes leave their paths (a later open finds no file), then the
  // opens waiting on them return.
  void release() {
    // The new name is written back into pipes_, because the loop below still has to reach the same
    // pipes.
    for (auto& pipe : pipes_) {
      const std::string gone = pipe + ".gone";
      std::filesystem::rename(pipe, gone);
      pipe = gone;
    }
    for (const auto& pipe : pipes_) {
      // With O_NONBLOCK an open for writing fails at once if no reader is waiting, so this cannot
      // hang itself. If one is waiting, its open returns, and the close that follows gives it the
      // end of the file.
      const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    }
  }
  Outcome readSlicelet(const std::string& url) {
    YfsxStsGetSliceletRequestProto record;
    record.setPath(std::make_shared<std::string>(url));
    record.setEtag(std::make_shared<std::string>("e1"));
    record.setOffset(0);
    record.setSize(16);
    // A channel for each call, since several reader threads run this at the same time.
    yrpc::Channel channel;
    EXPECT_EQ(channel.Init(address_.c_str(), nullptr), 0);
    return transferCall(channel, TransferMethod::getSliceletRequestId, 1, *record.encode(), 30000);
  }

  std::string ufs_;
  std::vector<std::string> pipes_;
};

// Slicelet reads whose opens hang hold none of the threads that serve cached
// data: a download of a cached blocklet is answered while they wait,
// byte-exact, and each of them is answered within the bound, 13018.
TEST_F(StsTransferHungReadsTest, CachedBlockletsDownloadWhileSliceletReadsHang) {
  transmitBlocklet(11, "7-0", 100 * 1024);
  ASSERT_EQ(closeTransmit(11).code, 0);
  std::vector<std::string> hung;
  // Four hanging reads against two handler threads: if the reads held those threads, none would be
  // left for the download.
  for (int i = 0; i < 4; ++i) hung.push_back(hang("pipe" + std::to_string(i)));
  // Sized before the threads start and never resized, so each thread can write its own element
  // without a lock.
  std::vector<Outcome> answers(hung.size());
  std::vector<std::thread> readers;
  for (size_t i = 0; i < hung.size(); ++i)
    readers.emplace_back([&, i] { answers[i] = readSlicelet(hung[i]); });
  auto gate = main_->getFileStoreManager()->gate();
  // The download is sent only once two slicelet reads are running, as many as there are handler
  // threads. Sent earlier, it might be answered before anything hangs.
  EXPECT_TRUE(waitFor([&] { return gate->counts().running >= 2; }));
  const Outcome cached = download(21, "7-0", 0, 100 * 1024);
  EXPECT_EQ(cached.code, 0) << cached.text;
  EXPECT_TRUE(cached.attachment == pattern("7-0", 100 * 1024));
  // The pipes are still unwritten here and are released only in TearDown, so the joins return
  // because the service answers the hung reads by itself.
  for (auto& reader : readers) reader.join();
  for (const auto& answer : answers) {
    EXPECT_EQ(answer.code, YfsxStsErrorCode::kPlaceNotAnswering) << answer.text;
    EXPECT_NE(answer.text.find("has not"), std::string::npos) << answer.text;
  }
}

TEST(StsBlockletBufferPoolTest, RecyclesBlockletSizedBuffersUpToTheBound) {
  using Pool = YfsxStsBlockletBufferPool;
  auto pool = std::make_shared<Pool>();
  // The lengths lie just outside or far from the pooled range, which runs from kMinPooledLength to
  // kBufferSize. Such buffers get exactly the size asked for.
  for (int64_t length : {int64_t{0}, int64_t{100}, Pool::kMinPooledLength - 1, Pool::kBufferSize + 1}) {
    auto buffer = pool->get(length);
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->getLength(), length);
    EXPECT_EQ(buffer->getBufferSize(), length);
  }
  // Each buffer above was dropped at the end of its round, and none of them went back to the pool.
  EXPECT_EQ(pool->idleCount(), 0u);
  std::vector<std::shared_ptr<YcomBlockletBuffer>> held;
  // All are held at once, so the pool cannot serve one from another and has to create kMaxIdle + 4
  // blocks. On clear it keeps kMaxIdle and lets the other four go.
  for (size_t i = 0; i < Pool::kMaxIdle + 4; ++i) held.push_back(pool->get(Pool::kBufferSize));
  held.clear();
  EXPECT_EQ(pool->idleCount(), Pool::kMaxIdle);
  // The shortest pooled length still gets a block of full size, and it comes from the idle ones,
  // which then count one less.
  auto reused = pool->get(Pool::kMinPooledLength);
  EXPECT_EQ(reused->getLength(), Pool::kMinPooledLength);
  EXPECT_EQ(reused->getBufferSize(), Pool::kBufferSize);
  EXPECT_EQ(pool->idleCount(), Pool::kMaxIdle - 1);
  // Writes the last byte of the block, beyond the length asked for, to show that all of
  // getBufferSize can be used.
  reused->getAddress()[Pool::kBufferSize - 1] = 'x';
  // A buffer that outlives its pool frees its block itself.
  pool.reset();
  // Dropped after the pool on purpose: the return of the block must cope with a pool that no
  // longer exists.
  reused.reset();
}

}  // namespace
