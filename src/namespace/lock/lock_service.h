// Named persisted locks with expiry. A lock is a YfsxLock record in the
// column family "yfsx_lock" keyed by the lock's name: whoever wrote the
// record holds the lock until an unlock removes it or until it is older
// than the lock timeout, after which any lock takes it over and the expiry
// sweep deletes it. All state is in the metadata store, so locks survive
// restarts and, replicated, leader changes.
//
// Outcomes replace the caller's context: a fresh successful one, or one
// carrying the code and message.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "common/lock_manager.h"
#include "metastore/meta_backend.h"
#include "namespace/call/ns_handle_ctx.h"

class YfsxNsOptions;
class YfsxNsCallExecutor;
class YfsxLockProto;
class YfsxNsCallBase;

class YfsxNsLockService {
 public:
  static constexpr const char* kCannotAcquire = "Lock service cannot acquire lock.";
  static constexpr const char* kCannotUpdate = "Lock service cannot update backend.";
  static constexpr const char* kNotOwner = "Lock is held by another owner.";

  YfsxNsLockService(std::shared_ptr<YfsxNsOptions> options, YdoMetaBackendPtr backend);
  virtual ~YfsxNsLockService();

  // Registry, table name, timeout and the "LockHandler" executor.
  [[nodiscard]] bool init();
  void start();
  // Stops the executor when it was built; calls still queued are answered
  // with 13000.
  void stop();
  // Posts the call onto the "LockHandler" executor.
  void asyncHandle(const std::shared_ptr<YfsxNsCallBase>& call);

  // Writes |record| under |name| unless a live record is there.
  void lock(YfsxNsHandleCtxPtr& ctx, const YdoStringPtr& name, const std::shared_ptr<YfsxLockProto>& record);
  // Removes the record of |name|. A live record with an owner is removed
  // only for that owner or the super user (|caller| is the call's user),
  // else 23006 kNotOwner; an expired or undecodable record for anyone.
  void unlock(YfsxNsHandleCtxPtr& ctx, const YdoStringPtr& name, const YdoStringPtr& caller);
  // Deletes every expired record. Each is read again under its per-name
  // lock before the delete (a name busy at that moment waits for the next
  // sweep); undecodable records are logged and skipped. The context ends
  // with the first failure met (13007 for an undecodable record, 13000 for
  // a failed delete) or successful.
  void removeExpired(YfsxNsHandleCtxPtr& ctx);
  // Forgets the per-name locks; 0.
  int32_t prepareTransitionToActive();

  // Milliseconds since the epoch as this service counts them.
  int64_t nowMillis() const { return clock_(); }
  // Tests move time with their own clock.
  void setClock(std::function<int64_t()> clock) { clock_ = std::move(clock); }
  int64_t getTimeoutMillis() const { return timeoutMs_; }

 private:
  bool isTimeout(int64_t mtime) const { return nowMillis() - mtime >= timeoutMs_; }
  void doLock(YfsxNsHandleCtxPtr& ctx, const YdoStringPtr& name, const std::shared_ptr<YfsxLockProto>& record);
  void doUnlock(YfsxNsHandleCtxPtr& ctx, const YdoStringPtr& name, const YdoStringPtr& caller);
  // Deletes |name| when its record is still expired; false when the delete
  // failed.
  bool removeIfStillExpired(const YdoStringPtr& name);

  std::shared_ptr<YfsxNsOptions> options_;
  YdoMetaBackendPtr backend_;
  YdoStringPtr table_;
  int64_t timeoutMs_ = 600000;
  std::shared_ptr<YcomLockManager> registry_;
  std::shared_ptr<YfsxNsCallExecutor> executor_;
  std::function<int64_t()> clock_;
};
