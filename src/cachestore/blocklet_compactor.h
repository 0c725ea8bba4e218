// Builds one new container file out of blocklets that lie in slots of other
// containers of the same type: the sources are copied slot by slot into a
// temporary file in the partition's temp directory, which `commit` renames
// to the new container's path. The compactor touches files only, through
// the partition's volume; records, locks and accounting are the caller's.
//
// Used by one thread at a time: construct, addSourceFile until isReady,
// run, commit, then the getters and, for single sources, deallocate.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "common/handle_ctx.h"
#include "common/str_util.h"

class YfsxStorageVolume;

class YcsBlockletCompactor {
 public:
  // Prefix of the temporary file, the one the temp-file cleaner removes.
  static constexpr const char* kTempFilePrefix = "yelvocache_";

  struct SourceFileInfo {
    YdoStringPtr blockletId;
    int64_t containerId = 0;
    YdoStringPtr containerPath;
    int32_t slotIndex = 0;
    int32_t length = 0;
    // Slot in the new container; -1 until copied.
    int32_t newSlotIndex = -1;
  };
  using SourcePtr = std::shared_ptr<SourceFileInfo>;

  // `type` is a container type 0..2 (8, 4 or 2 MiB slots).
  YcsBlockletCompactor(std::shared_ptr<YfsxStorageVolume> volume, YdoStringPtr tmpDir, int type,
                       uint64_t containerId);
  // Removes a temporary file that was written but never committed.
  ~YcsBlockletCompactor();
  YcsBlockletCompactor(const YcsBlockletCompactor&) = delete;
  YcsBlockletCompactor& operator=(const YcsBlockletCompactor&) = delete;

  void addSourceFile(const YdoStringPtr& blockletId, int64_t containerId,
                     const YdoStringPtr& containerPath, int32_t slotIndex, int32_t length);
  // As many sources as the type has slots per container.
  bool isReady() const;
  // Copies the sources into a new temporary file: its path, or null. A
  // failed copy leaves no file behind.
  YdoStringPtr run();
  // Renames the temporary file to `target`; a failure is left in ctx and
  // the temporary file is removed.
  void commit(YcomHandleCtxPtr& ctx, const YdoStringPtr& target);
  // Removes the temporary file of a copy that will not be committed.
  void abandon();
  // Gives the source's slot of the committed container back and drops it
  // from the slot count, bitmap and size; nothing changes when the
  // container cannot be opened.
  void deallocate(const SourcePtr& source);

  const std::vector<SourcePtr>& getSourceFileInfos() const { return sources_; }
  int getContainerType() const { return type_; }
  uint64_t getContainerId() const { return containerId_; }
  int32_t getSlotCount() const { return slotCount_; }
  uint64_t getSlotBits() const { return slotBits_; }
  int64_t getCurrentSize() const { return currentSize_; }
  const YdoStringPtr& getContainerPath() const { return containerPath_; }
  const YdoStringPtr& getTempFilePath() const { return tmpFilePath_; }

 private:
  void compact(YcomHandleCtxPtr& ctx);

  std::shared_ptr<YfsxStorageVolume> volume_;
  YdoStringPtr tmpDir_;
  // Set by run; cleared once the file was renamed or removed.
  YdoStringPtr tmpFilePath_;
  YdoStringPtr containerPath_;
  int type_;
  uint64_t containerId_;
  int32_t requiredSources_;
  std::vector<SourcePtr> sources_;
  int32_t slotCount_ = 0;
  uint64_t slotBits_ = 0;
  int64_t currentSize_ = 0;
};
