/*
 * Holds what is known about one client library and settles the id it is given on connecting. All
 * state sits in an Impl behind a shared pointer, and the accessors read and write it directly with
 * no locking. Three of its fields travel as an encoded record; the rest live only in memory.
 * Liveness compares the last contact time with a clock in seconds.
 */
#include "storage/client.h"

#include <limits>

#include "common/timer.h"
#include "service/record_util.h"
#include "wire/yfsx_client_link_proto.h"

class YfsxClient::Impl {
 public:
  virtual ~Impl() = default;

  int32_t clientId = -1;
  YdoStringPtr storageId;
  YdoStringPtr storageTransferAddress;
  YdoStringPtr options;
  bool stsConnected = false;
  bool nssConnected = false;
  // Never read before updateLastContactTime in the system; 0 until then.
  int64_t lastContactTime = 0;
  int64_t stsStartTime = 0;
};

YfsxClient::YfsxClient() : impl_(std::make_shared<Impl>()) {}
YfsxClient::~YfsxClient() = default;

// Decoding finishes before the first assignment, so a failed call leaves the client as it was. On
// success only the id, storage id and options are replaced; the transfer address, connection flags
// and times keep their values.
bool YfsxClient::decode(const YdoStringPtr& bytes) {
  auto record = YfsxClientletInfoProto::fromData(bytes);
  if (!record) return false;
  impl_->clientId = record->getClientId();
  impl_->storageId = record->getStorageId();
  impl_->options = record->getOptions();
  return true;
}

YdoStringPtr YfsxClient::toFbString() const {
  YfsxClientletInfoProto record;
  record.setClientId(impl_->clientId);
  // A null string is skipped, so its setter is never called with null.
  if (impl_->storageId) record.setStorageId(impl_->storageId);
  if (impl_->options) record.setOptions(impl_->options);
  return record.encode();
}

int32_t YfsxClient::getClientId() const { return impl_->clientId; }
void YfsxClient::setClientId(int32_t id) { impl_->clientId = id; }
const YdoStringPtr& YfsxClient::getStorageId() const { return impl_->storageId; }
void YfsxClient::setStorageId(YdoStringPtr id) { impl_->storageId = std::move(id); }
const YdoStringPtr& YfsxClient::getStorageTransferAddress() const {
  return impl_->storageTransferAddress;
}
void YfsxClient::setStorageTransferAddress(YdoStringPtr address) {
  impl_->storageTransferAddress = std::move(address);
}
const YdoStringPtr& YfsxClient::getOptions() const { return impl_->options; }
void YfsxClient::setOptions(YdoStringPtr options) { impl_->options = std::move(options); }
bool YfsxClient::isStsConnected() const { return impl_->stsConnected; }
void YfsxClient::setStsConnected(bool connected) { impl_->stsConnected = connected; }
bool YfsxClient::isNssConnected() const { return impl_->nssConnected; }
void YfsxClient::setNssConnected(bool connected) { impl_->nssConnected = connected; }
int64_t YfsxClient::getStsStartTime() const { return impl_->stsStartTime; }
void YfsxClient::setStsStartTime(int64_t time) { impl_->stsStartTime = time; }
void YfsxClient::updateLastContactTime() { impl_->lastContactTime = YfsxRecordUtil::nowSeconds(); }
void YfsxClient::setLastContactTime(int64_t seconds) { impl_->lastContactTime = seconds; }
bool YfsxClient::isDead() const { return isDead(YfsxRecordUtil::nowSeconds()); }
bool YfsxClient::isDead(int64_t nowSeconds) const {
  // The bound is strict: after a contact at 1000 the client is alive at 1060 and dead at 1061.
  return nowSeconds - impl_->lastContactTime > kDeadSeconds;
}

YfsxStsClientsManager::YfsxStsClientsManager() = default;
YfsxStsClientsManager::~YfsxStsClientsManager() = default;

int32_t YfsxStsClientsManager::addClient(const std::shared_ptr<YfsxClient>& client) const {
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  const int32_t id = client->getClientId();
  if (id >= 0 && id != kMax) return id;
  // The remainder stays below INT32_MAX, so the cast cannot turn negative: a draw of 4294967295
  // gives 1.
  return static_cast<int32_t>(thread_safe_rand_uint32() % static_cast<uint32_t>(kMax));
}
