// Queues and a result waiter for handing work and results between threads.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <queue>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/mutex.h"

// Unbounded FIFO with a shutdown flag. A shut-down queue still hands out
// what it holds and still accepts pushes; waitPop on an empty shut-down queue
// returns false at once.
template <class T>
class YcomSafeQueue {
 public:
  YcomSafeQueue() = default;
  YcomSafeQueue(const YcomSafeQueue&) = delete;
  YcomSafeQueue& operator=(const YcomSafeQueue&) = delete;

  void push(T value) {
    bool wake;
    {
      YcomMutexLock g(mu_);
      items_.push(std::move(value));
      wake = needWake();
    }
    if (wake) notEmpty_.notify_one();
  }

  // Appends value only while the queue is open and holds fewer than
  // maxSize elements (compared unsigned), as one step. Returns kPushed,
  // kFull or kShutdown; value is left untouched unless pushed.
  enum PushResult { kPushed, kFull, kShutdown };
  PushResult pushIfBelow(T& value, uint32_t maxSize) {
    bool wake;
    {
      YcomMutexLock g(mu_);
      if (shutdown_) return kShutdown;
      if (items_.size() >= maxSize) return kFull;
      items_.push(std::move(value));
      wake = needWake();
    }
    if (wake) notEmpty_.notify_one();
    return kPushed;
  }

  [[nodiscard]] bool tryPop(T& out) {
    YcomMutexLock g(mu_);
    if (items_.empty()) return false;
    out = std::move(items_.front());
    items_.pop();
    return true;
  }

  // Moves every element, oldest first, to the end of out; false (out
  // untouched) when empty.
  [[nodiscard]] bool tryPopMore(std::vector<T>& out) {
    YcomMutexLock g(mu_);
    if (items_.empty()) return false;
    out.reserve(out.size() + items_.size());
    while (!items_.empty()) {
      out.push_back(std::move(items_.front()));
      items_.pop();
    }
    return true;
  }

  // Waits for at most one wake-up when empty. False means nothing was there
  // to take at that moment (shut down, or a spurious wake-up): callers loop.
  [[nodiscard]] bool waitPop(T& out) {
    YcomMutexLock lk(mu_);
    if (items_.empty()) {
      if (shutdown_) return false;
      ++waiting_;
      notEmpty_.wait(lk.native());
      --waiting_;
    }
    if (items_.empty()) return false;
    out = std::move(items_.front());
    items_.pop();
    // Pass the wake-up on while elements remain (see needWake).
    bool wake = !items_.empty() && waiting_ > 0;
    lk.unlock();
    if (wake) notEmpty_.notify_one();
    return true;
  }

  uint32_t size() const {
    YcomMutexLock g(mu_);
    return static_cast<uint32_t>(items_.size());
  }
  bool empty() const {
    YcomMutexLock g(mu_);
    return items_.empty();
  }

  void shutdown() {
    {
      YcomMutexLock g(mu_);
      shutdown_ = true;
    }
    notEmpty_.notify_all();
  }
  bool isShutdown() const {
    YcomMutexLock g(mu_);
    return shutdown_;
  }

 private:
  std::queue<T, std::deque<T>> items_ ABSL_GUARDED_BY(mu_);
  bool shutdown_ ABSL_GUARDED_BY(mu_) = false;
  mutable YcomMutex mu_;
  std::condition_variable notEmpty_;
  // A push wakes a waiting consumer only when it makes the queue non-empty;
  // a consumer that takes an element and leaves others behind wakes the
  // next one. So while elements wait, some consumer is awake or woken, and a
  // burst of pushes costs one wake-up per consumer, not one per element.
  bool needWake() const ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    return items_.size() == 1 && waiting_ > 0;
  }

  int32_t waiting_ ABSL_GUARDED_BY(mu_) = 0;  // consumers inside waitPop's wait
};

// FIFO with a soft capacity: a producer that finds it full waits for one
// wake-up (a pop or shutdown) and then appends anyway. A negative capacity
// never holds a producer back.
template <class T>
class YcomConcurQueue {
 public:
  explicit YcomConcurQueue(int32_t capacity) : capacity_(capacity) {}
  YcomConcurQueue(const YcomConcurQueue&) = delete;
  YcomConcurQueue& operator=(const YcomConcurQueue&) = delete;

  void push(T value) {
    {
      YcomMutexLock lk(mu_);
      if (capacity_ >= 0 && items_.size() >= static_cast<uint64_t>(capacity_) && !shutdown_) {
        notFull_.wait(lk.native());
      }
      items_.push_back(std::move(value));
    }
    notEmpty_.notify_all();
  }

  // Appends like push while the queue is open; false (value dropped) once
  // it is shut down, also when that happens during the wait for room. Wakes
  // one waiting consumer, and only when the queue was empty: for consumers
  // of waitPopMore, the one that wakes takes everything queued meanwhile.
  [[nodiscard]] bool pushIfOpen(T value) {
    bool wake;
    {
      YcomMutexLock lk(mu_);
      if (!shutdown_ && capacity_ >= 0 && items_.size() >= static_cast<uint64_t>(capacity_)) {
        notFull_.wait(lk.native());
      }
      if (shutdown_) return false;
      items_.push_back(std::move(value));
      wake = items_.size() == 1 && waiting_ > 0;
    }
    if (wake) notEmpty_.notify_one();
    return true;
  }

