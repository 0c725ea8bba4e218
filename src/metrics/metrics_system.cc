/*
 * Keeps both ends of the metric reports that travel in heartbeats. On the sending side, current
 * values minus the last reported ones become a JSON text, the values behind it wait in pending_,
 * and only the success operation makes them the new base; after a failed heartbeat the next report
 * therefore covers the same increments again. On the receiving side, a report is parsed and
 * filtered first and then added to the delta map and, for the namespace service, to the running
 * sums. reportLock_ covers the pending values, receiveLock_ the additions and the remembered call
 * ids.
 */
#include "metrics/metrics_system.h"

#include <optional>
#include <utility>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "common/logging.h"
#include "metrics/metrics_dumper.h"

namespace {

constexpr const char* kNodeMetricsWildcard = "yelvofsx_node*";

// The read and the insert are two separate map operations, so the caller must hold receiveLock_,
// or two reports adding to one name could lose an increment.
void addInto(YfsxMetricsSystem::MetricsMap& map, const std::string& name, int64_t value) {
  std::optional<int64_t> old = map.get(name);
  // Wraps like the two's-complement sum the counters themselves would show.
  int64_t sum = old ? static_cast<int64_t>(static_cast<uint64_t>(*old) +
                                           static_cast<uint64_t>(value))
                    : value;
  map.insert(name, sum);
}

}  // namespace

YfsxMetricsSystem::YfsxMetricsSystem()
    : stsReportPrefix_(YdoStrUtil::toPtr("yelvofsx_sts_report")),
      lastReported_(std::make_shared<MetricsMap>()),
      pending_(std::make_shared<std::map<std::string, int64_t>>()),
      delta_(std::make_shared<MetricsMap>()) {}

YfsxMetricsSystem::~YfsxMetricsSystem() = default;

void YfsxMetricsSystem::getLastReportedMetrics(MetricsMapCopy& out) const {
  out = lastReported_->cloneMap();
}

void YfsxMetricsSystem::getLastReportedMetricsDelta(MetricsMapCopy& out) const {
  out = delta_->cloneMap();
}

void YfsxMetricsSystem::clearLastReportedMetricsDelta() { delta_->clear(); }

void YfsxMetricsSystem::takeLastReportedMetricsDelta(MetricsMapCopy& out) {
  // addReport adds under the same lock, so a report lands either wholly before the copy or wholly
  // after the clear.
  std::lock_guard<std::mutex> l(receiveLock_);
  out = delta_->cloneMap();
  delta_->clear();
}

bool YfsxMetricsSystem::handleReportMetricsWithNSHeartBeatCall(const YdoStringPtr& report) {
  addReport(report, true);
  return true;
}

bool YfsxMetricsSystem::handleReportMetricsWithNSHeartBeatCall(const YdoStringPtr& report,
                                                               const std::string& sender,
                                                               uint64_t callId) {
  // Call id 0 identifies no call, so such a report skips the repeat check and is added each time.
  if (callId != 0) {
    std::lock_guard<std::mutex> l(receiveLock_);
    // try_emplace leaves an existing entry alone, so `fresh` marks the sender's first known call.
    // Ids 7, 7, 8 in a row add the first and the third report.
    auto [last, fresh] = lastCallIds_.try_emplace(sender, callId);
    if (!fresh && last->second == callId) return false;
    last->second = callId;
  }
  // The block above has released receiveLock_ by now; addReport locks the same non-recursive mutex
  // and would block forever otherwise.
  addReport(report, true);
  return true;
}

bool YfsxMetricsSystem::handleReportMetricsWithSTSHeartBeatCall(const YdoStringPtr& report) {
  addReport(report, false);
  return true;
}

// Parses and filters without the lock and holds it only for the additions, so a large report does
// not keep other receivers waiting while it is parsed.
void YfsxMetricsSystem::addReport(const YdoStringPtr& report, bool toLastReported) {
  if (!report) return;
  rapidjson::Document doc;
  doc.Parse(report->data(), report->size());
  // The report comes from a peer: anything but an object of integers is
  // skipped, never trusted.
  if (doc.HasParseError() || !doc.IsObject()) return;
  std::vector<std::pair<std::string, int64_t>> members;
  size_t dropped = 0;
  // Indexed: comparing rapidjson's member iterators is ambiguous in C++20.
  const auto first = doc.MemberBegin();
  for (rapidjson::SizeType i = 0; i < doc.MemberCount(); ++i) {
    const auto& member = first[i];
    const rapidjson::Value& v = member.value;
    // False for strings, fractions and integers beyond the signed 64-bit range, so one such member
    // is left out while the rest still count.
    if (!v.IsInt64()) continue;
    std::string name(member.name.GetString(), member.name.GetStringLength());
    if (!keptNames_.empty() && !keptNames_.contains(name)) {
      ++dropped;
      continue;
    }
    members.emplace_back(std::move(name), v.GetInt64());
  }
  if (dropped > 0) {
    LOG(WARNING) << "Dropped " << dropped << " names of a metric report that are not read here, kept "
                 << members.size();
  }
  std::lock_guard<std::mutex> l(receiveLock_);
  for (const auto& [name, value] : members) {
    if (toLastReported) addInto(*lastReported_, name, value);
    addInto(*delta_, name, value);
  }
}

YdoStringPtr YfsxMetricsSystem::reportJsonIncrementMetricsDuringHeartBeatCall() {
  std::vector<std::pair<std::string, std::string>> list;
  if (YfsxMetricsUtil::dumpJsonMetricsList(kNodeMetricsWildcard, &list) != 0) return nullptr;
  std::vector<std::pair<std::string, int64_t>> current;
  current.reserve(list.size());
  for (const auto& [name, text] : list) current.emplace_back(name, yfsxMetricValueOf(text));
  return buildIncrementReport(current);
}

YdoStringPtr YfsxMetricsSystem::buildIncrementReport(
    const std::vector<std::pair<std::string, int64_t>>& current) {
  std::lock_guard<std::mutex> l(reportLock_);
  // Only the newest report can become the base; values of an earlier report that did not succeed
  // are dropped here and computed afresh.
  pending_->clear();
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  writer.StartObject();
  for (const auto& [name, value] : current) {
    std::optional<int64_t> last = lastReported_->get(name);
    // With 100 last reported and 150 now, the report carries 50 while pending_ takes 150; a value
    // that fell to 30 gives -70. The unsigned subtraction wraps where a signed one would be
    // undefined.
    int64_t increment = last ? static_cast<int64_t>(static_cast<uint64_t>(value) -
                                                    static_cast<uint64_t>(*last))
                             : value;
    if (increment == 0) continue;
    writer.Key(name.data(), static_cast<rapidjson::SizeType>(name.size()));
    writer.Int64(increment);
    (*pending_)[name] = value;
  }
  writer.EndObject();
  return std::make_shared<std::string>(buffer.GetString(), buffer.GetSize());
}

bool YfsxMetricsSystem::updateLastReportMetricsMapAfterSuccessHeartBeatToNsOperation() {
  std::lock_guard<std::mutex> l(reportLock_);
  // Takes the values saved when the report was built, not the current ones, so what was counted
  // since then goes into the next report.
  for (const auto& [name, value] : *pending_) lastReported_->insert(name, value);
  return true;
}
