/*
 * Holds what is known about one storage service and turns it into a wire buffer, back from one,
 * and into JSON. The state sits in an Impl behind a shared pointer, so a copied YfsxNode is a
 * second handle on the same record, not a snapshot. Numbers that change while the record is in use
 * are atomics; strings and the address list are plain members without a lock and must be set, or
 * decoded, before other threads can see the node. Health is worked out from the last contact time
 * at each question, never stored.
 */
#include "service/node.h"

#include <atomic>
#include <chrono>

#include "common/json.h"
#include "common/process_util.h"
#include "common/str_util.h"
#include "wire/yfsx_storage_link_proto.h"
#include "service/record_util.h"

// Each atomic is consistent by itself only: a reader that takes two of them, such as usage and
// capacity, may get one from before an update and one from after it. A new member that changes
// after the node is shared must be atomic too.
class YfsxNode::Impl {
 public:
  Str storageId;
  Str transferAddress;
  Str clusterId;
  std::atomic<int32_t> storageState{0};
  Str options;
  std::atomic<int64_t> lastContact{0};
  std::atomic<bool> connected{false};
  std::atomic<int64_t> totalDiskUsage{0};
  std::atomic<int64_t> totalCapacity{0};
  std::atomic<int32_t> currentDiskId{1};
  // This and startDateTime are taken when the object is built, by two separate clock reads.
  // decode() replaces both with the sender's values.
  int64_t startTime = YfsxRecordUtil::nowSeconds();
  Str startDateTime = YfsxRecordUtil::currentTimeText();
  std::atomic<int64_t> totalMemUsage{0};
  std::atomic<int64_t> totalMemCapacity{0};
  uint64_t startToken = 0;
  Str version;
  Str gitRev;
  std::vector<std::string> hostAddresses;
};

namespace {
// Bits of storageState, so they combine: 3 means both are set, 0 means healthy. The state is sent
// to other processes as a plain number, so these values must stay the same on both sides.
constexpr int32_t kNoDisk = 1;
constexpr int32_t kNoNimbo = 2;
}  // namespace

YfsxNode::YfsxNode() : impl_(std::make_shared<Impl>()) {}
YfsxNode::~YfsxNode() = default;

void YfsxNode::setStorageId(const Str& id) { impl_->storageId = id; }
// Returns the stored pointer, not a copy of the text: a caller that changes the string changes the
// record. The other plain string getters do the same.
YfsxNode::Str YfsxNode::getStorageId() const { return impl_->storageId; }
void YfsxNode::setTransferAddress(const Str& host, int32_t port) {
  impl_->transferAddress = YcomUtil::makeAddress(host, port);
}
YfsxNode::Str YfsxNode::getTransferAddress() const { return impl_->transferAddress; }
void YfsxNode::setHostAddresses(std::vector<std::string> addresses) {
  impl_->hostAddresses = std::move(addresses);
}
// A reference into the record, valid only while some handle keeps it alive; a later
// setHostAddresses replaces the contents under it.
const std::vector<std::string>& YfsxNode::getHostAddresses() const { return impl_->hostAddresses; }
void YfsxNode::setClusterId(const Str& id) { impl_->clusterId = id; }
YfsxNode::Str YfsxNode::getClusterId() const { return impl_->clusterId; }

// Overwrites every bit, also those set by setNoDisk and setNoNimbo.
void YfsxNode::setStorageState(int32_t state) { impl_->storageState = state; }
int32_t YfsxNode::getStorageState() const { return impl_->storageState; }
// The compound assignments here and below are single atomic steps, so two threads setting
// different bits lose neither. No method clears this bit alone; it goes only through
// setStorageState or decode.
void YfsxNode::setNoDisk() { impl_->storageState |= kNoDisk; }
void YfsxNode::setNoNimbo() { impl_->storageState |= kNoNimbo; }
// Leaves the other bit alone: 3 & ~2 is 1, after which nimboStorageHealthy() is true and
// localStorageHealthy() still false.
void YfsxNode::clearNoNimbo() { impl_->storageState &= ~kNoNimbo; }
bool YfsxNode::storageHealthy() const { return impl_->storageState == 0; }
bool YfsxNode::localStorageHealthy() const { return (impl_->storageState & kNoDisk) == 0; }
bool YfsxNode::nimboStorageHealthy() const { return (impl_->storageState & kNoNimbo) == 0; }

