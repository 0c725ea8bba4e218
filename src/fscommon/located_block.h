// Where the blocks of a file lie: YfsLocatedBlock (one block, its offset,
// replica holders with their storage, corrupt flag, access token, caching
// nodes) and YfsLocatedBlocksInfo (a file's blocks ordered by offset, the
// last block, and the delta blocks of random writes). One owner at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/str_util.h"
#include "fscommon/block.h"
#include "fscommon/datanode_info.h"
#include "fscommon/delta_block.h"
#include "fscommon/token.h"

using YfsDatanodeInfoWithStorageList = std::vector<YfsDatanodeInfoWithStoragePtr>;
using YfsStorageTypeList = std::vector<int32_t>;

class YfsLocatedBlock;
using YfsLocatedBlockPtr = std::shared_ptr<YfsLocatedBlock>;
using YfsLocatedBlockList = std::vector<YfsLocatedBlockPtr>;
using YfsDeltaBlocksInfoList = std::vector<YfsDeltaBlocksInfoPtr>;

class YfsLocatedBlock {
 public:
  YfsLocatedBlock();
  YfsLocatedBlock(const YfsExtendedBlockPtr& block,
                  const std::shared_ptr<YfsDatanodeInfoList>& locations);
  YfsLocatedBlock(const YfsExtendedBlockPtr& block,
                  const std::shared_ptr<YfsDatanodeInfoList>& locations,
                  const YdoStringListPtr& storageIDs,
                  const std::shared_ptr<YfsStorageTypeList>& storageTypes);
  // Location i gets storage id i (absent when the id list is empty) and
  // storage type i (DISK when the type list is empty). A non-empty list
  // shorter than the locations throws std::out_of_range.
  YfsLocatedBlock(const YfsExtendedBlockPtr& block,
                  const std::shared_ptr<YfsDatanodeInfoList>& locations,
                  const YdoStringListPtr& storageIDs,
                  const std::shared_ptr<YfsStorageTypeList>& storageTypes, int64_t startOffset,
                  bool corrupt, const std::shared_ptr<YfsDatanodeInfoList>& cachedLocations);
  // A new copy of the block; location, storage lists and token shared; no
  // cached locations.
  YfsLocatedBlock(const YfsLocatedBlock& other);
  YfsLocatedBlock& operator=(const YfsLocatedBlock&) = delete;
  virtual ~YfsLocatedBlock() = default;

  const YfsExtendedBlockPtr& getBlock() const { return block_; }
  int64_t getStartOffset() const { return offset_; }
  void setStartOffset(int64_t v) { offset_ = v; }
  bool isCorrupt() const { return corrupt_; }
  void setCorrupt(bool v) { corrupt_ = v; }
  const YfsTokenPtr& getToken() const { return token_; }
  void setToken(const YfsTokenPtr& v) { token_ = v; }
  const YdoStringListPtr& getStorageIDs() const { return storageIDs_; }
  const std::shared_ptr<YfsStorageTypeList>& getStorageTypes() const { return storageTypes_; }
  const std::shared_ptr<YfsDatanodeInfoWithStorageList>& getLocationsWithStorages() const {
    return locs_;
  }
  // A new list of the same nodes.
  std::shared_ptr<YfsDatanodeInfoList> getLocations() const;
  // Takes the list itself (a new empty one for absent).
  void setLocations(const std::shared_ptr<YfsDatanodeInfoWithStorageList>& locations);
  // Nodes without storage are wrapped with an absent id and DISK.
  void setLocations(const std::shared_ptr<YfsDatanodeInfoList>& locations);
  const std::shared_ptr<YfsDatanodeInfoList>& getCachedLocations() const {
    return cachedLocs_;
  }
  // The storage lists from the locations.
  void updateCachedStorageInfo();

  int64_t getBlockId() const { return block_->getBlockId(); }
  void setBlockId(int64_t v) { block_->setBlockId(v); }
  int64_t getGenerationStamp() const { return block_->getGenerationStamp(); }
  void setGenerationStamp(int64_t v) { block_->setGenerationStamp(v); }
  int64_t getNumBytes() const { return block_->getNumBytes(); }
  void setNumBytes(int64_t v) { block_->setNumBytes(v); }
  YfsBackendType getBackendType() const { return block_->getBackendType(); }
  void setBackendType(YfsBackendType v) { block_->setBackendType(v); }
  const YdoStringPtr& getBackendLocation() const { return block_->getBackendLocation(); }
  void setBackendLocation(const YdoStringPtr& v) { block_->setBackendLocation(v); }
  const YdoStringPtr& getPoolId() const { return block_->getPoolId(); }
  void setPoolId(const YdoStringPtr& v) { block_->setPoolId(v); }
  int64_t getBlockSize() const { return block_->getNumBytes(); }

