/*
 * Spreads calls over owned sub-channels, giving each call one attempt on one member and steering
 * later calls away from members that did badly. CallMethod selects a member and runs a SubCall;
 * Finish copies the outcome back and updates two separate kinds of state. A failed mark takes a
 * member out of the rotation while others are unmarked, until a health check or an answer clears
 * it. The excluded list, a bounded queue under its own lock, merely makes a member a last resort.
 * Init comes first, then AddChannel, then calls.
 */
#include "rpc/active_standby_channel.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <sstream>

#include "common/logging.h"
#include "rpc/details/health_checker.h"
#include "rpc/errno.h"

namespace yrpc {

// One sub-channel and its failure mark. The health checker holds it only
// weakly, and strongly while it probes it.
struct ActiveStandbyChannel::Member : HealthCheckTarget {
  Member(ChannelBase* sub, size_t index) : channel(sub), index(index) {}

  // "<description> chan=0x<address> FakeSocket{id=<index>}".
  std::string Name() const {
    std::ostringstream os;
    channel->Describe(os, false);
    os << " chan=" << static_cast<const void*>(channel.get()) << " FakeSocket{id=" << index << "}";
    return os.str();
  }

  // False while the check still fails. The exchange keeps the revival from being logged twice when
  // an answered call clears the same mark during the check.
  bool Probe() override {
    if (!failed.load()) return true;
    if (!checkLogged.exchange(true)) LOG(INFO) << "Checking " << Name();
    if (channel->CheckHealth() != 0) return false;
    if (failed.exchange(false)) LOG(INFO) << "Revived " << Name() << " (Connectable)";
    return true;
  }

  const std::unique_ptr<ChannelBase> channel;
  const size_t index;
  std::atomic<bool> failed{false};
  // "Checking" is logged once per failure.
  std::atomic<bool> checkLogged{false};
};

// One attempt on one sub-channel, with its own controller so that the main
// call's state is written only when the attempt has ended.
struct ActiveStandbyChannel::SubCall : google::protobuf::Closure {
  ActiveStandbyChannel* channel = nullptr;
  size_t index = 0;
  Controller* main = nullptr;
  Controller sub;
  google::protobuf::Closure* done = nullptr;
  // The sub-call's deadline is the member time-out.
  bool memberBound = false;

