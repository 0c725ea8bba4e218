/*
 * Spreads calls over a set of sub-channels and repeats a failed call on another one. CallMethod
 * puts the call's settings into a heap-allocated SelectiveCall, which is itself the completion
 * closure of each sub-call: Issue picks a sub-channel through State::Select and starts it, Run
 * judges the result and either issues again or goes to Finish. The list of sub-channels is guarded
 * by State's mutex, while the load counters and avoidance times are atomics updated without it.
 * Init has to succeed before AddChannel accepts anything or a call is sent out.
 */
#include "rpc/selective_channel.h"

#include <chrono>
#include <condition_variable>

#include "common/logging.h"
#include "rpc/errno.h"

namespace yrpc {

using Clock = std::chrono::steady_clock;

// Held by shared_ptr both in the list and in the calls using it, so removal from the list does not
// destroy a channel in the middle of a call.
struct SelectiveChannel::Sub {
  uint64_t handle = 0;
  std::unique_ptr<ChannelBase> channel;
  std::atomic<int> in_flight{0};
  // Steady-clock milliseconds, comparable only with the same clock in Select; 0 means not avoided.
  std::atomic<int64_t> avoid_until_ms{0};
};

struct SelectiveChannel::State {
  mutable std::mutex mu;
  std::vector<std::shared_ptr<Sub>> subs;
  bool initialized = false;
  bool least_loaded = false;
  ChannelOptions options;
  // Counts up from 1 and is not wound back on removal, so a stale handle cannot hit a newer
  // sub-channel.
  uint64_t next_handle = 1;
  std::atomic<uint64_t> rr{0};

  // Picks a sub-channel other than `not_this` when possible.
  std::shared_ptr<Sub> Select(const Sub* not_this) {
    std::lock_guard<std::mutex> l(mu);
    if (subs.empty()) return nullptr;
    const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            Clock::now().time_since_epoch())
                            .count();
    const size_t n = subs.size();
    const size_t start = rr.fetch_add(1, std::memory_order_relaxed);
    std::shared_ptr<Sub> best;
    // The second pass ignores avoidance, so a call still gets a sub-channel when the rest have all
    // failed recently. Null comes back only for an empty list.
    for (int pass = 0; pass < 2 && best == nullptr; ++pass) {
      for (size_t k = 0; k < n; ++k) {
        const std::shared_ptr<Sub>& s = subs[(start + k) % n];
        // With a single sub-channel the repeat may go to the same one, as there is no other
        // choice.
        if (n > 1 && s.get() == not_this) continue;
        // First pass: skip sub-channels that failed just now.
        if (pass == 0 && s->avoid_until_ms.load(std::memory_order_relaxed) > now) continue;
        if (!least_loaded) {
          best = s;
          break;
        }
        // The strict comparison keeps the first of equals, and the rotating start decides which
        // that is. With loads 2, 1, 1 and start 4, the order is 1, 2, 0 and index 1 wins; with
        // start 5 it is index 2.
        if (best == nullptr || s->in_flight.load() < best->in_flight.load()) best = s;
      }
    }
    return best;
  }
};

namespace {

// One call through the selective channel; repeats on other sub-channels.
struct SelectiveCall : google::protobuf::Closure {
  // Shared with the channel, so the list and options outlive a SelectiveChannel destroyed during
  // an asynchronous call.
  std::shared_ptr<SelectiveChannel::State> state;
  const google::protobuf::MethodDescriptor* method = nullptr;
  Controller* cntl = nullptr;
  const google::protobuf::Message* request = nullptr;
  google::protobuf::Message* response = nullptr;
  google::protobuf::Closure* done = nullptr;
  // Also the one Select should skip next. Holding it keeps its address from being reused by a new
  // Sub, which makes the pointer comparison there reliable.
  std::shared_ptr<SelectiveChannel::Sub> current;
  int max_retry = 0;
  int tries = 0;
  // The caller's settings, restored when the call ends.
  int64_t saved_timeout_ms = -2;
  int saved_max_retry = -1;
  bool has_deadline = false;
  Clock::time_point start;
  Clock::time_point deadline;
  // Controller::timeout_counts_silence: every sub-call has the whole
  // time-out of silence, and the call no deadline of its own.
  int64_t silence_timeout_ms = -1;
  // Synchronous callers wait here.
  std::mutex mu;
  std::condition_variable cv;
  bool finished = false;

