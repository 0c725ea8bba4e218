/*
 * Implements block identities and the file names that carry them. Names are parsed by three
 * anchored patterns, with a fixed fallback value when a name does not match. Plain blocks compare
 * by id, and extended blocks by id and pool. An extended block keeps its fields in a separate
 * record, so whether a constructor adopts or copies that record decides who sees later changes.
 */
#include "fscommon/block.h"

#include <cstdlib>
#include <boost/regex.hpp>
#include <sstream>

#include "fscommon/yfs_constant.h"

namespace {

// Compiled once, on the first call; initialising a local static is thread-safe.
const boost::regex& blockFilePattern() {
  static const boost::regex re(YfsBlock::BLOCK_FILE_PREFIX + "(\\d+)$");
  return re;
}

// The backslash at the end of the middle piece escapes the dot that starts METADATA_EXTENSION, so
// blk_7_1001.meta matches and blk_7_1001xmeta does not. The extension must keep starting with a
// dot.
const boost::regex& metaFilePattern() {
  static const boost::regex re(YfsBlock::BLOCK_FILE_PREFIX + "(\\d+)_(\\d+)\\" +
                             YfsBlock::METADATA_EXTENSION + "$");
  return re;
}

// Group 1 is the id, group 2 the whole optional suffix and group 3 the stamp. The suffix matches
// as a unit, so blk_7_1001 without .meta is refused.
const boost::regex& metaOrBlockFilePattern() {
  static const boost::regex re(YfsBlock::BLOCK_FILE_PREFIX + "(\\d+)(_(\\d+)\\" +
                             YfsBlock::METADATA_EXTENSION + ")?$");
  return re;
}

// Decimal digits to int64; too many digits give INT64_MAX.
int64_t digitsToInt64(const std::string& digits) {
  return static_cast<int64_t>(std::strtoll(digits.c_str(), nullptr, 10));
}

// The whole name has to match, so blk_7.tmp fails. `out` is written only on a match, and `group`
// must be numbered as in the pattern passed.
bool matchGroup(const YdoStringPtr& name, const boost::regex& re, size_t group, int64_t& out) {
  if (!name) return false;
  boost::smatch m;
  if (!boost::regex_match(*name, m, re)) return false;
  out = digitsToInt64(m[group].str());
  return true;
}

}  // namespace

void YfsBlock::set(int64_t blockId, int64_t numBytes, int64_t generationStamp) {
  blockId_ = blockId;
  numBytes_ = numBytes;
  generationStamp_ = generationStamp;
}

YfsBlock& YfsBlock::setBlockId(int64_t v) {
  blockId_ = v;
  return *this;
}

YfsBlock& YfsBlock::setNumBytes(int64_t v) {
  numBytes_ = v;
  return *this;
}

YfsBlock& YfsBlock::setGenerationStamp(int64_t v) {
  generationStamp_ = v;
  return *this;
}

YdoStringPtr YfsBlock::getBlockName() const {
  return YdoStrUtil::toPtr(BLOCK_FILE_PREFIX + std::to_string(blockId_));
}

YdoStringPtr YfsBlock::toString(const YfsBlockPtr& block) {
  if (!block) return YdoStrUtil::toPtr("<null>");
  return block->toString();
}

YdoStringPtr YfsBlock::toString() const {
  std::ostringstream os;
  appendStringTo(os);
  return YdoStrUtil::moveToPtr(os.str());
}

std::ostream& YfsBlock::appendStringTo(std::ostream& os) const {
  return os << BLOCK_FILE_PREFIX << blockId_ << "_" << generationStamp_;
}

// Compares instead of subtracting, since the difference of two 64-bit ids may not fit the result.
// `other` must not be null; equals checks that before it calls here.
int32_t YfsBlock::compareTo(const YfsBlockPtr& other) const {
  if (blockId_ < other->blockId_) return -1;
  if (blockId_ > other->blockId_) return 1;
  return 0;
}

bool YfsBlock::equals(const YfsBlockPtr& other) const {
  if (!other) return false;
  return other.get() == this || compareTo(other) == 0;
}

// A strict less-than on ids, usable as a sort order; neither pointer may be null.
bool YfsBlock::compare(const YfsBlockPtr& a, const YfsBlockPtr& b) {
  return a->getBlockId() < b->getBlockId();
}

bool YfsBlock::matchingIdAndGenStamp(const YfsBlockPtr& a, const YfsBlockPtr& b) {
  // Also settles the case of two nulls, so the next test only meets a single null.
  if (a == b) return true;
  if (!a || !b) return false;
  return a->blockId_ == b->blockId_ && a->generationStamp_ == b->generationStamp_;
}

