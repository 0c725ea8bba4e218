// The filelet calls' test fixture: the filelet service behind the real RPC
// endpoint on loopback, and hand-built request records as the client.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "namespace/filelet/filelet_test_util.h"
#include "namespace/ns_error_codes.h"
#include "namespace/rpc/rpc_service.h"
#include "rpc/raw_client.h"
#include "wire/yfsx_cache_open_proto.h"
#include "wire/yfsx_common_proto.h"
#include "wire/yfsx_filelet_op_proto.h"
#include "wire/yfsx_filelet_status_proto.h"
#include "wire/yfsx_inode_proto.h"

namespace filelet_rpc {

namespace raw = yrpc::test::raw;

using Code = YfsxNsErrorCode;

// The request builders below each put this header in, with a fixed loopback address. The iterate
// calls can pass another user.
inline YdoStringPtr header(const char* user = "alice") {
  YfsxRequestHeaderProto h;
  h.setUsername(S(user));
  h.setIp(S("127.0.0.1"));
  return h.encode();
}

// The RPC encoding of a client's status record.
inline YdoStringPtr statusOf(bool dir, const char* owner = "bob", int16_t perm = 0644, int64_t size = 0) {
  YfsxInodeInfo inode;
  inode.setType(dir ? YfsxFileletType_Directory : YfsxFileletType_File);
  inode.setOwner(S(owner));
  inode.setOwnerGroup(S("users"));
  inode.setPermission(perm);
  inode.setSize(size);
  // CREATING is a fixed part of this record; a test that needs a finalised entry uses another call
  // or builds its own status.
  inode.setState(YfsxFileState_CREATING);
  return inode.encodeForRpc();
}

// A null path or status leaves that field out of the request, which is how a test sends an
// incomplete one. The rename, init and iterate builders treat their null arguments in the same
// way.
inline std::string createRecord(const char* path, YdoStringPtr status, int32_t overWrite = 0) {
  YfsxNssFileletCreateRequestProto r;
  r.setRequestHeaderData(header());
  if (path != nullptr) r.setPath(S(path));
  if (status) r.setStatusData(std::move(status));
  r.setOverWrite(overWrite);
  return *r.encode();
}

inline std::string statusRecord(const std::string& path) {
  YfsxNssFileletStatusRequestProto r;
  r.setRequestHeaderData(header());
  r.setPath(S(path));
  return *r.encode();
}

inline std::string listRecord(const std::string& path, bool recursive) {
  YfsxNssFileletListRequestProto r;
  r.setRequestHeaderData(header());
  r.setPath(S(path));
  r.setRecursive(recursive);
  return *r.encode();
}

inline std::string deleteRecord(const std::string& path, bool recursive) {
  YfsxNssFileletDeleteRequestProto r;
  r.setRequestHeaderData(header());
  r.setPath(S(path));
  r.setRecursive(recursive);
  return *r.encode();
}

inline std::string openRecord(const std::string& path) {
  YfsxNssCacheFileletOpenRequestProto r;
  r.setRequestHeaderData(header());
  r.setPath(S(path));
  return *r.encode();
}

// Takes the id as a pointer so that null can stand for a request without one.
inline std::string pathByIdRecord(const YdoStringPtr& id) {
  YfsxNssCacheGetBackendPathRequestProto r;
  r.setRequestHeaderData(header());
  if (id) r.setInodeId(id);
  return *r.encode();
}

inline std::string truncateRecord(const std::string& path, int64_t size) {
  YfsxNssFileletTruncateRequestProto r;
  r.setRequestHeaderData(header());
  r.setPath(S(path));
  r.setSize(size);
  return *r.encode();
}

inline std::string initRecord(const char* path, const char* user = "alice") {
  YfsxNssInitIterateListRequestProto r;
  r.setRequestHeaderData(header(user));
  if (path != nullptr) r.setPath(S(path));
  return *r.encode();
}

// The id is the task's, as the field shows, and may be null to send the request without it.
inline std::string iterateRecord(const YdoStringPtr& id, int32_t batchSize, const char* user = "alice") {
  YfsxNssIterateListRequestProto r;
  r.setRequestHeaderData(header(user));
  if (id) r.setTaskId(id);
  r.setBatchSize(batchSize);
  return *r.encode();
}

inline std::string renameRecord(const char* src, const char* dst, bool appendName = false,
                                bool ignoreHidden = false) {
  YfsxNssFileletRenameRequestProto r;
  r.setRequestHeaderData(header());
  if (src != nullptr) r.setSrcPath(S(src));
  if (dst != nullptr) r.setDstPath(S(dst));
  r.setAppendName(appendName);
  r.setIgnoreHidden(ignoreHidden);
  return *r.encode();
}

// The inode of a reply whose status record is its first field (create,
// finalise, status, open and path-by-id replies).
template <typename Reply = YfsxNssFileletStatusReplyProto>
inline YfsxInodeInfoPtr inodeOfReply(const std::string& attachment) {
  // Reply can be any type with fromData and getStatusData. A record that does not decode, or whose
  // inode does not, gives nullptr, so callers check the pointer before they use it.
  auto reply = Reply::fromData(S(attachment));
  if (!reply) return nullptr;
  auto inode = std::make_shared<YfsxInodeInfo>();
  if (!inode->decodeForRpc(reply->getStatusData())) return nullptr;
  return inode;
}

inline std::vector<std::string> namesOfListReply(const std::string& attachment) {
  std::vector<std::string> names;
  auto reply = YfsxNssFileletListReplyProto::fromData(S(attachment));
  // A reply that does not decode and one without entries both give an empty vector. A test that
  // must tell them apart needs the reply itself.
  if (!reply || !reply->getStatuses()) return names;
  auto files = reply->getStatuses()->getFiles();
  if (!files) return names;
  for (const auto& f : *files) names.push_back(YdoStrUtil::toPrint(f->getFilePath()));
  return names;
}

// These calls serve the namespace as stored: no under-storage is configured.
constexpr const char* kNoUnderStorage = "namespace.cache.sync.load-type = never\n";

// One namespace call on `s`: the method's envelope and the record.
inline raw::Reply sendCall(raw::Socket& s, uint64_t id, int method, const std::string& record) {
  // The envelope carries the method number in field 1 and the call id in field 2. The same id goes
  // into the packet around it.
  const std::string envelope = raw::IntField(1, static_cast<uint64_t>(method)) + raw::IntField(2, id);
  EXPECT_TRUE(s.Send(raw::RequestPacket(static_cast<int64_t>(id), "yelvofsxrpc.NamespaceService",
                                        "namespaceRpcCall", envelope, record)));
  auto reply = s.ReadReply();
  EXPECT_TRUE(reply.has_value());
  // A missing reply fails the test through EXPECT but does not stop it; the caller goes on with a
  // default reply.
  return reply.value_or(raw::Reply{});
}

// Runs a real server for each test. Calls go over loopback sockets, while env_ gives direct access
// to the service and its store for checks that no call offers.
class FileletRpcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(env_.inited());
    // The service is started and attached to the root before the endpoint opens, so the first
    // request already finds it. Port 0 lets the system choose a free port, so tests can run side
    // by side.
    env_.svc().start();
    env_.root()->setFileletService(env_.service());
    rpc_ = std::make_unique<YfsxNsRpcService>(env_.root(), S("127.0.0.1:0"));
    ASSERT_TRUE(rpc_->start());
    const std::string addr = rpc_->listenAddress();
    port_ = std::stoi(addr.substr(addr.rfind(':') + 1));
  }
  void TearDown() override {
    // The endpoint goes first, so no request can arrive once the root has lost its filelet
    // service.
    rpc_->stop();
    env_.root()->setFileletService(nullptr);
  }
  // Stops the endpoint and the service, reopens the store with `extra`
  // configuration and serves again.
  void restart(const std::string& extra = "") {
    // The order matters: the endpoint stops before the store under it closes, and SetUp serves
    // again once it is open. The port changes, so sockets opened earlier are of no use.
    TearDown();
    env_.close();
    env_.open(extra);
    SetUp();
  }

  // Opens a connection for this one call. A test that sends many calls from a thread keeps its own
  // socket and uses send.
  raw::Reply call(int method, const std::string& record) {
    raw::Socket s(port_);
    EXPECT_TRUE(s.connected());
    return send(s, method, record);
  }
  raw::Reply send(raw::Socket& s, int method, const std::string& record) {
    // The counter is atomic because tests send from several threads at once, each on its own
    // socket, and the ids stay distinct across them.
    return sendCall(s, ++callId_, method, record);
  }

  YfsxInodeInfoPtr create(const std::string& path, bool dir = false) {
    raw::Reply r = call(3001, createRecord(path.c_str(), statusOf(dir)));
    EXPECT_EQ(r.error_code, 0) << path << ": " << r.error_text;
    return inodeOfReply(r.attachment);
  }
  YfsxInodeInfoPtr status(const std::string& path, int* code = nullptr) {
    raw::Reply r = call(3009, statusRecord(path));
    if (code != nullptr) *code = r.error_code;
    // An error of whatever kind gives nullptr; pass code to learn which one it was.
    return r.error_code == 0 ? inodeOfReply(r.attachment) : nullptr;
  }
  std::vector<std::string> list(const std::string& path, bool recursive, raw::Reply* out = nullptr) {
    raw::Reply r = call(3010, listRecord(path, recursive));
    // The names alone hide an error, so a test that cares about the code asks for the whole reply.
    if (out != nullptr) *out = r;
    return namesOfListReply(r.attachment);
  }
  YfsxInodeInfoPtr stored(const YdoStringPtr& key, bool dir) {
    YdoStringPtr value;
    // Reads the store directly, past the service's lookup. A key that is absent still gives kOk
    // but leaves the value null, and the result is then nullptr.
    EXPECT_EQ(env_.svc().getStore().getKey(key, value), Code::kOk);
    return value ? YfsxNsFileletStore::decodeInodeInfo(dir, value) : nullptr;
  }

  // Declared before rpc_, so it is destroyed after it: the endpoint is gone before the service and
  // store it uses.
  FileletServiceEnv env_{{}, kNoUnderStorage};
  std::unique_ptr<YfsxNsRpcService> rpc_;
  int port_ = 0;
  std::atomic<uint64_t> callId_{0};
};

}  // namespace filelet_rpc
