// Client of one remote protobuf RPC service: owns the channel (one address,
// or an active/standby channel over several), builds it at init and again
// after a connection failure, and runs calls with their attachments,
// mapping framework failures to the transport codes 2000 (refused or
// transport error), 2001 (no server reachable) and 2002 (time-out) and
// retrying exactly those with doubling pauses.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <google/protobuf/message.h>
#include <google/protobuf/service.h>

#include "absl/base/thread_annotations.h"
#include "common/error_codes.h"
#include "common/mutex.h"
#include "common/handle_ctx.h"
#include "common/str_util.h"
#include "iobuf/iobuf.h"

namespace yrpc {
class ChannelBase;
}  // namespace yrpc

// Statuses of the RPC client (see common/error_codes.h for how a code is
// added): 2000, 2001 and 2002 as for the HTTP back ends; 4001, as the
// protocol has it, is also the client library's "not supported".
// clang-format off
#define YCOM_RPC_ERROR_CODES(X)                                                               \
  X(kRpcFailed, 2000, "the framework reported an error of its own, or the server refused by " \
                      "high-availability state")                                              \
  X(kConnectFailed, 2001, "no server could be reached")                                       \
  X(kTimedOut, 2002, "the call timed out")                                                    \
  X(kNoSuchMethod, 4001, "the service has no method of that name (\"failed to find method\")")
// clang-format on

struct YcomRpcErrorCode {
  YCOM_RPC_ERROR_CODES(YCOM_ERROR_CODE_CONSTANT)
};

inline constexpr YcomErrorCodeInfo kYcomRpcErrorCodes[] = {YCOM_RPC_ERROR_CODES(YCOM_ERROR_CODE_ENTRY)};
inline constexpr YcomErrorCodeFamily kYcomRpcErrorCodeFamily{"RPC client", kYcomRpcErrorCodes, {}};

enum ChannelType : int32_t {
  CHANNEL_SINGLE = 0,
  CHANNEL_ACTIVE_STANDBY = 1,
};

class YcomRpcOptions {
 public:
  YcomRpcOptions() = default;
  virtual ~YcomRpcOptions() = default;

  ChannelType getChannelType() const { return channelType_; }
  void setChannelType(ChannelType v) { channelType_ = v; }
  const std::string& getProtocol() const { return protocol_; }
  void setProtocol(std::string v) { protocol_ = std::move(v); }
  int32_t getMaxInitRetry() const { return maxInitRetry_; }
  void setMaxInitRetry(int32_t v) { maxInitRetry_ = v; }
  int32_t getMaxRpcRetry() const { return maxRpcRetry_; }
  void setMaxRpcRetry(int32_t v) { maxRpcRetry_ = v; }
  int32_t getMaxBodySize() const { return maxBodySize_; }
  void setMaxBodySize(int32_t v) { maxBodySize_ = v; }
  int64_t getRetryInterval() const { return retryInterval_; }
  void setRetryInterval(int64_t v) { retryInterval_ = v; }
  int64_t getTimeout() const { return timeout_; }
  void setTimeout(int64_t v) { timeout_ = v; }
  // With several addresses, how long one member may take to answer a call
  // before the call fails (2002) and the member is passed over for the next
  // attempt (0: the call time-out alone).
  int64_t getMemberTimeout() const { return memberTimeout_; }
  void setMemberTimeout(int64_t v) { memberTimeout_ = v; }
  int64_t getConnectionTimeout() const { return connectionTimeout_; }
  void setConnectionTimeout(int64_t v) { connectionTimeout_ = v; }
  int64_t getSocketMaxUnwrittenBytes() const { return socketMaxUnwrittenBytes_; }
  void setSocketMaxUnwrittenBytes(int64_t v) { socketMaxUnwrittenBytes_ = v; }

 private:
  ChannelType channelType_ = CHANNEL_ACTIVE_STANDBY;
  std::string protocol_ = "baidu_std";
  int32_t maxInitRetry_ = 5;
  int32_t maxRpcRetry_ = 3;
  int32_t maxBodySize_ = 268435456;
  int64_t retryInterval_ = 500;
  int64_t timeout_ = 60000;
  int64_t memberTimeout_ = 0;
  int64_t connectionTimeout_ = 60000;
  int64_t socketMaxUnwrittenBytes_ = 268435456;
};

