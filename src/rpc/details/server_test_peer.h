// What tests may look at inside a Server.

#ifndef YELVO_RPC_DETAILS_SERVER_TEST_PEER_H_
#define YELVO_RPC_DETAILS_SERVER_TEST_PEER_H_

#include <cstddef>

#include "rpc/details/server_impl.h"
#include "rpc/server.h"

namespace yrpc {

class ServerTestPeer {
 public:
  explicit ServerTestPeer(const Server& server) : server_(server) {}
  // Calls in progress.
  int concurrency() const { return server_.impl_->in_flight.load(std::memory_order_relaxed); }
  // Open connections.
  size_t connection_count() const {
    YcomMutexLock l(server_.impl_->conns_mu);
    return server_.impl_->conns.size();
  }

 private:
  const Server& server_;
};

}  // namespace yrpc

#endif  // YELVO_RPC_DETAILS_SERVER_TEST_PEER_H_
