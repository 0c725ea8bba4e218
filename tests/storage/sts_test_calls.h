// Client side of the storage tests: one storage call over a fresh channel,
// and the namespace's partition-id answer the in-process services use.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/str_util.h"
#include "rpc/channel.h"
#include "rpc/controller.h"
#include "storage/blocklet_service.h"
#include "wire/yelvofsx_rpc_storage.pb.h"
#include "wire/yfsx_blocklet_exchange_proto.h"

// The reply record of one storage call, or its failure code.
struct StsReply {
  int code = 0;
  std::string record;
};

inline StsReply callStorage(int port, yelvofsxrpc::StorageMethod method,
                            const YdoStringPtr& record) {
  yrpc::Channel channel;
  EXPECT_EQ(channel.Init(("127.0.0.1:" + std::to_string(port)).c_str(), nullptr), 0);
  yelvofsxrpc::StorageService_Stub stub(&channel);
  yrpc::Controller cntl;
  cntl.set_timeout_ms(10000);
  cntl.request_attachment().append(*record);
  yelvofsxrpc::StorageRequest request;
  request.set_method(method);
  request.set_callid(1);
  yelvofsxrpc::StorageReply reply;
  stub.storageRpcCall(&cntl, &request, &reply, nullptr);
  return {cntl.ErrorCode(), cntl.response_attachment().to_string()};
}

// Answers every partition-id request with ids 21..51.
inline YfsxStsBlockletService::PartitionIdRequester fixedPartitionIds() {
  return [](int32_t) {
    auto reply = std::make_shared<YfsxNssPartitionIdReplyProto>();
    reply->setFirstId(21);
    reply->setLastId(51);
    return reply;
  };
}
