// Counters that many threads update at once: Adder (sum), Maxer (largest
// value seen) and IntRecorder (average of the values recorded). Updates touch one of several cache-line-sized cells
// chosen per thread; reads combine the cells.

#ifndef YELVO_RPC_VARS_REDUCER_H_
#define YELVO_RPC_VARS_REDUCER_H_

#include <atomic>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string_view>

#include "rpc/vars/status.h"
#include "rpc/vars/variable.h"

namespace yrpc::vars {

namespace detail {
constexpr int kCells = 16;
int ThisThreadCell();
}  // namespace detail

template <typename T>
class Adder : public Variable {
 public:
  using value_type = T;
  Adder() = default;
  explicit Adder(std::string_view name) { expose(name); }
  Adder(std::string_view prefix, std::string_view name) { expose_as(prefix, name); }
  ~Adder() override { hide(); }

  // Adds v (negative values subtract).
  Adder& operator<<(T v) {
    cells_[detail::ThisThreadCell()].v.fetch_add(v, std::memory_order_relaxed);
    return *this;
  }
  T get_value() const {
    T sum{};
    for (const Cell& c : cells_) sum += c.v.load(std::memory_order_relaxed);
    return sum;
  }
  // Sets the sum back to 0 and returns what it was.
  T reset() {
    T sum{};
    for (Cell& c : cells_) sum += c.v.exchange(T{}, std::memory_order_relaxed);
    return sum;
  }
  void describe(std::ostream& os, bool quote_string) const override {
    detail::WriteValue(os, get_value(), quote_string);
  }

 private:
  struct alignas(64) Cell {
    std::atomic<T> v{};
  };
  Cell cells_[detail::kCells];
};

template <typename T>
class Maxer : public Variable {
 public:
  using value_type = T;
  Maxer() = default;
  explicit Maxer(std::string_view name) { expose(name); }
  ~Maxer() override { hide(); }

  Maxer& operator<<(T v) {
    std::atomic<T>& a = cells_[detail::ThisThreadCell()].v;
    T cur = a.load(std::memory_order_relaxed);
    while (v > cur && !a.compare_exchange_weak(cur, v, std::memory_order_relaxed)) {
    }
    return *this;
  }
  // The largest value (0 when nothing was added).
  T get_value() const {
    T m = std::numeric_limits<T>::lowest();
    bool any = false;
    for (const Cell& c : cells_) {
      const T v = c.v.load(std::memory_order_relaxed);
      if (v != std::numeric_limits<T>::lowest()) {
        any = true;
        if (v > m) m = v;
      }
    }
    return any ? m : T{};
  }
  T reset() {
    T m = get_value();
    for (Cell& c : cells_) c.v.store(std::numeric_limits<T>::lowest(), std::memory_order_relaxed);
    return m;
  }
  void describe(std::ostream& os, bool quote_string) const override {
    detail::WriteValue(os, get_value(), quote_string);
  }

 private:
  struct alignas(64) Cell {
    std::atomic<T> v{std::numeric_limits<T>::lowest()};
  };
  Cell cells_[detail::kCells];
};

// Average of the integers recorded since creation (or the last reset),
// rounded down; 0 before the first.
class IntRecorder : public Variable {
 public:
  using value_type = int64_t;
  IntRecorder() = default;
  explicit IntRecorder(std::string_view name) { expose(name); }
  ~IntRecorder() override { hide(); }

  IntRecorder& operator<<(int64_t v) {
    Cell& c = cells_[detail::ThisThreadCell()];
    c.sum.fetch_add(v, std::memory_order_relaxed);
    c.num.fetch_add(1, std::memory_order_relaxed);
    return *this;
  }
  int64_t get_value() const {
    int64_t sum = 0, num = 0;
    for (const Cell& c : cells_) {
      sum += c.sum.load(std::memory_order_relaxed);
      num += c.num.load(std::memory_order_relaxed);
    }
    return num == 0 ? 0 : sum / num;
  }
  int64_t count() const {
    int64_t num = 0;
    for (const Cell& c : cells_) num += c.num.load(std::memory_order_relaxed);
    return num;
  }
  void reset() {
    for (Cell& c : cells_) {
      c.sum.store(0, std::memory_order_relaxed);
      c.num.store(0, std::memory_order_relaxed);
    }
  }
  void describe(std::ostream& os, bool quote_string) const override {
    detail::WriteValue(os, get_value(), quote_string);
  }

 private:
  struct alignas(64) Cell {
    std::atomic<int64_t> sum{0};
    std::atomic<int64_t> num{0};
  };
  Cell cells_[detail::kCells];
};

}  // namespace yrpc::vars

#endif  // YELVO_RPC_VARS_REDUCER_H_
