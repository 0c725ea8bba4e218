/*
 * Holds the namespace and metadata backend codes to their numbers: both families go through the
 * shared uniqueness check, two values are pinned as literals, and one code must equal the file
 * store's.
 */
#include <gtest/gtest.h>

#include "common/error_code_checks.h"
#include "filestore/file_store_errors.h"
#include "metastore/meta_error_codes.h"
#include "namespace/ns_error_codes.h"

namespace {

TEST(NamespaceErrorCodesTest, EveryFamilyKeepsOneMeaningPerNumber) {
  expectOneMeaningPerNumber(kYfsxNsErrorCodeFamily);
  expectOneMeaningPerNumber(kYdoMetaBackendCodeFamily);
  EXPECT_EQ(YfsxNsErrorCode::kInvalidRemoteFileType, 14120);
  EXPECT_EQ(kYdoMetaRaftError, 4130);
  // The store gate's code, answered as it is.
  EXPECT_EQ(YfsxNsErrorCode::kPlaceNotAnswering, YfsxFileStoreErrorCode::kPlaceNotAnswering);
}

}  // namespace
