// Error codes the storage service answers with.
#pragma once

#include <cstdint>

struct YfsxStsErrorCode {
  static constexpr int32_t kOk = 0;
  // The storage id is not known yet (no namespace registration).
  static constexpr int32_t kServiceNotReady = 12001;
  // An argument of a P2P tracking request is invalid.
  static constexpr int32_t kP2PInvalidArgument = 11002;
  // A request field the call needs is empty.
  static constexpr int32_t kInvalidArgument = 13000;
  // What the request names does not exist here.
  static constexpr int32_t kNotFound = 13006;
  // Data that does not match what the request record says about it.
  static constexpr int32_t kDataMismatch = 13006;
  // No link to the namespace service; also what the namespace service
  // answers a heartbeat of a node it has not registered.
  static constexpr int32_t kNoNamespaceLink = 13008;
  // A file a client asked to register is not a file of a cache
  // partition's temporary directory (also the cache store's code).
  static constexpr int32_t kNoPartition = 13008;
  // A request record that is absent, empty or does not decode.
  static constexpr int32_t kParseFailed = 13007;
  // A method code the storage service does not serve (or not yet: its
  // service is not running in this process).
  static constexpr int32_t kNotServed = 14001;
  // A request whose record a call cannot use.
  static constexpr int32_t kBadClientRequest = 23004;
  // An administrative request from a host that may not send it.
  static constexpr int32_t kNotAuthorized = 23006;
  // A request the service could not carry out (no pool, a stopped pool,
  // a refused argument).
  static constexpr int32_t kFailed = 13005;
};
