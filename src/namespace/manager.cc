#include "namespace/manager.h"

#include <atomic>

#include "common/process_util.h"
#include "namespace/record_util.h"

class YfsxManager::Impl {
 public:
  Str transferAddress;
  Str options;
  std::atomic<int64_t> lastContact{0};
  std::atomic<bool> connected{false};
  int64_t startTime = YfsxRecordUtil::nowSeconds();
  Str startDateTime = YfsxRecordUtil::currentTimeText();
  Str version;
  Str gitRev;
};

YfsxManager::YfsxManager() : impl_(std::make_shared<Impl>()) {}
YfsxManager::~YfsxManager() = default;

void YfsxManager::setTransferAddress(const Str& host, int32_t port) {
  impl_->transferAddress = YcomUtil::makeAddress(host, port);
}
YfsxManager::Str YfsxManager::getTransferAddress() const { return impl_->transferAddress; }
void YfsxManager::setOptions(const Str& options) { impl_->options = options; }
YfsxManager::Str YfsxManager::getOptions() const { return impl_->options; }
bool YfsxManager::isConnected() const { return impl_->connected; }
void YfsxManager::setConnected(bool connected) { impl_->connected = connected; }

void YfsxManager::updateLastContactTime() { impl_->lastContact = YfsxRecordUtil::nowSeconds(); }
int64_t YfsxManager::getLastContactTime() const { return impl_->lastContact; }
void YfsxManager::setLastContactTime(int64_t seconds) { impl_->lastContact = seconds; }
bool YfsxManager::isHealthy() const { return YfsxRecordUtil::isHealthy(impl_->lastContact); }
YfsxManager::Str YfsxManager::getStatus() const {
  return std::make_shared<std::string>(isHealthy() ? STATUS_HEALTHY : STATUS_OFFLINE);
}

int64_t YfsxManager::getStartTime() const { return impl_->startTime; }
YfsxManager::Str YfsxManager::getStartDateTime() const { return impl_->startDateTime; }
void YfsxManager::setVersion(const Str& v) { impl_->version = v; }
YfsxManager::Str YfsxManager::getVersion() const { return impl_->version; }
void YfsxManager::setGitRev(const Str& v) { impl_->gitRev = v; }
YfsxManager::Str YfsxManager::getGitRev() const { return impl_->gitRev; }
