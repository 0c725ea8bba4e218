// The code tables of the storage service and of the modules whose codes it
// answers or reports: one meaning per number except the shared numbers the
// protocol fixes.
#include <gtest/gtest.h>

#include <vector>

#include "cachestore/cachestore_errors.h"
#include "common/error_code_checks.h"
#include "common/handle_ctx.h"
#include "credential/credential_error_codes.h"
#include "filestore/file_store_errors.h"
#include "http/http_error_codes.h"
#include "service/rpc_client.h"
#include "storage/sts_error_codes.h"

namespace {

TEST(StorageErrorCodesTest, EveryFamilyKeepsOneMeaningPerNumber) {
  for (const auto* family : {&kYfsxStsErrorCodeFamily, &ycs::kErrorCodeFamily, &kYfsxFileStoreErrorCodeFamily,
                             &kYcomRpcErrorCodeFamily, &kYcomHttpErrorCodeFamily,
                             &kYcomCredentialErrorCodeFamily}) {
    expectOneMeaningPerNumber(*family);
  }
  // The numbers peers rely on.
  EXPECT_EQ(YfsxStsErrorCode::kNotFound, 13006);
  EXPECT_EQ(YfsxStsErrorCode::kDataMismatch, 13006);
  EXPECT_EQ(YfsxStsErrorCode::kNoNamespaceLink, 13008);
  EXPECT_EQ(YfsxStsErrorCode::kNoPartition, ycs::kErrNoPartition);
  // The gate's code, answered unchanged.
  EXPECT_EQ(YfsxStsErrorCode::kPlaceNotAnswering, YfsxFileStoreErrorCode::kPlaceNotAnswering);
}

// A client-library status carries its own codes and, unchanged, those of
// the RPC client and the HTTP back ends: in that one space a number is
// shared only where the protocol says so.
TEST(StorageErrorCodesTest, ClientStatusSpaceSharesOnlyTheProtocolsNumbers) {
  std::vector<YcomErrorCodeInfo> all;
  for (const auto& table : {std::span<const YcomErrorCodeInfo>(kYdoStatusCodes),
                            std::span<const YcomErrorCodeInfo>(kYcomRpcErrorCodes),
                            std::span<const YcomErrorCodeInfo>(kYcomHttpErrorCodes)}) {
    all.insert(all.end(), table.begin(), table.end());
  }
  constexpr YcomSharedErrorCode shared[] = {
      {2000, "a transport failure, the same for both back ends"},
      {2001, "no server reachable, the same for both back ends"},
      {2002, "a time-out, the same for both back ends"},
      {4001, "not supported, no such RPC method and no HTTP transfer handle, as the protocol has it"},
  };
  expectOneMeaningPerNumber({"client status", all, shared}, /*joinsFamilies=*/true);
}

}  // namespace
