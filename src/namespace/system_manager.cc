#include "namespace/system_manager.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <map>
#include <random>
#include <unordered_map>

#include <absl/base/thread_annotations.h>
#include <absl/container/flat_hash_map.h>

#include "common/io_service_pool.h"
#include "common/logging.h"
#include "common/mutex.h"
#include "common/safe_containers.h"
#include "common/str_util.h"
#include "common/timer.h"
#include "namespace/blocklet/placement_policy.h"
#include "namespace/call/call_executor.h"
#include "namespace/manager.h"
#include "namespace/ns_options.h"
#include "namespace/rpc/details/host_resolver.h"
#include "namespace/rpc/peer_check.h"
#include "namespace/table_naming_service.h"
#include "service/node.h"
#include "service/record_util.h"

namespace {

using Str = YfsxNsSystemManager::Str;
using NodePtr = YfsxNsSystemManager::NodePtr;

// Map from text to node; every operation takes the map's own lock, walks use
// a copy.
class NodeMap {
 public:
  void insert(const std::string& key, const NodePtr& node) {
    map_.insert(key, node);
    ++version_;
  }
  NodePtr get(const std::string& key) const { return map_.get(key).value_or(nullptr); }
  void remove(const std::string& key) {
    map_.remove(key);
    ++version_;
  }
  size_t size() const { return map_.size(); }
  // Moves on with every insert and remove, also of a node object that
  // replaces another under the same key.
  uint64_t version() const { return version_; }
  const YcomSafeHashMap<std::string, NodePtr>& raw() const { return map_; }
  std::vector<std::pair<std::string, NodePtr>> snapshot() const {
    auto copy = map_.cloneMap();
    return {copy.begin(), copy.end()};
  }

 private:
  YcomSafeHashMap<std::string, NodePtr> map_;
  std::atomic<uint64_t> version_{0};
};

// Splits a blocklet location into its head and the text after the head.
// False when the location has no head or its partition part is not a
// decimal number.
bool splitLocation(const Str& location, std::string& head, std::string& rest) {
  if (YdoStrUtil::isEmpty(location)) return false;
  const std::string& loc = *location;
  size_t hash = loc.find('#');
  std::string rawHead = hash == std::string::npos ? loc : loc.substr(0, hash);
  head = YdoStrUtil::toTrim(rawHead);
  if (head.empty()) {
    // "#5": the head is the first non-empty piece; a location of only blanks
    // and "#" has none.
    return false;
  }
  rest = hash == std::string::npos ? std::string() : loc.substr(hash);
  if (hash != std::string::npos) {
    size_t next = loc.find('#', hash + 1);
    std::string part = YdoStrUtil::toTrim(loc.substr(hash + 1, next == std::string::npos ? std::string::npos : next - hash - 1));
    if (!part.empty()) {
      size_t i = (part[0] == '-' || part[0] == '+') ? 1 : 0;
      if (i == part.size()) return false;
      for (; i < part.size(); ++i) {
        if (part[i] < '0' || part[i] > '9') return false;
      }
    }
  }
  return true;
}

bool matchesHost(const std::string& address, const std::string& host) {
  if (address == host) return true;
  return address.size() > host.size() && address.compare(0, host.size(), host) == 0 &&
         address[host.size()] == ':';
}

int64_t nowMicros() { return CommonTimer::currentTimeMicros(); }

std::string addressOf(const YfsxNode& node) {
  return YdoStrUtil::toCtrAllowingEmpty(node.getTransferAddress());
}

bool matchesAnyHost(const std::string& address, const YfsxNsSystemManager::StrListPtr& hosts) {
  for (const auto& host : *hosts) {
    const std::string h = YdoStrUtil::toCtrAllowingEmpty(host);
    if (!h.empty() && matchesHost(address, h)) return true;
  }
  return false;
}

// The node registered in `map` under the location's head, with the text
// after the head in `rest`; null for an empty, unusable or unknown location.
NodePtr lookupLocation(const NodeMap& map, const Str& location, std::string& rest) {
  if (YdoStrUtil::isEmpty(location)) {
    LOG(WARNING) << "Input location is null or empty";
    return nullptr;
  }
  std::string head;
  if (!splitLocation(location, head, rest)) return nullptr;
  return map.get(head);
}

}  // namespace

class YfsxNsSystemManager::Impl : public std::enable_shared_from_this<Impl> {
 public:
  Impl(std::shared_ptr<YfsxNsOptions> opts, YdoMetaBackendPtr be)
      : startedTime(CommonTimer::currentTime()),
        backend(std::move(be)),
        systemTable(std::make_shared<std::string>(YfsxNsTableNamingService::NS_SYSTEM_TABLE)),
        options(std::move(opts)),
        currentIdKey(std::make_shared<std::string>(kCurrentIdKey)),
        firstStorageId(options->isYdoxRaftBackend() ? 2 : 0),
        clusterId(options->getClusterId()),
        poolSize(options->getSysManagerThreadNum()) {}

