// A one-shot gate that threads of a test wait at until the test opens it.
// Its destruction opens it and returns once no thread is inside wait(), so
// a waiter woken by the last open never touches a gate that went away.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

class TestGate {
 public:
  TestGate() = default;
  TestGate(const TestGate&) = delete;
  TestGate& operator=(const TestGate&) = delete;
  ~TestGate() {
    std::unique_lock<std::mutex> lk(mu_);
    open_ = true;
    cv_.notify_all();
    cv_.wait(lk, [this] { return inside_ == 0; });
  }

  void open() {
    std::lock_guard<std::mutex> g(mu_);
    open_ = true;
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> lk(mu_);
    ++inside_;
    cv_.wait(lk, [this] { return open_; });
    if (--inside_ == 0) cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
  // Threads inside wait().
  size_t inside_ = 0;
};
