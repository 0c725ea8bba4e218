// Codes the namespace service puts into a handle context or answers a call
// with (see common/error_codes.h for how a code is added). 0 is success;
// failures without a code of their own use -1 or 1. Every number has one
// meaning here. The storage service and the cache store draw from the same
// number space, each with its own table: 13000, 13001, 13005, 13007 and
// 14001 name the same kind of failure in all three, while the protocol
// gives some numbers other meanings there (14120 is a bad range in the
// cache store). Clients and peers act on these numbers: they never change.
#pragma once

#include <cstdint>

#include "common/error_codes.h"

// clang-format off
#define YFSX_NS_ERROR_CODES(X)                                                                    \
  X(kOk, 0, "success")                                                                            \
  X(kStoreFailed, 1, "the filelet store's result when the metadata store failed")                 \
  X(kEmptyArgument, 11002, "an argument that must be present is empty (hosts to decommission, a " \
                           "background task id)")                                                 \
  X(kServiceNotReady, 12003, "a service this step needs is not there yet")                        \
  X(kFailed, 13000, "general failure: refused or busy work, a stopped service, a store step of "  \
                    "the lock service")                                                           \
  X(kNotFound, 13001, "an entry or record is not there (also: not in the under-storage)")         \
  X(kIoFailed, 13005, "a read, write or stream step failed; a rename onto itself, into its own "  \
                      "subtree or of a file not yet finalised")                                   \
  X(kMissingRecord, 13006, "a record, task or service that should be there is missing, a scheme " \
                           "no store serves, or the metadata store failed")                       \
  X(kParseFailed, 13007, "a request or stored record that does not decode (\"Failed to parse "    \
                         "argument\")")                                                           \
  X(kNotRegistered, 13008, "a node that is not registered, or no manager to register it with")    \
  X(kStorageNoRoom, 13010, "a storage service's cache refused a write while eviction was freeing " \
                           "room or unfinished writes held it (a cache try that does not count)")  \
  X(kCommandTimedOut, 13011, "a cache command that did not come back in time, or whose storage "  \
                            "service stopped answering")                                         \
  X(kPolicyNotServed, 13012, "a job's cache policy the storage services cannot honour for a "   \
                             "file (load into memory without a RAM cache, or into RAM caches "   \
                             "too small to keep its blocklets)")                                 \
  X(kEvictedAfterCache, 13013, "a file a cache job cached and a storage service then removed "    \
                               "(evicted) while the job still ran (a failed cache try)")          \
  X(kNoLiveStorage, 13014, "a file of a cache job no live storage service could take a command "  \
                           "for within the command time-out (a failed cache try)")                \
  X(kStoragePinnedFull, 13016, "a storage service's cache partitions refused a write: pinned "    \
                               "blocklets hold the room it needs, which only an uncache frees (no " \
                               "try can do better)")                                              \
  X(kUnderStorageHung, 13017, "a storage service refused a file's cache command at once: reads "  \
                              "of it, or at its place of the under-storage, hang there (a failed " \
                              "cache try)")                                                        \
  X(kPlaceNotAnswering, 13018, "a call of the under-storage given up or refused at once: its "  \
                               "place (file system, bucket, name service) has not answered "     \
                               "within the bound (yelvofsx.ufs.hung.seconds); the message names " \
                               "the place")                                                       \
  X(kInvalidCommand, 14000, "an unknown command of a sync or atomic cache request")               \
  X(kNotServed, 14001, "an unrecognised method, or an operation that is not provided")            \
  X(kDestinationIsFile, 14105, "a rename destination exists as a file")                           \
  X(kDirectoryNotEmpty, 14109, "a non-empty directory removed without recursive")                 \
  X(kWrongFileType, 14110, "an entry of the wrong type for the operation")                        \
  X(kAlreadyExists, 14111, "the entry already exists")                                            \
  X(kInvalidPath, 14112, "an empty or invalid path (also one with \".\" or \"..\" components); " \
                         "also a bad range or size (block locations, truncate)")                  \
  X(kCacheConflict, 14113, "caching refused: an entry in a transition state or a conflicting "    \
                           "task; a cache or uncache refused as the running jobs could not be "    \
                           "read (nothing stored: it may be sent again)")                          \
  X(kDestinationExists, 14114, "a rename destination joined with the source name exists")         \
  X(kInvalidRemoteFileType, 14120, "a remote entry of a type the namespace cannot hold")          \
  X(kBlockletMismatch, 14121, "a blocklet reported that is no whole blocklet of the file the "    \
                             "namespace holds under its id")                                     \
  X(kNoUser, 15000, "a store that needs a user name requested without one")                       \
  X(kPermissionDenied, 15002, "the authorization provider refused the access, or none is there")  \
  X(kSaslSession, 15102, "a SASL step refused: session id, state, peer, limit, token or server")  \
  X(kNotAuthenticated, 15103, "authentication is on and the connection has not authenticated")     \
  X(kNotStorageService, 15104, "a call only a storage service makes, from a peer whose address is " \
                               "not on namespace.storage.allowlist")                             \
  X(kMountPointExists, 15301, "the mount point exists")                                           \
  X(kNoSuchMountPoint, 15302, "no such mount point")                                              \
  X(kMountSecretUnprotected, 15303, "a mount with an access secret while no key protects it")       \
  X(kBadClientRequest, 23004, "a client request without a decodable header or user name, or "    \
                              "without a part the call needs (the path of a cache job call)")     \
  X(kNotAuthorized, 23006, "no SASL server configured, or the user is not authorized (also: "    \
                           "not the owner of a live lock)")                                       \
  X(kInitializing, 27001, "refused while the service initialises; callers retry elsewhere")       \
  X(kStandby, 27002, "refused by a standby; callers retry elsewhere")                            \
  X(kNoQuorum, 27003, "refused while the node hears from no majority of its Raft group; callers "  \
                      "retry elsewhere")