  void Issue() {
    std::shared_ptr<SelectiveChannel::Sub> next = state->Select(current.get());
    if (next == nullptr) {
      cntl->SetFailed(EHOSTDOWN, "No sub channel to select");
      Finish();
      return;
    }
    current = std::move(next);
    // Balanced by the decrement in Run, or by the one below when the sub-call is not started.
    current->in_flight.fetch_add(1);
    int64_t left = silence_timeout_ms;
    if (has_deadline) {
      // Each repeat gets only what is left: with a 500 ms timeout and a first failure after 200
      // ms, the next sub-call gets 300. A remainder under 1 ms truncates to 0 and counts as
      // expired.
      left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        current->in_flight.fetch_sub(1);
        cntl->SetFailed(ERPCTIMEDOUT, "Reached timeout of the selective channel");
        Finish();
        return;
      }
    }
    cntl->set_timeout_ms(left);
    cntl->set_max_retry(0);  // repeats happen here, on other sub-channels
    cntl->response_attachment().clear();
    // Must stay the last statement: the sub-call may complete before CallMethod returns, and Run
    // can then have deleted this object.
    current->channel->CallMethod(method, cntl, request, response, this);
  }

  // Completion of one sub-call.
  void Run() override {
    current->in_flight.fetch_sub(1);
    if (!cntl->Failed()) {
      Finish();
      return;
    }
    const int code = cntl->ErrorCode();
    // Only these connection-level codes put the sub-channel aside; other errors leave it in
    // rotation, though the call may still be repeated elsewhere.
    if (code == EHOSTDOWN || code == EFAILEDSOCKET || code == ECONNREFUSED || code == ECONNRESET) {
      current->avoid_until_ms.store(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        (Clock::now() + std::chrono::seconds(1)).time_since_epoch())
                                        .count());
    }
    const RetryPolicy* policy =
        state->options.retry_policy != nullptr ? state->options.retry_policy : DefaultRetryPolicy();
    const bool in_time = !has_deadline || Clock::now() < deadline;
    // tries counts repeats, not attempts, so a max_retry of 2 allows up to three sub-calls.
    if (tries < max_retry && in_time && policy->DoRetry(cntl)) {
      ++tries;
      Issue();
      return;
    }
    Finish();
  }

  // Ends the call exactly once. The controller is updated first, because it belongs to the caller
  // again as soon as done runs or the waiter wakes.
  void Finish() {
    cntl->set_timeout_ms(saved_timeout_ms);
    cntl->set_max_retry(saved_max_retry);
    cntl->set_retried_count(tries);
    cntl->set_latency_us(
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count());
    if (done != nullptr) {
      google::protobuf::Closure* d = done;
      // Deleted before the callback runs, hence the local copy of done.
      delete this;
      d->Run();
      return;
    }
    std::lock_guard<std::mutex> l(mu);
    finished = true;
    // Notified with mu held: the waiter deletes this object once it wakes, and it cannot get past
    // the wait until the lock is released.
    cv.notify_all();
  }
};

}  // namespace

SelectiveChannel::SelectiveChannel() : state_(std::make_shared<State>()) {}
SelectiveChannel::~SelectiveChannel() = default;

int SelectiveChannel::Init(const char* lb, const ChannelOptions* options) {
  std::lock_guard<std::mutex> l(state_->mu);
  if (state_->initialized) {
    LOG(ERROR) << "Already initialized";
    return -1;
  }
  const std::string name = lb != nullptr ? lb : "rr";
  if (name == "la" || name == "least_loaded") {
    // The other accepted names, "random" and "wrr" included, leave this false and select round
    // robin. An unknown name returns before initialized is set, so Init can be called again.
    state_->least_loaded = true;
  } else if (name != "rr" && name != "random" && name != "wrr") {
    LOG(ERROR) << "Unknown load balancer " << name;
    return -1;
  }
  state_->options = options != nullptr ? *options : ChannelOptions();
  state_->initialized = true;
  return 0;
}

