// Dumps of the exposed metric variables whose names begin with "yelvofsx",
// as one compact JSON object or as Prometheus text, and the two dumpers that
// the metric library's walk feeds (names arrive in ascending byte order).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "iobuf/iobuf.h"
#include "rpc/vars/variable.h"

// White-list wildcard of every dump.
inline constexpr const char* kYfsxMetricsWildcard = "yelvofsx*";

// The leading signed decimal number of a value text; 0 when the text does
// not start with one (or the number does not fit in 64 bits).
int64_t yfsxMetricValueOf(std::string_view text);

// Collects (name, value text) pairs; string-valued variables (value text in
// double quotes) are skipped.
class YfsxJsonMetricsDumper : public yrpc::vars::Dumper {
 public:
  YfsxJsonMetricsDumper(std::string* output, std::string serverPrefix)
      : output_(output), serverPrefix_(std::move(serverPrefix)) {}

  bool dump(const std::string& name, std::string_view description) override;
  std::vector<std::pair<std::string, std::string>> getList() const { return list_; }

 private:
  std::string* output_;
  std::string serverPrefix_;
  std::vector<std::pair<std::string, std::string>> list_;
};

// Writes "# HELP n <help>", "# TYPE n gauge|counter" and "n v" for every
// non-string variable, with the help and type it was described with
// (metric_help.h; undescribed: its name in words, gauge). A counter's n is
// its name with "_total" added when it lacks it.
class YfsxPrometheusMetricsDumper : public yrpc::vars::Dumper {
 public:
  YfsxPrometheusMetricsDumper(std::string* output, std::string serverPrefix)
      : output_(output), serverPrefix_(std::move(serverPrefix)) {}

  bool dump(const std::string& name, std::string_view description) override;

 private:
  std::string* output_;
  std::string serverPrefix_;
  // Latency parts by metric name; the "yelvofsx*" selection holds none.
  std::map<std::string, std::vector<std::string>> latencyParts_;
};

class YfsxMetricsUtil {
 public:
  // Appends the JSON object (one line, no spaces; "{}" when nothing is
  // exposed) to |attachment|. 0, or -1 with |attachment| untouched.
  static int dumpJsonMetricsToIOBuf(yrpc::IOBuf* attachment);
  // Appends the Prometheus text (empty when nothing is exposed).
  static int dumpPrometheusMetricsToIOBuf(yrpc::IOBuf* attachment);
  // The (name, value text) pairs of the exposed variables matching
  // |wildcard|, without string-valued ones. -1 when the walk fails.
  static int dumpJsonMetricsList(const char* wildcard,
                                 std::vector<std::pair<std::string, std::string>>* list);
};
