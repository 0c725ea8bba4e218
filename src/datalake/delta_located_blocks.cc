/*
 * Flattens located blocks, delta records and import blocks into one offset-ordered slice map and
 * answers which slice holds a byte. init() lays the layers down in a fixed order: listed blocks,
 * the last block, delta records by ascending generation, and finally zeros for the gaps that
 * remain. Deltas go through overlay(), which trims whatever they cover, so the layer applied later
 * wins. Lookups need a finished init(), because building changes slices in place. A slice names
 * its source by block id, or by generation and index, which the find methods turn back into block
 * records.
 */
#include "datalake/delta_located_blocks.h"

#include <algorithm>
#include <limits>
#include <sstream>
#include <vector>

#include "common/logging.h"
#include "fscommon/yfs_constant.h"

namespace {

// offset + length, or false when it overflows or either is negative.
bool rangeEnd(int64_t offset, int64_t length, int64_t& end) {
  // The sign tests come first, so end stays untouched for a negative input, while an overflowing
  // sum still stores a wrapped value in it; callers must not use end after false.
  return offset >= 0 && length >= 0 && !__builtin_add_overflow(offset, length, &end);
}

int64_t endOf(const YfsReadSlice& s) { return s.fileOffset + s.size; }

std::string listing(const YlkvSliceMap& slices) {
  std::ostringstream os;
  for (const auto& [offset, slice] : slices) os << "{" << *slice << "} ";
  return os.str();
}

}  // namespace

YlkvDeltaLocatedBlocks::YlkvDeltaLocatedBlocks(int64_t start, int64_t length, const YfsLocatedBlocksInfoPtr& blocks)
    : start_(start), blocks_(blocks) {
  // A window reaching past the largest offset ends there.
  if (!rangeEnd(start, length, end_)) end_ = length < 0 ? start : std::numeric_limits<int64_t>::max();
}

void YlkvDeltaLocatedBlocks::insertLocatedBlock(const YfsLocatedBlockPtr& block, bool replace) {
  // The block goes to the id index whether or not its slice is kept below, because a normal slice
  // carries the block id and findLocatedBlock() has to lead back to the full record.
  blocksById_.insert(block->getBlockId(), block);
  auto slice = std::make_shared<YfsReadSlice>();
  slice->blockId = block->getBlockId();
  slice->fileOffset = block->getStartOffset();
  slice->size = block->getNumBytes();
  slice->backendType = block->getBackendType();
  slice->backendLocation = block->getBackendLocation();
  VLOG(99) << (replace ? "Insert last block " : "Insert located block ") << *slice;
  if (replace) {
    // The last block displaces a listed block at the same offset, so its own length counts;
    // emplace below does the reverse and keeps the first of two slices that share an offset.
    slices_[slice->fileOffset] = slice;
  } else {
    slices_.emplace(slice->fileOffset, slice);
  }
}

YfsStatusPtr YlkvDeltaLocatedBlocks::init() {
  if (blocks_ == nullptr) return YfsStatus::InvalidArgument("No located blocks");
  VLOG(99) << "Init located blocks " << *blocks_->toString() << " range " << start_ << " ~ " << end_ - start_;
  int64_t end = 0;
  if (const auto& list = blocks_->getLocatedBlocks(); list != nullptr) {
    for (const auto& block : *list) {
      // Empty blocks are passed over because they hold no byte a lookup could land on.
      if (block == nullptr || block->getNumBytes() <= 0) continue;
      if (!rangeEnd(block->getStartOffset(), block->getNumBytes(), end)) {
        return YfsStatus::InvalidArgument("Invalid located block " + block->toString());
      }
      insertLocatedBlock(block, false);
    }
  }
  if (const auto& last = blocks_->getLastLocatedBlock(); last != nullptr) {
    if (!rangeEnd(last->getStartOffset(), last->getNumBytes(), end)) {
      return YfsStatus::InvalidArgument("Invalid located block " + last->toString());
    }
    // A last block that ends exactly at the window start still goes in: with a window from 100,
    // [0, 100) is kept and [0, 99) is not. The listed blocks above are not filtered by the window
    // at all.
    if (end >= start_ && last->getStartOffset() < end_) insertLocatedBlock(last, true);
  }
  if (const auto& deltas = blocks_->getDeltaBlocks(); deltas != nullptr && !deltas->empty()) {
    hasDeltaSlice_ = true;
    for (const auto& record : *deltas) {
      if (record != nullptr) deltasByGeneration_.insert(record->getDeltaGeneration(), record);
    }
    // Built by one thread: iterating the ordered map needs no other guard.
    for (auto it = deltasByGeneration_.begin(); it != deltasByGeneration_.end(); ++it) {
      // Ascending order is what lets newer data win, as overlay() favours the slice laid last:
      // generation 7 put down before 5 would end up hidden by it.
      YfsStatusPtr s = insertBlocks(it->second);
      if (!s->isOk()) return s;
    }
  }
  VLOG(1) << "Successfully init YlkvDeltaLocatedBlocks " << slices_.size() << " for range " << start_ << "~"
          << end_ - start_;
  // Runs after all layers are down, because only then is it known which bytes no block covers.
  addZeroSlices();
  if (VLOG_IS_ON(1)) {
    for (const auto& [offset, slice] : slices_) VLOG(1) << "Final Slice: " << *slice;
  }
  return YfsStatus::OK();
}

