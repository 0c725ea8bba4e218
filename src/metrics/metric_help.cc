/*
 * Keeps one process-wide map from full metric name to help text and type, guarded by a mutex so
 * that describing and dumping may overlap.
 */
#include "metrics/metric_help.h"

#include <map>
#include <mutex>

namespace {

struct Registry {
  std::mutex mu;
  std::map<std::string, YfsxMetricHelp, std::less<>> byName;
};

Registry& registry() {
  // Never freed, so code running during static destruction still finds a live map.
  static Registry* r = new Registry();
  return *r;
}

}  // namespace

void yfsxDescribeMetric(const std::string& fullName, std::string_view help, YfsxMetricType type) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mu);
  r.byName[fullName] = YfsxMetricHelp{std::string(help), type};
}

std::optional<YfsxMetricHelp> yfsxMetricHelpOf(const std::string& fullName) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mu);
  auto it = r.byName.find(fullName);
  if (it == r.byName.end()) return std::nullopt;
  // Copied under the lock, so a later description cannot change the caller's result.
  return it->second;
}
