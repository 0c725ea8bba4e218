/*
 * Builds, names and prints the status of a file or directory. The long constructors normalise
 * their input on the way in: the numeric-permission one resolves the mode to an object and
 * delegates to the other, which fills in owner, group and backend location. The setters store
 * texts as given, so that normalisation holds only until one of them is called.
 */
#include "fscommon/file_status.h"

#include <sstream>

#include "fscommon/yfs_constant.h"

namespace {

YdoStringPtr orEmpty(const YdoStringPtr& s) { return s ? s : YdoStrUtil::toPtr(); }

YdoStringPtr orDefaultLocation(const YdoStringPtr& s) {
  return YdoStrUtil::isEmpty(s) ? YdoStrUtil::toPtr(YfsConstant::NIMBO_DEFAULT_BACKEND_LOCATION)
                                : s;
}

// Zero is a real mode, no access for anyone, so only a negative value selects the default.
std::shared_ptr<YdoFilePermission> permissionFor(bool isdir, int16_t permission) {
  if (permission >= 0) return std::make_shared<YdoFilePermission>(permission);
  return isdir ? YdoFilePermission::getDefault() : YdoFilePermission::getFileDefault();
}

}  // namespace

// Path, owner, group and permission stay absent here, unlike the owner and group of the long
// constructors.
YfsFileStatus::YfsFileStatus()
    : storagePolicy_(YfsConstant::BLOCK_STORAGE_POLICY_ID_UNSPECIFIED),
      storageState_(YfsConstant::BLOCK_STORAGE_POLICY_ID_UNSPECIFIED),
      backendLocation_(YdoStrUtil::toPtr(YfsConstant::NIMBO_DEFAULT_BACKEND_LOCATION)) {}

YfsFileStatus::YfsFileStatus(int64_t length, bool isdir, int32_t blockReplication,
                             int64_t blocksize, int64_t modificationTime, int64_t accessTime,
                             int16_t permission, const YdoStringPtr& owner,
                             const YdoStringPtr& group, const YdoStringPtr& path, uint64_t fileId,
                             int32_t childrenNum, int64_t deltaGeneration,
                             const YdoStringPtr& backendLocation)
    : YfsFileStatus(length, isdir, blockReplication, blocksize, modificationTime, accessTime,
                    permissionFor(isdir, permission), owner, group, path, fileId, childrenNum,
                    deltaGeneration, backendLocation) {}

// The replication keeps its low 16 bits, so 70000 becomes 4464. Path and permission are stored as
// given and may be absent.
YfsFileStatus::YfsFileStatus(int64_t length, bool isdir, int32_t blockReplication,
                             int64_t blocksize, int64_t modificationTime, int64_t accessTime,
                             const std::shared_ptr<YdoFilePermission>& permission,
                             const YdoStringPtr& owner, const YdoStringPtr& group,
                             const YdoStringPtr& path, uint64_t fileId, int32_t childrenNum,
                             int64_t deltaGeneration, const YdoStringPtr& backendLocation)
    : path_(path),
      length_(length),
      isdir_(isdir),
      blockReplication_(static_cast<int16_t>(blockReplication)),
      blocksize_(blocksize),
      modificationTime_(modificationTime),
      accessTime_(accessTime),
      permission_(permission),
      owner_(orEmpty(owner)),
      group_(orEmpty(group)),
      fileId_(fileId),
      childrenNum_(childrenNum),
      storagePolicy_(YfsConstant::BLOCK_STORAGE_POLICY_ID_UNSPECIFIED),
      storageState_(YfsConstant::BLOCK_STORAGE_POLICY_ID_UNSPECIFIED),
      deltaGeneration_(deltaGeneration),
      backendLocation_(orDefaultLocation(backendLocation)) {}

YdoStringPtr YfsFileStatus::getFullName(const YdoStringPtr& parent) const {
  // An explicit full name wins, and parent is then ignored.
  if (!YdoStrUtil::isEmpty(fullName_)) return fullName_;
  if (isEmptyLocalName()) return parent;
  std::string out = YdoStrUtil::toPrint(parent);
  // Parent "/a" and name "b" give "/a/b"; parent "/" gives "/b".
  if (out.empty() || out.back() != '/') out += '/';
  // path_ can be dereferenced because an empty local name has already returned above.
  out += *path_;
  return YdoStrUtil::moveToPtr(std::move(out));
}

void YfsFileStatus::setSymlink(const YdoStringPtr& target) {
  // A link target can therefore be replaced here but not cleared.
  if (!YdoStrUtil::isEmpty(target)) symlink_ = target;
}

YdoStringPtr YfsFileStatus::toString() const {
  // Permission, symlink and storage policy are left out of the text.
  std::ostringstream os;
  os << "[ InodeInfo " << YdoStrUtil::toPrint(path_) << " id " << fileId_ << " size " << length_
     << " children " << childrenNum_ << " type " << (isdir_ ? "Directory" : "File") << " at/mt "
     << accessTime_ << "/" << modificationTime_ << " o/g " << YdoStrUtil::toPrint(owner_) << "/"
     << YdoStrUtil::toPrint(group_) << " delta " << deltaGeneration_ << " loc "
     << YdoStrUtil::toPrint(backendLocation_) << " ]";
  return YdoStrUtil::moveToPtr(os.str());
}