  Str nodeKey(const std::string& id) const {
    return std::make_shared<std::string>(std::string(kNodeKeyPrefix) + id);
  }

  Str getAndAddStorageId();
  bool isRegisteredId(const std::string& id);
  // Writes the node's record, the stored disk-id counter taken over into
  // the node; null when the stored record cannot be read or decoded or the
  // write fails.
  NodePtr updateNodeBackend(const NodePtr& node) ABSL_EXCLUSIVE_LOCKS_REQUIRED(nodeRecordMutex);
  NodePtr getNode(const Str& location);
  void prepareNodeList();
  // Storage id -> node of every registered storage service: those in
  // memory and those only stored (not connected since a restart; decoded
  // from their records).
  std::map<std::string, NodePtr> registered() ABSL_EXCLUSIVE_LOCKS_REQUIRED(registryMutex);
  // Takes the storage id out of the registry and deletes its record; false
  // when the record could not be deleted (the id is out of memory anyway).
  bool removeRegistered(const std::string& id) ABSL_EXCLUSIVE_LOCKS_REQUIRED(registryMutex);
  // Adds the id to the hold `into` (made when null); nothing without one.
  void holdLeaving(LeavingPtr* into, const std::string& id)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(registryMutex);
  // A hold naming `ids` is dropped.
  void releaseLeaving(const std::vector<std::string>& ids) ABSL_LOCKS_EXCLUDED(registryMutex);

  NodeMap nodesById;
  NodeMap nodesByAddress;
  YcomMutex managerMutex;
  std::unordered_map<std::string, std::shared_ptr<YfsxManager>> managers
      ABSL_GUARDED_BY(managerMutex);
  mutable YcomMutex decommissionedMutex;
  NodeList decommissioned ABSL_GUARDED_BY(decommissionedMutex);
  Str startedTime;
  YdoMetaBackendPtr backend;
  Str systemTable;
  std::shared_ptr<YfsxNsOptions> options;
  Str currentIdKey;
  int32_t firstStorageId;
  Str clusterId;
  // Serialises storage-id assignments (read, advance, store the counter).
  YcomMutex idMutex;
  // Held by every change of a node's stored record or of the node object
  // registered under its id, from the lookup of that object to the write:
  // a heartbeat never copies a stale stored disk-id counter over one that a
  // partition-id assignment has just advanced, records are written in the
  // order their counters advanced, and a write for a node object that a
  // registration replaced or a removal took out (looked up before) never
  // brings its record back.
  YcomMutex nodeRecordMutex;
  // Serialises registrations and removals, so that one transfer address is
  // held by one storage id.
  YcomMutex registryMutex ABSL_ACQUIRED_BEFORE(idMutex, nodeRecordMutex, decommissionedMutex);
  // Storage id -> the holds (Leaving) naming it.
  absl::flat_hash_map<std::string, int32_t> leavingHolds ABSL_GUARDED_BY(registryMutex);
  YcomMutex poolMutex;
  std::shared_ptr<YfsxNsCallExecutor> pool ABSL_GUARDED_BY(poolMutex);
  std::shared_ptr<YfsxNsHostResolver> resolver ABSL_GUARDED_BY(poolMutex);
  int32_t poolSize;

  // Per-thread random-order list of eligible nodes, made by the manager
  // whose instanceId is _listOwner (another manager on the thread rebuilds it).
  static thread_local std::shared_ptr<NodeList> _cachedNodesWithRandomSequence;
  static thread_local uint64_t _lastUpdateTime;
  static thread_local uint64_t _lastNodesVersion;
  static thread_local uint64_t _listOwner;
  static inline std::atomic<uint64_t> nextInstanceId{1};
  const uint64_t instanceId = nextInstanceId.fetch_add(1);
};

class YfsxNsSystemManager::Leaving {
 public:
  explicit Leaving(std::shared_ptr<Impl> impl) : impl(std::move(impl)) {}
  ~Leaving() { impl->releaseLeaving(ids); }
  Leaving(const Leaving&) = delete;
  Leaving& operator=(const Leaving&) = delete;

  const std::shared_ptr<Impl> impl;
  // Each once; changed only under the registry lock.
  std::vector<std::string> ids;
};

void YfsxNsSystemManager::Impl::holdLeaving(LeavingPtr* into, const std::string& id) {
  if (!into) return;
  if (!*into) *into = std::make_shared<Leaving>(shared_from_this());
  auto& ids = (*into)->ids;
  if (std::find(ids.begin(), ids.end(), id) != ids.end()) return;
  ids.push_back(id);
  ++leavingHolds[id];
}