// One call: the method (by name) of a service stub, the envelopes (not
// owned) and the attachments (shared, never copied).
class YcomRpcCall {
 public:
  YcomRpcCall(google::protobuf::Service* service, std::string method,
              const google::protobuf::Message* request, google::protobuf::Message* response);

  // One attempt on |channel| (waits for the result).
  YdoStatusPtr sendRequest(yrpc::ChannelBase* channel);

  google::protobuf::Service* getService() const { return service_; }
  void setService(google::protobuf::Service* s) { service_ = s; }
  const std::string& getMethod() const { return method_; }
  void setMethod(std::string m) { method_ = std::move(m); }
  const google::protobuf::Message* getRequest() const { return request_; }
  void setRequest(const google::protobuf::Message* r) { request_ = r; }
  google::protobuf::Message* getResponse() const { return response_; }
  void setResponse(google::protobuf::Message* r) { response_ = r; }
  const std::shared_ptr<yrpc::IOBuf>& getRequestAttachment() const { return requestAttachment_; }
  void setRequestAttachment(std::shared_ptr<yrpc::IOBuf> b) { requestAttachment_ = std::move(b); }
  const std::shared_ptr<yrpc::IOBuf>& getResponseAttachment() const { return responseAttachment_; }
  void setResponseAttachment(std::shared_ptr<yrpc::IOBuf> b) { responseAttachment_ = std::move(b); }
  // The code the channel failed the last attempt with, before it was mapped
  // (27002 for a standby's refusal); 0 after a success.
  int getChannelErrorCode() const { return channelErrorCode_; }

 private:
  google::protobuf::Service* service_;
  std::string method_;
  const google::protobuf::Message* request_;
  google::protobuf::Message* response_;
  std::shared_ptr<yrpc::IOBuf> requestAttachment_ = std::make_shared<yrpc::IOBuf>();
  std::shared_ptr<yrpc::IOBuf> responseAttachment_ = std::make_shared<yrpc::IOBuf>();
  int channelErrorCode_ = 0;
};

class YcomRpcClient {
 public:
  // |address|: "host:port", or several separated by ",". Builds nothing.
  YcomRpcClient(YdoStringPtr address, std::shared_ptr<YcomRpcOptions> options);
  virtual ~YcomRpcClient();

  // First build of the channel (with pauses between failed attempts); 0 or
  // -1. After -1 the first call tries to build again.
  [[nodiscard]] int init();
  // One call with retries.
  YdoStatusPtr sendRequest(YcomRpcCall& call);
  // The codes 2000, 2001 and 2002.
  virtual bool shouldRetry(const YdoStatusPtr& status);
  // A refusal by the server's high-availability state (27000-27099: a Raft
  // follower, a member still starting or without quorum), as the channel
  // reports it before it is mapped to 2000.
  static bool isHaRefusal(int channelCode) { return channelCode >= 27000 && channelCode <= 27099; }

  int32_t getAddressCount() const { return addressCount_; }
  bool isMultiAddress() const { return multiAddress_; }
  // Replaces the pauses (milliseconds) between attempts, for tests.
  void setPauseForTest(std::function<void(int64_t)> pause) { pause_ = std::move(pause); }

 private:
  // Builds a channel and makes it current; -1 leaves the current one.
  int initChannel(bool first);
  int createChannel(bool first);
  int createActiveStandbyChannel(bool first);
  std::shared_ptr<yrpc::ChannelBase> getChannel(bool rebuild);
  void pause(int64_t ms);

  YdoStringPtr address_;
  YdoStringListPtr addresses_;
  bool multiAddress_ = false;
  int32_t addressCount_ = 0;
  std::shared_ptr<YcomRpcOptions> options_;
  std::atomic<bool> needRebuild_{false};
  // Rebuilds run one at a time; readers keep the current channel meanwhile.
  YcomMutex buildLock_;
  YcomMutex channelLock_;
  std::shared_ptr<yrpc::ChannelBase> channel_ ABSL_GUARDED_BY(channelLock_);
  std::function<void(int64_t)> pause_;
};
