// Delta blocks of a randomly written data-lake file: YfsDeltaBlockInfo (one
// byte range written after the file's normal blocks) and YfsDeltaBlocksInfo
// (one delta generation's set). Both encode to and decode from the
// YfsDeltaBlock / YfsDeltaBlocks records; the store key of a set is
// "<file id>-<generation>". Plain values without locking.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/str_util.h"
#include "wire/yfs_delta_block_proto.h"

class YfsDeltaBlockInfo;
using YfsDeltaBlockInfoPtr = std::shared_ptr<YfsDeltaBlockInfo>;
using YfsDeltaBlockInfoList = std::vector<YfsDeltaBlockInfoPtr>;
using YfsDeltaBlockInfoListPtr = std::shared_ptr<YfsDeltaBlockInfoList>;

class YfsDeltaBlockInfo {
 public:
  YfsDeltaBlockInfo();
  // Copies every field; texts and import records are shared.
  YfsDeltaBlockInfo(const YfsDeltaBlockInfo&) = default;
  YfsDeltaBlockInfo& operator=(const YfsDeltaBlockInfo&) = default;
  virtual ~YfsDeltaBlockInfo() = default;

  int64_t getFileOffset() const { return fileOffset_; }
  void setFileOffset(int64_t v) { fileOffset_ = v; }
  int64_t getNumBytes() const { return numBytes_; }
  YfsDeltaBlockInfo& setNumBytes(int64_t v) {
    numBytes_ = v;
    return *this;
  }
  YfsBackendType getBackendType() const { return backendType_; }
  void setBackendType(YfsBackendType v) { backendType_ = v; }
  YfsDataType getDataType() const { return dataType_; }
  void setDataType(YfsDataType v) { dataType_ = v; }
  int64_t getDeltaGeneration() const { return deltaGeneration_; }
  YfsDeltaBlockInfo& setDeltaGeneration(int64_t v) {
    deltaGeneration_ = v;
    return *this;
  }
  const YdoStringPtr& getBackendLocation() const { return backendLocation_; }
  void setBackendLocation(const YdoStringPtr& v) { backendLocation_ = v; }
  const std::shared_ptr<YfsMigrateImportBlockInfoProto>& getMigrateImportBlock() const {
    return migrateImportBlock_;
  }
  void setMigrateImportBlock(const std::shared_ptr<YfsMigrateImportBlockInfoProto>& v) {
    migrateImportBlock_ = v;
  }
  const std::shared_ptr<YfsObjImportBlockInfoProto>& getObjImportBlock() const {
    return objImportBlock_;
  }
  void setObjImportBlock(const std::shared_ptr<YfsObjImportBlockInfoProto>& v) {
    objImportBlock_ = v;
  }

  YdoStringPtr getBackendTypeStr() const;
  YdoStringPtr getDataTypeStr() const;

  // A new record; the import records travel as their encoded bytes.
  std::shared_ptr<YfsDeltaBlockProto> toProto() const;
  // "[ DT: NORMAL range 4096 ~ 512 BT: CLOUD DG: 3 loc: .lkvdata ]".
  std::string toString() const;
  // One YfsDeltaBlock record; absent for an absent or invalid value. An
  // absent or empty location becomes ".lkvdata". The key is not used.
  static YfsDeltaBlockInfoPtr decodeFromBackend(const YdoStringPtr& key,
                                                const YdoStringPtr& value);

 private:
  int64_t fileOffset_ = 0;
  int64_t numBytes_ = 0;
  YfsBackendType backendType_ = YfsBackendType_LOCAL;
  YfsDataType dataType_ = YfsDataType_NORMAL;
  int64_t deltaGeneration_ = -1;
  YdoStringPtr backendLocation_;
  std::shared_ptr<YfsMigrateImportBlockInfoProto> migrateImportBlock_;
  std::shared_ptr<YfsObjImportBlockInfoProto> objImportBlock_;
};

class YfsDeltaBlocksInfo;
using YfsDeltaBlocksInfoPtr = std::shared_ptr<YfsDeltaBlocksInfo>;

class YfsDeltaBlocksInfo {
 public:
  YfsDeltaBlocksInfo() = default;
  YfsDeltaBlocksInfo(const YfsDeltaBlockInfoListPtr& blocks, int64_t deltaGeneration = 0)
      : deltaBlocks_(blocks), deltaGeneration_(deltaGeneration) {}
  YfsDeltaBlocksInfo(int64_t fileId, int64_t deltaGeneration)
      : deltaGeneration_(deltaGeneration), fileId_(fileId) {}
  virtual ~YfsDeltaBlocksInfo() = default;

  const YfsDeltaBlockInfoListPtr& getDeltaBlocks() const { return deltaBlocks_; }
  // Adopts the vector itself when the set has none yet; else appends.
  void addDeltaBlockInfos(const YfsDeltaBlockInfoListPtr& blocks);
  void addDeltaBlockInfo(const YfsDeltaBlockInfoPtr& block);
  // Absent outside the list.
  YfsDeltaBlockInfoPtr get(int32_t index) const;

  int64_t getDeltaGeneration() const { return deltaGeneration_; }
  void setDeltaGeneration(int64_t v) { deltaGeneration_ = v; }
  int64_t getFileId() const { return fileId_; }
  void setFileId(int64_t v) { fileId_ = v; }
  bool inSnapshot() const { return inSnapshot_; }
  YfsDeltaBlocksInfo& setInSnapshot(bool v) {
    inSnapshot_ = v;
    return *this;
  }
  YfsDeltaOp getDeltaOp() const { return deltaOp_; }
  void setDeltaOp(YfsDeltaOp v) { deltaOp_ = v; }
  YdoStringPtr getDeltaOpStr() const;

  std::shared_ptr<std::vector<std::shared_ptr<YfsDeltaBlockProto>>> toProto() const;
  // The bytes of a YfsDeltaBlocks record with op NormalBlock.
  YdoStringPtr encode() const;
  std::string toString() const;
  // Generation and file id come from the key; absent (with a warning) when
  // the key holds no generation, absent for an invalid value.
  static YfsDeltaBlocksInfoPtr decodeFromBackend(const YdoStringPtr& key,
                                                 const YdoStringPtr& value);

 private:
  YfsDeltaBlockInfoListPtr deltaBlocks_;
  int64_t deltaGeneration_ = 0;
  int64_t fileId_ = -1;
  YfsDeltaOp deltaOp_ = YfsDeltaOp_NormalBlock;
  bool inSnapshot_ = false;
};

// The pieces of "<file id>-<generation>"; -1 unless the key splits into
// exactly two pieces.
int64_t getDeltaGenerationFromKey(const YdoStringPtr& key);
int64_t getFileIdFromKey(const YdoStringPtr& key);