// Only the result of maskOptions is kept, so getOptions and the encoded record cannot give back
// the text passed in.
void YfsxNode::setOptions(const Str& options) { impl_->options = YfsxRecordUtil::maskOptions(options); }
YfsxNode::Str YfsxNode::getOptions() const { return impl_->options; }
bool YfsxNode::isConnected() const { return impl_->connected; }
void YfsxNode::setConnected(bool connected) { impl_->connected = connected; }

void YfsxNode::updateLastContactTime() { impl_->lastContact = YfsxRecordUtil::nowSeconds(); }
int64_t YfsxNode::getLastContactTime() const { return impl_->lastContact; }
void YfsxNode::setLastContactTime(int64_t seconds) { impl_->lastContact = seconds; }
// Depends on the last contact alone; neither storageState nor connected plays a part. A silent
// node therefore turns offline as time passes, without a write to the record.
bool YfsxNode::isHealthy() const {
  return YfsxRecordUtil::isHealthy(impl_->lastContact, YfsxRecordUtil::nowSeconds(),
                                   YfsxRecordUtil::storageOfflineSeconds());
}
YfsxNode::Str YfsxNode::getStatus() const {
  return std::make_shared<std::string>(isHealthy() ? STATUS_HEALTHY : STATUS_OFFLINE);
}

void YfsxNode::setTotalDiskUsage(int64_t v) { impl_->totalDiskUsage = v; }
int64_t YfsxNode::getTotalDiskUsage() const { return impl_->totalDiskUsage; }
void YfsxNode::setTotalCapacity(int64_t v) { impl_->totalCapacity = v; }
int64_t YfsxNode::getTotalCapacity() const { return impl_->totalCapacity; }
void YfsxNode::setTotalMemUsage(int64_t v) { impl_->totalMemUsage = v; }
int64_t YfsxNode::getTotalMemUsage() const { return impl_->totalMemUsage; }
void YfsxNode::setTotalMemCapacity(int64_t v) { impl_->totalMemCapacity = v; }
int64_t YfsxNode::getTotalMemCapacity() const { return impl_->totalMemCapacity; }

// Divides as double: usage 50 of capacity 200 gives 0.25. With capacity 0 the result is NaN for
// usage 0 and infinity for a positive usage, so a caller that compares it needs to know the
// capacity first.
float YfsxNode::getDiskUsagePercent() const {
  return static_cast<float>(static_cast<double>(impl_->totalDiskUsage.load()) /
                            static_cast<double>(impl_->totalCapacity.load()));
}

bool YfsxNode::storageFull() const {
  // Read once, so that the check and the subtraction use the same value. A capacity of 1073741824
  // counts as full from a usage of 939524096; one no larger than the margin is full even at usage
  // 0.
  int64_t capacity = impl_->totalCapacity;
  if (capacity <= 0) return true;
  return impl_->totalDiskUsage >= capacity - kFullMarginBytes;
}

int32_t YfsxNode::getDiskIdAndAdd(int32_t n) {
  // One atomic step, so concurrent callers with a positive n get separate ranges. From the initial
  // 1, a call with n = 3 returns 1 and leaves 31 for the next caller.
  return impl_->currentDiskId.fetch_add(n * YfsxRecordUtil::kPartitionIdInterval);
}
void YfsxNode::setDiskId(int32_t id) { impl_->currentDiskId = id; }
int32_t YfsxNode::getDiskId() const { return impl_->currentDiskId; }

