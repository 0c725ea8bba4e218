#include "service/call_executor.h"

#include <stdexcept>
#include <string>

#include "common/logging.h"
#include "common/process_util.h"

YcomCallExecutor::YcomCallExecutor(YdoStringPtr name, int32_t threadCount, int32_t stopCode,
                                   const char* stopMessage)
    : YcomExecutorService(std::move(name), threadCount),
      stopCode_(stopCode),
      stopMessage_(stopMessage) {}

YcomCallExecutor::~YcomCallExecutor() { stop(); }

void YcomCallExecutor::start() {
  YcomMutexLock state(stateMu_);
  if (!threads_.empty()) return;
  if (getThreadCount() < 1) throw std::runtime_error("IoServicePool size is 0");
  {
    YcomMutexLock l(mu_);
    stopped_ = false;
  }
  const std::string threadName = YdoStrUtil::toStrAllowingEmtpy(getName());
  for (int32_t i = 0; i < getThreadCount(); ++i) {
    workers_.push_back(std::make_unique<Worker>());
    Worker* w = workers_.back().get();
    threads_.emplace_back([this, w, threadName] {
      YcomUtil::setThreadName(threadName);
      loop(w);
    });
  }
}

bool YcomCallExecutor::isStopped() const { return stopped_.load(); }

size_t YcomCallExecutor::pendingCalls() const {
  YcomMutexLock l(mu_);
  return queued_.size();
}

void YcomCallExecutor::stop() {
  YcomMutexLock state(stateMu_);
  std::vector<Worker*> idle;
  {
    YcomMutexLock l(mu_);
    if (stopped_) return;
    stopped_ = true;
    idle.swap(idle_);
  }
  for (Worker* w : idle) {
    w->woken.store(1, std::memory_order_release);
    w->woken.notify_one();
  }
  for (auto& t : threads_) t.join();
  threads_.clear();
  // The workers stay until destruction: a post may still be waking one.
  std::deque<CallPtr> left;
  {
    YcomMutexLock l(mu_);
    left.swap(queued_);
  }
  if (!left.empty()) {
    LOG(WARNING) << YdoStrUtil::toPrint(getName()) << " stopped with " << left.size()
                 << " queued calls; they are answered with " << stopCode_;
  }
  for (auto& call : left) finishStopped(call);
}

void YcomCallExecutor::finishStopped(const CallPtr& call) const {
  call->finishWith(stopCode_, stopMessage_);
}

void YcomCallExecutor::asyncHandle(const CallPtr& call) {
  if (!call) {
    LOG(WARNING) << "Call is nullptr";
    return;
  }
  Worker* w = nullptr;
  {
    YcomMutexLock l(mu_);
    if (!stopped_) {
      if (!idle_.empty()) {
        w = idle_.back();
        idle_.pop_back();
        w->call = call;
      } else {
        queued_.push_back(call);
        return;
      }
    }
  }
  if (!w) {
    finishStopped(call);
    return;
  }
  w->woken.store(1, std::memory_order_release);
  w->woken.notify_one();
}

void YcomCallExecutor::loop(Worker* self) {
  for (;;) {
    CallPtr call;
    {
      YcomMutexLock l(mu_);
      if (stopped_) return;
      if (!queued_.empty()) {
        call = std::move(queued_.front());
        queued_.pop_front();
      } else {
        self->woken.store(0, std::memory_order_relaxed);
        idle_.push_back(self);
      }
    }
    if (!call) {
      self->woken.wait(0, std::memory_order_acquire);
      call = std::move(self->call);
      // Woken by stop, with no call.
      if (!call) continue;
    }
    call->handle();
  }
}
