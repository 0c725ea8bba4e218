// The storage service's RPC server: StorageService (clients and management
// tools), TransferService (blocklet transfer) and the HTTP metrics service
// on one port.
#pragma once

#include <cstdint>

#include <memory>
#include <string>

#include "wire/yelvofsx_rpc_storage.pb.h"

namespace yrpc {
class Server;
}  // namespace yrpc

class YfsxStsAdminHosts;
class YfsxStsMain;

// StorageService: every request becomes one self-owned server call.
class YfsxStsRpcServiceImpl : public yelvofsxrpc::StorageService {
 public:
  // |adminHosts| may send the administrative methods besides loopback.
  // The root is held weakly: it owns this service through its server.
  YfsxStsRpcServiceImpl(std::weak_ptr<YfsxStsMain> root,
                        std::shared_ptr<const YfsxStsAdminHosts> adminHosts);
  ~YfsxStsRpcServiceImpl() override;

  void storageRpcCall(google::protobuf::RpcController* controller,
                      const yelvofsxrpc::StorageRequest* request, yelvofsxrpc::StorageReply* reply,
                      google::protobuf::Closure* done) override;

 private:
  std::weak_ptr<YfsxStsMain> root_;
  std::shared_ptr<const YfsxStsAdminHosts> adminHosts_;
};

class YfsxStsRpcService {
 public:
  // Unwritten bytes one connection of the server may hold.
  static constexpr int64_t kSocketMaxUnwrittenBytes = 268435456;

  // |address|: "host:port". Nothing listens before start().
  // |root| is held weakly (it owns this service).
  YfsxStsRpcService(std::weak_ptr<YfsxStsMain> root, std::string address);
  ~YfsxStsRpcService();

  // Adds the three services and starts listening; false (logged, the
  // address and the system's reason included) when a service cannot be
  // added or the address cannot be listened on. The server then does not
  // listen.
  [[nodiscard]] bool start();
  // Stops the server; returns when the requests in progress have replied.
  void stop();
  // Listening since start().
  bool isRunning() const;
  // The port listened on (the real one when the address asked for 0).
  int port() const;

 private:
  std::weak_ptr<YfsxStsMain> root_;
  std::string address_;
  std::unique_ptr<yrpc::Server> server_;
};
