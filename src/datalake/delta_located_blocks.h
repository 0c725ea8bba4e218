// YlkvDeltaLocatedBlocks: a file's normal blocks, delta blocks (by
// generation, later ones winning) and import blocks flattened into one
// offset-ordered map of non-overlapping read slices for one window of the
// file; bytes no block covers inside the window read as zeros. Built once
// by one thread, then only read (under the input stream's lock).
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "common/fs_status.h"
#include "common/safe_containers.h"
#include "fscommon/delta_block.h"
#include "fscommon/located_block.h"
#include "fscommon/read_slice.h"

using YfsReadSlicePtr = std::shared_ptr<YfsReadSlice>;
using YlkvSliceMap = std::map<int64_t, YfsReadSlicePtr>;

class YlkvDeltaLocatedBlocks {
 public:
  // The window is [start, start + length).
  YlkvDeltaLocatedBlocks(int64_t start, int64_t length, const YfsLocatedBlocksInfoPtr& blocks);
  virtual ~YlkvDeltaLocatedBlocks() = default;

  // Builds the slices. A delta record that is not of the normal-block kind
  // fails (30004) and leaves the map partly built; so does a block whose
  // range is negative or overflows.
  YfsStatusPtr init();
  // The slice holding pos: the one with the greatest offset not above pos
  // when pos lies before its end. 30005 on an empty map, 30002 "Cannot not
  // find slice" otherwise; out is left unchanged on failure.
  YfsStatusPtr findSlice(int64_t pos, YfsReadSlicePtr& out) const;
  YfsLocatedBlockPtr findLocatedBlock(int64_t blockId) const;
  // Null when the generation is absent or index is outside its list.
  YfsDeltaBlockInfoPtr findDeltaBlockInfo(int64_t generation, int32_t index) const;
  // True with any delta record, or when zero slices had to be added.
  bool hasDeltaSlice() const { return hasDeltaSlice_; }
  // True when a migrate-import block overlapping the window was applied.
  bool hasMigrateSlice() const { return hasMigrateSlice_; }
  const YlkvSliceMap& getSlices() const { return slices_; }

 private:
  YfsStatusPtr insertBlocks(const YfsDeltaBlocksInfoPtr& record);
  void insertNormalDeltaBlock(int64_t generation, int32_t index, const YfsDeltaBlockInfo& block);
  void insertMigrateImportBlock(int64_t generation, const YfsDeltaBlockInfo& block);
  // Lays slice over [its offset, its end), cutting, splitting or removing
  // what it covers.
  void overlay(const YfsReadSlicePtr& slice);
  void insertLocatedBlock(const YfsLocatedBlockPtr& block, bool replace);
  void addZeroSlices();

  int64_t start_;
  int64_t end_;
  YfsLocatedBlocksInfoPtr blocks_;
  YcomSafeHashMap<int64_t, YfsLocatedBlockPtr> blocksById_;
  YcomSafeOrderedMap<int64_t, YfsDeltaBlocksInfoPtr> deltasByGeneration_;
  YlkvSliceMap slices_;
  bool hasDeltaSlice_ = false;
  bool hasMigrateSlice_ = false;
};

using YlkvDeltaLocatedBlocksPtr = std::shared_ptr<YlkvDeltaLocatedBlocks>;