// Walks the slices with cur as the first byte not yet covered. For a window [100, 500) over [50,
// 150) and [200, 300), cur starts at 150, the slice at 200 yields zeros [150, 200) and moves cur
// to 300, and the end of the window yields [300, 500).
void YlkvDeltaLocatedBlocks::addZeroSlices() {
  int64_t cur = start_;
  auto it = slices_.lower_bound(start_);
  // The slice before the window start may reach into it, and its bytes must not be zeroed.
  if (it != slices_.begin()) {
    const auto& before = *std::prev(it)->second;
    if (endOf(before) >= start_) cur = endOf(before);
  }
  std::vector<YfsReadSlicePtr> zeros;
  auto zero = [&](int64_t from, int64_t to) {
    auto z = std::make_shared<YfsReadSlice>();
    z->isDelta = true;
    z->fileOffset = from;
    z->size = to - from;
    z->dataType = YfsDataType_ZERO;
    VLOG(1) << "Mock zero slice " << *z;
    zeros.push_back(z);
  };
  for (; it != slices_.end(); ++it) {
    const int64_t k = it->first;
    VLOG(99) << "Slice " << *it->second << " curSliceOffset " << cur;
    // Slices beyond the window play no part in its gaps; one starting exactly at end_ still passes
    // and closes the gap before it.
    if (k > end_) continue;
    if (cur < k) zero(cur, k);
    cur = std::max(cur, endOf(*it->second));
  }
  if (cur < end_) zero(cur, end_);
  // Assignment lets zeros take the place of an empty slice at the same offset: a last block of
  // size 0 at 300 leaves cur at 300, and the zeros starting there replace it.
  for (const auto& z : zeros) slices_[z->fileOffset] = z;
  if (!zeros.empty()) hasDeltaSlice_ = true;
}

YfsStatusPtr YlkvDeltaLocatedBlocks::insertBlocks(const YfsDeltaBlocksInfoPtr& record) {
  const int64_t generation = record->getDeltaGeneration();
  if (record->getDeltaOp() != YfsDeltaOp_NormalBlock) {
    return YfsStatus::InvalidArgument("Block is not a validate block " + record->toString());
  }
  const auto& list = record->getDeltaBlocks();
  // A record without a list changes nothing and is no error, whereas a wrong kind of record above
  // fails the whole init().
  if (list == nullptr) {
    LOG(WARNING) << "Delta blocks is null for " << record->toString();
    return YfsStatus::OK();
  }
  for (size_t i = 0; i < list->size(); ++i) {
    const auto& block = (*list)[i];
    if (block == nullptr || block->getNumBytes() <= 0) continue;
    int64_t end = 0;
    if (!rangeEnd(block->getFileOffset(), block->getNumBytes(), end)) {
      LOG(WARNING) << "Failed to insert nornal delta block " << block->toString();
      return YfsStatus::InvalidArgument("Invalid delta block " + block->toString());
    }
    // Both ranges are half-open, so touching is not overlapping: for a window [100, 200), a block
    // [50, 100) is dropped and [50, 101) is kept.
    if (end <= start_ || block->getFileOffset() >= end_) continue;
    if (block->getMigrateImportBlock() != nullptr) {
      insertMigrateImportBlock(generation, *block);
    } else {
      // The index counts null and empty entries too, because findDeltaBlockInfo() uses it to fetch
      // the block from the same unfiltered list.
      insertNormalDeltaBlock(generation, static_cast<int32_t>(i), *block);
    }
  }
  return YfsStatus::OK();
}

