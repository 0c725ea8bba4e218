// Client side of the storage and end-to-end tests: one synchronous call of
// the storage, transfer or namespace service with a record as attachment,
// and the namespace's partition-id answer the in-process services use.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "cachestore/test_partition_ids.h"
#include "common/str_util.h"
#include "inode/inode_info.h"
#include "iobuf/iobuf.h"
#include "rpc/channel.h"
#include "rpc/controller.h"
#include "storage/blocklet_service.h"
#include "wire/transfer_file.pb.h"
#include "wire/yelvofsx_rpc_namespace.pb.h"
#include "wire/yelvofsx_rpc_storage.pb.h"
#include "wire/yfsx_blocklet_exchange_proto.h"
#include "wire/yfsx_storage_link_proto.h"
#include "wire/yfsx_storage_request_proto.h"

// What one synchronous call answered: the failure code and text (0 and ""
// when it succeeded) and the reply attachment.
struct RpcOutcome {
  int code = 0;
  std::string text;
  std::string attachment;
};

// One synchronous call through the stub method `rpc` on `channel`: the
// envelope names `method` and `callId`, `attachment` is the request body.
template <class Stub, class Request, class Reply, class Method>
RpcOutcome syncCall(yrpc::Channel& channel,
                    void (Stub::*rpc)(google::protobuf::RpcController*, const Request*, Reply*,
                                      google::protobuf::Closure*),
                    Method method, const yrpc::IOBuf& attachment, int64_t timeoutMs, uint64_t callId) {
  Stub stub(&channel);
  yrpc::Controller cntl;
  cntl.set_timeout_ms(timeoutMs);
  cntl.request_attachment().append(attachment);
  Request request;
  request.set_method(method);
  request.set_callid(callId);
  Reply reply;
  (stub.*rpc)(&cntl, &request, &reply, nullptr);
  return {cntl.ErrorCode(), cntl.ErrorText(), cntl.response_attachment().to_string()};
}

inline yrpc::IOBuf toIOBuf(const std::string& bytes) {
  yrpc::IOBuf buf;
  buf.append(bytes);
  return buf;
}

inline RpcOutcome storageCall(yrpc::Channel& channel, yelvofsxrpc::StorageMethod method,
                              const std::string& attachment, int64_t timeoutMs = 10000, uint64_t callId = 1) {
  return syncCall(channel, &yelvofsxrpc::StorageService_Stub::storageRpcCall, method, toIOBuf(attachment),
                  timeoutMs, callId);
}

inline RpcOutcome namespaceCall(yrpc::Channel& channel, int method, const std::string& attachment,
                                int64_t timeoutMs = 10000, uint64_t callId = 1) {
  return syncCall(channel, &yelvofsxrpc::NamespaceService_Stub::namespaceRpcCall,
                  static_cast<yelvofsxrpc::NamespaceMethod>(method), toIOBuf(attachment), timeoutMs, callId);
}

inline RpcOutcome transferCall(yrpc::Channel& channel, yelvofsxrpc::TransferMethod method, uint64_t callId,
                               const yrpc::IOBuf& attachment, int64_t timeoutMs = 20000) {
  return syncCall(channel, &yelvofsxrpc::TransferService_Stub::n4nTransferCall, method, attachment, timeoutMs,
                  callId);
}
inline RpcOutcome transferCall(yrpc::Channel& channel, yelvofsxrpc::TransferMethod method, uint64_t callId,
                               const std::string& attachment, int64_t timeoutMs = 20000) {
  return transferCall(channel, method, callId, toIOBuf(attachment), timeoutMs);
}

// Points `channel` at 127.0.0.1:`port`; false when Init fails.
[[nodiscard]] inline bool connectLoopback(yrpc::Channel& channel, int port) {
  return channel.Init(("127.0.0.1:" + std::to_string(port)).c_str(), nullptr) == 0;
}

// The reply record of one storage call, or its failure code.
struct StsReply {
  int code = 0;
  std::string record;
};

// One storage call over a fresh channel to 127.0.0.1:`port`.
inline StsReply callStorage(int port, yelvofsxrpc::StorageMethod method,
                            const YdoStringPtr& record) {
  yrpc::Channel channel;
  EXPECT_TRUE(connectLoopback(channel, port));
  RpcOutcome out = storageCall(channel, method, *record);
  return {out.code, std::move(out.attachment)};
}

// A batch cache request (2014) that adds one blocklet task: the file at
// `path` as `id`, its `size` bytes from offset 0; `header` its request
// header record.
inline YdoStringPtr batchCacheAddRequest(const YdoStringPtr& header, const std::string& path,
                                         const std::string& id, int64_t size) {
  YfsxInodeInfo file;
  file.setId(std::make_shared<std::string>(id));
  file.setName(std::make_shared<std::string>(path));
  file.setSize(size);
  auto task = std::make_shared<YfsxBatchTaskProto>();
  task->setFileData(file.encodeForRpc());
  task->setIsSmallFile(false);
  task->setOffset(0);
  task->setLength(size);
  auto tasks = std::make_shared<YfsxBatchTaskListProto>();
  tasks->addBatchTask(task);
  YfsxStsBatchCacheFileletRequestProto add;
  add.setRequestHeaderData(header);
  add.setCmd(std::make_shared<std::string>("add"));
  add.setBatchTaskListData(tasks->encode());
  return add.encode();
}

// Answers every partition-id request with ids 21..51.
inline YfsxStsBlockletService::PartitionIdRequester fixedPartitionIds() {
  return [](int32_t) { return partitionIdReply(21, 51); };
}
