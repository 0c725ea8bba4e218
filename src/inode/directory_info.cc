/*
 * Converts directory records and their counters to and from stored bytes. The statistics are
 * encoded into a buffer of their own, which encodeForBackend nests as one field of the directory
 * buffer and decodeForBackend unpacks last, after the inode fields are set. The RPC forms and the
 * printing of the inode fields are left to the base class. Copied records point at one statistics
 * object, so counts added through one show in the others.
 */
#include "inode/directory_info.h"

#include "common/logging.h"
#include "wire/yfsx_inode_proto.h"

YdoStringPtr YfsxDirectoryStats::encode() const {
  YfsxDirectoryStatisticsProto proto;
  // The counters are loaded one by one, so an encode that runs during additions can combine older
  // and newer values.
  proto.setDirNum(getDirNum());
  proto.setFileNum(getFileNum());
  proto.setSize(getSize());
  proto.setLastUpdate(lastUpdate_.load(std::memory_order_relaxed));
  return proto.encode();
}

bool YfsxDirectoryStats::decode(const YdoStringPtr& bytes) {
  if (!bytes) {
    LOG(WARNING) << "Statistics is nullptr, check file type";
    return false;
  }
  auto proto = YfsxDirectoryStatisticsProto::fromData(bytes);
  if (!proto) {
    LOG(ERROR) << "Failed to decode statistics";
    return false;
  }
  // Reached only after the buffer has been accepted, which keeps the counters intact on failure.
  // The stores replace the counts and do not add to them.
  dirNum_.store(proto->getDirNum(), std::memory_order_relaxed);
  fileNum_.store(proto->getFileNum(), std::memory_order_relaxed);
  size_.store(proto->getSize(), std::memory_order_relaxed);
  lastUpdate_.store(proto->getLastUpdate(), std::memory_order_relaxed);
  return true;
}

YfsxInodeDirectoryInfo::YfsxInodeDirectoryInfo()
    : statistics_(std::make_shared<YfsxDirectoryStats>()) {}

YfsxInodeDirectoryInfo::YfsxInodeDirectoryInfo(const std::shared_ptr<YfsxInodeInfo>& inode)
    : statistics_(std::make_shared<YfsxDirectoryStats>()) {
  // The base is assigned here and not built in the initialiser list because the inode may be null,
  // which leaves the defaults.
  if (inode) {
    YfsxInodeInfo::operator=(*inode);
  }
}

YfsxInodeDirectoryInfo::YfsxInodeDirectoryInfo(const YfsxInodeDirectoryInfo& other)
    : YfsxInodeInfo(other), statistics_(other.statistics_) {}

YfsxInodeDirectoryInfo& YfsxInodeDirectoryInfo::operator=(const YfsxInodeDirectoryInfo& other) {
  if (this != &other) {
    YfsxInodeInfo::operator=(other);
    // Lets go of this record's former statistics; other records that share them keep them.
    statistics_ = other.statistics_;
  }
  return *this;
}

YdoStringPtr YfsxInodeDirectoryInfo::encodeForBackend() const {
  YfsxInodeDirectoryStatusProto proto;
  proto.setFileType(getFileletType());
  proto.setFileId(getId());
  proto.setParentId(getParentId());
  proto.setFileName(getName());
  proto.setFileSize(getSize());
  proto.setPermission(getPermission());
  proto.setOwner(getOwner());
  proto.setOwnerGroup(getOwnerGroup());
  proto.setMtime(getMtime());
  proto.setState(getState());
  proto.setCacheStatus(getCacheStatus());
  proto.setEtag(getEtag());
  proto.setDirectChildrenLoaded(getDirectChildrenLoaded());
  proto.setAtime(getAtime());
  // Dereferenced without a check: the constructors set statistics_, and assignment takes it from
  // another record.
  proto.setStatisticsData(statistics_->encode());
  proto.setHdfsBlockSize(getHdfsBlockSize());
  proto.setHdfsSymlink(getHdfsSymlink());
  // The raw message, the count and the first path are stored as separate fields so that decoding
  // can restore each. The RPC form folds them into one text instead.
  if (hasCacheFailure()) {
    proto.setCacheErrCode(getCacheErrCode());
    proto.setCacheErrMsg(getCacheErrMsg());
    proto.setCacheErrJob(getCacheErrJob());
    proto.setCacheErrFiles(getCacheFailedFiles());
    proto.setCacheErrFirst(getCacheFailedFirst());
  }
  return proto.encode();
}

bool YfsxInodeDirectoryInfo::decodeForBackend(const YdoStringPtr& bytes) {
  if (!bytes) {
    LOG(ERROR) << "Decode input is NULL";
    return false;
  }
  // Both early returns come before the first setter, so absent or corrupt bytes leave the record
  // as it was.
  auto proto = YfsxInodeDirectoryStatusProto::fromData(bytes);
  if (!proto) {
    LOG(ERROR) << "Corruption flatbuffer " << bytes->size();
    return false;
  }
  setType(proto->getFileType());
  setId(proto->getFileId());
  setParentId(proto->getParentId());
  setName(proto->getFileName());
  setSize(proto->getFileSize());
  setPermission(proto->getPermission());
  setOwner(proto->getOwner());
  setOwnerGroup(proto->getOwnerGroup());
  setMtime(proto->getMtime());
  setState(proto->getState());
  setCacheStatus(proto->getCacheStatus());
  setEtag(proto->getEtag());
  setDirectChildrenLoaded(proto->getDirectChildrenLoaded());
  setAtime(proto->getAtime());
  setHdfsBlockSize(proto->getHdfsBlockSize());
  setHdfsSymlink(proto->getHdfsSymlink());
  // The record may hold a failure from before this decode. Clearing it first matters when the
  // buffer has code 0, since the block below is then skipped.
  clearCacheFailure();
  if (proto->getCacheErrCode() != 0) {
    setCacheFailure(proto->getCacheErrCode(), proto->getCacheErrMsg(), proto->getCacheErrJob());
    setCacheFailedFiles(proto->getCacheErrFiles(), proto->getCacheErrFirst());
  }
  if (!statistics_) {
    statistics_ = std::make_shared<YfsxDirectoryStats>();
  }
  // Decodes into the existing object, so the loaded counts also replace those seen by records that
  // share it, including anything added since.
  if (!statistics_->decode(proto->getStatisticsData())) {
    LOG(ERROR) << "Failed to decode access statistics";
    return false;
  }
  return true;
}

YdoStringPtr YfsxInodeDirectoryInfo::encodeForRpc() const {
  return YfsxInodeInfo::encodeForRpc();
}

bool YfsxInodeDirectoryInfo::decodeForRpc(const YdoStringPtr& bytes) {
  return YfsxInodeInfo::decodeForRpc(bytes);
}

std::ostream& YfsxInodeDirectoryInfo::print(std::ostream& os) const {
  printFields(os, "YfsxInodeDirectoryInfo [ ");
  // printFields has already closed the bracket, so the counts follow it, as in " ] DirNum 3
  // FileNum 12 size 4096". This size is the statistics' total, not the inode's own size printed
  // earlier.
  os << " DirNum " << statistics_->getDirNum() << " FileNum " << statistics_->getFileNum()
     << " size " << statistics_->getSize();
  return os;
}