int SelectiveChannel::AddChannel(ChannelBase* sub, uint64_t* handle) {
  if (sub == nullptr) {
    LOG(ERROR) << "Parameter[sub_channel] is NULL";
    return -1;
  }
  std::lock_guard<std::mutex> l(state_->mu);
  if (!state_->initialized) {
    LOG(ERROR) << "You must call Init() to initialize a SelectiveChannel";
    // Ownership has passed even on this failure. The duplicate case below must not delete, since
    // the list already owns that pointer.
    delete sub;
    return -1;
  }
  for (const auto& s : state_->subs) {
    if (s->channel.get() == sub) {
      LOG(ERROR) << "Duplicated sub_channel=" << sub;
      return -1;
    }
  }
  auto s = std::make_shared<Sub>();
  s->handle = state_->next_handle++;
  s->channel.reset(sub);
  if (handle != nullptr) *handle = s->handle;
  state_->subs.push_back(std::move(s));
  return 0;
}

void SelectiveChannel::RemoveAndDestroyChannel(uint64_t handle) {
  std::lock_guard<std::mutex> l(state_->mu);
  auto& subs = state_->subs;
  for (auto it = subs.begin(); it != subs.end(); ++it) {
    if ((*it)->handle == handle) {
      subs.erase(it);  // calls in flight keep it alive
      return;
    }
  }
}

size_t SelectiveChannel::sub_channel_count() const {
  std::lock_guard<std::mutex> l(state_->mu);
  return state_->subs.size();
}

void SelectiveChannel::CallMethod(const google::protobuf::MethodDescriptor* method,
                                  google::protobuf::RpcController* controller,
                                  const google::protobuf::Message* request,
                                  google::protobuf::Message* response,
                                  google::protobuf::Closure* done) {
  auto* cntl = static_cast<Controller*>(controller);
  auto* call = new SelectiveCall();
  call->state = state_;
  call->method = method;
  call->cntl = cntl;
  call->request = request;
  call->response = response;
  call->done = done;
  call->start = Clock::now();
  call->saved_timeout_ms = cntl->timeout_ms();
  call->saved_max_retry = cntl->max_retry();
  const ChannelOptions& opt = state_->options;
  call->max_retry = cntl->max_retry() >= 0 ? cntl->max_retry() : opt.max_retry;
  // -2 on the controller means unset and takes the channel's option; another negative value means
  // no deadline, and sub-calls then get -1.
  const int64_t timeout = cntl->timeout_ms() != -2 ? cntl->timeout_ms() : opt.timeout_ms;
  if (timeout >= 0 && cntl->timeout_counts_silence()) {
    call->silence_timeout_ms = timeout;
  } else if (timeout >= 0) {
    call->has_deadline = true;
    call->deadline = call->start + std::chrono::milliseconds(timeout);
  }
  bool initialized;
  {
    std::lock_guard<std::mutex> l(state_->mu);
    initialized = state_->initialized;
  }
  if (!initialized) {
    cntl->SetFailed(EINVAL, "SelectiveChannel=%p is not initialized yet", static_cast<void*>(this));
    call->Finish();
  } else {
    call->Issue();
  }
  // Tests the parameter, not call->done: an asynchronous call may already have deleted itself
  // here.
  if (done == nullptr) {
    {
      std::unique_lock<std::mutex> l(call->mu);
      // The predicate covers a call that finished before the wait began, for example one failed as
      // uninitialized above.
      call->cv.wait(l, [call] { return call->finished; });
    }
    delete call;
  }
}

int SelectiveChannel::CheckHealth() {
  std::vector<std::shared_ptr<Sub>> subs;
  {
    std::lock_guard<std::mutex> l(state_->mu);
    // Checks run on a copy, so a slow one does not hold up Select, and a sub-channel removed
    // meanwhile stays alive. An empty list gives -1.
    subs = state_->subs;
  }
  for (auto& s : subs) {
    if (s->channel->CheckHealth() == 0) return 0;
  }
  return -1;
}

void SelectiveChannel::Describe(std::ostream& os, bool verbose) const {
  std::lock_guard<std::mutex> l(state_->mu);
  if (!verbose) {
    os << state_->subs.size();
    return;
  }
  bool first = true;
  for (const auto& s : state_->subs) {
    if (!first) os << ' ';
    first = false;
    s->channel->Describe(os, false);
  }
}

}  // namespace yrpc
