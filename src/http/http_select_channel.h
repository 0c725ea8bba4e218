// A channel over several HTTP endpoints of one service: every call goes to
// one endpoint, chosen by a locality-aware rule (the endpoint with the lowest
// recent latency times its calls in flight, skipping endpoints whose last
// connection attempt failed within the last second). A call whose endpoint
// cannot be reached at all moves on to the next endpoint; a call that
// reached a server is never repeated.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "rpc/channel.h"

class YcomHttpSelectChannel : public yrpc::ChannelBase {
 public:
  YcomHttpSelectChannel() = default;

  // Adds an initialised channel of one endpoint, shown as name.
  void addChannel(std::shared_ptr<yrpc::ChannelBase> channel, const std::string& name);
  size_t size() const { return subs_.size(); }
  // The endpoint names in the order they were added.
  std::vector<std::string> endpoints() const;

  // Synchronous; a non-null done runs before the call returns. The
  // controller of the call is handed to the chosen endpoint's channel.
  void CallMethod(const google::protobuf::MethodDescriptor* method,
                  google::protobuf::RpcController* controller,
                  const google::protobuf::Message* request, google::protobuf::Message* response,
                  google::protobuf::Closure* done) override;
  int CheckHealth() override;
  void Describe(std::ostream& os, bool verbose) const override;
  using ChannelBase::Describe;

 private:
  struct Sub {
    std::shared_ptr<yrpc::ChannelBase> channel;
    std::string name;
    std::atomic<int64_t> latencyUs{0};
    std::atomic<int32_t> inflight{0};
    std::atomic<int64_t> downUntilMs{0};
  };
  // The best endpoint not yet tried, or -1.
  int pick(const std::vector<bool>& tried) const;

  std::vector<std::unique_ptr<Sub>> subs_;
};