int64_t YfsxNode::getStartTime() const { return impl_->startTime; }
YfsxNode::Str YfsxNode::getStartDateTime() const { return impl_->startDateTime; }
void YfsxNode::setStartToken(uint64_t token) { impl_->startToken = token; }
uint64_t YfsxNode::getStartToken() const { return impl_->startToken; }
void YfsxNode::setVersion(const Str& v) { impl_->version = v; }
YfsxNode::Str YfsxNode::getVersion() const { return impl_->version; }
void YfsxNode::setGitRev(const Str& v) { impl_->gitRev = v; }
YfsxNode::Str YfsxNode::getGitRev() const { return impl_->gitRev; }

// Null strings and a zero start token are left out, while the other numbers are always written.
// Last contact, connected and the host addresses are not sent. A field added here needs its
// counterpart in decode().
YfsxNode::Str YfsxNode::toNodeletInfoFbString() const {
  YfsxNodeletInfoProto proto;
  if (impl_->storageId) proto.setStorageId(impl_->storageId);
  if (impl_->transferAddress) proto.setTransferAddress(impl_->transferAddress);
  proto.setStorageState(impl_->storageState);
  if (impl_->options) proto.setOptions(impl_->options);
  if (impl_->clusterId) proto.setClusterId(impl_->clusterId);
  proto.setTotalDiskUsage(impl_->totalDiskUsage);
  proto.setTotalCapacity(impl_->totalCapacity);
  proto.setCurrentDiskId(impl_->currentDiskId);
  proto.setStartTime(impl_->startTime);
  if (impl_->startDateTime) proto.setStartDateTime(impl_->startDateTime);
  if (impl_->version) proto.setVersion(impl_->version);
  if (impl_->gitRev) proto.setGitRev(impl_->gitRev);
  proto.setTotalMemUsage(impl_->totalMemUsage);
  proto.setTotalMemCapacity(impl_->totalMemCapacity);
  if (impl_->startToken != 0) proto.setStartToken(impl_->startToken);
  return proto.encode();
}

bool YfsxNode::decode(const Str& data) {
  auto proto = YfsxNodeletInfoProto::fromData(data);
  // Checked before the first assignment, which is what leaves the record whole on bad input.
  if (!proto) return false;
  impl_->storageId = proto->getStorageId();
  impl_->transferAddress = proto->getTransferAddress();
  impl_->storageState = proto->getStorageState();
  // Masked again on arrival, so the record does not rely on the sender having done it.
  impl_->options = YfsxRecordUtil::maskOptions(proto->getOptions());
  impl_->clusterId = proto->getClusterId();
  impl_->totalDiskUsage = proto->getTotalDiskUsage();
  impl_->totalCapacity = proto->getTotalCapacity();
  impl_->currentDiskId = proto->getCurrentDiskId();
  impl_->startTime = proto->getStartTime();
  impl_->startDateTime = proto->getStartDateTime();
  impl_->version = proto->getVersion();
  impl_->gitRev = proto->getGitRev();
  impl_->totalMemUsage = proto->getTotalMemUsage();
  impl_->totalMemCapacity = proto->getTotalMemCapacity();
  impl_->startToken = proto->getStartToken();
  return true;
}

void YfsxNode::toJson(YcomJsonData& json) const {
  json.put("storageId", impl_->storageId);
  json.put("httpAddress", impl_->transferAddress);
  json.put("status", getStatus());
  // An age in seconds, not a point in time: last contact 1000 read at 1007 gives "7". Like the
  // other numbers here it is written as a string.
  json.put("lastContact", std::to_string(YfsxRecordUtil::nowSeconds() - impl_->lastContact));
  json.put("totalDiskCapacity", std::to_string(impl_->totalCapacity));
  json.put("usedDiskCapacity", std::to_string(impl_->totalDiskUsage));
  json.put("totalMemCapacity", std::to_string(impl_->totalMemCapacity));
  json.put("usedMemCapacity", std::to_string(impl_->totalMemUsage));
  json.put("startDateTime", impl_->startDateTime);
  json.put("version", impl_->version);
  json.put("gitRevision", impl_->gitRev);
}

YfsxNode::Str YfsxNode::toString() const {
  YcomJsonData json;
  toJson(json);
  return json.toString();
}
