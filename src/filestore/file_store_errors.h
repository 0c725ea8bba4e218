// Codes the file stores put into a handle context (see common/error_codes.h
// for how a code is added). An under-storage client's own code c reaches
// callers as 10000 + c (YfsxErrorCodeParser).
#pragma once

#include <cstdint>

#include "common/error_codes.h"

// clang-format off
#define YFSX_FILE_STORE_ERROR_CODES(X)                                                            \
  X(kDepsCodeBase, 10000, "10000 + code: an error of an under-storage client, passed through")  \
  X(kNoConf, 11001, "a store set up without its settings, or without an endpoint")              \
  X(kCallTimeout, 12002, "an object-store call that overran its time limit, as the call's own "  \
                        "context holds it (callers see it as 22002)")                            \
  X(kInvalidArgument, 13000, "an operation record without its operation context, or a part-copy " \
                             "range that is empty or starts below 0")                             \
  X(kNotFound, 13001, "the path is not there, a refused truncate, or a client answered false")  \
  X(kFailed, 13005, "a local file operation failed, a stream used after close, or a read that "   \
                    "returned another byte count than asked")                                   \
  X(kUnknownScheme, 13006, "no store kind claims the path's scheme")                              \
  X(kPlaceNotAnswering, 13018, "a call of the under-storage given up or refused at once: its "    \
                               "place (file system, bucket, name service) has not answered "      \
                               "within the bound (yelvofsx.ufs.hung.seconds)")                     \
  X(kNotImplemented, 14001, "an operation the store's kind does not provide")                     \
  X(kInvalidPath, 14112, "an empty or invalid path")                                              \
  X(kNoUser, 15000, "a store that needs a user name requested without one")                       \
  X(kRequestTimeout, 22002, "an object-store call that overran its time limit")                   \
  X(kShortIo, 40000, "a local stream's read or write moved fewer bytes than asked")
// clang-format on

struct YfsxFileStoreErrorCode {
  // Expands the list into one named constant per row, such as
  // YfsxFileStoreErrorCode::kNotImplemented. A code and its description share a row, so a new code
  // is added to the list and not here. Some rows are tied by value: client code 12002 becomes
  // 12002 + 10000 = 22002 in fromDeps, the number kRequestTimeout holds, so changing one of the
  // three alone breaks the match.
  YFSX_FILE_STORE_ERROR_CODES(YCOM_ERROR_CODE_CONSTANT)
};

// Second expansion of the same list, this time into a table whose entries follow the order of the
// rows. Being inline, it is one object for all sources that include the header.
inline constexpr YcomErrorCodeInfo kYfsxFileStoreErrorCodes[] = {
    YFSX_FILE_STORE_ERROR_CODES(YCOM_ERROR_CODE_ENTRY)};
// Joins the table to its family name; it must stand after the table because it refers to it.
inline constexpr YcomErrorCodeFamily kYfsxFileStoreErrorCodeFamily{"file stores", kYfsxFileStoreErrorCodes, {}};
