// The two kinds of metric variable of the metrics registries: a gauge that is
// set (BvarStatus) and a counter that is added to (BvarAdder). Both are
// unexposed until expose_as; their full name is the prefix and the name
// joined by "_" and rewritten in lower-case underscored form, so "yelvofsx_ns"
// and "dist_getAttrOpNum_total" give yelvofsx_ns_dist_get_attr_op_num_total.
// Exposing under a name that another live variable holds fails (logged); the
// variable then still counts but no dump shows it.
//
// Writers may call from any thread; each wrapper serialises its own writers.
// Reads (get, dumps) take no lock.
#pragma once

#include <cstdint>
#include <mutex>
#include <string_view>

#include "rpc/vars/reducer.h"
#include "rpc/vars/status.h"

class BvarStatus {
 public:
  BvarStatus() = default;
  BvarStatus(const BvarStatus&) = delete;
  BvarStatus& operator=(const BvarStatus&) = delete;

  // 0, or -1 when the name is empty or taken.
  int expose_as(std::string_view prefix, std::string_view name) {
    return value_.expose_as(prefix, name);
  }
  const yrpc::vars::Status<int64_t>& get() const { return value_; }
  void set_value(int64_t v) {
    std::lock_guard<std::mutex> l(mu_);
    value_.set_value(v);
  }

 private:
  yrpc::vars::Status<int64_t> value_;
  std::mutex mu_;
};

class BvarAdder {
 public:
  BvarAdder() = default;
  BvarAdder(const BvarAdder&) = delete;
  BvarAdder& operator=(const BvarAdder&) = delete;

  int expose_as(std::string_view prefix, std::string_view name) {
    return value_.expose_as(prefix, name);
  }
  const yrpc::vars::Adder<int64_t>& get() const { return value_; }
  // Adds v; a negative v lowers the counter.
  BvarAdder& operator<<(int64_t v) {
    std::lock_guard<std::mutex> l(mu_);
    value_ << v;
    return *this;
  }
  void reset() {
    std::lock_guard<std::mutex> l(mu_);
    value_.reset();
  }

 private:
  yrpc::vars::Adder<int64_t> value_;
  std::mutex mu_;
};