void YfsxNsSystemManager::Impl::releaseLeaving(const std::vector<std::string>& ids) {
  YcomMutexLock registry(registryMutex);
  for (const auto& id : ids) {
    auto it = leavingHolds.find(id);
    if (it != leavingHolds.end() && --it->second <= 0) leavingHolds.erase(it);
  }
}

thread_local std::shared_ptr<YfsxNsSystemManager::NodeList>
    YfsxNsSystemManager::Impl::_cachedNodesWithRandomSequence;
thread_local uint64_t YfsxNsSystemManager::Impl::_lastUpdateTime = 0;
thread_local uint64_t YfsxNsSystemManager::Impl::_lastNodesVersion = 0;
thread_local uint64_t YfsxNsSystemManager::Impl::_listOwner = 0;

Str YfsxNsSystemManager::Impl::getAndAddStorageId() {
  YcomMutexLock lock(idMutex);
  auto ctx = std::make_shared<YdoMetaBackendHandleCtx>();
  Str value;
  backend->get(ctx, systemTable, currentIdKey, value);
  if (!ctx->getStatus()->isOk()) {
    LOG(WARNING) << "Failed to read " << kCurrentIdKey << ", due to: " << ctx->getStatus()->toString();
    return nullptr;
  }
  std::string id = YdoStrUtil::isEmpty(value) ? std::to_string(firstStorageId) : *value;
  int64_t n = 0;
  if (!YdoStrUtil::stoll(std::make_shared<std::string>(id), n)) n = 0;
  auto next = std::make_shared<std::string>(std::to_string(n + kStorageIdStep));
  ctx = std::make_shared<YdoMetaBackendHandleCtx>();
  backend->put(ctx, systemTable, currentIdKey, next);
  if (!ctx->getStatus()->isOk()) {
    LOG(WARNING) << "Failed to write " << kCurrentIdKey << ", due to: " << ctx->getStatus()->toString();
    return nullptr;
  }
  return std::make_shared<std::string>(id);
}

// A storage id brought by a connecting node is kept only when this namespace
// handed it out: its record exists, or it lies below the id counter.
bool YfsxNsSystemManager::Impl::isRegisteredId(const std::string& id) {
  auto ctx = std::make_shared<YdoMetaBackendHandleCtx>();
  if (backend->exist(ctx, systemTable, nodeKey(id))) return true;
  Str value;
  ctx = std::make_shared<YdoMetaBackendHandleCtx>();
  backend->get(ctx, systemTable, currentIdKey, value);
  if (!ctx->getStatus()->isOk() || YdoStrUtil::isEmpty(value)) return false;
  int64_t current = 0;
  int64_t brought = 0;
  auto idStr = std::make_shared<std::string>(id);
  if (!YdoStrUtil::stoll(value, current) || !YdoStrUtil::stoll(idStr, brought)) return false;
  if (std::to_string(brought) != id) return false;
  return brought >= firstStorageId && brought < current &&
         (brought - firstStorageId) % kStorageIdStep == 0;
}

NodePtr YfsxNsSystemManager::Impl::updateNodeBackend(const NodePtr& node) {
  Str key = nodeKey(YdoStrUtil::toCtrAllowingEmpty(node->getStorageId()));
  auto ctx = std::make_shared<YdoMetaBackendHandleCtx>();
  Str value;
  backend->get(ctx, systemTable, key, value);
  if (!ctx->getStatus()->isOk()) {
    // Without the stored record its disk-id counter is unknown; writing the
    // node's own counter could move it backwards and reuse partition ids.
    LOG(WARNING) << "Failed to read " << *key << ", due to: " << ctx->getStatus()->toString();
    return nullptr;
  }
  if (value) {
    YfsxNode stored;
    if (!stored.decode(value)) {
      LOG(ERROR) << "Failed to parse node info for " << *key << ", may need manual fix";
      return nullptr;
    }
    node->setDiskId(stored.getDiskId());
  }
  ctx = std::make_shared<YdoMetaBackendHandleCtx>();
  backend->put(ctx, systemTable, key, node->toNodeletInfoFbString());
  if (!ctx->getStatus()->isOk()) {
    LOG(WARNING) << "Failed to persist " << *key << ", due to: " << ctx->getStatus()->toString();
    return nullptr;
  }
  return node;
}