  // Ends the attempt for both call styles. done is copied out because delete destroys the field,
  // and the user's closure runs last, when the channel and the main controller are no longer
  // needed.
  void Run() override {
    channel->Finish(this);
    google::protobuf::Closure* userDone = done;
    delete this;
    if (userDone != nullptr) userDone->Run();
  }
};

ActiveStandbyChannel::ActiveStandbyChannel() = default;
ActiveStandbyChannel::~ActiveStandbyChannel() = default;

int ActiveStandbyChannel::Init(const ChannelOptions* options) {
  if (initialized_) {
    LOG(ERROR) << "Already initialized";
    return -1;
  }
  if (options != nullptr) options_ = *options;
  initialized_ = true;
  return 0;
}

int ActiveStandbyChannel::AddChannel(ChannelBase* sub, uint64_t* handle) {
  if (!initialized_) {
    LOG(ERROR) << "You must call Init() to initialize a ActiveStandbyChannel";
    return -1;
  }
  if (sub == nullptr) {
    LOG(ERROR) << "Parameter[sub_channel] is NULL";
    return -1;
  }
  // Each member owns its sub-channel, so the same pointer in two members would be deleted twice.
  for (const auto& m : members_) {
    if (m->channel.get() == sub) {
      LOG(ERROR) << "Duplicated sub_channel=" << static_cast<const void*>(sub);
      return -1;
    }
  }
  // The handle is the position in members_, the index that selection and exclusion use. No lock
  // guards members_, so it must be complete before calls run in parallel.
  members_.push_back(std::make_shared<Member>(sub, members_.size()));
  if (handle != nullptr) *handle = members_.size() - 1;
  if (members_.size() > 1) {
    // Room for all members but one means the list cannot cover everyone: three members give a
    // capacity of 2. Earlier exclusions are dropped when another member joins.
    YcomMutexLock lock(excludedLock_);
    excluded_.clear();
    capacity_ = members_.size() - 1;
  }
  return 0;
}

// Walks the members once from a rotating start. With three unmarked members, start 1 and member 1
// excluded, the walk 1, 2, 0 returns 2. If all usable members are excluded, the last one seen is
// returned, so exclusion alone never fails a call.
int ActiveStandbyChannel::Select() {
  const size_t n = members_.size();
  if (n == 0) return -1;
  const size_t start = next_.fetch_add(1, std::memory_order_relaxed) % n;
  // Members marked failed are left out of the walk unless all are marked.
  bool anyUsable = false;
  for (const auto& m : members_) anyUsable = anyUsable || !m->failed.load(std::memory_order_relaxed);
  YcomMutexLock lock(excludedLock_);
  int last = -1;
  for (size_t i = 0; i < n; ++i) {
    const size_t index = (start + i) % n;
    if (anyUsable && members_[index]->failed.load(std::memory_order_relaxed)) continue;
    bool excluded = false;
    for (size_t e : excluded_) excluded = excluded || e == index;
    if (!excluded) return static_cast<int>(index);
    last = static_cast<int>(index);
  }
  return last;
}

std::vector<size_t> ActiveStandbyChannel::failed() const {
  std::vector<size_t> out;
  for (const auto& m : members_) {
    if (m->failed.load()) out.push_back(m->index);
  }
  return out;
}

void ActiveStandbyChannel::MarkFailed(size_t index) {
  if (index >= members_.size()) return;
  const auto& member = members_[index];
  // The exchange lets only the first of several failing calls register the member with the health
  // checker.
  if (member->failed.exchange(true)) return;
  member->checkLogged = false;
  LOG(INFO) << "Mark failed " << member->Name();
  HealthChecker::Global().Watch(member);
}

void ActiveStandbyChannel::Revive(size_t index) {
  const auto& member = members_[index];
  // The excluded list is not touched, so a revived member may still be passed over.
  if (member->failed.load(std::memory_order_relaxed) && member->failed.exchange(false)) {
    LOG(INFO) << "Revived " << member->Name() << " (Answered)";
  }
}

void ActiveStandbyChannel::Exclude(size_t index) {
  size_t size = 0;
  {
    YcomMutexLock lock(excludedLock_);
    if (!excluded_.empty() && excluded_.back() == index) return;
    // The oldest entry makes room: with capacity 2, excluding 2 after 0 and 1 leaves 1 and 2, and
    // 0 is chosen normally again.
    if (excluded_.size() >= capacity_) excluded_.pop_front();
    excluded_.push_back(index);
    size = excluded_.size();
  }
  LOG(INFO) << "Add exclude socket id " << index << ", size = " << size;
}

void ActiveStandbyChannel::LogSelected(size_t index) const {
  // Process-wide: a change of the chosen id is always logged, a repeat at
  // most once per second.
  static std::atomic<int64_t> lastSelected{-1};
  static std::atomic<int64_t> lastRepeatMs{0};
  const auto id = static_cast<int64_t>(index);
  const int64_t nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
  // If the last logged repeat was at 4500 ms, a repeat at 5100 is dropped and one at 5600 logged;
  // the compare-exchange lets one of several racing threads through.
  if (lastSelected.exchange(id) == id) {
    int64_t last = lastRepeatMs.load();
    if (nowMs - last < 1000 || !lastRepeatMs.compare_exchange_strong(last, nowMs)) return;
  }
  std::ostringstream description;
  members_[index]->channel->Describe(description, false);
  LOG(INFO) << "Selected " << description.str() << ", socket " << index;
}

std::vector<size_t> ActiveStandbyChannel::excluded() const {
  YcomMutexLock lock(excludedLock_);
  return {excluded_.begin(), excluded_.end()};
}

void ActiveStandbyChannel::CallMethod(const google::protobuf::MethodDescriptor* method,
                                      google::protobuf::RpcController* controller,
                                      const google::protobuf::Message* request,
                                      google::protobuf::Message* response,
                                      google::protobuf::Closure* done) {
  auto* cntl = static_cast<Controller*>(controller);
  if (!initialized_) {
    cntl->SetFailed(EINVAL, "ActiveStandbyChannel=%p is not initialized yet",
                    static_cast<void*>(this));
    if (done != nullptr) done->Run();
    return;
  }
  const int index = Select();
  if (index < 0) {
    cntl->SetFailed(EHOSTDOWN, "Failed to select channel: %s", std::strerror(EHOSTDOWN));
    if (done != nullptr) done->Run();
    return;
  }
  LogSelected(static_cast<size_t>(index));
  auto* call = new SubCall();
  call->channel = this;
  call->index = static_cast<size_t>(index);
  call->main = cntl;
  call->done = done;
  if (cntl->timeout_ms() != -2) call->sub.set_timeout_ms(cntl->timeout_ms());
  if (memberTimeoutMs_ > 0 && members_.size() > 1) {
    const int64_t own = cntl->timeout_ms() != -2 ? cntl->timeout_ms() : options_.timeout_ms;
    // A negative own limit counts as none. With 1000 ms per member, an own limit of 5000 is cut to
    // 1000 and memberBound set, while an own limit of 500 stays.
    if (own < 0 || memberTimeoutMs_ <= own) {
      call->sub.set_timeout_ms(memberTimeoutMs_);
      call->memberBound = true;
    }
  }
  // A failure goes straight to the caller; moving to another member happens through the selection
  // of a later call.
  call->sub.set_max_retry(0);
  call->sub.set_log_id(cntl->log_id());
  call->sub.set_request_checksum_type(cntl->request_checksum_type());
  call->sub.set_connection_type(cntl->connection_type());
  call->sub.request_attachment().append(cntl->request_attachment());
  ChannelBase* sub = members_[call->index]->channel.get();
  // The closure may run and delete call before CallMethod returns, so nothing may touch call
  // afterwards. Without done the sub-call is synchronous, and Run is invoked by hand for the same
  // clean-up.
  if (done != nullptr) {
    sub->CallMethod(method, &call->sub, request, response, call);
    return;
  }
  sub->CallMethod(method, &call->sub, request, response, nullptr);
  call->Run();
}

void ActiveStandbyChannel::Finish(SubCall* call) {
  Controller* cntl = call->main;
  cntl->set_remote_side(call->sub.remote_side());
  cntl->set_connection_type(call->sub.connection_type());
  cntl->set_latency_us(call->sub.latency_us());
  cntl->response_attachment().clear();
  cntl->response_attachment().swap(call->sub.response_attachment());
  if (!call->sub.Failed()) {
    Revive(call->index);
    return;
  }
  const int code = call->sub.ErrorCode();
  // The text is passed through "%s" because it may itself contain percent signs.
  cntl->SetFailed(code, "%s", call->sub.ErrorText().c_str());
  if (code == ERPCTIMEDOUT) {
    // The call's own deadline passed: nothing is known about the member.
    if (!call->memberBound) return;
    LOG(INFO) << "No answer from " << members_[call->index]->Name() << " within "
              << memberTimeoutMs_ << " ms, passed over";
    Exclude(call->index);
    return;
  }
  if (Excludes(code)) Exclude(call->index);
  // Connection failures mark the member; codes from 4000 clear its mark although the call failed.
  // Other codes leave the mark as it is.
  if (code == EHOSTDOWN || code == ECONNREFUSED || code == EFAILEDSOCKET) {
    MarkFailed(call->index);
  } else if (code >= 4000) {
    Revive(call->index);  // the member itself answered
  }
}

int ActiveStandbyChannel::CheckHealth() {
  // Marked members are left to the health checker. One healthy member is enough for 0; an empty
  // channel gives -1.
  for (const auto& m : members_) {
    if (!m->failed.load() && m->channel->CheckHealth() == 0) return 0;
  }
  return -1;
}

void ActiveStandbyChannel::Describe(std::ostream& os, bool verbose) const {
  os << "ActiveStandbyChannel[";
  if (!initialized_) {
    os << "uninitialized";
  } else if (verbose) {
    for (size_t i = 0; i < members_.size(); ++i) {
      if (i > 0) os << ' ';
      members_[i]->channel->Describe(os, false);
    }
  } else {
    os << members_.size();
  }
  os << ']';
}

}  // namespace yrpc
