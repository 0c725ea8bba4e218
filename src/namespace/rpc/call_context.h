// What a namespace call may use: the composition root, the options and the
// services that own the operations. One context belongs to one RPC exchange
// and is shared by the calls created from it; a call built internally by
// another call gets a context of its own without an exchange.
#pragma once

#include <memory>
#include <string>

class YfsxNsOfferService;
class YfsxNsOptions;
class YfsxNsBlockletService;
class YfsxNsFileletService;
class YfsxNsTaskService;
class YfsxNsLockService;
class YfsxNsRpcSaslServer;
class YfsxNsRpcServerCall;

class YfsxNsCallContext {
 public:
  virtual ~YfsxNsCallContext() = default;

  std::shared_ptr<YfsxNsOfferService> offerService;
  std::shared_ptr<YfsxNsOptions> options;
  std::shared_ptr<YfsxNsBlockletService> blockletService;
  std::shared_ptr<YfsxNsFileletService> fileletService;
  std::shared_ptr<YfsxNsTaskService> taskService;
  std::shared_ptr<YfsxNsLockService> lockService;
};

class YfsxNsRpcCallContext : public YfsxNsCallContext {
 public:
  // The exchange that received the request; not owned, valid until it has
  // replied. Null for calls built internally.
  YfsxNsRpcServerCall* serverCall = nullptr;
  // The IP address of the connection the request came on; empty when
  // unknown (calls built internally).
  std::string peerIp;
  // Absent when no SASL server was started.
  std::shared_ptr<YfsxNsRpcSaslServer> saslServer;
};

using YfsxNsCallContextPtr = std::shared_ptr<YfsxNsCallContext>;
using YfsxNsRpcCallContextPtr = std::shared_ptr<YfsxNsRpcCallContext>;
