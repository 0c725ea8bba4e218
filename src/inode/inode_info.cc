/*
 * Keeps an inode record in memory and turns it into two byte forms and back. fillInodeStatus and
 * copyFrom map the stored fields to and from the wire record, and both forms are built on them:
 * the backend form is that record alone, while the RPC form nests it in a filelet status beside
 * the name, location and version id. The decoders check the whole input before they change a
 * field. Texts are shared pointers that are replaced and not edited, because an edit in place
 * would show in each record that shares the text.
 */
#include "inode/inode_info.h"

#include <ios>
#include <string>

#include "common/logging.h"
#include "wire/yfsx_filelet_status_proto.h"
#include "wire/yfsx_inode_proto.h"

namespace {

// N is deduced from the table, so the bound follows when a name is added. With the three state
// names, 2 gives "FINALIZED", while 3 and -1 give "UNKNOWN".
template <size_t N>
const char* nameAt(const char* const (&names)[N], int32_t value) {
  if (value < 0 || static_cast<size_t>(value) >= N) {
    return "UNKNOWN";
  }
  return names[value];
}

// Indexed by the numeric value of the enumeration, so a name's position must equal its value.
constexpr const char* kFileletTypeNames[] = {"Unknown", "Directory", "File", "Symlink",
                                             "MountPoint"};
constexpr const char* kFileStateNames[] = {"UNKNOWN", "CREATING", "FINALIZED"};

}  // namespace

const char* yfsxFileletTypeName(int32_t type) { return nameAt(kFileletTypeNames, type); }

const char* yfsxFileStateName(int32_t state) { return nameAt(kFileStateNames, state); }

// Takes its limits and names from the generated code, so a regenerated enumeration needs no change
// here, unlike the two tables above. Indexing by the status itself relies on the lowest value
// being 0.
const char* yfsxCacheStatusName(int32_t status) {
  if (status < YfsxCacheStatus_MIN || status > YfsxCacheStatus_MAX) {
    return "UNKNOWN";
  }
  return EnumNamesYfsxCacheStatus()[status];
}

namespace {

// The empty texts of the stored fields of a new record, in one allocation:
// each field has a string of its own, and the block lives while any field
// still holds one. A decode replaces all seven and frees it.
constexpr size_t kStoredTexts = 7;
struct EmptyTexts {
  std::string texts[kStoredTexts];
};

}  // namespace

// The location gets a string of its own because a backend decode does not replace it. The version
// id and the failure texts stay null.
YfsxInodeInfo::YfsxInodeInfo() : location_(std::make_shared<std::string>()) {
  auto block = std::make_shared<EmptyTexts>();
  // The list must name exactly kStoredTexts fields: with fewer, the remaining entries would be
  // null and the loop would write through them.
  YdoStringPtr* const fields[kStoredTexts] = {&id_,         &parentId_, &name_,       &owner_,
                                              &ownerGroup_, &etag_,     &hdfsSymlink_};
  // The aliasing constructor of shared_ptr: the pointer refers to one text but shares ownership of
  // the whole block. Someone who keeps only the id of a new record therefore keeps all seven
  // strings alive.
  for (size_t i = 0; i < kStoredTexts; ++i) *fields[i] = YdoStringPtr(block, &block->texts[i]);
}

// Skips the default constructor's allocations, since copyFields sets the texts; versionId_ keeps
// its null default.
YfsxInodeInfo::YfsxInodeInfo(const YfsxInodeInfo& other) { copyFields(other); }

YfsxInodeInfo& YfsxInodeInfo::operator=(const YfsxInodeInfo& other) {
  if (this != &other) {
    copyFields(other);
  }
  return *this;
}

// A field added to the class has to be added here as well, or copies silently lose it. versionId_
// is the only one left out.
void YfsxInodeInfo::copyFields(const YfsxInodeInfo& other) {
  type_ = other.type_;
  id_ = other.id_;
  parentId_ = other.parentId_;
  size_ = other.size_;
  name_ = other.name_;
  permission_ = other.permission_;
  owner_ = other.owner_;
  ownerGroup_ = other.ownerGroup_;
  mtime_ = other.mtime_;
  atime_ = other.atime_;
  state_ = other.state_;
  cacheStatus_ = other.cacheStatus_;
  directChildrenLoaded_ = other.directChildrenLoaded_;
  etag_ = other.etag_;
  hdfsBlockSize_ = other.hdfsBlockSize_;
  hdfsSymlink_ = other.hdfsSymlink_;
  location_ = other.location_;
  cacheErrCode_ = other.cacheErrCode_;
  cacheErrMsg_ = other.cacheErrMsg_;
  cacheErrJob_ = other.cacheErrJob_;
  cacheErrFiles_ = other.cacheErrFiles_;
  cacheErrFirst_ = other.cacheErrFirst_;
}

