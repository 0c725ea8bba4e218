#include "fscommon/located_block.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>

#include "common/logging.h"
#include "fscommon/storage_type.h"

YfsLocatedBlock::YfsLocatedBlock()
    : block_(std::make_shared<YfsExtendedBlock>()),
      offset_(0),
      locs_(std::make_shared<YfsDatanodeInfoWithStorageList>()),
      corrupt_(false),
      cachedLocs_(std::make_shared<YfsDatanodeInfoList>()) {}

YfsLocatedBlock::YfsLocatedBlock(const YfsExtendedBlockPtr& block,
                                 const std::shared_ptr<YfsDatanodeInfoList>& locations)
    : YfsLocatedBlock(block, locations, nullptr, nullptr, -1, false, nullptr) {}

YfsLocatedBlock::YfsLocatedBlock(const YfsExtendedBlockPtr& block,
                                 const std::shared_ptr<YfsDatanodeInfoList>& locations,
                                 const YdoStringListPtr& storageIDs,
                                 const std::shared_ptr<YfsStorageTypeList>& storageTypes)
    : YfsLocatedBlock(block, locations, storageIDs, storageTypes, -1, false, nullptr) {}

YfsLocatedBlock::YfsLocatedBlock(const YfsExtendedBlockPtr& block,
                                 const std::shared_ptr<YfsDatanodeInfoList>& locations,
                                 const YdoStringListPtr& storageIDs,
                                 const std::shared_ptr<YfsStorageTypeList>& storageTypes,
                                 int64_t startOffset, bool corrupt,
                                 const std::shared_ptr<YfsDatanodeInfoList>& cachedLocations)
    : block_(block),
      offset_(startOffset),
      locs_(std::make_shared<YfsDatanodeInfoWithStorageList>()),
      storageIDs_(storageIDs ? storageIDs : std::make_shared<YdoStringList>()),
      storageTypes_(storageTypes ? storageTypes : std::make_shared<YfsStorageTypeList>()),
      corrupt_(corrupt),
      cachedLocs_(cachedLocations ? cachedLocations : std::make_shared<YfsDatanodeInfoList>()) {
  if (!locations || locations->empty()) return;
  for (size_t i = 0; i < locations->size(); ++i) {
    YdoStringPtr storageId = storageIDs_->empty() ? nullptr : storageIDs_->at(i);
    const int32_t storageType =
        storageTypes_->empty() ? YfsStorageType::getDefaultType() : storageTypes_->at(i);
    locs_->push_back(
        std::make_shared<YfsDatanodeInfoWithStorage>((*locations)[i], storageId, storageType));
  }
}

YfsLocatedBlock::YfsLocatedBlock(const YfsLocatedBlock& other)
    : block_(std::make_shared<YfsExtendedBlock>(*other.block_)),
      offset_(other.offset_),
      locs_(other.locs_),
      storageIDs_(other.storageIDs_),
      storageTypes_(other.storageTypes_),
      corrupt_(other.corrupt_),
      token_(other.token_),
      cachedLocs_(std::make_shared<YfsDatanodeInfoList>()) {}

std::shared_ptr<YfsDatanodeInfoList> YfsLocatedBlock::getLocations() const {
  auto out = std::make_shared<YfsDatanodeInfoList>();
  for (const auto& loc : *locs_) out->push_back(loc);
  return out;
}

void YfsLocatedBlock::setLocations(
    const std::shared_ptr<YfsDatanodeInfoWithStorageList>& locations) {
  locs_ = locations ? locations : std::make_shared<YfsDatanodeInfoWithStorageList>();
}

void YfsLocatedBlock::setLocations(const std::shared_ptr<YfsDatanodeInfoList>& locations) {
  locs_ = std::make_shared<YfsDatanodeInfoWithStorageList>();
  if (!locations) return;
  for (const auto& node : *locations) {
    if (auto ws = std::dynamic_pointer_cast<YfsDatanodeInfoWithStorage>(node)) {
      locs_->push_back(ws);
    } else {
      locs_->push_back(std::make_shared<YfsDatanodeInfoWithStorage>(
          node, nullptr, YfsStorageType::getDefaultType()));
    }
  }
}

void YfsLocatedBlock::updateCachedStorageInfo() {
  if (!storageIDs_) storageIDs_ = std::make_shared<YdoStringList>();
  if (!storageTypes_) storageTypes_ = std::make_shared<YfsStorageTypeList>();
  storageIDs_->resize(locs_->size());
  storageTypes_->resize(locs_->size());
  for (size_t i = 0; i < locs_->size(); ++i) {
    (*storageIDs_)[i] = (*locs_)[i]->getStorageID();
    (*storageTypes_)[i] = (*locs_)[i]->getStorageType();
  }
}

std::string YfsLocatedBlock::toString() const {
  std::ostringstream os;
  os << "YfsLocatedBlock {" << block_->toString() << "; getBlockSize()=" << getBlockSize()
     << "; corrupt=" << (corrupt_ ? 1 : 0) << "; offset=" << offset_ << "; locs=[";
  for (size_t i = 0; i < locs_->size(); ++i) {
    if (i > 0) os << ",";
    os << YdoStrUtil::toPrint((*locs_)[i]->getXferAddr());
  }
  os << "]}";
  return os.str();
}

YfsLocatedBlocksInfo::YfsLocatedBlocksInfo(int64_t fileLength, bool underConstruction,
                                           const std::shared_ptr<YfsLocatedBlockList>& blocks,
                                           const YfsLocatedBlockPtr& lastBlock,
                                           bool lastBlockComplete,
                                           const YfsFileEncryptionInfoPtr& feInfo)
    : YfsLocatedBlocksInfo(fileLength, underConstruction, blocks, lastBlock, lastBlockComplete,
                           feInfo, 0, nullptr) {}

