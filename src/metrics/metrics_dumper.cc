/*
 * Renders the exposed variables as a name and value list, a JSON object or Prometheus text. Each
 * dump function has walk() visit the variables that match a wildcard, and the dumper it passes in
 * receives every value already formatted as text. Results gather in a local list or string and
 * reach the caller's list or buffer only after the walk succeeds, so a failed walk leaves the
 * caller's data as it was.
 */
#include "metrics/metrics_dumper.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "metrics/metric_help.h"

namespace {

constexpr const char* kServerPrefix = "rpc_server";

// A leading quote marks a text value. Both dumpers leave such variables out yet still return true,
// as a skipped variable is not an error.
bool isStringValue(std::string_view description) {
  return !description.empty() && description.front() == '"';
}

int walk(yrpc::vars::Dumper* dumper, const char* wildcard) {
  yrpc::vars::DumpOptions options;
  options.white_wildcards = wildcard;
  return yrpc::vars::Variable::dump_exposed(dumper, &options);
}

}  // namespace

// Reads the leading integer and ignores what follows, so "12.7" gives 12. The plus sign is skipped
// by hand because from_chars rejects it. Empty, non-numeric or out-of-range text gives 0.
int64_t yfsxMetricValueOf(std::string_view text) {
  int64_t value = 0;
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  if (begin != end && *begin == '+') ++begin;
  auto [ptr, ec] = std::from_chars(begin, end, value);
  if (ec != std::errc() || ptr == begin) return 0;
  return value;
}

bool YfsxJsonMetricsDumper::dump(const std::string& name, std::string_view description) {
  if (!isStringValue(description)) list_.emplace_back(name, std::string(description));
  return true;
}

bool YfsxPrometheusMetricsDumper::dump(const std::string& name, std::string_view description) {
  if (isStringValue(description)) return true;
  // Looked up by the exposed name, before "_total" is added, because descriptions are stored under
  // that name.
  const std::optional<YfsxMetricHelp> info = yfsxMetricHelpOf(name);
  const bool counter = info && info->type == YfsxMetricType::kCounter;
  // The exposition format names a counter's sample "..._total".
  const std::string sample = counter && !name.ends_with("_total") ? name + "_total" : name;
  std::string help = info ? info->help : std::string();
  // Metrics without help text get their name in words: "disk_read_size" becomes "disk read size".
  if (help.empty()) {
    help = name;
    std::replace(help.begin(), help.end(), '_', ' ');
  }
  std::string& out = *output_;
  out.append("# HELP ").append(sample).push_back(' ');
  // A raw newline would end the HELP line early and leave the rest to be parsed as a line of its
  // own.
  for (char c : help) {
    if (c == '\\') {
      out.append("\\\\");
    } else if (c == '\n') {
      out.append("\\n");
    } else {
      out.push_back(c);
    }
  }
  out.push_back('\n');
  out.append("# TYPE ").append(sample).append(counter ? " counter\n" : " gauge\n");
  out.append(sample).push_back(' ');
  out.append(description).push_back('\n');
  return true;
}

int YfsxMetricsUtil::dumpJsonMetricsList(
    const char* wildcard, std::vector<std::pair<std::string, std::string>>* list) {
  // Only satisfies the dumper's constructor; the results come from getList().
  std::string unused;
  YfsxJsonMetricsDumper dumper(&unused, kServerPrefix);
  if (walk(&dumper, wildcard) < 0) return -1;
  *list = dumper.getList();
  return 0;
}

int YfsxMetricsUtil::dumpJsonMetricsToIOBuf(yrpc::IOBuf* attachment) {
  std::vector<std::pair<std::string, std::string>> list;
  if (dumpJsonMetricsList(kYfsxMetricsWildcard, &list) != 0) return -1;
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  writer.StartObject();
  for (const auto& [name, value] : list) {
    writer.Key(name.data(), static_cast<rapidjson::SizeType>(name.size()));
    writer.Int64(yfsxMetricValueOf(value));
  }
  writer.EndObject();
  attachment->append(buffer.GetString(), buffer.GetSize());
  return 0;
}

int YfsxMetricsUtil::dumpPrometheusMetricsToIOBuf(yrpc::IOBuf* attachment) {
  std::string out;
  YfsxPrometheusMetricsDumper dumper(&out, kServerPrefix);
  if (walk(&dumper, kYfsxMetricsWildcard) < 0) return -1;
  attachment->append(out);
  return 0;
}
