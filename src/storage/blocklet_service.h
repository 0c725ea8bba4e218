// The blocklet service: owner of the storage service's cache store, of the
// worker pools on which storage calls do their work, and of the clients'
// reading and writing sessions.
//
// Calling order: construction, init, start, any number of dispatches and
// session operations, stop, and on a destroy request destroy after stop.
// Dispatches hand the call to a pool and return at once; the pool's worker
// runs the call's handle(). A call posted to a pool that does not run
// (before start, after stop, or still queued when the pool stops) is
// answered at once with 13005 "service is stopped", never dropped.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "common/str_util.h"

class YcsBlockletInputReader;
class YcsCacheStore;
class YcsRemoteBlockletOutputStream;
class YfsxBlockletsDeleteListProto;
class YfsxCmdletResultListProto;
class YfsxCmdletResultProto;
class YfsxNssPartitionIdReplyProto;
class YfsxStsCacheFills;
class YfsxStsCallBase;
class YfsxStsMain;
class YfsxStsOptions;
class YfsxStsMetricsSystem;

namespace yrpc {
class ConnectionListener;
}  // namespace yrpc

// What names a client's reading or writing session: the connection its
// requests come over (the client's "ip:port"; "" for calls that did not
// arrive over RPC) and the call id the client chose. Two clients that
// choose the same call id get sessions of their own.
struct YfsxStsSessionKey {
  std::string peer;
  uint64_t callId = 0;

  bool operator==(const YfsxStsSessionKey&) const = default;
  template <typename H>
  friend H AbslHashValue(H h, const YfsxStsSessionKey& key) {
    return H::combine(std::move(h), key.peer, key.callId);
  }
};

class YfsxStsBlockletService {
 public:
  // Whole seconds since the epoch; the session clock.
  using Clock = std::function<int64_t()>;
  // Asks the namespace service for |count| partition ids; null on failure.
  using PartitionIdRequester =
      std::function<std::shared_ptr<YfsxNssPartitionIdReplyProto>(int32_t count)>;
  // Why a transmitted blocklet of the file at `path` may not be written for
  // `user`; empty when it may.
  using TransmitCheck = std::function<std::string(
      const YdoStringPtr& path, const YdoStringPtr& blockletId, const YdoStringPtr& user)>;
  // Why a blocklet a local client wrote into a container may not be
  // registered for `user`; empty when it may.
  using RegisterCheck =
      std::function<std::string(const YdoStringPtr& blockletId, const YdoStringPtr& user)>;

  static constexpr const char* kPoolName = "StsCallHandler";
  static constexpr const char* kDynamicCachePoolName = "DynamicCache";
  static constexpr const char* kStoppedMessage = "service is stopped";
  // What a call of the under-storage refused by the stop answers.
  static constexpr const char* kStoppingMessage = "the storage service stops";
  static constexpr const char* kNoTrackingPool = "Tracking task pool not initialized.";
  // Idle time after which a reading session is dropped by
  // scanExpiredSessions; a writing session is dropped after
  // storage.transfer.write.session.timeout.seconds.
  static constexpr int64_t kSessionTimeoutSeconds = 1800;
  static constexpr int32_t kSessionStripes = 20;
  // Answered (with 13009) to a request that would open a session past the
  // maximum of its kind (storage.transfer.session.max.count), or past the
  // maximum of its kind on its connection
  // (storage.transfer.session.max.count.per.connection) or from its client
  // address (storage.transfer.session.max.count.per.host).
  static constexpr const char* kTooManyReadersMessage =
      "Too many reading sessions are open (storage.transfer.session.max.count); a session "
      "that is closed or expires makes room";
  static constexpr const char* kTooManyWritersMessage =
      "Too many writing sessions are open (storage.transfer.session.max.count); a session "
      "that is closed or expires makes room";
  static constexpr const char* kTooManyConnectionReadersMessage =
      "Too many reading sessions are open on this connection "
      "(storage.transfer.session.max.count.per.connection); a session of this connection that is "
      "closed or expires makes room";
  static constexpr const char* kTooManyConnectionWritersMessage =
      "Too many writing sessions are open on this connection "
      "(storage.transfer.session.max.count.per.connection); a session of this connection that is "
      "closed or expires makes room";
  static constexpr const char* kTooManyHostReadersMessage =
      "Too many reading sessions are open from this client address "
      "(storage.transfer.session.max.count.per.host); a session of this address that is closed "
      "or expires makes room";
  static constexpr const char* kTooManyHostWritersMessage =
      "Too many writing sessions are open from this client address "
      "(storage.transfer.session.max.count.per.host); a session of this address that is closed "
      "or expires makes room";

  // Reads the pool sizes from the options and logs them; no thread yet.
  YfsxStsBlockletService(std::shared_ptr<YfsxStsMain> root,
                         std::shared_ptr<YfsxStsOptions> options,
                         std::shared_ptr<YfsxStsMetricsSystem> metrics);
  virtual ~YfsxStsBlockletService();
  YfsxStsBlockletService(const YfsxStsBlockletService&) = delete;
  YfsxStsBlockletService& operator=(const YfsxStsBlockletService&) = delete;

  // Creates and initialises the cache store: 0, or its error code.
  [[nodiscard]] int32_t init();
  // Partition ids for waiting partitions, the cache store, then the pools.
  void start();
  // Stops the cache fills and the other reads of the under-storage (none
  // waits for one that hangs), the pools, then the cache store; from then
  // on a read of the under-storage that returns late (its thread let go of
  // by its pool) writes nothing into it (YfsxStsMain::getCacheWrites).
  void stop();
  // Destroys the cache store's data and drops it.
  void destroy();