YfsLocatedBlocksInfo::YfsLocatedBlocksInfo(
    int64_t fileLength, bool underConstruction, const std::shared_ptr<YfsLocatedBlockList>& blocks,
    const YfsLocatedBlockPtr& lastBlock, bool lastBlockComplete,
    const YfsFileEncryptionInfoPtr& feInfo, int64_t fileId,
    const std::shared_ptr<YfsDeltaBlocksInfoList>& deltaBlocks)
    : fileLength_(fileLength),
      blocks_(blocks ? blocks : std::make_shared<YfsLocatedBlockList>()),
      underConstruction_(underConstruction),
      lastLocatedBlock_(lastBlock),
      isLastBlockComplete_(lastBlockComplete),
      feInfo_(feInfo),
      deltaBlocks_(deltaBlocks ? deltaBlocks : std::make_shared<YfsDeltaBlocksInfoList>()),
      fileId_(fileId) {}

const YfsLocatedBlockPtr& YfsLocatedBlocksInfo::get(int32_t index) const {
  if (index < 0) throw std::out_of_range("located block index " + std::to_string(index));
  return blocks_->at(static_cast<size_t>(index));
}

void YfsLocatedBlocksInfo::addDeltaBlock(const YfsDeltaBlocksInfoPtr& delta) {
  if (!delta) return;
  for (auto it = deltaBlocks_->begin(); it != deltaBlocks_->end(); ++it) {
    if (*it && (*it)->getDeltaGeneration() == delta->getDeltaGeneration()) {
      LOG(INFO) << "Replace duplicate deltaBlock " << (*it)->toString() << " with "
                << delta->toString();
      deltaBlocks_->erase(it);
      break;
    }
  }
  deltaBlocks_->push_back(delta);
}

void YfsLocatedBlocksInfo::addDeltaBlocks(
    const std::shared_ptr<YfsDeltaBlocksInfoList>& deltas) {
  if (!deltas) return;
  const YfsDeltaBlocksInfoList copy = *deltas;
  for (const auto& delta : copy) addDeltaBlock(delta);
}

bool YfsLocatedBlocksInfo::locatedBlockComp(const YfsLocatedBlockPtr& a,
                                            const YfsLocatedBlockPtr& b) {
  return a->getStartOffset() < b->getStartOffset();
}

size_t YfsLocatedBlocksInfo::lowerBound(int64_t pos) const {
  auto it = std::lower_bound(
      blocks_->begin(), blocks_->end(), pos,
      [](const YfsLocatedBlockPtr& b, int64_t p) { return b->getStartOffset() < p; });
  return static_cast<size_t>(it - blocks_->begin());
}

YfsLocatedBlockPtr YfsLocatedBlocksInfo::findBlock(int64_t pos) const {
  if (pos >= fileLength_) return lastLocatedBlock_;
  if (blocks_->empty() || pos < blocks_->front()->getStartOffset()) return nullptr;
  size_t idx = lowerBound(pos);
  YfsLocatedBlockPtr candidate;
  if (idx == blocks_->size()) {
    candidate = blocks_->back();
  } else if ((*blocks_)[idx]->getStartOffset() == pos) {
    candidate = (*blocks_)[idx];
  } else {
    candidate = (*blocks_)[idx - 1];
  }
  const int64_t start = candidate->getStartOffset();
  if (start <= pos && pos < start + candidate->getBlockSize()) return candidate;
  return nullptr;
}

bool YfsLocatedBlocksInfo::insertRange(const std::shared_ptr<YfsLocatedBlockList>& newBlocks) {
  if (!newBlocks || newBlocks->empty()) return true;
  size_t cursor = lowerBound(newBlocks->front()->getStartOffset());
  size_t runStart = 0;
  size_t runEnd = 0;
  size_t i = 0;
  for (; i < newBlocks->size() && cursor < blocks_->size(); ++i) {
    const int64_t newOff = (*newBlocks)[i]->getStartOffset();
    const int64_t oldOff = (*blocks_)[cursor]->getStartOffset();
    if (newOff < oldOff) {
      ++runEnd;
    } else if (newOff == oldOff) {
      (*blocks_)[cursor] = (*newBlocks)[i];
      if (runStart < runEnd) {
        blocks_->insert(blocks_->begin() + static_cast<std::ptrdiff_t>(cursor),
                        newBlocks->begin() + static_cast<std::ptrdiff_t>(runStart),
                        newBlocks->begin() + static_cast<std::ptrdiff_t>(runEnd));
        cursor += runEnd - runStart;
      }
      runStart = runEnd = i + 1;
      ++cursor;
    } else {
      return false;
    }
  }
  runEnd = newBlocks->size();
  if (runStart < runEnd) {
    blocks_->insert(blocks_->begin() + static_cast<std::ptrdiff_t>(cursor),
                    newBlocks->begin() + static_cast<std::ptrdiff_t>(runStart),
                    newBlocks->end());
  }
  return true;
}

YdoStringPtr YfsLocatedBlocksInfo::toString() const {
  std::ostringstream os;
  os << "File size " << fileLength_ << " UC " << (underConstruction_ ? 1 : 0)
     << " isLastBlockComplete " << (isLastBlockComplete_ ? 1 : 0);
  if (!blocks_->empty()) {
    os << " blocks: ";
    for (const auto& b : *blocks_) os << b->toString();
  }
  if (!deltaBlocks_->empty()) {
    os << " deltas: ";
    for (const auto& d : *deltaBlocks_) os << (d ? d->toString() : std::string("<null>"));
  }
  if (lastLocatedBlock_) os << " lastBlock: " << lastLocatedBlock_->toString();
  return YdoStrUtil::moveToPtr(os.str());
}
