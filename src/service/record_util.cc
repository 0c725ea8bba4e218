/*
 * Judges whether a record's last contact is recent enough, and prepares time and options texts.
 * The shorter isHealthy forms fill in the clock and the general bound and end in the
 * three-argument one; the storage bound is a process-wide atomic that callers must pass in
 * themselves.
 */
#include "service/record_util.h"

#include <atomic>
#include <chrono>

#include "common/json.h"
#include "common/timer.h"

int64_t YfsxRecordUtil::nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool YfsxRecordUtil::isHealthy(int64_t lastContactSeconds) {
  return isHealthy(lastContactSeconds, nowSeconds());
}

bool YfsxRecordUtil::isHealthy(int64_t lastContactSeconds, int64_t nowSeconds) {
  return isHealthy(lastContactSeconds, nowSeconds, kOfflineSeconds);
}

bool YfsxRecordUtil::isHealthy(int64_t lastContactSeconds, int64_t nowSeconds,
                               int64_t offlineSeconds) {
  if (lastContactSeconds == 0) return false;
  // Reaching the bound already means offline: with 300, a contact at 1000 is healthy at 1299 but
  // not at 1300.
  return nowSeconds - lastContactSeconds < offlineSeconds;
}

namespace {

std::atomic<int64_t>& storageOfflineBound() {
  static std::atomic<int64_t> bound{YfsxRecordUtil::kDefaultStorageOfflineSeconds};
  return bound;
}

}  // namespace

int64_t YfsxRecordUtil::storageOfflineSeconds() { return storageOfflineBound().load(); }

void YfsxRecordUtil::setStorageOfflineSeconds(int64_t seconds) {
  if (seconds > 0) storageOfflineBound().store(seconds);
}

std::shared_ptr<std::string> YfsxRecordUtil::currentTimeText() { return CommonTimer::currentTime(); }


std::shared_ptr<std::string> YfsxRecordUtil::maskOptions(const std::shared_ptr<std::string>& options) {
  // Null, text without a brace or bracket, and text that does not parse come back as the same
  // pointer.
  if (!options || options->find_first_of("{[") == std::string::npos) return options;
  YcomJsonData json;
  if (!json.fromString(*options)) return options;
  json.maskSecrets();
  return json.toString();
}
