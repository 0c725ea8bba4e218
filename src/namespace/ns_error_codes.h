#pragma once

#include <cstdint>

// Codes the namespace service puts into a handle context or answers a call
// with. 0 is success; failures without a code of their own use -1 or 1.
// The same numbers mean the same thing in the storage service and in the
// client library, so a code never changes its value.
struct YfsxNsErrorCode {
  static constexpr int32_t kOk = 0;
  // The filelet store's result when the metadata store failed.
  static constexpr int32_t kStoreFailed = 1;

  // An argument that must be present is empty (hosts to decommission, a
  // background task id).
  static constexpr int32_t kEmptyArgument = 11002;

  // A service this step needs is not there yet.
  static constexpr int32_t kServiceNotReady = 12003;

  // General failure: refused or busy work, a stopped service, a store step
  // of the lock service.
  static constexpr int32_t kFailed = 13000;
  // An entry or record is not there (also: not in the under-storage).
  static constexpr int32_t kNotFound = 13001;
  // A read, write or stream step failed; a rename onto itself, into its own
  // subtree or of a file not yet finalised.
  static constexpr int32_t kIoFailed = 13005;
  // A record or service that should be there is missing, or the metadata
  // store failed.
  static constexpr int32_t kMissingRecord = 13006;
  // A request or stored record that does not decode ("Failed to parse
  // argument").
  static constexpr int32_t kParseFailed = 13007;
  // A node that is not registered, or no manager to register it with.
  static constexpr int32_t kNotRegistered = 13008;

  // An unknown command of a sync or atomic cache request.
  static constexpr int32_t kInvalidCommand = 14000;
  // An unrecognised method, or an operation that is not provided.
  static constexpr int32_t kNotServed = 14001;
  // A rename destination exists as a file.
  static constexpr int32_t kDestinationIsFile = 14105;
  // A non-empty directory removed without recursive.
  static constexpr int32_t kDirectoryNotEmpty = 14109;
  static constexpr int32_t kWrongFileType = 14110;
  static constexpr int32_t kAlreadyExists = 14111;
  // An empty or invalid path (also one with "." or ".." components).
  static constexpr int32_t kInvalidPath = 14112;
  // Caching refused: an entry in a transition state or a conflicting task.
  static constexpr int32_t kCacheConflict = 14113;
  // A rename destination joined with the source name exists.
  static constexpr int32_t kDestinationExists = 14114;
  // A remote entry of a type the namespace cannot hold.
  static constexpr int32_t kInvalidRemoteFileType = 14120;

  // A store that needs a user name requested without one.
  static constexpr int32_t kNoUser = 15000;
  // The authorization provider refused the access.
  static constexpr int32_t kPermissionDenied = 15002;
  // An empty SASL session id, or no SASL server.
  static constexpr int32_t kSaslSession = 15102;
  static constexpr int32_t kMountPointExists = 15301;
  static constexpr int32_t kNoSuchMountPoint = 15302;

  // A client request without a decodable header or user name.
  static constexpr int32_t kBadClientRequest = 23004;
  // No SASL server configured, or the user is not authorized.
  static constexpr int32_t kNotAuthorized = 23006;

  // Refusals by high-availability state; callers retry elsewhere.
  static constexpr int32_t kInitializing = 27001;
  static constexpr int32_t kStandby = 27002;
};
