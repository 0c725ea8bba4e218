/*
 * Spreads calls over several sub-channels and learns from each outcome. CallMethod asks pick for
 * the best endpoint not yet tried in this call, runs that sub-channel to completion, and writes
 * the result into the endpoint's atomics, which later picks on any thread read. The endpoint list
 * is a plain vector without a lock, so addChannel has to finish before other threads make calls.
 */
#include "http/http_select_channel.h"

#include <chrono>
#include <limits>

#include "rpc/controller.h"
#include "rpc/errno.h"

namespace {

// A steady clock, so setting the wall clock neither prolongs nor cuts short a down period.
int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

constexpr int64_t kDownMs = 1000;

}  // namespace

void YcomHttpSelectChannel::addChannel(std::shared_ptr<yrpc::ChannelBase> channel,
                                       const std::string& name) {
  // Held by pointer because a struct with atomics can't be moved when the vector grows.
  auto sub = std::make_unique<Sub>();
  sub->channel = std::move(channel);
  sub->name = name;
  subs_.push_back(std::move(sub));
}

std::vector<std::string> YcomHttpSelectChannel::endpoints() const {
  std::vector<std::string> out;
  for (const auto& s : subs_) out.push_back(s->name);
  return out;
}

int YcomHttpSelectChannel::pick(const std::vector<bool>& tried) const {
  const int64_t now = nowMs();
  int best = -1;
  bool bestUp = false;
  double bestScore = std::numeric_limits<double>::max();
  for (size_t i = 0; i < subs_.size(); ++i) {
    if (tried[i]) continue;
    const Sub& s = *subs_[i];
    const bool up = s.downUntilMs.load(std::memory_order_relaxed) <= now;
    // Each factor gets 1 added so that a zero in one does not hide the other: 2000 us with one
    // call in flight scores 2001 * 2 = 4002 and beats an idle endpoint at 5000 us (5001). An idle
    // endpoint without a sample scores 1.
    const double score = static_cast<double>(s.latencyUs.load(std::memory_order_relaxed) + 1) *
                         (s.inflight.load(std::memory_order_relaxed) + 1);
    // A down endpoint ranks behind those that are up but stays eligible, so it is still tried when
    // nothing better remains. Equal scores keep the earlier endpoint.
    if (best < 0 || (up && !bestUp) || (up == bestUp && score < bestScore)) {
      best = static_cast<int>(i);
      bestUp = up;
      bestScore = score;
    }
  }
  return best;
}

void YcomHttpSelectChannel::CallMethod(const google::protobuf::MethodDescriptor* method,
                                       google::protobuf::RpcController* controller,
                                       const google::protobuf::Message* request,
                                       google::protobuf::Message* response,
                                       google::protobuf::Closure* done) {
  auto* cntl = static_cast<yrpc::Controller*>(controller);
  std::vector<bool> tried(subs_.size(), false);
  bool called = false;
  for (;;) {
    const int i = pick(tried);
    if (i < 0) break;
    // Marking one endpoint per pass bounds the loop at subs_.size() attempts.
    tried[static_cast<size_t>(i)] = true;
    Sub& s = *subs_[static_cast<size_t>(i)];
    // Raised before the call so that concurrent picks see this load.
    s.inflight.fetch_add(1, std::memory_order_relaxed);
    s.channel->CallMethod(method, cntl, request, response, nullptr);
    s.inflight.fetch_sub(1, std::memory_order_relaxed);
    called = true;
    if (cntl->Failed() && cntl->ErrorCode() == EHOSTDOWN) {
      s.downUntilMs.store(nowMs() + kDownMs, std::memory_order_relaxed);
      continue;  // never reached a server: the next endpoint may
    }
    const int64_t old = s.latencyUs.load(std::memory_order_relaxed);
    const int64_t sample = cntl->latency_us();
    // A moving average with weight 1/8 for the new sample: 800 and then 1600 give (5600 + 1600) /
    // 8 = 900. An old value of 0 means no sample yet, so the first is taken whole.
    s.latencyUs.store(old == 0 ? sample : (old * 7 + sample) / 8, std::memory_order_relaxed);
    s.downUntilMs.store(0, std::memory_order_relaxed);
    break;
  }
  // Reached without a call only when there are no endpoints; otherwise the controller keeps what
  // the last attempt left in it.
  if (!called) cntl->SetFailed(EHOSTDOWN, "No available server in the select channel");
  if (done != nullptr) done->Run();
}

int YcomHttpSelectChannel::CheckHealth() {
  // One healthy endpoint is enough, and the search stops there; an empty list gives -1.
  for (const auto& s : subs_) {
    if (s->channel->CheckHealth() == 0) return 0;
  }
  return -1;
}

void YcomHttpSelectChannel::Describe(std::ostream& os, bool) const {
  os << "select{";
  for (size_t i = 0; i < subs_.size(); ++i) os << (i ? "," : "") << subs_[i]->name;
  os << "}";
}
