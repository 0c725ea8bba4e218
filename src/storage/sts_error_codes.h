// Error codes the storage service answers with (see common/error_codes.h
// for how a code is added). The numbers come from the space the namespace
// service and the cache store use too (see ns_error_codes.h). The cache
// store's own codes (cachestore/cachestore_errors.h) reach clients
// unchanged, among them 14120, a bad range.
#pragma once

#include <cstdint>

#include "common/error_codes.h"

// clang-format off
#define YFSX_STS_ERROR_CODES(X)                                                                  \
  X(kOk, 0, "success")                                                                           \
  X(kP2PInvalidArgument, 11002, "an argument of a P2P tracking request is invalid")              \
  X(kServiceNotReady, 12001, "the storage id is not known yet (no namespace registration)")      \
  X(kInvalidArgument, 13000, "a request field the call needs is empty, or a store to read from " \
                             "cannot be set up")                                                 \
  X(kFailed, 13005, "a request the service could not carry out (no pool, a stopped pool, a "     \
                    "refused argument); also what the namespace service answers a heartbeat "    \
                    "whose deletes or results it could not all apply")                           \
  X(kNotFound, 13006, "what the request names does not exist here")                              \
  X(kDataMismatch, 13006, "data that does not match what the request record says about it")      \
  X(kParseFailed, 13007, "a request record that is absent, empty or does not decode")            \
  X(kNoNamespaceLink, 13008, "no link to the namespace service; also what the namespace "        \
                             "service answers a heartbeat of a node it has not registered")      \
  X(kNoPartition, 13008, "a path a client asked to register is no regular file directly in a "  \
                         "cache partition's temporary directory (also the cache store's code)")  \
  X(kTooManySessions, 13009, "a transfer request that would open a reading or writing session "  \
                             "while the most of its kind are open, in all or on its connection")  \
  X(kPolicyNotServed, 13012, "a cache command whose policy this storage service cannot honour "  \
                             "(load into memory without a RAM cache, or more bytes than it "     \
                             "holds)")                                                           \
  X(kUnderStorageHung, 13017, "a cache command refused at once: earlier reads of its file from "  \
                              "the under-storage have not returned on this storage service, the "  \
                              "hung reads of its place (file system, bucket, name service) hold "  \
                              "all that place may, or the most such reads hang there "             \
                              "(storage.tasklet.stuck.threads.max), or its path leads into a "     \
                              "place where no more fills may run or wait for their turn")          \
  X(kPlaceNotAnswering, 13018, "a read or path check that needs the under-storage at a place "     \
                               "(file system, bucket, name service) that has not answered within " \
                               "the bound (yelvofsx.ufs.hung.seconds): given up or refused at once, "\
                               "the message names the place")                                      \
  X(kNotServed, 14001, "a method the storage service does not serve (or not yet: its service "   \
                       "is not running in this process)")                                        \
  X(kInvalidPath, 14112, "a client's under-storage path that is not in its one form (the "      \
                         "namespace service's code for it too)")                                 \
  X(kNotFileBlocklet, 14121, "blocklets a client names that are not those of the file the "      \
                            "namespace holds at the path given or under their id (id, size, or " \
                            "a file not being written by that client)")                          \
  X(kBadClientRequest, 23004, "a request whose record a call cannot use")                        \
  X(kNotAuthorized, 23006, "an administrative request from a host that may not send it")
// clang-format on

struct YfsxStsErrorCode {
  YFSX_STS_ERROR_CODES(YCOM_ERROR_CODE_CONSTANT)
};

inline constexpr YcomErrorCodeInfo kYfsxStsErrorCodes[] = {YFSX_STS_ERROR_CODES(YCOM_ERROR_CODE_ENTRY)};
// Numbers the protocol gives two meanings: peers rely on them.
inline constexpr YcomSharedErrorCode kYfsxStsSharedErrorCodes[] = {
    {13006, "the protocol answers both a missing blocklet, lock or container and a transfer whose "
            "length differs from its record with 13006"},
    {13008, "the protocol answers both a missing namespace client and a register request outside "
            "every temporary directory with 13008"},
};
inline constexpr YcomErrorCodeFamily kYfsxStsErrorCodeFamily{"storage service", kYfsxStsErrorCodes,
                                                             kYfsxStsSharedErrorCodes};
