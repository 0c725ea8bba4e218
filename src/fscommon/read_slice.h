// One readable piece of a data-lake file as the reader plans it: a range of
// a normal block, or of a delta block (normal, migrate-import or
// object-import).
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "common/str_util.h"
#include "wire/yfs_delta_block_generated.h"

class YfsReadSlice {
 public:
  enum SliceType : int32_t { Normal = 0, MigrateImport = 1, ObjDataImport = 2 };

  YfsReadSlice() = default;
  // Copies every field; texts are shared.
  YfsReadSlice(const YfsReadSlice&) = default;
  YfsReadSlice& operator=(const YfsReadSlice&) = default;

  // "Normal", "MigrateImport", "ObjDataImport"; "unknown" otherwise.
  std::string getSliceTypeStr() const;

  bool isDelta = false;
  int64_t fileOffset = 0;
  int64_t size = 0;
  int64_t blockId = 0;
  int64_t blockOffset = 0;
  YfsBackendType backendType = YfsBackendType_LOCAL;
  YfsDataType dataType = YfsDataType_NORMAL;
  YdoStringPtr backendLocation;
  int64_t generation = 0;
  int32_t sliceIndex = 0;
  int32_t sliceType = Normal;
  YdoStringPtr migrateFileId;
};

// "DeltaBlock  name 3/0 DT NORMAL ST Normal LFID <null> range 0 ~ 10 bo 0
// loc .lkvdata", or "Block  blockId 7 type LOCAL range ...".
std::ostream& operator<<(std::ostream& os, const YfsReadSlice& slice);