NodePtr YfsxNsSystemManager::Impl::getNode(const Str& location) {
  if (YdoStrUtil::isEmpty(location)) {
    LOG(WARNING) << "Input location is null or empty";
    return nullptr;
  }
  std::string head;
  std::string rest;
  if (!splitLocation(location, head, rest)) return nullptr;
  if (auto node = nodesById.get(head)) return node;
  auto ctx = std::make_shared<YdoMetaBackendHandleCtx>();
  Str value;
  backend->get(ctx, systemTable, nodeKey(head), value);
  if (!ctx->getStatus()->isOk() || !value) return nullptr;
  // Read again and registered under the record lock: never over a node a
  // registration put meanwhile, nor from a record a removal deleted.
  YcomMutexLock lock(nodeRecordMutex);
  if (auto node = nodesById.get(head)) return node;
  ctx = std::make_shared<YdoMetaBackendHandleCtx>();
  value.reset();
  backend->get(ctx, systemTable, nodeKey(head), value);
  if (!ctx->getStatus()->isOk() || !value) return nullptr;
  auto node = std::make_shared<YfsxNode>();
  if (!node->decode(value)) return nullptr;
  nodesById.insert(head, node);
  if (!YdoStrUtil::isEmpty(node->getTransferAddress())) {
    nodesByAddress.insert(*node->getTransferAddress(), node);
  }
  return node;
}

void YfsxNsSystemManager::Impl::prepareNodeList() {
  uint64_t now = static_cast<uint64_t>(CommonTimer::currentTimeMillis());
  // Read before the snapshot: a change made meanwhile rebuilds the next list.
  const uint64_t version = nodesById.version();
  if (_cachedNodesWithRandomSequence && _listOwner == instanceId && version == _lastNodesVersion &&
      now - _lastUpdateTime < 600000) {
    return;
  }
  // Every node: health is judged at each pick, so a node back from offline
  // is chosen again at once. A storage service that registers again is a
  // new node object under its old id: the list is made again with it.
  auto list = std::make_shared<NodeList>();
  for (auto& [id, node] : nodesById.snapshot()) list->push_back(node);
  _lastUpdateTime = now;
  std::minstd_rand rng(static_cast<uint32_t>(now & 0xffffffffu));
  std::shuffle(list->begin(), list->end(), rng);
  VLOG(99) << "Updated cached nodes sequence with totally " << list->size() << " nodes";
  _cachedNodesWithRandomSequence = list;
  _lastNodesVersion = version;
  _listOwner = instanceId;
}

std::map<std::string, NodePtr> YfsxNsSystemManager::Impl::registered() {
  std::map<std::string, NodePtr> out;
  for (auto& [id, node] : nodesById.snapshot()) out[id] = node;
  YdoStringList keys;
  YdoStringList values;
  auto ctx = std::make_shared<YdoMetaBackendHandleCtx>();
  backend->list(ctx, systemTable, YdoStrUtil::toPtr(kNodeKeyPrefix), keys, values, kYdoMetaNoLimit);
  if (!ctx->getStatus()->isOk()) {
    LOG(WARNING) << "Failed to list the stored storage services, due to: " << ctx->getStatus()->toString();
    return out;
  }
  const size_t prefix = std::string(kNodeKeyPrefix).size();
  for (size_t i = 0; i < keys.size() && i < values.size(); ++i) {
    if (!keys[i] || keys[i]->size() <= prefix) continue;
    const std::string id = keys[i]->substr(prefix);
    auto stored = std::make_shared<YfsxNode>();
    if (out.count(id) != 0 || !values[i] || !stored->decode(values[i])) continue;
    out[id] = std::move(stored);
  }
  return out;
}

bool YfsxNsSystemManager::Impl::removeRegistered(const std::string& id) {
  YcomMutexLock lock(nodeRecordMutex);
  if (auto node = nodesById.get(id)) {
    const std::string address = YdoStrUtil::toCtrAllowingEmpty(node->getTransferAddress());
    auto atAddress = nodesByAddress.get(address);
    if (atAddress && YdoStrUtil::equals(atAddress->getStorageId(), id)) nodesByAddress.remove(address);
    nodesById.remove(id);
  }
  auto ctx = std::make_shared<YdoMetaBackendHandleCtx>();
  backend->remove(ctx, systemTable, nodeKey(id));
  if (!ctx->getStatus()->isOk()) {
    LOG(WARNING) << "Failed to delete the record of storage " << id << ", due to: " << ctx->getStatus()->toString();
    return false;
  }
  return true;
}

YfsxNsSystemManager::YfsxNsSystemManager(std::shared_ptr<YfsxNsOptions> options,
                                         YdoMetaBackendPtr backend)
    : impl_(std::make_shared<Impl>(std::move(options), std::move(backend))) {
  const int64_t offline = impl_->options->getStorageOfflineSeconds();
  if (offline > 0) {
    YfsxRecordUtil::setStorageOfflineSeconds(offline);
  } else {
    LOG(WARNING) << "Invalid namespace.storage.offline.second " << offline << ", use "
                 << YfsxRecordUtil::storageOfflineSeconds();
  }
}

