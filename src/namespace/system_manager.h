#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "metastore/meta_backend.h"

class YfsxNode;
class YfsxManager;
class YfsxNsOptions;
class YfsxNsCallExecutor;
class YfsxNsCallBase;
class YfsxNsHostResolver;

// Registry of the processes around the namespace service: storage services
// (by storage id and by transfer address) and management tools. Hands out
// storage ids and partition ids, persists one record per storage service in
// the column family "yfsx_system" ("current_id" and "node_" + id), answers
// health and address questions, and owns the "SystemManagerHandler" pool on
// which connect, heartbeat and administration calls run.
//
// Blocklet locations are a head, "#" and a partition id; the head is a
// storage id in stored locations and a transfer address on the wire.
class YfsxNsSystemManager {
 public:
  using Str = std::shared_ptr<std::string>;
  using NodePtr = std::shared_ptr<YfsxNode>;
  using NodeList = std::vector<NodePtr>;
  using NodeListPtr = std::shared_ptr<NodeList>;
  using StrListPtr = std::shared_ptr<std::vector<Str>>;
  using IdSet = absl::flat_hash_set<std::string>;

  static constexpr const char* kCurrentIdKey = "current_id";
  static constexpr const char* kNodeKeyPrefix = "node_";
  // Storage ids advance by this step.
  static constexpr int32_t kStorageIdStep = 5;
  // Partition ids one request may ask for (one per data directory of a
  // storage service): one request never uses up a node's id space.
  static constexpr int32_t kMaxPartitionIdsPerCall = 4096;

  // Holds storage ids that left the registry (retired by a registration,
  // decommissioned) while what the records and queues hold of them is
  // removed: until every hold naming an id is dropped, that id does not
  // register again (addNode refuses it), so the removal takes only what it
  // held before it left.
  class Leaving;
  using LeavingPtr = std::shared_ptr<Leaving>;
  // What addNode tells besides the storage id.
  struct Admission {
    // The ids it retired, all held by `leaving`.
    std::vector<std::string> retired;
    LeavingPtr leaving;
    // Why the node was refused (a null id); empty when a step failed.
    std::string refusal;
  };

  YfsxNsSystemManager(std::shared_ptr<YfsxNsOptions> options, YdoMetaBackendPtr backend);
  ~YfsxNsSystemManager();

  // Creates the pool; always true.
  [[nodiscard]] bool init();
  // Starts the pool's threads.
  void start();
  // Stops and drops the pool; safe to call more than once.
  void stop();
  bool compaction();
  // The "SystemManagerHandler" pool; null before init and after stop.
  std::shared_ptr<YfsxNsCallExecutor> getPool() const;
  // Runs the call on the pool; without a running pool the call is answered
  // at once with 13000.
  void asyncHandle(const std::shared_ptr<YfsxNsCallBase>& call);
  // Looks up the host names storage services register with, on threads of
  // its own (the system resolver, or the silent one of
  // YfsxNsHostResolver::kSilentEnv); null before init and after stop.
  std::shared_ptr<YfsxNsHostResolver> getHostResolver() const;

  // ---- Storage services ----
  // Registers a connecting storage service; assigns a storage id when the
  // node brings none, or brings one that was never registered here. A node
  // without an id whose start token (non-zero) and transfer address are
  // those of a registered id gets that id: the same run registering again,
  // its first reply lost or late. Any other storage id registered at the
  // node's transfer address is retired: taken out of the registry, its
  // record deleted, and appended to the admission's `retired`. A node that
  // brings an id held as leaving is refused. Returns the storage id, null
  // on failure.
  Str addNode(const NodePtr& node, Admission* admission = nullptr);
  // Heartbeat: refreshes the registered node's contact time and usage and
  // stores its record. False when the id is not registered or the node's
  // transfer address differs from the registered one.
  [[nodiscard]] bool updateNode(const NodePtr& node);
  NodeListPtr getNodes() const;
  // The node registered under a storage id, or at a transfer address (the
  // text before any "#"); null when there is none.
  NodePtr getRegisteredNode(const Str& storageId) const;
  NodePtr getNodeAt(const Str& transferAddress) const;
  // The registered nodes' reported disk and memory capacities and usages,
  // summed. The figures come from the nodes' own reports: a negative one
  // counts as 0 and a sum stops at INT64_MAX.
  struct CapacityTotals {
    int32_t nodes = 0;
    int32_t healthy = 0;
    int64_t diskCapacity = 0;
    int64_t memCapacity = 0;
    int64_t diskUsed = 0;
    int64_t memUsed = 0;
  };
  CapacityTotals getCapacityTotals() const;
  // Transfer addresses of healthy nodes that have a disk cache.
  StrListPtr getNodeStrings() const;
  Str getNodeTransferAddr(const Str& location) const;
  // As getNodeTransferAddr, but null also for a node whose address is not
  // one host:port (a record an older registration stored): what readers
  // are sent to.
  Str getCheckedTransferAddr(const Str& location) const;
  Str getNodeStorageId(const Str& location) const;
  bool checkHealthy(const Str& location) const;
  bool isOnline(const Str& location);
  bool isStorageHealthy(const Str& location);
  bool isValidStorage(const Str& location);
  // A healthy node with healthy storage whose storage id is not among
  // `besides`, from a random start; null when there is none.
  NodePtr chooseRandomNode(const IdSet& besides = {});
  StrListPtr assignProxyNodes(const Str& location);
  // First of `count` partition ids (ids step by 10); -1 when the storage id
  // is not registered, or the count is negative, above
  // kMaxPartitionIdsPerCall or would overflow.
  int32_t assignDiskIds(const Str& storageId, int32_t count);
  // Up to 3 transfer addresses of nodes a writer should use, chosen by the
  // blocklet placement policy (the preferred node first when it can take
  // data). The chosen local address is appended to |excluded|.
  StrListPtr getWriteLocations(const Str& preferred, const StrListPtr& excluded);
  // Removes every registered node (connected or only stored) whose address
  // equals a host or is host + ":" + port; their storage ids are appended
  // to `removed` and held by `leaving` (made when null).
  [[nodiscard]] bool decommission(const StrListPtr& hosts,
                                  std::vector<std::string>* removed = nullptr,
                                  LeavingPtr* leaving = nullptr);
  // Copy of the decommissioned nodes, in removal order.
  NodeListPtr getDecommissionNodes() const;
  // The storage ids of the decommissioned nodes whose address equals a
  // host or is host + ":" + port and that did not register again since,
  // each once, in removal order; held by `leaving` (made when null).
  std::vector<std::string> getDecommissionedIds(const StrListPtr& hosts,
                                                LeavingPtr* leaving = nullptr);
  void scanHealthyStatus();
  Str getStartedTime() const;

  // ---- Managers ----
  // One manager at a time: true when this manager is (now) registered.
  [[nodiscard]] bool addManager(const std::shared_ptr<YfsxManager>& manager);
  // Heartbeat: true when registered; refreshes its contact time.
  [[nodiscard]] bool updateManager(const std::shared_ptr<YfsxManager>& manager);

  class Impl;

 private:
  std::shared_ptr<Impl> impl_;
};
