// A variable holding a value that is set and read (a gauge).

#ifndef YELVO_RPC_VARS_STATUS_H_
#define YELVO_RPC_VARS_STATUS_H_

#include <atomic>
#include <mutex>
#include <ostream>
#include <string>
#include <type_traits>

#include "rpc/vars/variable.h"

namespace yrpc::vars {

namespace detail {
// Shared by the describe methods. Strings get quotes on request but no escaping, and bool is
// written as 1 or 0 even if the stream has boolalpha set.
template <typename T>
void WriteValue(std::ostream& os, const T& v, bool quote_string) {
  if constexpr (std::is_same_v<T, std::string>) {
    if (quote_string) {
      os << '"' << v << '"';
    } else {
      os << v;
    }
  } else if constexpr (std::is_same_v<T, bool>) {
    os << (v ? 1 : 0);
  } else {
    os << v;
  }
}
}  // namespace detail

// Arithmetic T: one atomic value. Other T (e.g. std::string): under a mutex.
template <typename T, typename Enable = void>
class Status : public Variable {
 public:
  Status() = default;
  explicit Status(const T& v) : value_(v) {}
  // The value is set before expose, because another thread can read the variable through the
  // registry from then on.
  Status(std::string_view name, const T& v) : value_(v) { expose(name); }
  Status(std::string_view prefix, std::string_view name, const T& v) : value_(v) {
    expose_as(prefix, name);
  }
  // Must happen in this destructor: by the time the base one runs, value_ and mu_ are gone and
  // describe no longer leads here.
  ~Status() override { hide(); }

  T get_value() const {
    std::lock_guard<std::mutex> l(mu_);
    return value_;
  }
  void set_value(const T& v) {
    std::lock_guard<std::mutex> l(mu_);
    value_ = v;
  }
  void describe(std::ostream& os, bool quote_string) const override {
    // get_value returns a copy, so mu_ is already released while the text is written.
    detail::WriteValue(os, get_value(), quote_string);
  }

 private:
  mutable std::mutex mu_;
  T value_{};
};

// Chosen when T is arithmetic, bool included. Relaxed order is enough for the value itself, but a
// reader must not take a new value as a sign that other data written before it is visible.
template <typename T>
class Status<T, std::enable_if_t<std::is_arithmetic_v<T>>> : public Variable {
 public:
  Status() = default;
  explicit Status(T v) : value_(v) {}
  Status(std::string_view name, T v) : value_(v) { expose(name); }
  Status(std::string_view prefix, std::string_view name, T v) : value_(v) {
    expose_as(prefix, name);
  }
  ~Status() override { hide(); }

  T get_value() const { return value_.load(std::memory_order_relaxed); }
  void set_value(T v) { value_.store(v, std::memory_order_relaxed); }
  void describe(std::ostream& os, bool quote_string) const override {
    detail::WriteValue(os, get_value(), quote_string);
  }

 private:
  std::atomic<T> value_{};
};

}  // namespace yrpc::vars

#endif  // YELVO_RPC_VARS_STATUS_H_