YfsxNsSystemManager::~YfsxNsSystemManager() { stop(); }

bool YfsxNsSystemManager::init() {
  YcomMutexLock lock(impl_->poolMutex);
  // Heartbeats apply results, whose status reads may wait on the
  // under-storage: as many may be let go of as there are threads.
  impl_->pool = std::make_shared<YfsxNsCallExecutor>(
      std::make_shared<std::string>("SystemManagerHandler"), impl_->poolSize, impl_->poolSize);
  impl_->resolver = std::make_shared<YfsxNsHostResolver>(YfsxNsHostResolver::fromEnvironment());
  LOG(INFO) << "NsSystemManage init finish";
  return true;
}

void YfsxNsSystemManager::start() {
  YcomMutexLock lock(impl_->poolMutex);
  if (impl_->pool) impl_->pool->start();
  if (impl_->resolver) impl_->resolver->start();
}

void YfsxNsSystemManager::stop() {
  std::shared_ptr<YfsxNsCallExecutor> pool;
  std::shared_ptr<YfsxNsHostResolver> resolver;
  {
    YcomMutexLock lock(impl_->poolMutex);
    pool.swap(impl_->pool);
    resolver.swap(impl_->resolver);
  }
  // First: its answers go to the pool.
  if (resolver) resolver->stop();
  if (pool) pool->stop();
}

bool YfsxNsSystemManager::compaction() { return true; }

std::shared_ptr<YfsxNsCallExecutor> YfsxNsSystemManager::getPool() const {
  YcomMutexLock lock(impl_->poolMutex);
  return impl_->pool;
}

std::shared_ptr<YfsxNsHostResolver> YfsxNsSystemManager::getHostResolver() const {
  YcomMutexLock lock(impl_->poolMutex);
  return impl_->resolver;
}

void YfsxNsSystemManager::asyncHandle(const std::shared_ptr<YfsxNsCallBase>& call) {
  std::shared_ptr<YfsxNsCallExecutor> pool = getPool();
  if (pool) {
    pool->asyncHandle(call);
  } else if (call) {
    call->finishWith(kYfsxNsServiceStoppedCode, kYfsxNsServiceStoppedMsg);
  }
}

Str YfsxNsSystemManager::addNode(const NodePtr& node, Admission* admission) {
  if (!node) return nullptr;
  YcomMutexLock registry(impl_->registryMutex);
  const std::string address = addressOf(*node);
  Str id = node->getStorageId();
  if (!YdoStrUtil::isEmpty(id) && impl_->leavingHolds.contains(*id)) {
    // What is being removed of the id would take what it records from now.
    LOG(WARNING) << "Refuse storage " << *id << " at " << address
                 << ": it left the registry and its records are still being removed";
    if (admission) {
      admission->refusal =
          "Storage " + *id +
          " left the registry (decommissioned or retired) and its records are still being "
          "removed: connect again once that ended";
    }
    return nullptr;
  }
  const auto all = impl_->registered();
  if (!YdoStrUtil::isEmpty(id) && !impl_->isRegisteredId(*id)) {
    LOG(WARNING) << "Storage id " << *id << " brought by "
                 << YdoStrUtil::toPrint(node->getTransferAddress())
                 << " is not registered, assign a new one";
    id.reset();
  }
  if (YdoStrUtil::isEmpty(id)) {
    // The run that registered an id here registers again (the reply was
    // lost or came late, so it never learnt the id): the same id.
    const uint64_t token = node->getStartToken();
    for (const auto& [other, at] : all) {
      if (token != 0 && !address.empty() && at->getStartToken() == token &&
          addressOf(*at) == address) {
        LOG(INFO) << "Storage " << other << " at " << address << " registers again within one run";
        id = YdoStrUtil::toPtr(other);
        break;
      }
    }
    if (YdoStrUtil::isEmpty(id)) id = impl_->getAndAddStorageId();
    if (!id) return nullptr;
    node->setStorageId(id);
  }
  {
    YcomMutexLock record(impl_->nodeRecordMutex);
    node->updateLastContactTime();
    if (!impl_->updateNodeBackend(node)) return nullptr;
    impl_->nodesById.insert(*id, node);
    impl_->nodesByAddress.insert(address, node);
  }
  // Another storage id at this address: the service that held it is gone
  // (one back with an empty data folder draws a new id), and so is the id.
  if (!address.empty()) {
    for (const auto& [other, at] : all) {
      if (other == *id || addressOf(*at) != address) continue;
      LOG(WARNING) << "Storage " << *id << " registers at " << address << ", held by storage " << other
                   << ": storage " << other << " is retired";
      // A record left behind is found again at the next registration here.
      (void)impl_->removeRegistered(other);
      if (admission) {
        admission->retired.push_back(other);
        impl_->holdLeaving(&admission->leaving, other);
      }
    }
  }
  return id;
}