// clang-format on

struct YfsxNsErrorCode {
  // The list macro calls its argument once per row with a name, a number and a text, so the row
  // for 15301 passes kMountPointExists, 15301 and "the mount point exists". The rows stand side by
  // side with nothing between them, so the macro given here has to end each declaration itself.
  // The same rows fill the table below, which keeps the constants and their texts in step: a code
  // is added, renamed or reworded in the list and nowhere else in this header. A name may appear
  // in one row only, as a struct cannot declare the same member twice.
  YFSX_NS_ERROR_CODES(YCOM_ERROR_CODE_CONSTANT)
};

// The same 42 rows again, this time as array entries; the array takes its length from them, so no
// count has to be kept up to date. The entries follow the order of the list, which runs upwards
// from 0 to 27003 with gaps, so the position of an entry is not its code: 13000 is the fifth row,
// at index 4. A new row goes in by its number to keep that order, and each row but the last needs
// its trailing backslash, or the list ends there and the rows after it fall out of the macro.
inline constexpr YcomErrorCodeInfo kYfsxNsErrorCodes[] = {YFSX_NS_ERROR_CODES(YCOM_ERROR_CODE_ENTRY)};
// Pairs the table with the name of the service it belongs to, since a number alone does not tell
// which meaning applies: 14120 is a remote entry of an unusable type here and a bad range in the
// cache store. It names the table, so it has to stand after it. Both are constexpr and thus ready
// before any code runs at start-up, even for initialisers of static objects in other sources, and
// inline, so the sources that include this header share one table and one family instead of each
// holding its own.
inline constexpr YcomErrorCodeFamily kYfsxNsErrorCodeFamily{"namespace service", kYfsxNsErrorCodes, {}};

// The text of a 14113 that refused a cache or uncache because the running
// jobs could not be read: the call stored nothing and may be sent again.
inline constexpr const char* kYfsxNsJobsUnreadableMsg = "Failed to get all task ";
