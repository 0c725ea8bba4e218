/*
 * Holds what is known about one connected manager and converts it to and from its wire record and
 * to JSON. Setters and decode fill a shared Impl, from which the getters and encoders read.
 * Contact time and connection flag are local state: they are not part of the encoded record, and
 * decode leaves them alone. Health is not stored but worked out from the last contact time at each
 * call.
 */
#include "namespace/manager.h"

#include <atomic>

#include "common/json.h"
#include "common/process_util.h"
#include "wire/yfsx_client_link_proto.h"
#include "service/record_util.h"

// Held through a shared_ptr, so copying a YfsxManager copies the pointer and both objects then see
// the same state. Only the two atomics may be written while another thread reads; the other fields
// need ordering from outside.
class YfsxManager::Impl {
 public:
  Str transferAddress;
  Str options;
  // In seconds; 0 until a contact is recorded or set.
  std::atomic<int64_t> lastContact{0};
  std::atomic<bool> connected{false};
  // Taken at construction and replaced by the sender's value on decode.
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
void YfsxManager::setOptions(const Str& options) {
  // Masked on the way in, so the getter and the encoded record carry only the masked text.
  impl_->options = YfsxRecordUtil::maskOptions(options);
}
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

YfsxManager::Str YfsxManager::toManagerletInfoFbString() const {
  // Null strings are skipped and stay absent from the record; the start time is a number and is
  // written in any case.
  YfsxManagerletInfoProto proto;
  if (impl_->transferAddress) proto.setTransferAddress(impl_->transferAddress);
  if (impl_->options) proto.setOptions(impl_->options);
  proto.setStartTime(impl_->startTime);
  if (impl_->startDateTime) proto.setStartDateTime(impl_->startDateTime);
  if (impl_->version) proto.setVersion(impl_->version);
  if (impl_->gitRev) proto.setGitRev(impl_->gitRev);
  return proto.encode();
}

bool YfsxManager::decode(const Str& data) {
  auto proto = YfsxManagerletInfoProto::fromData(data);
  // Checked before the first assignment, so a rejected record leaves the old state whole.
  if (!proto) return false;
  impl_->transferAddress = proto->getTransferAddress();
  // Masked again on receipt, so the result does not depend on the sender having done it. The
  // assignments here replace the old values without merging.
  impl_->options = YfsxRecordUtil::maskOptions(proto->getOptions());
  impl_->startTime = proto->getStartTime();
  impl_->startDateTime = proto->getStartDateTime();
  impl_->version = proto->getVersion();
  impl_->gitRev = proto->getGitRev();
  return true;
}

void YfsxManager::toJson(YcomJsonData& json) const {
  json.put("httpAddress", impl_->transferAddress);
  json.put("status", getStatus());
  // An age in seconds, not a time: with now at 1000 and the last contact at 940 it prints "60".
  // Before any contact it is the full current time, since lastContact is 0.
  json.put("lastContact", std::to_string(YfsxRecordUtil::nowSeconds() - impl_->lastContact));
  json.put("startDateTime", impl_->startDateTime);
  json.put("version", impl_->version);
  json.put("gitRevision", impl_->gitRev);
}

YfsxManager::Str YfsxManager::toString() const {
  YcomJsonData json;
  toJson(json);
  return json.toString();
}
