// Cloud blocks: one block of a data-lake file kept in the object store under
// the data directory of a backend service, either as
//   - a normal block: one data object D plus its CRC object
//     D + "_" + generation stamp + ".meta", or
//   - a composed block: a directory of slices "0", "1", ... each with its
//     CRC object i + "_" + generation stamp + ".meta" beside it.
// CRC objects use the block metadata-file format (7-byte header, one
// big-endian checksum per chunk). Reads check every byte they return
// against the CRC object when there is one: a block whose CRC object
// disagrees with its data is refused (30045), never served.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "cloudblock/backend_service.h"
#include "common/fs_status.h"
#include "common/mutex.h"
#include "common/str_util.h"
#include "fscommon/block.h"

class YfsCloudBlockInter {
 public:
  virtual ~YfsCloudBlockInter() = default;
  virtual YfsStatusPtr init() = 0;
  virtual YfsStatusPtr read(char* buffer, int64_t offset, int64_t length) = 0;
  virtual YfsStatusPtr copyTo(const YdoStringPtr& newBlockName) = 0;
  virtual YfsStatusPtr truncate(int64_t newLength, int64_t newGenerationStamp) = 0;
};

struct YfsBlockSlice {
  int32_t index = 0;
  YdoStringPtr path;
  int64_t size = 0;
  YfsNimboFileStatusPtr crcFile;
};

using YfsBlockSlicePtr = std::shared_ptr<YfsBlockSlice>;
using YfsBlockSliceList = std::vector<YfsBlockSlicePtr>;

class YfsCloudBlock : public YfsCloudBlockInter {
 public:
  enum Type : int32_t { NORMAL = 0, COMPOSED = 1 };

  YfsCloudBlock(const YfsCloudBackendServicePtr& service, const YfsExtendedBlockPtr& block,
                const YfsRequestOptionsPtr& options);
  YfsCloudBlock(const YfsCloudBackendServicePtr& service, const YfsBlockInfoPtr& block,
                const YfsRequestOptionsPtr& options);

  // Finds the layout and size; may be called again (it starts afresh). A
  // missing block object is a normal block of size 0. Composed slices must
  // be numbered exactly 0 .. n - 1.
  YfsStatusPtr init() override;
  // buffer[0 .. length) := block bytes [offset, offset + length).
  YfsStatusPtr read(char* buffer, int64_t offset, int64_t length) override;
  YfsStatusPtr copyTo(const YdoStringPtr& newBlockName) override;
  // Writes CRC objects for the first newLength bytes under the new stamp;
  // data objects are never changed. A length beyond the block is refused.
  YfsStatusPtr truncate(int64_t newLength, int64_t newGenerationStamp) override;

  int32_t getType() const { return type_; }
  int64_t getTotalSize() const { return totalSize_; }
  const YfsNimboFileStatusPtr& getCrcFile() const { return crcFile_; }
  const std::shared_ptr<YfsBlockSliceList>& getBlockSlices() const { return slices_; }
  const YdoStringPtr& getNimboPath() const { return nimboPath_; }

  // The CRC object name for a new stamp: the "_" + old stamp + ".meta" tail
  // of the name's last component replaced; absent when it has none.
  static YdoStringPtr getNewCrcFilename(const YdoStringPtr& name, const YdoStringPtr& oldStamp, int64_t newStamp);

 private:
  YfsCloudBlock(const YfsCloudBackendServicePtr& service, int64_t blockId, int64_t stamp,
                const YdoStringPtr& backendLocation, const YfsRequestOptionsPtr& options);
  YfsStatusPtr initComposed();
  YfsStatusPtr readNormalBlock(char* buffer, int64_t offset, int64_t length);
  YfsStatusPtr readComposedBlock(char* buffer, int64_t offset, int64_t length);
  // length bytes of one data object at offset, checked against its CRC
  // object when it has one.
  YfsStatusPtr readObject(const YdoStringPtr& path, const YfsNimboFileStatusPtr& crc, int64_t objectSize,
                          int64_t offset, int64_t length, char* out);
  YfsStatusPtr readRaw(const YdoStringPtr& path, int64_t offset, int64_t length, char* out);
  // The 7-byte header of a CRC object.
  YfsStatusPtr crcHeader(const YdoStringPtr& crcName, std::string& header) ABSL_LOCKS_EXCLUDED(crcMu_);
  // The checksums of chunks [first, last] of a CRC object holding covered
  // checksums of sumSize bytes each.
  YfsStatusPtr crcSums(const YdoStringPtr& crcName, int64_t sumSize, int64_t covered, int64_t first, int64_t last,
                       std::string& out) ABSL_LOCKS_EXCLUDED(crcMu_);
  YfsStatusPtr updateCrcFile4Normal(int64_t length, int64_t newStamp);
  YfsStatusPtr updateCrcFile4Composed(int64_t length, int64_t newStamp);
  YfsStatusPtr rewriteCrc(const YfsNimboFileStatusPtr& oldCrc, const YdoStringPtr& newName,
                          const YdoStringPtr& dataPath, int64_t length);
  YdoStringPtr readBackendFile(const YdoStringPtr& path, int64_t offset, int64_t length);
  int32_t writeNewCrcFile(const YdoStringPtr& name, const std::string& content);
  YdoStringPtr fullPathOf(const YdoStringPtr& name) const;

  YfsCloudBackendServicePtr service_;
  YfsCloudBlockBackendPtr backend_;
  YfsRequestOptionsPtr options_;
  YdoStringPtr blockId_;
  YdoStringPtr backendLocation_;
  YdoStringPtr generationStamp_;
  int32_t type_ = NORMAL;
  YdoStringPtr nimboPath_;
  YfsNimboFileStatusPtr crcFile_;
  int64_t totalSize_ = 0;
  std::shared_ptr<YfsBlockSliceList> slices_;

  // A CRC object does not change under its name, so reads keep its header
  // and the last few windows of its checksums rather than asking for them
  // again with every range. Reads run on several threads at once.
  struct CrcWindow;
  YcomMutex crcMu_;
  std::unordered_map<std::string, std::string> crcHeaders_ ABSL_GUARDED_BY(crcMu_);
  std::vector<std::shared_ptr<CrcWindow>> crcWindows_ ABSL_GUARDED_BY(crcMu_);
};

using YfsCloudBlockPtr = std::shared_ptr<YfsCloudBlock>;
