// Windowed views of a counter: Window gives what was added over the last N
// seconds, PerSecond that amount divided by the seconds it covers. Both
// sample the counter once a second.

#ifndef YELVO_RPC_VARS_WINDOW_H_
#define YELVO_RPC_VARS_WINDOW_H_

#include <chrono>
#include <deque>
#include <mutex>
#include <utility>

#include "rpc/vars/sampler.h"
#include "rpc/vars/status.h"
#include "rpc/vars/variable.h"

namespace yrpc::vars {

template <typename R>
class Window : public Variable, public Sampled {
 public:
  using value_type = typename R::value_type;

  // counter must outlive the window. window_size in seconds (>= 1).
  Window(R* counter, int window_size_sec) : counter_(counter), size_(std::max(1, window_size_sec)) {
    samples_.emplace_back(Now(), counter_->get_value());
    register_sampled(this);
  }
  Window(std::string_view name, R* counter, int window_size_sec) : Window(counter, window_size_sec) {
    expose(name);
  }
  Window(std::string_view prefix, std::string_view name, R* counter, int window_size_sec)
      : Window(counter, window_size_sec) {
    expose_as(prefix, name);
  }
  ~Window() override {
    hide();
    unregister_sampled(this);
  }

  // Added over the window (or since creation when younger).
  value_type get_value() const { return get_span().first; }
  int window_size() const { return size_; }

  // (amount, seconds covered).
  std::pair<value_type, double> get_span() const {
    const value_type now = counter_->get_value();
    std::lock_guard<std::mutex> l(mu_);
    const auto& oldest = samples_.front();
    const double secs = std::chrono::duration<double>(Now() - oldest.first).count();
    return {now - oldest.second, secs};
  }

  void describe(std::ostream& os, bool quote_string) const override {
    detail::WriteValue(os, get_value(), quote_string);
  }

  void take_sample() override {
    const value_type v = counter_->get_value();
    std::lock_guard<std::mutex> l(mu_);
    samples_.emplace_back(Now(), v);
    while (static_cast<int>(samples_.size()) > size_ + 1) samples_.pop_front();
  }

 private:
  static std::chrono::steady_clock::time_point Now() { return std::chrono::steady_clock::now(); }

  R* counter_;
  int size_;
  mutable std::mutex mu_;
  std::deque<std::pair<std::chrono::steady_clock::time_point, value_type>> samples_;
};

template <typename R>
class PerSecond : public Variable {
 public:
  using value_type = typename R::value_type;
  PerSecond(R* counter, int window_size_sec = 10) : window_(counter, window_size_sec) {}
  PerSecond(std::string_view name, R* counter, int window_size_sec = 10)
      : window_(counter, window_size_sec) {
    expose(name);
  }
  ~PerSecond() override { hide(); }

  // Average amount per second over the window.
  double get_value() const {
    auto [v, secs] = window_.get_span();
    if (secs < 1e-3) return 0;
    return static_cast<double>(v) / secs;
  }
  void describe(std::ostream& os, bool quote_string) const override {
    detail::WriteValue(os, static_cast<int64_t>(get_value() + 0.5), quote_string);
  }

 private:
  Window<R> window_;
};

}  // namespace yrpc::vars

#endif  // YELVO_RPC_VARS_WINDOW_H_