// Laying [30, 60) over [0, 100) gives [0, 30), [30, 60) and [60, 100): cut is 60, so the tail
// starts at file offset 60 with size 40 and a blockOffset 60 further into the old source.
void YlkvDeltaLocatedBlocks::overlay(const YfsReadSlicePtr& slice) {
  const int64_t s = slice->fileOffset;
  const int64_t n = endOf(*slice);
  auto it = slices_.lower_bound(s);
  VLOG(1) << "lowerBound " << (it == slices_.begin() ? 1 : 0) << " " << (it == slices_.end() ? 1 : 0) << " block "
          << *slice;
  // The predecessor starts before s yet may reach past it; when it does not, the e <= s branch
  // steps over it.
  if (it != slices_.begin()) --it;
  std::vector<YfsReadSlicePtr> tails;
  auto tailOf = [&](const YfsReadSlice& from) {
    auto tail = std::make_shared<YfsReadSlice>(from);
    const int64_t cut = n - from.fileOffset;
    tail->fileOffset = n;
    tail->size = from.size - cut;
    tail->blockOffset = from.blockOffset + cut;
    tails.push_back(tail);
  };
  while (it != slices_.end() && it->first < n) {
    YfsReadSlice& cur = *it->second;
    const int64_t o = cur.fileOffset;
    const int64_t e = endOf(cur);
    if (e <= s) {
      ++it;
    } else if (e > n) {
      // The tail must be copied before cur is shortened or erased, since its size comes from the
      // old size and erasing can destroy cur.
      tailOf(cur);
      if (o < s) {
        cur.size = s - o;
        ++it;
      } else {
        // A key must equal its slice's fileOffset, so a slice that loses its front is removed and
        // comes back as a tail under key n.
        it = slices_.erase(it);
      }
    } else if (o < s) {
      cur.size = s - o;
      ++it;
    } else {
      it = slices_.erase(it);
    }
  }
  slices_[s] = slice;
  for (const auto& t : tails) slices_[t->fileOffset] = t;
  VLOG(1) << "All read slices " << slices_.size() << " after insert " << *slice << ": "
          << (VLOG_IS_ON(1) ? listing(slices_) : std::string());
}

void YlkvDeltaLocatedBlocks::insertNormalDeltaBlock(int64_t generation, int32_t index,
                                                    const YfsDeltaBlockInfo& block) {
  auto slice = std::make_shared<YfsReadSlice>();
  slice->isDelta = true;
  slice->fileOffset = block.getFileOffset();
  slice->size = block.getNumBytes();
  slice->generation = generation;
  slice->sliceIndex = index;
  slice->dataType = block.getDataType();
  slice->backendLocation = block.getBackendLocation();
  slice->sliceType = block.getObjImportBlock() != nullptr ? YfsReadSlice::ObjDataImport : YfsReadSlice::Normal;
  overlay(slice);
}

// Covers each piece of the file that touches the window, whatever range the block itself states.
// With pieces of 100 bytes and a window [150, 320), first is 1 and last is 4, giving [100, 200),
// [200, 300) and [300, 320).
void YlkvDeltaLocatedBlocks::insertMigrateImportBlock(int64_t generation, const YfsDeltaBlockInfo& block) {
  hasMigrateSlice_ = true;
  constexpr int64_t kPiece = YfsConstant::MIGRATE_IMPORT_BLOCK_SIZE;
  const int64_t first = start_ / kPiece;
  // Rounds up without adding to end_, which may already be the largest int64_t value.
  const int64_t last = end_ / kPiece + (end_ % kPiece != 0 ? 1 : 0);
  for (int64_t piece = first; piece < last; ++piece) {
    const int64_t p = piece * kPiece;
    auto slice = std::make_shared<YfsReadSlice>();
    slice->isDelta = true;
    slice->fileOffset = p;
    slice->size = end_ - p < kPiece ? end_ - p : kPiece;
    slice->generation = generation;
    // Here the index is the piece number counted from file offset 0, not a position in the
    // record's block list.
    slice->sliceIndex = static_cast<int32_t>(piece);
    slice->backendLocation = block.getBackendLocation();
    slice->migrateFileId = block.getMigrateImportBlock()->getInodeId();
    slice->sliceType = YfsReadSlice::MigrateImport;
    overlay(slice);
  }
}

// A miss is an expected outcome for a position outside the window; the input stream answers it by
// fetching locations again at pos.
YfsStatusPtr YlkvDeltaLocatedBlocks::findSlice(int64_t pos, YfsReadSlicePtr& out) const {
  VLOG(99) << "Find slice at pos " << pos;
  if (slices_.empty()) {
    LOG(WARNING) << "Cannot find slice at " << pos;
    return YfsStatus::IOError("block is nullptr at " + std::to_string(pos));
  }
  // The slice with the greatest offset not above pos, when pos is inside it.
  auto it = slices_.upper_bound(pos);
  if (it != slices_.begin()) {
    --it;
    if (pos < endOf(*it->second)) {
      out = it->second;
      return YfsStatus::OK();
    }
  }
  LOG(WARNING) << "Cannot find slice for " << pos;
  return YfsStatus::Corruption("Cannot not find slice");
}

YfsLocatedBlockPtr YlkvDeltaLocatedBlocks::findLocatedBlock(int64_t blockId) const {
  return blocksById_.get(blockId).value_or(nullptr);
}

YfsDeltaBlockInfoPtr YlkvDeltaLocatedBlocks::findDeltaBlockInfo(int64_t generation, int32_t index) const {
  const auto record = deltasByGeneration_.get(generation);
  if (!record.has_value() || *record == nullptr) return nullptr;
  return (*record)->get(index);
}