YdoStringPtr YfsxInodeInfo::cacheFailureText() const {
  // Without a file count the message itself is returned, shared and possibly null. With count 3,
  // first path "/a/b" and message "timeout" the text becomes "3 files not cached, first /a/b:
  // timeout".
  if (cacheErrFiles_ <= 0) return cacheErrMsg_;
  return std::make_shared<std::string>(std::to_string(cacheErrFiles_) +
                                       (cacheErrFiles_ == 1 ? " file" : " files") +
                                       " not cached, first " + YdoStrUtil::toPrint(cacheErrFirst_) +
                                       ": " + YdoStrUtil::toPrint(cacheErrMsg_));
}

YdoStringPtr YfsxInodeInfo::toType(YfsxFileletType type) {
  return std::make_shared<std::string>(yfsxFileletTypeName(type));
}

std::shared_ptr<YfsxInodeStatusProto> YfsxInodeInfo::toInodeStatusProto() const {
  auto proto = std::make_shared<YfsxInodeStatusProto>();
  fillInodeStatus(*proto);
  return proto;
}

void YfsxInodeInfo::fillInodeStatus(YfsxInodeStatusProto& proto) const {
  proto.setFileType(type_);
  proto.setSymLink(hdfsSymlink_);
  proto.setFileId(id_);
  proto.setParentId(parentId_);
  proto.setFileName(name_);
  proto.setFileSize(size_);
  proto.setBlockSize(hdfsBlockSize_);
  proto.setPermission(permission_);
  proto.setOwner(owner_);
  proto.setOwnerGroup(ownerGroup_);
  proto.setMtime(mtime_);
  proto.setEtag(etag_);
  proto.setDirectChildrenLoaded(directChildrenLoaded_);
  proto.setAtime(atime_);
  proto.setFileState(state_);
  proto.setCacheStatus(cacheStatus_);
  // Only a file a job gave up on, or a directory over one, carries them.
  if (cacheErrCode_ != 0) {
    proto.setCacheErrCode(cacheErrCode_);
    // The file count and first path are not set as fields of this record, so they travel inside
    // the message text.
    proto.setCacheErrMsg(cacheFailureText());
    proto.setCacheErrJob(cacheErrJob_);
  }
}

// The reverse of fillInodeStatus; a stored field added to one belongs in the other too.
// Enumeration values are taken over without a range check, which is why the name functions above
// do their own.
void YfsxInodeInfo::copyFrom(YfsxInodeStatusProto& proto) {
  type_ = proto.getFileType();
  hdfsSymlink_ = proto.getSymLink();
  id_ = proto.getFileId();
  parentId_ = proto.getParentId();
  name_ = proto.getFileName();
  size_ = proto.getFileSize();
  hdfsBlockSize_ = proto.getBlockSize();
  permission_ = proto.getPermission();
  owner_ = proto.getOwner();
  ownerGroup_ = proto.getOwnerGroup();
  mtime_ = proto.getMtime();
  etag_ = proto.getEtag();
  directChildrenLoaded_ = proto.getDirectChildrenLoaded();
  atime_ = proto.getAtime();
  state_ = proto.getFileState();
  cacheStatus_ = proto.getCacheStatus();
  cacheErrCode_ = proto.getCacheErrCode();
  // Assigned in both cases, so a message and job held from before do not remain when the buffer
  // has code 0.
  cacheErrMsg_ = cacheErrCode_ != 0 ? proto.getCacheErrMsg() : nullptr;
  cacheErrJob_ = cacheErrCode_ != 0 ? proto.getCacheErrJob() : nullptr;
}

YdoStringPtr YfsxInodeInfo::encodeForBackend() const {
  // The bytes YfsxInodeStatusProto::encode builds, without a shared wrapper
  // and with a builder sized for a usual record (it grows when needed).
  constexpr size_t kUsualRecordBytes = 256;
  YfsxInodeStatusProto proto;
  fillInodeStatus(proto);
  flatbuffers::FlatBufferBuilder fbb(kUsualRecordBytes);
  // Finish must come before the pointer and size are read. The finished bytes belong to the
  // builder, which is destroyed on return, so the next line copies them into a string.
  fbb.Finish(proto.toOffset(fbb));
  return std::make_shared<std::string>(reinterpret_cast<const char*>(fbb.GetBufferPointer()), fbb.GetSize());
}

