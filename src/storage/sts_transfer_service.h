// TransferService: blocklet transfer between clients, peers and this
// storage service. Its calls belong to the blocklet service; until that
// runs in this process every request is answered 14001.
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