  std::string toString() const;

 private:
  YfsExtendedBlockPtr block_;
  int64_t offset_;
  std::shared_ptr<YfsDatanodeInfoWithStorageList> locs_;
  YdoStringListPtr storageIDs_;
  std::shared_ptr<YfsStorageTypeList> storageTypes_;
  bool corrupt_;
  YfsTokenPtr token_;
  std::shared_ptr<YfsDatanodeInfoList> cachedLocs_;
};

class YfsLocatedBlocksInfo;
using YfsLocatedBlocksInfoPtr = std::shared_ptr<YfsLocatedBlocksInfo>;

class YfsLocatedBlocksInfo {
 public:
  YfsLocatedBlocksInfo(int64_t fileLength, bool underConstruction,
                       const std::shared_ptr<YfsLocatedBlockList>& blocks,
                       const YfsLocatedBlockPtr& lastBlock, bool lastBlockComplete,
                       const YfsFileEncryptionInfoPtr& feInfo);
  YfsLocatedBlocksInfo(int64_t fileLength, bool underConstruction,
                       const std::shared_ptr<YfsLocatedBlockList>& blocks,
                       const YfsLocatedBlockPtr& lastBlock, bool lastBlockComplete,
                       const YfsFileEncryptionInfoPtr& feInfo, int64_t fileId,
                       const std::shared_ptr<YfsDeltaBlocksInfoList>& deltaBlocks);
  virtual ~YfsLocatedBlocksInfo() = default;

  int64_t getFileLength() const { return fileLength_; }
  void setFileLength(int64_t v) { fileLength_ = v; }
  bool isUnderConstruction() const { return underConstruction_; }
  void setUnderConstruction(bool v) { underConstruction_ = v; }
  const YfsLocatedBlockPtr& getLastLocatedBlock() const { return lastLocatedBlock_; }
  void setLastLocatedBlock(const YfsLocatedBlockPtr& v) { lastLocatedBlock_ = v; }
  bool isLastBlockComplete() const { return isLastBlockComplete_; }
  void setIsLastBlockComplete(bool v) { isLastBlockComplete_ = v; }
  const YfsFileEncryptionInfoPtr& getFileEncryptionInfo() const { return feInfo_; }
  int64_t getFileId() const { return fileId_; }
  YfsLocatedBlocksInfo& setFileId(int64_t v) {
    fileId_ = v;
    return *this;
  }
  const std::shared_ptr<YfsLocatedBlockList>& getLocatedBlocks() const { return blocks_; }
  const std::shared_ptr<YfsDeltaBlocksInfoList>& getDeltaBlocks() const { return deltaBlocks_; }

  // Throws std::out_of_range outside the list.
  const YfsLocatedBlockPtr& get(int32_t index) const;
  int32_t locatedBlockCount() const { return static_cast<int32_t>(blocks_->size()); }
  void addLocatedBlock(const YfsLocatedBlockPtr& block) { blocks_->push_back(block); }
  // Replaces an entry of the same delta generation (logged) and appends.
  void addDeltaBlock(const YfsDeltaBlocksInfoPtr& delta);
  void addDeltaBlocks(const std::shared_ptr<YfsDeltaBlocksInfoList>& deltas);

  static bool locatedBlockComp(const YfsLocatedBlockPtr& a, const YfsLocatedBlockPtr& b);
  // The block holding pos; the last located block at or past the file's
  // end; absent before the first block or in a gap.
  YfsLocatedBlockPtr findBlock(int64_t pos) const;
  // Merges new blocks (sorted by offset) into the list; false when the two
  // lists are not in step (changes made so far stay).
  [[nodiscard]] bool insertRange(const std::shared_ptr<YfsLocatedBlockList>& newBlocks);
  static int32_t getInsertIndex(int32_t binSearchResult) {
    return binSearchResult >= 0 ? binSearchResult : -(binSearchResult + 1);
  }

  YdoStringPtr toString() const;

 private:
  // Index of the first block whose offset is at or after pos.
  size_t lowerBound(int64_t pos) const;

  int64_t fileLength_;
  std::shared_ptr<YfsLocatedBlockList> blocks_;
  bool underConstruction_;
  YfsLocatedBlockPtr lastLocatedBlock_;
  bool isLastBlockComplete_;
  YfsFileEncryptionInfoPtr feInfo_;
  std::shared_ptr<YfsDeltaBlocksInfoList> deltaBlocks_;
  int64_t fileId_;
};
