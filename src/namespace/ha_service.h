#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/status.h"
#include "common/timer.h"
#include "common/str_util.h"

class YfsxNsOfferService;

// Whether this namespace node may serve.
enum HaServiceStatus : int32_t {
  Init = 0,
  Active = 1,
  Standby = 2,
};

// "Init", "Active", "Standby"; "Unknown" for any other value.
const char* haServiceStatusText(HaServiceStatus status);

// The high-availability role of the namespace service, read by the RPC
// admission, the call base and the timer service.
class YfsxNsHaService {
 public:
  virtual ~YfsxNsHaService() = default;

  virtual int32_t init() = 0;
  virtual void start() = 0;
  // Safe to call more than once.
  virtual void stop() = 0;
  virtual HaServiceStatus getHaServiceStatus() = 0;
  virtual bool isActive() = 0;
  virtual bool isStandby() = 0;
  [[nodiscard]] virtual YcomErrorStatus transferLeadership(const YdoStringPtr& peer) = 0;
  // Whether the node's replication group can decide anything: false while
  // it hears from no majority of its members. Always true for one node.
  virtual bool hasQuorum() { return true; }
  // The RPC address ("host:port") of the member that leads, as this standby
  // knows it; empty when it does not.
  virtual std::string leaderRpcAddress() { return ""; }

  // The HA service for the root's backend type, created, initialised and
  // started: always Active for "rocksdb", Raft leadership for "raft"; null
  // for any other type.
  static std::shared_ptr<YfsxNsHaService> createHaService(
      const std::shared_ptr<YfsxNsOfferService>& root);
};

// Single-node backend: Active from construction to the end of the process.
class NsDummyHaService : public YfsxNsHaService {
 public:
  int32_t init() override { return 0; }
  void start() override {}
  void stop() override {}
  HaServiceStatus getHaServiceStatus() override { return Active; }
  bool isActive() override { return true; }
  bool isStandby() override { return false; }
  [[nodiscard]] YcomErrorStatus transferLeadership(const YdoStringPtr&) override { return YcomErrorStatus(); }
};

// What the Raft HA role asks of the replicated backend and the services.
struct YfsxNsRaftHaProbes {
  // Whether this replica leads the Raft group.
  std::function<bool()> isLeader;
  // The Raft term this replica leads in, or <= 0 while it does not or its
  // lease has run out (null: isLeader alone, one term).
  std::function<int64_t()> leaderTerm;
  // Reads the stored image version (null when none); 0 on success.
  std::function<int32_t(YdoStringPtr&)> getImageVersion;
  // Stores an encoded image version; 0 on success.
  std::function<int32_t(const YdoStringPtr&)> storeImageVersion;
  // The encoded initial image version.
  std::function<YdoStringPtr()> initialImageVersion;
  // Preparation for Active, in order (filelet, blocklet, lock, task); the
  // first non-zero result stops the walk.
  std::vector<std::function<int32_t()>> prepareTransitionToActive;
  // Hands leadership to the peer; true on success.
  std::function<bool(const YdoStringPtr&)> transferLeadership;
  // Whether the replica hears from a majority of the group (null: always).
  std::function<bool()> hasQuorum;
  // Run after every role check with the role: while Active it makes the
  // group's record name this member's RPC address; while Standby it gives
  // the leader's RPC address as that record names it (empty when unknown).
  std::function<std::string(HaServiceStatus role)> leaderRpcAddress;
  // Pause between image-version attempts and between role checks.
  int64_t retryPauseMs = 2000;
  int64_t intervalMs = 1000;
};

// What the leader record of a Raft group needs: the record names the
// member that leads ("ip:port:index") and its RPC address, so that standbys
// can tell callers where the leader serves.
struct YfsxNsLeaderRecordAccess {
  // This member and the leader as "ip:port:index" (the leader's empty when
  // none is known).
  std::function<std::string()> selfPeer;
  std::function<std::string()> leaderPeer;
  // Whether a write can be decided now (null: always).
  std::function<bool()> hasQuorum;
  // Read (null: none stored) and write of the record; 0 on success.
  std::function<int32_t(YdoStringPtr&)> read;
  std::function<int32_t(const YdoStringPtr&)> write;
  // This member's RPC port; its host is the member's own Raft address.
  int32_t rpcPort = 0;
};

// The leaderRpcAddress probe over `access`: while Active it writes the
// record when it does not name this member at its RPC address (a failed
// write is logged and tried again at the next check); while Standby it
// gives the record's RPC address when the record names the member this one
// follows, else "".
std::function<std::string(HaServiceStatus)> yfsxNsLeaderRecordProbe(
    YfsxNsLeaderRecordAccess access);

// Replicated backend: Active exactly while this replica leads the Raft
// group in the term the services were prepared for. A thread of its own
// compares the leadership with the last role every second; on becoming
// leader (also again, in a later term) the services first drop what they
// cached, then the status turns Active. A replica that no longer leads in
// that term is Standby at once; one whose lease ran out is Standby while it
// stays out, and Active again, without preparing, once it is back in the
// same term.
class YfsxNsRaftHaService : public YfsxNsHaService {
 public:
  explicit YfsxNsRaftHaService(YfsxNsRaftHaProbes probes);
  ~YfsxNsRaftHaService() override;

  // Makes sure the metadata carries an image version: up to 31 attempts,
  // 2 s apart. 0 on success, -1 after the last failed attempt.
  int32_t init() override;
  void start() override;
  void stop() override;
  HaServiceStatus getHaServiceStatus() override;
  bool isActive() override;
  bool isStandby() override;
  [[nodiscard]] YcomErrorStatus transferLeadership(const YdoStringPtr& peer) override;
  bool hasQuorum() override;
  // As of the last role check (once a second).
  std::string leaderRpcAddress() override;

  class Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// Per-call metric hook of the call classes; reports nothing.
class YfsxNsHelper {
 public:
  explicit YfsxNsHelper(std::shared_ptr<YfsxNsOfferService> root) : root_(std::move(root)) {}
  void reportMetric(int32_t /*level*/, uint64_t /*callId*/, const std::string& /*name*/,
                    const std::string& /*phase*/) {}
  void reportMetric(int32_t /*level*/, uint64_t /*callId*/, const std::string& /*name*/,
                    const std::string& /*phase*/, const CommonTimer& /*watch*/) {}

 private:
  std::shared_ptr<YfsxNsOfferService> root_;
};
