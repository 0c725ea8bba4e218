// What the Prometheus dump says about each exposed metric besides its
// value: the HELP text and the type. The registries describe a variable when
// they expose it (see bvar_variables.h); the description is kept by full
// name until the name is described again.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// A counter only grows (a cumulative count); a gauge is set.
enum class YfsxMetricType { kGauge, kCounter };

struct YfsxMetricHelp {
  std::string help;
  YfsxMetricType type = YfsxMetricType::kGauge;
};

// Records (or replaces) the description of the metric exposed as fullName.
void yfsxDescribeMetric(const std::string& fullName, std::string_view help, YfsxMetricType type);
// The description of fullName; none when it was never described.
std::optional<YfsxMetricHelp> yfsxMetricHelpOf(const std::string& fullName);