bool YfsxNsSystemManager::updateNode(const NodePtr& node) {
  Str location = node ? node->getStorageId() : nullptr;
  if (YdoStrUtil::isEmpty(location)) {
    LOG(WARNING) << "Input location is null or empty";
    return false;
  }
  std::string head;
  std::string rest;
  YcomMutexLock record(impl_->nodeRecordMutex);
  NodePtr registered;
  if (splitLocation(location, head, rest)) registered = impl_->nodesById.get(head);
  if (!registered) {
    LOG(WARNING) << "Node entry not found when updateNode";
    return false;
  }
  if (!YdoStrUtil::equals(registered->getTransferAddress(), node->getTransferAddress())) {
    LOG(WARNING) << "Node is not registered: storage " << head << " is registered at "
                 << YdoStrUtil::toPrint(registered->getTransferAddress()) << ", heartbeat from "
                 << YdoStrUtil::toPrint(node->getTransferAddress());
    return false;
  }
  registered->updateLastContactTime();
  registered->setTotalDiskUsage(node->getTotalDiskUsage());
  registered->setTotalCapacity(node->getTotalCapacity());
  registered->setTotalMemUsage(node->getTotalMemUsage());
  registered->setTotalMemCapacity(node->getTotalMemCapacity());
  // The heartbeat counts also when its numbers were not stored (logged):
  // the next one stores them.
  (void)impl_->updateNodeBackend(registered);
  return true;
}

YfsxNsSystemManager::CapacityTotals YfsxNsSystemManager::getCapacityTotals() const {
  auto add = [](int64_t& sum, int64_t v) {
    if (v > 0 && __builtin_add_overflow(sum, v, &sum)) sum = INT64_MAX;
  };
  CapacityTotals t;
  auto nodes = getNodes();
  t.nodes = static_cast<int32_t>(nodes->size());
  for (const auto& node : *nodes) {
    if (node->isHealthy()) ++t.healthy;
    add(t.diskCapacity, node->getTotalCapacity());
    add(t.memCapacity, node->getTotalMemCapacity());
    add(t.diskUsed, node->getTotalDiskUsage());
    add(t.memUsed, node->getTotalMemUsage());
  }
  return t;
}

YfsxNsSystemManager::NodeListPtr YfsxNsSystemManager::getNodes() const {
  auto list = std::make_shared<NodeList>();
  for (auto& [id, node] : impl_->nodesById.snapshot()) list->push_back(node);
  return list;
}

NodePtr YfsxNsSystemManager::getRegisteredNode(const Str& storageId) const {
  return YdoStrUtil::isEmpty(storageId) ? nullptr : impl_->nodesById.get(*storageId);
}

NodePtr YfsxNsSystemManager::getNodeAt(const Str& transferAddress) const {
  std::string rest;
  return lookupLocation(impl_->nodesByAddress, transferAddress, rest);
}

YfsxNsSystemManager::StrListPtr YfsxNsSystemManager::getNodeStrings() const {
  auto list = std::make_shared<std::vector<Str>>();
  for (auto& [id, node] : impl_->nodesById.snapshot()) {
    if (node->getTotalCapacity() > 0 && node->isHealthy()) list->push_back(node->getTransferAddress());
  }
  return list;
}

Str YfsxNsSystemManager::getNodeTransferAddr(const Str& location) const {
  std::string rest;
  NodePtr node = lookupLocation(impl_->nodesById, location, rest);
  if (!node) {
    if (!YdoStrUtil::isEmpty(location)) LOG(WARNING) << "Failed to find storage id " << *location;
    return nullptr;
  }
  auto result = YdoStrUtil::toPtr(YdoStrUtil::toStrAllowingEmtpy(node->getTransferAddress()) + rest);
  VLOG(99) << "Storage transfer address " << *result;
  return result;
}

Str YfsxNsSystemManager::getCheckedTransferAddr(const Str& location) const {
  std::string rest;
  NodePtr node = lookupLocation(impl_->nodesById, location, rest);
  std::string host;
  std::string error;
  if (!node || !yfsxNsTransferHost(node->getTransferAddress(), &host, &error)) return nullptr;
  return YdoStrUtil::toPtr(YdoStrUtil::toStrAllowingEmtpy(node->getTransferAddress()) + rest);
}

Str YfsxNsSystemManager::getNodeStorageId(const Str& location) const {
  std::string rest;
  NodePtr node = lookupLocation(impl_->nodesByAddress, location, rest);
  if (!node) return nullptr;
  return YdoStrUtil::toPtr(YdoStrUtil::toStrAllowingEmtpy(node->getStorageId()) + rest);
}

