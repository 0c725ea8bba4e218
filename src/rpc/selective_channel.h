// A channel over several sub-channels (e.g. one per endpoint of a service):
// each call goes to one of them and, when it fails with a retriable code, to
// another one, within max_retry and the call's deadline.
//
// Choice ("rr": round robin; "la" and "least_loaded": the sub-channel with
// the fewest calls in flight, ties broken round robin). A sub-channel whose
// call failed with a connection error is avoided for a second while others
// are usable.

#ifndef YELVO_RPC_SELECTIVE_CHANNEL_H_
#define YELVO_RPC_SELECTIVE_CHANNEL_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "rpc/channel.h"

namespace yrpc {

class SelectiveChannel : public ChannelBase {
 public:
  SelectiveChannel();
  ~SelectiveChannel() override;

  // lb: "rr", "la", "least_loaded" (null: "rr"). Uses options' timeout_ms,
  // max_retry and retry_policy. Returns 0, or -1 on an unknown balancer or
  // a second Init.
  int Init(const char* lb, const ChannelOptions* options);
  // Takes ownership of sub. handle (may be null) identifies it for removal.
  int AddChannel(ChannelBase* sub, uint64_t* handle);
  void RemoveAndDestroyChannel(uint64_t handle);
  size_t sub_channel_count() const;

  void CallMethod(const google::protobuf::MethodDescriptor* method,
                  google::protobuf::RpcController* controller,
                  const google::protobuf::Message* request, google::protobuf::Message* response,
                  google::protobuf::Closure* done) override;
  // 0 when any sub-channel is healthy.
  int CheckHealth() override;
  // The sub-channels' descriptions (verbose) or their number.
  void Describe(std::ostream& os, bool verbose) const override;
  using ChannelBase::Describe;

  struct Sub;
  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace yrpc

#endif  // YELVO_RPC_SELECTIVE_CHANNEL_H_
