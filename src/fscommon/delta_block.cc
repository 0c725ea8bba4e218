/*
 * Converts delta blocks, singly and in sets, to proto records and back, and manages the block list
 * of a set. A set's file id and generation are not in its record: they come from the store key,
 * written as file id, a dash and the generation. Decoding a set therefore needs both a readable
 * record and a well-formed key, and gives null otherwise. A single block is decoded from its value
 * alone.
 */
#include "fscommon/delta_block.h"

#include <sstream>

#include "common/logging.h"
#include "fscommon/fs_util.h"
#include "fscommon/yfs_constant.h"

namespace {

// The two pieces of a store key, or false.
bool splitKey(const YdoStringPtr& key, int64_t& fileId, int64_t& generation) {
  if (!key) return false;
  YdoStringListPtr pieces = YdoStrUtil::splitString(*key, "-");
  // Refused keys leave both outputs untouched. "12-7" gives file 12 and generation 7; the text of
  // the pieces is not checked here.
  if (pieces->size() != 2) return false;
  fileId = YfsUtil::fastStoll((*pieces)[0]->c_str());
  generation = YfsUtil::fastStoll((*pieces)[1]->c_str());
  return true;
}

// Shared by the single and the set decoder. The block's delta generation is not in the record and
// is not set here.
YfsDeltaBlockInfoPtr fromRecord(const std::shared_ptr<YfsDeltaBlockProto>& rec) {
  auto block = std::make_shared<YfsDeltaBlockInfo>();
  // The record holds the size unsigned; this undoes the cast made in toProto().
  block->setNumBytes(static_cast<int64_t>(rec->getNumBytes()));
  block->setFileOffset(rec->getFileOffset());
  block->setBackendType(rec->getBackendType());
  block->setDataType(rec->getDataType());
  block->setBackendLocation(rec->getBackendLoc());
  block->setMigrateImportBlock(rec->getMigrateImportBlock());
  block->setObjImportBlock(rec->getObjImportBlock());
  return block;
}

}  // namespace

YfsDeltaBlockInfo::YfsDeltaBlockInfo()
    : backendLocation_(YdoStrUtil::toPtr(YfsConstant::NIMBO_DEFAULT_BACKEND_LOCATION)) {}

YdoStringPtr YfsDeltaBlockInfo::getBackendTypeStr() const {
  return YdoStrUtil::toPtr(EnumNameYfsBackendType(backendType_));
}

YdoStringPtr YfsDeltaBlockInfo::getDataTypeStr() const {
  return YdoStrUtil::toPtr(EnumNameYfsDataType(dataType_));
}

std::shared_ptr<YfsDeltaBlockProto> YfsDeltaBlockInfo::toProto() const {
  auto rec = std::make_shared<YfsDeltaBlockProto>();
  rec->setBackendType(backendType_);
  rec->setDataType(dataType_);
  rec->setFileOffset(fileOffset_);
  rec->setNumBytes(static_cast<uint64_t>(numBytes_));
  rec->setBackendLoc(backendLocation_);
  // Import blocks are nested as already encoded bytes, and only when present, so that a plain
  // block carries neither.
  if (migrateImportBlock_) rec->setMigrateImportBlockData(migrateImportBlock_->encode());
  if (objImportBlock_) rec->setObjImportBlockData(objImportBlock_->encode());
  return rec;
}

std::string YfsDeltaBlockInfo::toString() const {
  std::ostringstream os;
  // The range is offset and length, not offset and end: "4096 ~ 100" covers bytes 4096 to 4195.
  os << "[ DT: " << EnumNameYfsDataType(dataType_) << " range " << fileOffset_ << " ~ "
     << numBytes_ << " BT: " << EnumNameYfsBackendType(backendType_);
  // A negative generation is treated as not set and left out.
  if (deltaGeneration_ >= 0) os << " DG: " << deltaGeneration_;
  os << " loc: " << YdoStrUtil::toPrint(backendLocation_);
  if (migrateImportBlock_) {
    os << " migrateId: " << YdoStrUtil::toPrint(migrateImportBlock_->getInodeId());
  }
  if (objImportBlock_) {
    os << " objImportBlock: md5 " << YdoStrUtil::toPrint(objImportBlock_->getMd5());
  }
  os << " ]";
  return os.str();
}

YfsDeltaBlockInfoPtr YfsDeltaBlockInfo::decodeFromBackend(const YdoStringPtr& /*key*/,
                                                          const YdoStringPtr& value) {
  auto rec = YfsDeltaBlockProto::fromData(value);
  if (!rec) return nullptr;
  auto block = fromRecord(rec);
  // fromRecord keeps the location as recorded, so an empty one is replaced here with the same
  // default that a newly constructed block has.
  if (YdoStrUtil::isEmpty(block->getBackendLocation())) {
    block->setBackendLocation(YdoStrUtil::toPtr(YfsConstant::NIMBO_DEFAULT_BACKEND_LOCATION));
  }
  return block;
}