bool YfsxInodeInfo::decodeForBackend(const YdoStringPtr& bytes) {
  if (!bytes) {
    LOG(ERROR) << "Decode input is NULL";
    return false;
  }
  // A null result means the bytes were rejected. Testing it before copyFrom is what leaves the
  // record unchanged on failure.
  auto proto = YfsxInodeStatusProto::fromData(bytes);
  if (!proto) {
    LOG(ERROR) << "Corruption flatbuffer " << bytes->size();
    return false;
  }
  copyFrom(*proto);
  return true;
}

std::shared_ptr<YfsxFileletStatusProto> YfsxInodeInfo::toFileletStatusProto() const {
  auto status = std::make_shared<YfsxFileletStatusProto>();
  // The inode goes in as a complete encoded buffer, not as separate fields, so the receiver
  // decodes it in a second step through getInode.
  status->setInodeData(toInodeStatusProto()->encode());
  status->setFilePath(name_);
  // The status gets its own copy of the location. An absent location is sent as an empty string,
  // so the receiver can't tell the two apart.
  status->setLocationsData(location_ ? std::make_shared<std::string>(*location_)
                                     : std::make_shared<std::string>());
  if (versionId_) {
    status->setVersionId(versionId_);
  }
  return status;
}

YdoStringPtr YfsxInodeInfo::encodeForRpc() const { return toFileletStatusProto()->encode(); }

bool YfsxInodeInfo::decodeForRpc(const YdoStringPtr& bytes) {
  if (!bytes) {
    LOG(ERROR) << "Decode input is NULL";
    return false;
  }
  auto status = YfsxFileletStatusProto::fromData(bytes);
  // The nested inode is tested here as well as in convert because convert fails without logging.
  if (!status || !status->getInode()) {
    LOG(ERROR) << "Corruption flatbuffer " << bytes->size();
    return false;
  }
  return convert(status);
}

bool YfsxInodeInfo::convert(const std::shared_ptr<YfsxFileletStatusProto>& status) {
  if (!status) {
    return false;
  }
  // Fetched and tested before the first assignment, so either all the fields below are taken over
  // or none is.
  std::shared_ptr<YfsxInodeStatusProto> inode = status->getInode();
  if (!inode) {
    return false;
  }
  copyFrom(*inode);
  location_ = status->getLocationsData();
  // Unlike copying a record, converting replaces the version id with the one from the status.
  versionId_ = status->getVersionId();
  return true;
}

std::shared_ptr<YfsxInodeInfo> YfsxInodeInfo::convertFrom(
    const std::shared_ptr<YfsxFileletStatusProto>& status) {
  auto inode = std::make_shared<YfsxInodeInfo>();
  (void)inode->convert(status);  // a missing status leaves the new record empty
  return inode;
}

void YfsxInodeInfo::printFields(std::ostream& os, const char* title) const {
  os << title << YdoStrUtil::toPrint(name_) << " " << yfsxFileletTypeName(type_) << " id/pid "
     << YdoStrUtil::toPrint(id_) << "/" << YdoStrUtil::toPrint(parentId_);
  if (type_ == YfsxFileletType_Symlink) {
    os << " hdfs symlink " << YdoStrUtil::toPrint(hdfsSymlink_);
  }
  os << " hdfs block size " << hdfsBlockSize_;
  os << " size " << size_ << " atime/mtime " << atime_ << "/" << mtime_;
  os << " (o:og) " << YdoStrUtil::toPrint(owner_) << ":" << YdoStrUtil::toPrint(ownerGroup_);
  os << " state " << yfsxFileStateName(state_);
  os << " cache status [" << yfsxCacheStatusName(cacheStatus_) << "]";
  // The same condition as in fillInodeStatus: code 0 means no failure, and the text and job are
  // then left out.
  if (cacheErrCode_ != 0) {
    os << " cache failed " << cacheErrCode_ << " (" << YdoStrUtil::toPrint(cacheFailureText())
       << ") in job " << YdoStrUtil::toPrint(cacheErrJob_);
  }
  if (directChildrenLoaded_) {
    os << " dcLoaded " << "1";
  }
  // isEmpty also covers a null etag, so the dereference below needs no check of its own.
  if (!YdoStrUtil::isEmpty(etag_)) {
    os << " etag " << *etag_;
  }
  // std::oct stays in force on the stream, so std::dec has to follow at once; otherwise the counts
  // a directory record prints after this would come out in octal. The default permission prints as
  // 775.
  os << " perm " << std::oct << static_cast<uint16_t>(permission_) << std::dec;
  os << " P" << "<null>";
  os << " ]";
}

std::ostream& YfsxInodeInfo::print(std::ostream& os) const {
  printFields(os, "YfsxInodeInfo [ ");
  return os;
}

std::ostream& operator<<(std::ostream& os, const YfsxInodeInfo& inode) { return inode.print(os); }
