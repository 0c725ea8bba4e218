// P2P tracking (3001): a peer sharing one object reports the blocklets it
// now owns, the peers it failed to reach and the peers that did not hold a
// blocklet; the call applies the report to the object's tracker and replies
// with the whole current distribution. Runs on the tracking pool.
//
// Owned blocks are accepted only for locations whose host is the sender's
// own address (for a sender on this host: any address of this host): a peer
// may not declare others owners. Removal reports are
// about other peers by nature and are applied as sent.
#pragma once

#include "storage/sts_call_base.h"

class YfsxStsP2PTrackingCall : public YfsxStsCallBase {
 public:
  using YfsxStsCallBase::YfsxStsCallBase;

  void execute() override;
  void handle() override;
};