  [[nodiscard]] bool waitPop(T& out) {
    YcomMutexLock lk(mu_);
    if (items_.empty()) {
      if (shutdown_) return false;
      waitNotEmpty(lk);
    }
    if (items_.empty()) return false;
    out = std::move(items_.front());
    items_.pop_front();
    // A pushIfOpen woke only one consumer: pass the wake-up on.
    const bool wake = !items_.empty() && waiting_ > 0;
    lk.unlock();
    notFull_.notify_all();
    if (wake) notEmpty_.notify_one();
    return true;
  }

  [[nodiscard]] bool tryPop(T& out) {
    YcomMutexLock g(mu_);
    if (items_.empty()) return false;
    out = std::move(items_.front());
    items_.pop_front();
    notFull_.notify_all();
    return true;
  }

  // Waits like waitPop, then moves every element, oldest first, to the end of
  // out.
  [[nodiscard]] bool waitPopMore(std::vector<T>& out) {
    YcomMutexLock lk(mu_);
    if (items_.empty()) {
      if (shutdown_) return false;
      waitNotEmpty(lk);
    }
    if (items_.empty()) return false;
    out.reserve(out.size() + items_.size());
    for (auto& v : items_) out.push_back(std::move(v));
    items_.clear();
    notFull_.notify_all();
    return true;
  }

  size_t size() const {
    YcomMutexLock g(mu_);
    return items_.size();
  }

  void shutdown() {
    {
      YcomMutexLock g(mu_);
      shutdown_ = true;
    }
    notEmpty_.notify_all();
    notFull_.notify_all();
  }
  bool isShutdown() const {
    YcomMutexLock g(mu_);
    return shutdown_;
  }

 private:
  void waitNotEmpty(YcomMutexLock& lk) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    ++waiting_;
    notEmpty_.wait(lk.native());
    --waiting_;
  }

  std::deque<T> items_ ABSL_GUARDED_BY(mu_);
  bool shutdown_ ABSL_GUARDED_BY(mu_) = false;
  mutable YcomMutex mu_;
  std::condition_variable notEmpty_;
  std::condition_variable notFull_;
  int32_t capacity_;
  int32_t waiting_ ABSL_GUARDED_BY(mu_) = 0;  // consumers inside a wait for elements
};

// A result slot one thread fills and another waits for. The notifier calls
// setResult/setErr first and notify() last; each notify releases one wait.
template <class R>
class YcomSyncWaiter {
 public:
  YcomSyncWaiter() = default;
  YcomSyncWaiter(const YcomSyncWaiter&) = delete;
  YcomSyncWaiter& operator=(const YcomSyncWaiter&) = delete;

  void setResult(R result) {
    YcomMutexLock g(mu_);
    result_ = std::move(result);
  }
  void setErr(int32_t code, std::shared_ptr<std::string> msg) {
    YcomMutexLock g(mu_);
    errCode_ = code;
    errMsg_ = std::move(msg);
  }
  // Signals under the mutex: the waiter, which may destroy this object as
  // soon as it returns, cannot return before the notifier is done with it.
  void notify() {
    YcomMutexLock g(mu_);
    notified_ = true;
    signal_.notify_one();
  }
  // setResult and notify under one lock, for a waiter in waitResult. The
  // signal goes out after the unlock, so the woken waiter does not block on
  // the mutex again; waitResult returns only after the last touch here.
  void notifyWith(R result) {
    {
      YcomMutexLock g(mu_);
      result_ = std::move(result);
      notified_ = true;
      handedOver_.store(false, std::memory_order_relaxed);
    }
    signal_.notify_one();
    handedOver_.store(true, std::memory_order_release);
  }

  // Blocks until notified, then clears the notification.
  void wait() {
    YcomMutexLock lk(mu_);
    while (!notified_) signal_.wait(lk.native());
    notified_ = false;
  }
  // wait, then the result, under one lock; returns once a notifyWith that
  // released it is done with this object, so the caller may destroy it.
  R waitResult() {
    R result;
    {
      YcomMutexLock lk(mu_);
      while (!notified_) signal_.wait(lk.native());
      notified_ = false;
      result = result_;
    }
    while (!handedOver_.load(std::memory_order_acquire)) std::this_thread::yield();
    return result;
  }

  // Blocks until notified or until one wait of d times out (a spurious
  // wake-up starts a new full wait). Clears the notification; true when it
  // timed out.
  template <class Rep, class Period>
  bool wait_for(const std::chrono::duration<Rep, Period>& d) {
    YcomMutexLock lk(mu_);
    bool timedOut = false;
    while (!notified_) {
      if (signal_.wait_for(lk.native(), d) == std::cv_status::timeout) {
        timedOut = !notified_;
        break;
      }
    }
    notified_ = false;
    return timedOut;
  }

  R getResult() const {
    YcomMutexLock g(mu_);
    return result_;
  }
  int32_t getErrCode() const {
    YcomMutexLock g(mu_);
    return errCode_;
  }
  std::shared_ptr<std::string> getErrMsg() const {
    YcomMutexLock g(mu_);
    return errMsg_;
  }

 private:
  R result_ ABSL_GUARDED_BY(mu_){};
  bool notified_ ABSL_GUARDED_BY(mu_) = false;
  // False from a notifyWith's result until its signal has gone out.
  std::atomic<bool> handedOver_{true};
  mutable YcomMutex mu_;
  std::condition_variable signal_;
  int32_t errCode_ ABSL_GUARDED_BY(mu_) = 0;
  std::shared_ptr<std::string> errMsg_ ABSL_GUARDED_BY(mu_);
};
