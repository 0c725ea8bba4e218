// The two kinds of metric variable of the metrics registries: a gauge that is
// set (BvarStatus) and a counter that is added to (BvarAdder). Both are
// unexposed until expose_as; their full name is the prefix and the name
// joined by "_" and rewritten in lower-case underscored form, so "yelvofsx_ns"
// and "dist_getAttrOpNum_total" give yelvofsx_ns_dist_get_attr_op_num_total.
// Exposing under a name that another live variable holds fails (logged); the
// variable then still counts but no dump shows it.
//
// expose_as also records the HELP text and type the Prometheus dump shows
// (metric_help.h): an adder is a counter, a status a gauge unless it is
// given as a counter (a cumulative count set from elsewhere).
//
// Writers may call from any thread; each wrapper serialises its own writers.
// Reads (get, dumps) take no lock.
#pragma once

#include <cstdint>
#include <mutex>
#include <span>
#include <string_view>

#include "metrics/metric_help.h"
#include "rpc/vars/reducer.h"
#include "rpc/vars/status.h"

class BvarStatus {
 public:
  BvarStatus() = default;
  BvarStatus(const BvarStatus&) = delete;
  BvarStatus& operator=(const BvarStatus&) = delete;

  // 0, or -1 when the name is empty or taken.
  int expose_as(std::string_view prefix, std::string_view name, std::string_view help = {},
                YfsxMetricType type = YfsxMetricType::kGauge) {
    const int rc = value_.expose_as(prefix, name);
    if (rc == 0) yfsxDescribeMetric(value_.name(), help, type);
    return rc;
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

  int expose_as(std::string_view prefix, std::string_view name, std::string_view help = {}) {
    const int rc = value_.expose_as(prefix, name);
    if (rc == 0) yfsxDescribeMetric(value_.name(), help, YfsxMetricType::kCounter);
    return rc;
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

// One line of a registry's table of variables.
template <class Variable>
struct YfsxMetricEntry {
  Variable* variable;
  const char* name;
  const char* help;
};

// Sets each gauge to 0 and exposes it under prefix as `type`.
inline void yfsxExposeGauges(std::string_view prefix, std::span<const YfsxMetricEntry<BvarStatus>> entries,
                             YfsxMetricType type = YfsxMetricType::kGauge) {
  for (const auto& e : entries) {
    e.variable->set_value(0);
    e.variable->expose_as(prefix, e.name, e.help, type);
  }
}

// Resets each counter to 0 and exposes it under prefix.
inline void yfsxExposeCounters(std::string_view prefix, std::span<const YfsxMetricEntry<BvarAdder>> entries) {
  for (const auto& e : entries) {
    e.variable->reset();
    e.variable->expose_as(prefix, e.name, e.help);
  }
}
