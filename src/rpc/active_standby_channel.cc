#include "rpc/active_standby_channel.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <sstream>

#include "common/logging.h"
#include "rpc/errno.h"

namespace yrpc {

// One attempt on one sub-channel, with its own controller so that the main
// call's state is written only when the attempt has ended.
struct ActiveStandbyChannel::SubCall : google::protobuf::Closure {
  ActiveStandbyChannel* channel = nullptr;
  size_t index = 0;
  Controller* main = nullptr;
  Controller sub;
  google::protobuf::Closure* done = nullptr;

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
  for (const auto& s : subs_) {
    if (s.get() == sub) {
      LOG(ERROR) << "Duplicated sub_channel=" << static_cast<const void*>(sub);
      return -1;
    }
  }
  subs_.emplace_back(sub);
  if (handle != nullptr) *handle = subs_.size() - 1;
  if (subs_.size() > 1) {
    YcomMutexLock lock(excludedLock_);
    excluded_.clear();
    capacity_ = subs_.size() - 1;
  }
  return 0;
}

int ActiveStandbyChannel::Select() {
  const size_t n = subs_.size();
  if (n == 0) return -1;
  const size_t start = next_.fetch_add(1, std::memory_order_relaxed) % n;
  YcomMutexLock lock(excludedLock_);
  for (size_t i = 0; i < n; ++i) {
    const size_t index = (start + i) % n;
    const bool last = i + 1 == n;
    bool excluded = false;
    for (size_t e : excluded_) excluded = excluded || e == index;
    if (!excluded || last) return static_cast<int>(index);
  }
  return -1;
}

void ActiveStandbyChannel::Exclude(size_t index) {
  size_t size = 0;
  {
    YcomMutexLock lock(excludedLock_);
    if (!excluded_.empty() && excluded_.back() == index) return;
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
  if (lastSelected.exchange(id) == id) {
    int64_t last = lastRepeatMs.load();
    if (nowMs - last < 1000 || !lastRepeatMs.compare_exchange_strong(last, nowMs)) return;
  }
  std::ostringstream description;
  subs_[index]->Describe(description, false);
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
  call->sub.set_max_retry(0);
  call->sub.set_log_id(cntl->log_id());
  call->sub.set_connection_type(cntl->connection_type());
  call->sub.request_attachment().append(cntl->request_attachment());
  ChannelBase* sub = subs_[call->index].get();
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
  if (call->sub.Failed()) {
    const int code = call->sub.ErrorCode();
    cntl->SetFailed(code, "%s", call->sub.ErrorText().c_str());
    if (Excludes(code)) Exclude(call->index);
  }
}

int ActiveStandbyChannel::CheckHealth() {
  for (const auto& sub : subs_) {
    if (sub->CheckHealth() == 0) return 0;
  }
  return -1;
}

void ActiveStandbyChannel::Describe(std::ostream& os, bool verbose) const {
  os << "ActiveStandbyChannel[";
  if (!initialized_) {
    os << "uninitialized";
  } else if (verbose) {
    for (size_t i = 0; i < subs_.size(); ++i) {
      if (i > 0) os << ' ';
      subs_[i]->Describe(os, false);
    }
  } else {
    os << subs_.size();
  }
  os << ']';
}

}  // namespace yrpc
