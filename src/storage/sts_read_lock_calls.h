// Calls of clients on this host that read cached blocklets straight from
// the container files: short-circuit read (2010) hands out read locks,
// renewal (2005) trades one lock for a fresh one, release (2004) gives
// locks back. No blocklet data passes through these calls.
//
// 2010 and 2005 are answered on the RPC thread that received them when
// their lookups need not wait (filelet lock free, index record in memory);
// otherwise, and when a lookup would wait, on the call pool. 2004 never
// waits and is always answered on the RPC thread.
#pragma once

#include <memory>

#include "common/str_util.h"
#include "storage/sts_call_base.h"

class YcsCacheStore;
class YfsxReadBlockletLockProto;

// 2010: one reply element {blocklet id, lock, thumbnail when verifying}
// per blocklet found, in request order; 13007 for an empty list, 13006
// when none is found.
class YfsxStsShortCircuitReadCall : public YfsxStsCallBase {
 public:
  using YfsxStsCallBase::YfsxStsCallBase;

  void execute() override;
  void handle() override;

 private:
  // Answers the request. With noWait, false as soon as a lookup would wait:
  // nothing answered, the leases taken so far released.
  [[nodiscard]] bool serve(bool noWait);
};

// 2005: releases the expired lock, whatever follows, then grants a new one
// for the blocklet in the old lock's partition.
class YfsxStsRenewReadLockCall : public YfsxStsCallBase {
 public:
  using YfsxStsCallBase::YfsxStsCallBase;

  void execute() override;
  void handle() override;

 private:
  // As YfsxStsShortCircuitReadCall::serve (releasing the old lock again is
  // harmless).
  [[nodiscard]] bool serve(bool noWait);

  YdoStringPtr blockletId_;
  std::shared_ptr<YfsxReadBlockletLockProto> expiredLock_;
};

// 2004: releases every lock of the list and succeeds; unknown, released
// or dropped locks release nothing.
class YfsxStsReleaseReadLockCall : public YfsxStsCallBase {
 public:
  using YfsxStsCallBase::YfsxStsCallBase;

  void execute() override;
  void handle() override {}
};
