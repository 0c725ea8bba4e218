// P2P tracking requests (3001) against the real storage program over RPC
// from loopback: the tracking pool, the settings' checks, the sender check
// of owned blocks and the replies.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include <flatbuffers/flatbuffers.h>

#include "rpc/channel.h"
#include "rpc/endpoint.h"
#include "storage/sts_call_base.h"
#include "storage/sts_process.h"
#include "storage/sts_test_calls.h"
#include "wire/yelvofsx_rpc_storage.pb.h"
#include "wire/yfsx_storage_request_generated.h"
#include "wire/yfsx_storage_request_proto.h"

namespace {

constexpr const char* kPath = "s3://bk.endpoint.example:9000/data/f";
constexpr const char* kA = "127.0.0.1:7001";
constexpr const char* kC = "127.0.0.1:7002";
constexpr const char* kOther = "192.0.2.7:7001";  // documentation range

using Table = std::map<int64_t, std::set<std::string>>;

struct Request {
  const char* path = kPath;
  int64_t offset = 0;
  int64_t mtime = 5;
  std::vector<std::pair<int64_t, const char*>> owned;
  std::vector<const char*> noConnections;
  std::vector<std::pair<int64_t, std::vector<const char*>>> noCaches;
};

YdoStringPtr encode(const Request& r) {
  YfsxP2PObjectContextProto object;
  if (r.path != nullptr) object.setPath(YdoStrUtil::toPtr(r.path));
  object.setOffset(r.offset);
  object.setFileSize(4LL << 30);
  object.setMtime(r.mtime);
  object.setEtag(YdoStrUtil::toPtr("etag-1"));
  YfsxStsP2PTrackingRequestProto request;
  request.setRequestHeaderData(make_request_header_data());
  request.setObjectData(object.encode());
  for (const auto& [offset, location] : r.owned) {
    auto block = std::make_shared<YfsxP2PBlockletAddressProto>();
    block->setOffset(offset);
    block->setLocation(YdoStrUtil::toPtr(location));
    request.addOwnedBlock(block);
  }
  for (const char* location : r.noConnections) request.addNoConnection(YdoStrUtil::toPtr(location));
  for (const auto& [offset, locations] : r.noCaches) {
    auto dist = std::make_shared<YfsxP2PBlockletDistProto>();
    dist->setOffset(offset);
    for (const char* location : locations) dist->addLocation(YdoStrUtil::toPtr(location));
    request.addNoCache(dist);
  }
  return request.encode();
}

struct Outcome {
  int code = 0;
  std::string text;
  Table table;
  bool hasDists = false;
};

class P2PTrackingProcessTest : public ::testing::Test {
 protected:
  void startWith(const std::map<std::string, std::string>& common) {
    process_ = std::make_unique<StsProcess>(dir_);
    for (const auto& [key, value] : common) process_->setCommonKey(key, value);
    process_->start();
    ASSERT_TRUE(process_->waitRunning()) << process_->err();
    ASSERT_TRUE(connectLoopback(channel_, process_->port()));
  }
  void TearDown() override {
    if (!process_) return;
    process_->signal(SIGTERM);
    EXPECT_EQ(process_->wait(), 16);
  }