  // Set before start: how partition ids are asked for. Without one,
  // waiting partitions stay waiting.
  void setPartitionIdRequester(PartitionIdRequester requester);
  // Set before start: what decides whether a transmitted blocklet may be
  // written. Without one the transmit asks the namespace service.
  void setTransmitCheck(TransmitCheck check);
  const TransmitCheck& getTransmitCheck() const;
  // Set before start: the same for a registered blocklet. Without one the
  // registration asks the namespace service.
  void setRegisterCheck(RegisterCheck check);
  const RegisterCheck& getRegisterCheck() const;

  // ---- dispatch: each posts the call to its pool and returns ----
  // Pools whose calls wait on the under-storage (through its gate) let a
  // thread waiting there for long go out of the pool, up to their own
  // thread count, so that they keep their size for the calls behind.
  void handleCall(const std::shared_ptr<YfsxStsCallBase>& call);
  // Transfers of cached data and of client writes; nothing there waits on
  // the under-storage.
  void handleTransferCall(const std::shared_ptr<YfsxStsCallBase>& call);
  // Slicelet reads, which read the under-storage on a miss: a pool of their
  // own, so that cached reads never queue behind ones that wait.
  void handleSliceletCall(const std::shared_ptr<YfsxStsCallBase>& call);
  void handleSimpleCmdlet(const std::shared_ptr<YfsxStsCallBase>& call);
  void deleteLocalBlocklet(const std::shared_ptr<YfsxStsCallBase>& call);
  void handleAsyncTask(const std::shared_ptr<YfsxStsCallBase>& call);
  // Without a tracking pool the call is answered 13005 on this thread.
  void handleTrackingTask(const std::shared_ptr<YfsxStsCallBase>& call);
  // Dropped with a warning while more than the maximum wait; the call
  // answers its client itself in either case.
  void handleDynamicCache(const std::shared_ptr<YfsxStsCallBase>& call);
  // Dynamic-cache requests dropped since construction.
  int64_t getDroppedDynamicCacheCount() const;

  // Null before init and after destroy.
  std::shared_ptr<YcsCacheStore> getCacheStore() const;

  // ---- cache fills (Cache commands on the asynchronous-task pool) ----
  // What their claims go through; stopped with the pools.
  const std::shared_ptr<YfsxStsCacheFills>& getCacheFills() const;
  // Lets go of the pool threads of fills stuck on the under-storage past
  // storage.tasklet.stuck.seconds and sets the metric of those let go of;
  // called often (the timer).
  void checkStuckFills();

  // ---- sessions, one writer and one reader per session key ----
  // At most storage.transfer.session.max.count sessions of each kind exist
  // at once, at most storage.transfer.session.max.count.per.connection of
  // each kind per connection (key.peer) and at most
  // storage.transfer.session.max.count.per.host of each kind per client
  // address (key.peer's ip; "" has neither bound); a session that is
  // removed, expires or whose connection closes makes room.
  //
  // The key's writer, made on first use; null only when a new one would
  // pass a maximum (logged); |refusal|, when given, is then set to the
  // message to answer with (kTooManyWritersMessage,
  // kTooManyConnectionWritersMessage or kTooManyHostWritersMessage).
  std::shared_ptr<YcsRemoteBlockletOutputStream> getBlockletOutputStream(
      const YfsxStsSessionKey& key, const char** refusal = nullptr);
  // Takes the writer out (the caller closes it); null when none.
  std::shared_ptr<YcsRemoteBlockletOutputStream> removeBlockletOutputStream(const YfsxStsSessionKey& key);
  // As for writers (kTooManyReadersMessage, kTooManyConnectionReadersMessage,
  // kTooManyHostReadersMessage).
  std::shared_ptr<YcsBlockletInputReader> getLocalInputStream(const YfsxStsSessionKey& key,
                                                              const char** refusal = nullptr);
  std::shared_ptr<YcsBlockletInputReader> removeLocalInputStream(const YfsxStsSessionKey& key);
  // Drops reading sessions idle for more than kSessionTimeoutSeconds and
  // writing sessions idle for more than the write timeout. A dropped
  // writer is aborted (its temp container removed) and a dropped reader
  // closed when the last holder releases it, so a call using it now
  // finishes with it.
  void scanExpiredSessions();
  // Drops the sessions opened over the connection |peer| ("ip:port"; ""
  // names none) as expiry drops them; returns how many.
  int32_t dropSessionsOf(const std::string& peer);
  // Drops the sessions of each connection that closes, once its calls
  // have replied: to be added to the RPC server the transfer calls come
  // over. It holds the service weakly.
  std::shared_ptr<yrpc::ConnectionListener> sessionCloser() const;
  // Logs the session counts.
  void statusReport();
  size_t readingSessionCount() const;
  size_t writingSessionCount() const;
  // For tests: the session clock.
  void setSessionClock(Clock clock);

  // ---- what the next heartbeat carries ----
  // Queues a finished command's result (the root's done queue, which a
  // heartbeat that was not delivered refills in front).
  void DoneAsyncTask(std::shared_ptr<YfsxCmdletResultProto> result);
  // The results one heartbeat carries, oldest first; never null (its list
  // may be empty).
  std::shared_ptr<YfsxCmdletResultListProto> getDoneAsyncTasks();
  // The deletes the cache store finished since the last collection; null
  // without a cache store.
  std::shared_ptr<YfsxBlockletsDeleteListProto> getDeleteDone();

  class Impl;

 private:
  std::shared_ptr<Impl> impl_;
};