bool YfsxNsSystemManager::checkHealthy(const Str& location) const {
  std::string rest;
  NodePtr node = lookupLocation(impl_->nodesByAddress, location, rest);
  return node && node->isHealthy();
}

bool YfsxNsSystemManager::isOnline(const Str& location) {
  auto node = impl_->getNode(location);
  return node && node->isHealthy();
}

bool YfsxNsSystemManager::isStorageHealthy(const Str& location) {
  auto node = impl_->getNode(location);
  return node && node->isHealthy() && node->storageHealthy();
}

bool YfsxNsSystemManager::isValidStorage(const Str& location) {
  auto node = impl_->getNode(location);
  return node && YdoStrUtil::equals(node->getClusterId(), impl_->clusterId);
}

NodePtr YfsxNsSystemManager::chooseRandomNode(const IdSet& besides) {
  impl_->prepareNodeList();
  auto list = Impl::_cachedNodesWithRandomSequence;
  if (!list || list->empty()) return nullptr;
  size_t n = list->size();
  size_t start = static_cast<size_t>(nowMicros()) % n;
  for (size_t i = 0; i < n; ++i) {
    auto& node = (*list)[(start + i) % n];
    if (!besides.empty() && besides.contains(YdoStrUtil::toStrAllowingEmtpy(node->getStorageId())))
      continue;
    if (node->isHealthy() && node->storageHealthy()) return node;
  }
  return nullptr;
}

YfsxNsSystemManager::StrListPtr YfsxNsSystemManager::assignProxyNodes(const Str& location) {
  auto result = std::make_shared<std::vector<Str>>();
  auto snapshot = impl_->nodesById.snapshot();
  if (snapshot.empty()) return result;
  std::string excluded;
  std::string rest;
  splitLocation(location, excluded, rest);
  size_t n = snapshot.size();
  size_t start = static_cast<size_t>(nowMicros()) % n;
  for (size_t i = 0; i < n && result->size() < 3; ++i) {
    auto& node = snapshot[(start + i) % n].second;
    if (node->isHealthy() && !YdoStrUtil::equals(node->getStorageId(), excluded) &&
        node->storageHealthy()) {
      result->push_back(node->getTransferAddress());
    }
  }
  return result;
}

YfsxNsSystemManager::StrListPtr YfsxNsSystemManager::getWriteLocations(const Str& preferred,
                                                                     const StrListPtr& excluded) {
  impl_->prepareNodeList();
  YfsxNsBlockletPlacementPolicy policy(impl_->nodesByAddress.raw(), Impl::_cachedNodesWithRandomSequence);
  return policy.chooseNodes(3, preferred, excluded);
}

int32_t YfsxNsSystemManager::assignDiskIds(const Str& storageId, int32_t count) {
  if (YdoStrUtil::isEmpty(storageId)) return -1;
  YcomMutexLock lock(impl_->nodeRecordMutex);
  auto node = impl_->nodesById.get(*storageId);
  if (!node) return -1;
  if (count < 0 || count > kMaxPartitionIdsPerCall) {
    LOG(WARNING) << "Invalid partition number " << count << " for storage " << *storageId;
    return -1;
  }
  // The counter must not wrap: partition ids of one node are never reused.
  int64_t next = static_cast<int64_t>(node->getDiskId()) +
                 static_cast<int64_t>(count) * YfsxRecordUtil::kPartitionIdInterval;
  if (next > INT32_MAX) {
    LOG(WARNING) << "Partition number " << count << " overflows the partition ids of storage "
                 << *storageId;
    return -1;
  }
  int32_t first = node->getDiskIdAndAdd(count);
  auto ctx = std::make_shared<YdoMetaBackendHandleCtx>();
  impl_->backend->put(ctx, impl_->systemTable, impl_->nodeKey(*storageId), node->toNodeletInfoFbString());
  if (!ctx->getStatus()->isOk()) {
    // Ids whose advance is not stored would be handed out again after a
    // restart; refuse them (the in-memory counter only skips ahead).
    LOG(WARNING) << "Failed to persist partition ids of storage " << *storageId << ", due to: "
                 << ctx->getStatus()->toString();
    return -1;
  }
  return first;
}

