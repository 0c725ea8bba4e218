// The HDFS client's RPC channels: YfsRpcCall (one call as a caller builds
// it), YhdfsRpcRemoteCall (one call in flight with its call id), the frame
// buffer YhdfsWriteBuffer, YhdfsBrpcChannel (calls to one server for one
// key over "hadoop_rpc") and the process-wide channel cache YhdfsBrpcClient.
//
// The cache evicts channels nobody holds once they have been idle for
// longer than their per-call time-out ("rpc.client.max.idle"), and keeps at
// most kMaxChannels of them (least recently used go first), so a process
// meeting many block tokens does not grow without limit.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <google/protobuf/message.h>

#include "hdfs/hdfs_context.h"
#include "hdfs/rpc_identity.h"

namespace yrpc {
class Channel;
}

class YfsRpcCall {
 public:
  // idempotent is informational. The messages are the caller's and must
  // outlive the call.
  YfsRpcCall(bool idempotent, std::string name, const google::protobuf::Message* request,
             google::protobuf::Message* response)
      : idempotent_(idempotent), name_(std::move(name)), request_(request), response_(response) {}
  const std::string& getName() const { return name_; }
  const google::protobuf::Message* getRequest() const { return request_; }
  google::protobuf::Message* getResponse() const { return response_; }
  bool isIdempotent() const { return idempotent_; }
  // A call id fixed by the caller (every attempt of one logical call goes
  // out under it, so a namenode's retry cache can recognise a resent
  // request); -1: each attempt takes a new one.
  int32_t getFixedCallId() const { return fixedCallId_; }
  void setFixedCallId(int32_t id) { fixedCallId_ = id; }

 private:
  bool idempotent_;
  std::string name_;
  const google::protobuf::Message* request_;
  google::protobuf::Message* response_;
  int32_t fixedCallId_ = -1;
};

using YfsRpcCallPtr = std::shared_ptr<YfsRpcCall>;

// Growable byte buffer that frames are written into; capacity starts at 64.
class YhdfsWriteBuffer {
 public:
  YhdfsWriteBuffer() : bytes_(64) {}
  char* alloc(size_t offset, size_t length);
  char* alloc(size_t length) { return alloc(size_, length); }
  void write(const void* bytes, size_t length, size_t position);
  void write(const void* bytes, size_t length) { write(bytes, length, size_); }
  void writeBigEndian(int32_t value);
  void writeVarint32(int32_t value);
  // Null at offset == size.
  const char* getBuffer(size_t offset) const { return offset < size_ ? bytes_.data() + offset : nullptr; }
  size_t getDataSize(size_t offset) const { return size_ - offset; }
  size_t capacity() const { return bytes_.size(); }

 private:
  size_t size_ = 0;
  std::vector<char> bytes_;
};

// Header and optional body, each written varint-delimited.
class YhdfsRpcContentWrapper {
 public:
  YhdfsRpcContentWrapper(const google::protobuf::Message* header, const google::protobuf::Message* body)
      : header_(header), body_(body) {}
  int32_t getLength() const;
  void writeTo(YhdfsWriteBuffer& buffer) const;

 private:
  const google::protobuf::Message* header_;
  const google::protobuf::Message* body_;
};

class YhdfsRpcRemoteCall {
 public:
  YhdfsRpcRemoteCall(const YfsRpcCallPtr& call, int32_t identity, std::string clientId)
      : identity_(identity), call_(call), clientId_(std::move(clientId)) {}
  virtual ~YhdfsRpcRemoteCall() = default;
  void done();
  virtual void cancel(std::exception_ptr error);
  // Appends the whole request frame (retryCount -1).
  virtual void serialize(const YhdfsRpcProtocolInfo& protocol, YhdfsWriteBuffer& buffer);
  // The frame of a ping request.
  static std::vector<char> GetPingRequest(const std::string& clientId);
  int32_t getIdentity() const { return identity_; }
  const YfsRpcCallPtr& getCall() const { return call_; }
  bool isDone() const;

 private:
  bool done_ = false;
  std::condition_variable cv_;
  int32_t identity_;
  std::exception_ptr error_;
  mutable std::mutex mu_;
  YfsRpcCallPtr call_;
  std::string clientId_;
};

class YhdfsBrpcClient;

class YhdfsBrpcChannel {
 public:
  YhdfsBrpcChannel(const YhdfsRpcChannelKeyPtr& key, const std::shared_ptr<YhdfsBrpcClient>& client);
  virtual ~YhdfsBrpcChannel();
  // Outcome in ctx: a failure sets its status, success leaves it alone.
  virtual void invoke(const YhdfsContextPtr& ctx, const YfsRpcCallPtr& call);
  const YhdfsRpcChannelKeyPtr& getKey() const { return key_; }

 private:
  void invokeInternal(const YhdfsContextPtr& ctx, const std::shared_ptr<YhdfsRpcRemoteCall>& remote);
  void sendRequest(const YhdfsContextPtr& ctx, const std::shared_ptr<YhdfsRpcRemoteCall>& remote);

  YhdfsRpcChannelKeyPtr key_;
  std::shared_ptr<YhdfsBrpcClient> client_;
  std::mutex mu_;  // guards the creation of channel_
  std::shared_ptr<yrpc::Channel> channel_;
};

using YhdfsBrpcChannelPtr = std::shared_ptr<YhdfsBrpcChannel>;

class YhdfsBrpcClient : public std::enable_shared_from_this<YhdfsBrpcClient> {
 public:
  static constexpr size_t kMaxChannels = 1024;

  YhdfsBrpcClient();
  ~YhdfsBrpcClient();
  YhdfsBrpcClient(const YhdfsBrpcClient&) = delete;
  YhdfsBrpcClient& operator=(const YhdfsBrpcClient&) = delete;

  // The process-wide instance, made on first use.
  static std::shared_ptr<YhdfsBrpcClient> getClient();

  // The channel of the key made from the four parts, made on first use;
  // null after close (status in ctx).
  YhdfsBrpcChannelPtr getChannel(const YhdfsContextPtr& ctx, const YhdfsRpcAuthPtr& auth,
                                 const YhdfsRpcProtocolInfoPtr& protocol, const YhdfsRpcServerInfoPtr& server,
                                 const YhdfsRpcConfigPtr& conf);
  // 1, 2, ..., 2147483646, 0, 1, ...
  static int32_t getCallId();
  // The step of getCallId on a counter of its own.
  static int32_t nextCallId(int64_t& counter);
  std::string getClientId() const { return clientId_; }
  bool isRunning() const { return running_.load(); }
  void close();
  size_t channelCount();
  // Milliseconds of a monotonic clock for the idle limits; tests set their
  // own before the first channel.
  void setClockForTest(std::function<int64_t()> nowMs) { nowMs_ = std::move(nowMs); }

 private:
  struct Entry {
    YhdfsBrpcChannelPtr channel;
    int64_t lastUseMs = 0;
  };
  YhdfsBrpcChannelPtr createChannelInternal(const YhdfsRpcChannelKeyPtr& key);
  // Drops channels nobody holds that were idle too long, then the least
  // recently used unheld ones while over the cap. Caller holds mu_.
  void evictLocked(int64_t nowMs);

  std::atomic<bool> running_{true};
  std::mutex mu_;  // guards channels_, lastSweepMs_ and close
  std::string clientId_;
  std::unordered_map<YhdfsRpcChannelKeyPtr, Entry, YhdfsRpcChannelKeyPtrHash, YhdfsRpcChannelKeyPtrEqual>
      channels_;
  int64_t lastSweepMs_ = 0;
  std::function<int64_t()> nowMs_;
};