void YfsDeltaBlocksInfo::addDeltaBlockInfos(const YfsDeltaBlockInfoListPtr& blocks) {
  if (!blocks || blocks->empty()) return;
  if (!deltaBlocks_) {
    // The caller's list is adopted, not copied: blocks added to this set later also appear in the
    // list the caller holds.
    deltaBlocks_ = blocks;
    return;
  }
  // Appending a vector's own range to itself is undefined, because growing it can invalidate the
  // source iterators. The copy makes [a, b] into [a, b, a, b].
  if (blocks == deltaBlocks_) {
    const YfsDeltaBlockInfoList copy = *blocks;
    deltaBlocks_->insert(deltaBlocks_->end(), copy.begin(), copy.end());
    return;
  }
  deltaBlocks_->insert(deltaBlocks_->end(), blocks->begin(), blocks->end());
}

// A null block is dropped, so this call never puts a null into the list.
void YfsDeltaBlocksInfo::addDeltaBlockInfo(const YfsDeltaBlockInfoPtr& block) {
  if (!block) return;
  if (!deltaBlocks_) deltaBlocks_ = std::make_shared<YfsDeltaBlockInfoList>();
  deltaBlocks_->push_back(block);
}

YfsDeltaBlockInfoPtr YfsDeltaBlocksInfo::get(int32_t index) const {
  // The sign is tested before the cast, since -1 as size_t would be a huge number.
  if (!deltaBlocks_ || index < 0 || static_cast<size_t>(index) >= deltaBlocks_->size()) {
    return nullptr;
  }
  return (*deltaBlocks_)[static_cast<size_t>(index)];
}

YdoStringPtr YfsDeltaBlocksInfo::getDeltaOpStr() const {
  return YdoStrUtil::toPtr(EnumNameYfsDeltaOp(deltaOp_));
}

std::shared_ptr<std::vector<std::shared_ptr<YfsDeltaBlockProto>>> YfsDeltaBlocksInfo::toProto()
    const {
  // A set without a list gives an empty vector, not null.
  auto out = std::make_shared<std::vector<std::shared_ptr<YfsDeltaBlockProto>>>();
  if (deltaBlocks_) {
    for (const auto& block : *deltaBlocks_) out->push_back(block->toProto());
  }
  return out;
}

// Whoever stores the result must keep file id and generation in the key, since decodeFromBackend
// can only recover them from there.
YdoStringPtr YfsDeltaBlocksInfo::encode() const {
  YfsDeltaBlocksProto rec;
  rec.setBlocks(toProto());
  rec.setOp(YfsDeltaOp_NormalBlock);
  return rec.encode();
}

std::string YfsDeltaBlocksInfo::toString() const {
  std::ostringstream os;
  os << "YfsDeltaBlocks [" << " id " << fileId_ << " dg " << deltaGeneration_ << ", in snapshot "
     << (inSnapshot_ ? 1 : 0) << " dt " << EnumNameYfsDeltaOp(deltaOp_);
  if (deltaBlocks_ && !deltaBlocks_->empty()) {
    for (const auto& block : *deltaBlocks_) {
      // A null entry is printed as a marker, so a list holding one can still be logged.
      os << (block ? block->toString() : std::string("<null>")) << ",";
    }
  } else {
    os << " empty blocks";
  }
  os << " ]";
  return os.str();
}

YfsDeltaBlocksInfoPtr YfsDeltaBlocksInfo::decodeFromBackend(const YdoStringPtr& key,
                                                            const YdoStringPtr& value) {
  auto rec = YfsDeltaBlocksProto::fromData(value);
  if (!rec) return nullptr;
  auto blocks = std::make_shared<YfsDeltaBlockInfoList>();
  // A record without a block list still decodes, to a set with an empty list.
  if (auto records = rec->getBlocks()) {
    for (const auto& r : *records) blocks->push_back(fromRecord(r));
  }
  const int64_t generation = getDeltaGenerationFromKey(key);
  // -1 is how getDeltaGenerationFromKey reports a bad key; without a generation the set is given
  // up even though its record was readable.
  if (generation == -1) {
    LOG(WARNING) << "Failed to get delta generation from " << YdoStrUtil::toPrint(key);
    return nullptr;
  }
  auto set = std::make_shared<YfsDeltaBlocksInfo>(blocks, generation);
  set->setDeltaOp(rec->getOp());
  // The key has already been split successfully above, so its form needs no second check.
  set->setFileId(getFileIdFromKey(key));
  return set;
}

// Gives -1 for a null key or one that does not split in two; callers must test for it before using
// the number.
int64_t getDeltaGenerationFromKey(const YdoStringPtr& key) {
  int64_t fileId = -1;
  int64_t generation = -1;
  return splitKey(key, fileId, generation) ? generation : -1;
}

int64_t getFileIdFromKey(const YdoStringPtr& key) {
  int64_t fileId = -1;
  int64_t generation = -1;
  return splitKey(key, fileId, generation) ? fileId : -1;
}