// Uses the id alone, as equals does, so equal blocks hash alike whatever their stamps. An id of -1
// gives -1 ^ -1 = 0.
int64_t YfsBlock::hashCode() const { return blockId_ ^ (blockId_ >> 32); }

bool YfsBlock::isBlockFilename(const std::shared_ptr<boost::filesystem::path>& path) {
  if (!path) return false;
  const std::string name = path->filename().string();
  return boost::regex_match(name, blockFilePattern());
}

// A result of 0 can mean either no match or the name blk_0.
int64_t YfsBlock::filename2id(const YdoStringPtr& name) {
  int64_t id = 0;
  return matchGroup(name, blockFilePattern(), 1, id) ? id : 0;
}

bool YfsBlock::isMetaFilename(const YdoStringPtr& name) {
  return name && boost::regex_match(*name, metaFilePattern());
}

int64_t YfsBlock::getBlockId(const YdoStringPtr& name) {
  int64_t id = 0;
  return matchGroup(name, metaOrBlockFilePattern(), 1, id) ? id : 0;
}

// Group 2 here is the stamp. A block file name carries none, so it takes the fallback as well.
int64_t YfsBlock::getGenerationStamp(const YdoStringPtr& name) {
  int64_t stamp = 0;
  return matchGroup(name, metaFilePattern(), 2, stamp) ? stamp
                                                      : YfsConstant::GRANDFATHER_GENERATION_STAMP;
}

YfsBlockInfo::YfsBlockInfo()
    : backendLocation_(YdoStrUtil::toPtr(YfsConstant::NIMBO_DEFAULT_BACKEND_LOCATION)) {}

YfsExtendedBlock::YfsExtendedBlock() : block_(std::make_shared<YfsBlockInfo>()) {}

YfsExtendedBlock::YfsExtendedBlock(const YdoStringPtr& poolId, int64_t blockId)
    : YfsExtendedBlock(poolId, blockId, 0, 0) {}

YfsExtendedBlock::YfsExtendedBlock(const YdoStringPtr& poolId, int64_t blockId, int64_t numBytes,
                                   int64_t generationStamp)
    : block_(std::make_shared<YfsBlockInfo>()), poolId_(poolId) {
  // The length is held unsigned and cast back by getNumBytes, so -1 passed in reads as -1 again.
  block_->setBlockId(blockId)
      .setNumBytes(static_cast<uint64_t>(numBytes))
      .setGenerationStamp(generationStamp)
      .setBackendType(YfsBackendType_LOCAL);
}

// Adopts the caller's record, so a setter on either side shows on both. The record must not be
// null, because the accessors dereference it unchecked.
YfsExtendedBlock::YfsExtendedBlock(const YdoStringPtr& poolId, const YfsBlockInfoPtr& block)
    : block_(block), poolId_(poolId) {}

// Later setters on the copy leave the source alone. The new record takes id, length, stamp and
// backend placement, and starts without a locations list.
YfsExtendedBlock::YfsExtendedBlock(const YfsExtendedBlock& other)
    : block_(std::make_shared<YfsBlockInfo>()), poolId_(other.poolId_) {
  block_->setBlockId(other.getBlockId())
      .setNumBytes(other.block_->getNumBytes())
      .setGenerationStamp(other.getGenerationStamp())
      .setBackendType(other.getBackendType());
  block_->setBackendLocation(other.getBackendLocation());
}

YfsBlockPtr YfsExtendedBlock::getLocalBlock() const {
  return std::make_shared<YfsBlock>(getBlockId(), getNumBytes(), getGenerationStamp());
}

// The pool id is dropped, and the backend type and location keep the defaults of a new record.
YfsBlockInfoPtr YfsExtendedBlock::getLocalBlock(const YfsExtendedBlockPtr& block) {
  if (!block) return nullptr;
  auto info = std::make_shared<YfsBlockInfo>();
  info->setBlockId(block->getBlockId())
      .setNumBytes(static_cast<uint64_t>(block->getNumBytes()))
      .setGenerationStamp(block->getGenerationStamp());
  return info;
}

YdoStringPtr YfsExtendedBlock::getBlockName() const { return getLocalBlock()->getBlockName(); }

std::string YfsExtendedBlock::toString() const {
  std::ostringstream os;
  os << YdoStrUtil::toPrint(poolId_) << ":" << YfsConstant::BLOCK_FILE_PREFIX << getBlockId()
     << "_" << getGenerationStamp() << " len " << getNumBytes();
  return os.str();
}

// Length and stamp are ignored, so two states of one block in the same pool are equal.
bool YfsExtendedBlock::equals(const YfsExtendedBlockPtr& other) const {
  if (!other) return false;
  if (other.get() == this) return true;
  return getBlockId() == other->getBlockId() && YdoStrUtil::equals(poolId_, other->poolId_);
}
