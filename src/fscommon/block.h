// HDFS-style block identities: YfsBlock (id, length, generation stamp, with
// the block and meta file name grammar), YfsBlockInfo (the mutable block
// record with its backend placement) and YfsExtendedBlock (a block record
// qualified by its block pool id). Plain values without locking.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "common/str_util.h"
#include "wire/yfs_delta_block_generated.h"

class YfsBlockLocationProto;
class YfsBlockUCFeatureProto;

class YfsBlock;
using YfsBlockPtr = std::shared_ptr<YfsBlock>;

class YfsBlock : public std::enable_shared_from_this<YfsBlock> {
 public:
  static inline const std::string METADATA_EXTENSION = ".meta";
  static inline const std::string BLOCK_FILE_PREFIX = "blk_";

  YfsBlock(int64_t blockId, int64_t numBytes, int64_t generationStamp)
      : blockId_(blockId), numBytes_(numBytes), generationStamp_(generationStamp) {}
  virtual ~YfsBlock() = default;

  void set(int64_t blockId, int64_t numBytes, int64_t generationStamp);

  int64_t getBlockId() const { return blockId_; }
  virtual int64_t getNumBytes() const { return numBytes_; }
  int64_t getGenerationStamp() const { return generationStamp_; }
  YfsBlock& setBlockId(int64_t v);
  YfsBlock& setNumBytes(int64_t v);
  YfsBlock& setGenerationStamp(int64_t v);

  // "blk_<id>".
  YdoStringPtr getBlockName() const;
  // "blk_<id>_<generation stamp>".
  static YdoStringPtr toString(const YfsBlockPtr& block);
  YdoStringPtr toString() const;
  std::ostream& appendStringTo(std::ostream& os) const;

  // Orders and compares by block id only.
  int32_t compareTo(const YfsBlockPtr& other) const;
  bool equals(const YfsBlockPtr& other) const;
  static bool compare(const YfsBlockPtr& a, const YfsBlockPtr& b);
  // Same reference (two absent included), or equal ids and stamps.
  static bool matchingIdAndGenStamp(const YfsBlockPtr& a, const YfsBlockPtr& b);
  // id ^ (id >> 32), sign-extending.
  int64_t hashCode() const;

  // Whether the last component of the path is a block file name.
  static bool isBlockFilename(const std::shared_ptr<boost::filesystem::path>& path);
  // The id of a block file name ("blk_<digits>"), else 0.
  static int64_t filename2id(const YdoStringPtr& name);
  // Whether the text is "blk_<digits>_<digits>.meta".
  static bool isMetaFilename(const YdoStringPtr& name);
  // The id of a block or meta file name, else 0.
  static int64_t getBlockId(const YdoStringPtr& name);
  // The stamp of a meta file name, else GRANDFATHER_GENERATION_STAMP.
  static int64_t getGenerationStamp(const YdoStringPtr& name);

 private:
  int64_t blockId_;
  int64_t numBytes_;
  int64_t generationStamp_;
};

using YfsBlockLocationList = std::vector<std::shared_ptr<YfsBlockLocationProto>>;

// The mutable block record; shared by the extended blocks that refer to it.
class YfsBlockInfo {
 public:
  YfsBlockInfo();

  int64_t getBlockId() const { return blockId_; }
  YfsBlockInfo& setBlockId(int64_t v) {
    blockId_ = v;
    return *this;
  }
  int64_t getGenerationStamp() const { return generationStamp_; }
  YfsBlockInfo& setGenerationStamp(int64_t v) {
    generationStamp_ = v;
    return *this;
  }
  const std::shared_ptr<YfsBlockLocationList>& getLocations() const { return locations_; }
  void setLocations(const std::shared_ptr<YfsBlockLocationList>& v) { locations_ = v; }
  uint64_t getNumBytes() const { return numBytes_; }
  YfsBlockInfo& setNumBytes(uint64_t v) {
    numBytes_ = v;
    return *this;
  }
  YfsBackendType getBackendType() const { return backendType_; }
  YfsBlockInfo& setBackendType(YfsBackendType v) {
    backendType_ = v;
    return *this;
  }
  const YdoStringPtr& getBackendLocation() const { return backendLocation_; }
  void setBackendLocation(const YdoStringPtr& v) { backendLocation_ = v; }

 private:
  int64_t blockId_ = 0;
  int64_t generationStamp_ = 0;
  std::shared_ptr<YfsBlockLocationList> locations_;
  uint64_t numBytes_ = 0;
  std::shared_ptr<YfsBlockUCFeatureProto> ucFeature_;
  YfsBackendType backendType_ = YfsBackendType_LOCAL;
  YdoStringPtr backendLocation_;
};

using YfsBlockInfoPtr = std::shared_ptr<YfsBlockInfo>;

class YfsExtendedBlock;
using YfsExtendedBlockPtr = std::shared_ptr<YfsExtendedBlock>;

// A block record with its block pool id. Every block field lives in the
// record, which may be shared (see getBlockInfo).
class YfsExtendedBlock {
 public:
  YfsExtendedBlock();
  YfsExtendedBlock(const YdoStringPtr& poolId, int64_t blockId);
  YfsExtendedBlock(const YdoStringPtr& poolId, int64_t blockId, int64_t numBytes,
                   int64_t generationStamp);
  // Keeps the given record itself.
  YfsExtendedBlock(const YdoStringPtr& poolId, const YfsBlockInfoPtr& block);
  // Shares the pool id; copies the block record into a new one.
  YfsExtendedBlock(const YfsExtendedBlock& other);
  YfsExtendedBlock& operator=(const YfsExtendedBlock&) = delete;
  virtual ~YfsExtendedBlock() = default;

  const YfsBlockInfoPtr& getBlockInfo() const { return block_; }

  const YdoStringPtr& getPoolId() const { return poolId_; }
  const YdoStringPtr& getBlockPoolId() const { return poolId_; }
  void setPoolId(const YdoStringPtr& v) { poolId_ = v; }

  int64_t getBlockId() const { return block_->getBlockId(); }
  void setBlockId(int64_t v) { block_->setBlockId(v); }
  int64_t getNumBytes() const { return static_cast<int64_t>(block_->getNumBytes()); }
  void setNumBytes(int64_t v) { block_->setNumBytes(static_cast<uint64_t>(v)); }
  int64_t getGenerationStamp() const { return block_->getGenerationStamp(); }
  void setGenerationStamp(int64_t v) { block_->setGenerationStamp(v); }
  YfsBackendType getBackendType() const { return block_->getBackendType(); }
  void setBackendType(YfsBackendType v) { block_->setBackendType(v); }
  const YdoStringPtr& getBackendLocation() const { return block_->getBackendLocation(); }
  void setBackendLocation(const YdoStringPtr& v) { block_->setBackendLocation(v); }

  // A new block with the record's id, length and stamp.
  YfsBlockPtr getLocalBlock() const;
  // A new record with the block's id, length and stamp; absent for absent.
  static YfsBlockInfoPtr getLocalBlock(const YfsExtendedBlockPtr& block);
  YdoStringPtr getBlockName() const;

  // "<pool>:blk_<id>_<stamp> len <length>"; an absent pool prints "<null>".
  std::string toString() const;
  // Same object, or equal ids and pool ids (two absent pool ids are equal).
  bool equals(const YfsExtendedBlockPtr& other) const;

 private:
  YfsBlockInfoPtr block_;
  YdoStringPtr poolId_;
};
