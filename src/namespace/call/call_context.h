// What a namespace call may use: the composition root, the options and the
// services that own the operations. One context belongs to one RPC exchange
// and is shared by the calls created from it; a call built internally by
// another call gets a context of its own without an exchange.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/str_util.h"

class YfsxNsOfferService;
class YfsxNsOptions;
class YfsxNsBlockletService;
class YfsxNsFileletService;
class YfsxNsTaskService;
class YfsxNsLockService;
class YfsxNsRpcSaslServer;

// The exchange a call answers through: the RPC endpoint's server call
// (namespace/rpc/rpc_service.h).
class YfsxNsReplyTarget {
 public:
  virtual ~YfsxNsReplyTarget() = default;
  // Completes the exchange: code 0 with the encoded reply record (absent:
  // empty reply), else the RPC fails with |code| and |message| as its text.
  // The exchange is gone afterwards.
  virtual void onResult(int32_t code, const YdoStringPtr& message) = 0;
  // The request record's bytes as received.
  virtual const YdoStringPtr& getRequestBytes() const = 0;
};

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
  YfsxNsReplyTarget* serverCall = nullptr;
  // The IP address of the connection the request came on; empty when
  // unknown (calls built internally).
  std::string peerIp;
  // "ip:port" of that connection, for log lines only: an address never
  // stands for who a client is.
  std::string peerAddress;
  // The RPC layer's id of that connection (unique in the process, never
  // reused); 0 for calls built internally.
  uint64_t connectionId = 0;
  // With authentication on, the user the connection proved by SASL; null
  // when it has not authenticated (or authentication is off).
  YdoStringPtr verifiedUser;
  // Absent when no SASL server was started.
  std::shared_ptr<YfsxNsRpcSaslServer> saslServer;
};

using YfsxNsCallContextPtr = std::shared_ptr<YfsxNsCallContext>;
using YfsxNsRpcCallContextPtr = std::shared_ptr<YfsxNsRpcCallContext>;
