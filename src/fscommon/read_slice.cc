/*
 * Renders a read slice as one line of text. The isDelta flag picks the leading part, and both
 * forms share the same ending.
 */
#include "fscommon/read_slice.h"

std::string YfsReadSlice::getSliceTypeStr() const {
  switch (sliceType) {
    case Normal:
      return "Normal";
    case MigrateImport:
      return "MigrateImport";
    case ObjDataImport:
      return "ObjDataImport";
    // sliceType is a plain int32_t, so a number outside the enum can arrive here.
    default:
      return "unknown";
  }
}

std::ostream& operator<<(std::ostream& os, const YfsReadSlice& slice) {
  if (slice.isDelta) {
    os << "DeltaBlock " << " name " << slice.generation << "/" << slice.sliceIndex << " DT "
       << EnumNameYfsDataType(slice.dataType) << " ST " << slice.getSliceTypeStr() << " LFID "
       << YdoStrUtil::toPrint(slice.migrateFileId);
  } else {
    os << "Block " << " blockId " << slice.blockId << " type "
       << EnumNameYfsBackendType(slice.backendType);
  }
  // The range is start and length, not start and end: offset 10 with size 5 prints "10 ~ 5".
  return os << " range " << slice.fileOffset << " ~ " << slice.size << " bo "
            << slice.blockOffset << " loc " << YdoStrUtil::toPrint(slice.backendLocation);
}
