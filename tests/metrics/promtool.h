// promtool, the Prometheus project's own checker, over a metrics dump.
#pragma once

#include <string>

#include "common/reference_tools.h"
#include "common/scoped_temp_dir.h"
#include "common/test_files.h"

namespace promtool {

inline bool available() {
  int status = 0;
  reftools::runCommand("command -v promtool >/dev/null 2>&1", &status);
  return status == 0;
}

// `promtool check metrics` over `text`: its exit status (0: it parses and
// no lint is reported), with what it printed in *output.
inline int checkMetrics(const std::string& text, std::string* output) {
  ScopedTempDir dir;
  testfiles::writeFile(dir.sub("metrics.prom"), text);
  int status = 0;
  *output = reftools::runCommand("promtool check metrics < " + dir.sub("metrics.prom") + " 2>&1", &status);
  return status;
}

// The lines of promtool's output other than the naming lints the fixed
// metric names draw: "ns" in the namespace prefix "yelvofsx_ns" reads as
// nanoseconds, and the gauge "..._corrupted_disk_count" ends in "_count".
inline std::string problemsBesidesFixedNames(const std::string& output) {
  std::string rest;
  for (const std::string& line : testfiles::lines(output)) {
    const bool nsPrefix = line.rfind("yelvofsx_ns_", 0) == 0 &&
                          line.ends_with(" metric names should not contain abbreviated units");
    const bool countGauge =
        line == "yelvofsx_sts_corrupted_disk_count non-histogram and non-summary metrics should not have "
                "\"_count\" suffix";
    if (!line.empty() && !nsPrefix && !countGauge) rest += line + "\n";
  }
  return rest;
}

}  // namespace promtool
