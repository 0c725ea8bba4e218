// Which call class answers each namespace method code. A code without an
// entry is refused as an unrecognised method (14001).
//
// Wiring a call class in is one line in YfsxNsCallTable::standard():
//   t.add<YfsxNsStatusFileletCall>(yelvofsxrpc::nssCacheStatusFileletRequestId);
// the record the request must hold is the call class's own (Record, see
// YfsxNsRecordCall).
// The dispatcher then decodes and checks the request record, fills the call
// and runs its execute().
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "namespace/call/call_base.h"
#include "wire/yelvofsx_rpc_namespace.pb.h"

class YfsxNsRpcServerCall;

class YfsxNsCallTable {
 public:
  // Builds the call for one request; null when the request was refused
  // (the exchange has then been completed).
  using Factory = YfsxNsRpcCallBasePtr (*)(YfsxNsRpcServerCall* exchange);

  // The table of the namespace service.
  static const YfsxNsCallTable& standard();

  // A call whose request record the dispatcher decodes (class
  // Call::Record) and whose request header must carry a user name.
  template <typename Call>
  void add(yelvofsxrpc::NamespaceMethod code);
  // A call made from the context alone: no call id, request bytes, record
  // or user; it reads the request through the exchange itself.
  template <typename Call>
  void addRaw(yelvofsxrpc::NamespaceMethod code);

  // Null for a code without an entry.
  Factory find(int32_t code) const {
    auto it = factories_.find(code);
    return it == factories_.end() ? nullptr : it->second;
  }

 private:
  std::unordered_map<int32_t, Factory> factories_;
};
