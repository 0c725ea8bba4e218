// The storage service's one link object to the namespace service: every
// storage call the namespace service must answer (connect, heartbeat,
// add-blocklets, partition ids) is sent through doCall over one RPC client
// and an active/standby channel across the configured namespace addresses.
// It keeps no connection state: the node record's connected flag does.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/str_util.h"
#include "service/rpc_client_call.h"

class YcomRpcCall;
class YcomRpcClient;
class YfsxStsCallBase;
class YfsxStsMain;

class YfsxStsNamespaceRpcClientService {
 public:
  // Builds the client over |addresses| ("host:port[,host:port...]") with
  // the body limit and time-out of the storage options, and runs its first
  // build; a failed build is logged and the next call builds again.
  YfsxStsNamespaceRpcClientService(const std::shared_ptr<YfsxStsMain>& main,
                                   YdoStringPtr addresses);
  ~YfsxStsNamespaceRpcClientService();

  void start();
  void stop();
  // Synchronous: when it returns, exactly one of the call's processReply or
  // processError has run on this thread. Safe on several threads at once.
  void doCall(const std::shared_ptr<YfsxStsCallBase>& call);

  // Connect attempts repeat every few seconds while they fail: each tells
  // its outcome here, and a failure is worth a warning only when it is not
  // the one the previous attempt met (true then).
  [[nodiscard]] bool noteConnectFailure(const std::string& failure);
  void noteConnected();
  // Whether the last connect attempt failed.
  bool connectFailing() const;

  // The client (null only in tests that drop it), e.g. to replace its
  // pauses in tests.
  std::shared_ptr<YcomRpcClient> getClient() const;
  void resetClientForTest();

  class Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// Adapts a storage call to the RPC client's exchange: its request bytes go
// out as the attachment; the reply bytes or the failure go back to it.
class YfsxStsRpcClientCall : public YfsxRpcClientCall {
 public:
  YfsxStsRpcClientCall(std::shared_ptr<YcomRpcClient> client, std::shared_ptr<YcomRpcCall> rpcCall,
                       std::shared_ptr<YfsxStsCallBase> call, uint64_t maxBodySize);
  ~YfsxStsRpcClientCall() override;

  // The failure's text once proceed() has returned (null after a success).
  const YdoStringPtr& errorMessage() const { return getErrorMessage(); }

 protected:
  void makeRequest() override;
  void processReply() override;
  void processError() override;

 private:
  std::shared_ptr<YfsxStsCallBase> call_;
};
