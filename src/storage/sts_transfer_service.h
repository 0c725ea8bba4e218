// TransferService: blocklet transfer between clients, peers and this
// storage service. Each request becomes one server call of its method
// (methods 3..8); any other method code is failed 14001.
#pragma once

#include <memory>

#include "wire/transfer_file.pb.h"

class YfsxStsMain;

class YfsxStsTransferServiceImpl : public yelvofsxrpc::TransferService {
 public:
  explicit YfsxStsTransferServiceImpl(std::weak_ptr<YfsxStsMain> root);
  ~YfsxStsTransferServiceImpl() override;

  void n4nTransferCall(google::protobuf::RpcController* controller,
                       const yelvofsxrpc::TransferRequest* request,
                       yelvofsxrpc::TransferReply* reply, google::protobuf::Closure* done) override;

 private:
  std::weak_ptr<YfsxStsMain> root_;
};
