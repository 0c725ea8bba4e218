// A channel over the members of a replicated service of which one serves
// at a time while the others refuse. Every call goes to one sub-channel; a
// sub-channel whose call failed with a transport error (code < 4000) or an
// HA refusal (27000-27099) enters a channel-wide exclusion list that every
// later call avoids, so once the serving member is found all calls stay on
// it until it fails. The channel never repeats an attempt itself.
//
// The exclusion list holds at most n - 1 members (1 with one member), the
// oldest leaving first; a sub-channel on it is still chosen when it is the
// last candidate of a round-robin walk.
//
// A member that could not be reached or whose connection broke (EHOSTDOWN,
// ECONNREFUSED, EFAILEDSOCKET) is also marked failed: it is not chosen while
// an unmarked member exists, and its own CheckHealth() is probed every
// ha_channel_check_interval seconds until it answers, which brings it back
// ("Revived" line); so does any answer it gives to a call. A call whose deadline passed (ERPCTIMEDOUT) changes
// neither the list nor the marks.
//
// With a member time-out (set_member_timeout_ms) and two or more members,
// each call waits at most that long on its member: a member that accepts
// the call but does not answer in time (a stopped process) fails it with
// ERPCTIMEDOUT and enters the exclusion list like a refusing one, so the
// next call goes to another member and this one is tried again later.

#ifndef YELVO_RPC_ACTIVE_STANDBY_CHANNEL_H_
#define YELVO_RPC_ACTIVE_STANDBY_CHANNEL_H_

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "common/mutex.h"
#include "rpc/channel.h"

namespace yrpc {

class ActiveStandbyChannel : public ChannelBase {
 public:
  ActiveStandbyChannel();
  ~ActiveStandbyChannel() override;
  ActiveStandbyChannel(const ActiveStandbyChannel&) = delete;
  ActiveStandbyChannel& operator=(const ActiveStandbyChannel&) = delete;

  // Once, before anything else; -1 the second time ("Already initialized").
  int Init(const ChannelOptions* options);
  // Takes ownership of sub on success. -1, sub left to the caller, before
  // Init, for null or for a sub-channel added before. handle (may be null)
  // receives the sub-channel's index. Only while the channel is being
  // built, before any call.
  [[nodiscard]] int AddChannel(ChannelBase* sub, uint64_t* handle);
  bool initialized() const { return initialized_; }
  // How long one member may take to answer a call when there are several
  // (<= 0, the default: as long as the call's own deadline). A call whose
  // own deadline is shorter keeps it. Only while the channel is being built.
  void set_member_timeout_ms(int64_t ms) { memberTimeoutMs_ = ms; }

  void CallMethod(const google::protobuf::MethodDescriptor* method,
                  google::protobuf::RpcController* controller,
                  const google::protobuf::Message* request, google::protobuf::Message* response,
                  google::protobuf::Closure* done) override;
  // 0 when some sub-channel reports itself healthy.
  int CheckHealth() override;
  // "ActiveStandbyChannel[" + sub-channel descriptions (verbose) or their
  // number + "]".
  void Describe(std::ostream& os, bool verbose) const override;
  using ChannelBase::Describe;

  // The excluded sub-channel indexes, oldest first.
  std::vector<size_t> excluded() const;
  // Whether a failure with |code| excludes the sub-channel that failed.
  static bool Excludes(int code) { return code < 4000 || (code >= 27000 && code <= 27099); }

  // The members marked failed, in index order.
  std::vector<size_t> failed() const;
  // Marks member |index| failed (see above) unless it is already; ignored
  // for an unknown index. A client that builds the channel again hands the
  // marks of the old one to the new one this way.
  void MarkFailed(size_t index);

 private:
  struct SubCall;
  struct Member;
  // Ends a failure mark after member |index| answered.
  void Revive(size_t index);
  // -1 when there is no sub-channel.
  int Select();
  void Exclude(size_t index);
  // Logs "Selected <sub-channel>, socket <index>" (see the .cc for when).
  void LogSelected(size_t index) const;
  // Copies the sub-call's outcome into the main call.
  void Finish(SubCall* sub);

  bool initialized_ = false;
  ChannelOptions options_;
  int64_t memberTimeoutMs_ = 0;
  // Shared with the health checker while it probes a member.
  std::vector<std::shared_ptr<Member>> members_;
  std::atomic<uint64_t> next_{0};
  mutable YcomMutex excludedLock_;
  std::deque<size_t> excluded_ ABSL_GUARDED_BY(excludedLock_);
  size_t capacity_ ABSL_GUARDED_BY(excludedLock_) = 1;
};

}  // namespace yrpc

#endif  // YELVO_RPC_ACTIVE_STANDBY_CHANNEL_H_