bool YfsxNsSystemManager::decommission(const StrListPtr& hosts, std::vector<std::string>* removed,
                                       LeavingPtr* leaving) {
  if (!hosts) {
    LOG(WARNING) << "Decommission hosts is nullptr";
    return false;
  }
  YcomMutexLock registry(impl_->registryMutex);
  // Also those not connected since a restart: a service gone for good
  // never connects again.
  const auto all = impl_->registered();
  std::vector<std::pair<std::string, std::string>> found;
  for (const auto& host : *hosts) {
    std::string h = YdoStrUtil::toCtrAllowingEmpty(host);
    LOG(INFO) << "Decommission host " << h;
    if (h.empty()) continue;
    for (const auto& [id, node] : all) {
      const std::string address = addressOf(*node);
      if (matchesHost(address, h) &&
          std::find(found.begin(), found.end(), std::make_pair(id, address)) == found.end()) {
        found.emplace_back(id, address);
      }
    }
  }
  if (found.empty()) {
    std::string joined;
    for (const auto& host : *hosts) {
      if (!joined.empty()) joined.append(",");
      joined.append(YdoStrUtil::toCtrAllowingEmpty(host));
    }
    LOG(WARNING) << "Cannot find host " << joined << ", no need decommission";
    return true;
  }
  for (const auto& [id, address] : found) {
    auto node = impl_->getNode(YdoStrUtil::toPtr(id));
    if (!node) {
      LOG(WARNING) << "Failed to find info for storage " << address;
      continue;
    }
    {
      YcomMutexLock lock(impl_->decommissionedMutex);
      impl_->decommissioned.push_back(node);
    }
    VLOG(99) << "Remove addr " << address << " storage " << id;
    if (!impl_->removeRegistered(id)) {
      LOG(WARNING) << "Failed to update system backend " << id << " with " << address;
      return false;
    }
    if (removed) removed->push_back(id);
    impl_->holdLeaving(leaving, id);
  }
  return true;
}

YfsxNsSystemManager::NodeListPtr YfsxNsSystemManager::getDecommissionNodes() const {
  YcomMutexLock lock(impl_->decommissionedMutex);
  return std::make_shared<NodeList>(impl_->decommissioned);
}

std::vector<std::string> YfsxNsSystemManager::getDecommissionedIds(const StrListPtr& hosts,
                                                                   LeavingPtr* leaving) {
  std::vector<std::string> ids;
  if (!hosts) return ids;
  YcomMutexLock registry(impl_->registryMutex);
  NodeList decommissioned;
  {
    YcomMutexLock lock(impl_->decommissionedMutex);
    decommissioned = impl_->decommissioned;
  }
  // An id registered again holds its records as of that registration.
  const auto all = decommissioned.empty() ? std::map<std::string, NodePtr>() : impl_->registered();
  for (const auto& node : decommissioned) {
    const std::string id = YdoStrUtil::toCtrAllowingEmpty(node->getStorageId());
    if (!id.empty() && all.count(id) == 0 && matchesAnyHost(addressOf(*node), hosts) &&
        std::find(ids.begin(), ids.end(), id) == ids.end()) {
      ids.push_back(id);
      impl_->holdLeaving(leaving, id);
    }
  }
  return ids;
}

void YfsxNsSystemManager::scanHealthyStatus() {
  int64_t online = 0;
  int64_t offline = 0;
  for (auto& [address, node] : impl_->nodesByAddress.snapshot()) {
    if (node->isHealthy()) {
      ++online;
    } else {
      LOG(WARNING) << "Storage service " << address << " has been offline";
      ++offline;
    }
  }
  LOG(INFO) << "Current storage service : " << online << " online, " << offline << " offline";
}

Str YfsxNsSystemManager::getStartedTime() const { return impl_->startedTime; }

bool YfsxNsSystemManager::addManager(const std::shared_ptr<YfsxManager>& manager) {
  if (!manager) return false;
  YcomMutexLock lock(impl_->managerMutex);
  for (auto it = impl_->managers.begin(); it != impl_->managers.end();) {
    if (!it->second->isHealthy()) {
      LOG(WARNING) << "Remove offline manager " << it->first;
      it = impl_->managers.erase(it);
    } else {
      ++it;
    }
  }
  std::string address = YdoStrUtil::toCtrAllowingEmpty(manager->getTransferAddress());
  if (!impl_->managers.empty() && impl_->managers.find(address) == impl_->managers.end()) {
    return false;
  }
  manager->updateLastContactTime();
  LOG(INFO) << "Registered manager " << address;
  auto [it, inserted] = impl_->managers.emplace(address, manager);
  // A reconnecting manager refreshes the registered entry's contact time.
  if (!inserted) it->second->updateLastContactTime();
  return true;
}

bool YfsxNsSystemManager::updateManager(const std::shared_ptr<YfsxManager>& manager) {
  if (!manager) return false;
  YcomMutexLock lock(impl_->managerMutex);
  auto it = impl_->managers.find(YdoStrUtil::toCtrAllowingEmpty(manager->getTransferAddress()));
  if (it == impl_->managers.end()) return false;
  it->second->updateLastContactTime();
  return true;
}