  Outcome send(const std::string& attachment) {
    RpcOutcome reply = storageCall(channel_, yelvofsxrpc::stsP2PTrackingRequestId, attachment);
    Outcome out{reply.code, reply.text, {}, false};
    if (reply.code != 0) return out;
    const std::string& bytes = reply.attachment;
    flatbuffers::Verifier verifier(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    EXPECT_TRUE(verifier.VerifyBuffer<YfsxStsP2PTrackingReply>(nullptr));
    const auto* root = flatbuffers::GetRoot<YfsxStsP2PTrackingReply>(bytes.data());
    out.hasDists = root->dists() != nullptr;
    if (out.hasDists) {
      for (const auto* dist : *root->dists()) {
        auto& locations = out.table[dist->offset()];
        if (dist->locations() == nullptr) continue;
        for (const auto* location : *dist->locations()) locations.insert(location->str());
      }
    }
    return out;
  }
  Outcome send(const Request& r) { return send(*encode(r)); }

  ScopedTempDir dir_;
  std::unique_ptr<StsProcess> process_;
  yrpc::Channel channel_;
};

TEST_F(P2PTrackingProcessTest, ReportsUpdateTheTrackerAndInvalidOnesChangeNothing) {
  startWith({{"yelvofsx.p2p.tracker.thread.number", "2"},
             {"yelvofsx.p2p.file.prefix", " , s3://bk/data ,hdfs://c/x"}});
  // Only an object: a new, empty tracker; the reply has no dists.
  Outcome first = send(Request{});
  ASSERT_EQ(first.code, 0) << first.text;
  EXPECT_FALSE(first.hasDists);

  Request own;
  own.owned = {{0, kA}, {16777216, kA}};
  EXPECT_EQ(send(own).table, (Table{{0, {kA}}, {16777216, {kA}}}));
  // A new report replaces A's offsets; an offset left empty is not listed.
  own.owned = {{0, kA}, {8388608, kA}};
  EXPECT_EQ(send(own).table, (Table{{0, {kA}}, {8388608, {kA}}}));
  // Owned blocks of a location that is not the sender's are ignored; a
  // sender on this host may name another address of the host.
  const std::string local = yrpc::MyIp() + ":7003";
  own.owned = {{0, kOther}, {8388608, kC}, {-5, kC}, {33554432, local.c_str()}};
  const Table afterC{{-5, {kC}}, {0, {kA}}, {8388608, {kA, kC}}, {33554432, {local}}};
  EXPECT_EQ(send(own).table, afterC);

  // Refusals leave the tracker as it was.
  Request badNoCache;
  badNoCache.noCaches = {{0, {kA}}, {4096, {kA}}};
  badNoCache.owned = {{16777216, kA}};
  Request badObject;
  badObject.offset = 1073741825;
  Request otherBucket;
  otherBucket.path = "s3://bk2/data/f";
  Request noPath;
  noPath.path = nullptr;
  struct Refusal {
    std::string attachment;
    int code;
    std::string text;
  } refusals[] = {
      {*encode(badNoCache), 11002, "P2P blocklet offset is invalid."},
      {*encode(badObject), 11002, "P2P object offset is invalid."},
      {*encode(otherBucket), 11002, "Path is not P2P enabled."},
      {*encode(noPath), 13007, "P2P Tracking request is corrupted."},
      {"not a record", 13007, "Failed to parse argument"},
  };
  for (const auto& r : refusals) {
    Outcome out = send(r.attachment);
    EXPECT_EQ(out.code, r.code) << r.text;
    EXPECT_NE(out.text.find(r.text), std::string::npos) << out.text;
  }
  EXPECT_EQ(send(Request{}).table, afterC);

  // Removals come before owned blocks: A, named unreachable and owner,
  // owns exactly what it reported; C leaves 8388608.
  Request mixed;
  mixed.noConnections = {kA};
  mixed.noCaches = {{8388608, {kC}}};
  mixed.owned = {{16777216, kA}};
  EXPECT_EQ(send(mixed).table, (Table{{-5, {kC}}, {16777216, {kA}}, {33554432, {local}}}));

  // Another object offset or another mtime is another tracker.
  Request nextObject;
  nextObject.offset = 1073741824;
  Request newVersion;
  newVersion.mtime = 6;
  for (const auto& r : {nextObject, newVersion}) {
    Outcome out = send(r);
    EXPECT_EQ(out.code, 0) << out.text;
    EXPECT_FALSE(out.hasDists);
  }
  const std::string log = process_->ownLog();
  for (const std::string& line :
       {std::string("Received tracking request for path: ") + kPath + " and object offset: 1073741824",
        std::string("Ignored P2P owned blocks of location ") + kOther + " reported by 127.0.0.1",
        std::string("Received tracking request but the data is corrupted.")}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
}

TEST_F(P2PTrackingProcessTest, WithoutPoolOrPrefixRequestsAreRefused) {
  // The default configuration has no tracking pool.
  startWith({});
  Outcome out = send(Request{});
  EXPECT_EQ(out.code, 13005);
  EXPECT_EQ(out.text, "Tracking task pool not initialized.");
}

TEST_F(P2PTrackingProcessTest, WithAPoolButNoPrefixNoPathIsEnabled) {
  startWith({{"yelvofsx.p2p.tracker.thread.number", "1"}});
  Outcome out = send(Request{});
  EXPECT_EQ(out.code, 11002);
  EXPECT_EQ(out.text, "Path is not P2P enabled.");
}

// Offsets never leave a table, so reports of ever new ones would grow it
// without end: an object holds object.max.length / blocklet.max.length
// offsets (8 here), and a report that would add more is refused whole.
TEST_F(P2PTrackingProcessTest, ReportsAddNoOffsetsBeyondTheBlockletsOfAnObject) {
  startWith({{"yelvofsx.p2p.tracker.thread.number", "1"},
             {"yelvofsx.p2p.file.prefix", "s3://bk/data"},
             {"yelvofsx.p2p.object.max.length", "67108864"},
             {"yelvofsx.p2p.blocklet.max.length", "8388608"}});
  constexpr int64_t kBlocklet = 8388608;
  Request full;
  Table eight;
  for (int64_t i = 0; i < 8; ++i) {
    full.owned.emplace_back(i * kBlocklet, kA);
    eight[i * kBlocklet] = {kA};
  }
  Outcome first = send(full);
  ASSERT_EQ(first.code, 0) << first.text;
  EXPECT_EQ(first.table, eight);

  Request fresh;  // A moves to a ninth offset; its old ones would stay
  fresh.owned = {{8 * kBlocklet, kA}};
  Request ninthNoCache;
  ninthNoCache.noCaches = {{8 * kBlocklet, {kC}}};
  Request tooManyAtOnce;
  for (int64_t i = 0; i < 9; ++i) tooManyAtOnce.owned.emplace_back((100 + i) * kBlocklet, kC);
  for (const Request& r : {fresh, ninthNoCache, tooManyAtOnce}) {
    Outcome out = send(r);
    EXPECT_EQ(out.code, 11002);
    EXPECT_EQ(out.text, "P2P report names more blocklet offsets than one object holds.");
  }
  EXPECT_EQ(send(Request{}).table, eight);

  // Within the offsets already known a report goes through.
  Request known;
  known.owned = {{0, kC}, {7 * kBlocklet, kC}};
  Table withC = eight;
  withC[0].insert(kC);
  withC[7 * kBlocklet].insert(kC);
  EXPECT_EQ(send(known).table, withC);
}

}  // namespace
