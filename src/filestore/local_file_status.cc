// The status the local store reports for a file or directory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "filestore/local_file_util.h"
#include "inode/inode_info.h"

namespace {

// The record of `path` from its own status `own` (not followed) and, for a
// link, the status `target` of what it leads to: a link to a regular file
// is that file (its type, size, times, owner, group and permission, so that
// a link never opens a file wider than the file itself is), a link to a
// directory that directory; the id is the path's own.
void fillStatus(const char* path, const struct stat& own, const struct stat& target,
                YfsxInodeInfo& inode) {
  inode.setName(YdoStrUtil::toPtr(path));
  inode.setSize(0);
  const struct stat& times = S_ISLNK(own.st_mode) && S_ISREG(target.st_mode) ? target : own;
  if (S_ISREG(target.st_mode)) {
    inode.setType(YfsxFileletType_File);
    inode.setSize(static_cast<int64_t>(target.st_size));
  } else if (S_ISDIR(target.st_mode)) {
    inode.setType(YfsxFileletType_Directory);
  } else {
    inode.setType(YfsxFileletType_Unknown);
  }
  inode.setId(YdoStrUtil::toPtr(std::to_string(own.st_ino)));
  YfsxLocalFileUtil::fillOwnership(S_ISLNK(own.st_mode) ? target : own, inode);
  inode.setAtime(YfsxLocalFileUtil::getATimeFromStat(times));
  inode.setMtime(YfsxLocalFileUtil::getMTimeFromStat(times));
}

// fstat of `path` opened with O_PATH | `flags` through a descriptor that
// `admits` accepts; false with the open's errno (EACCES when refused).
bool statChecked(const char* path, int flags, const YfsxLocalFileUtil::RealPathCheck& admits,
                 struct stat& st) {
  const int fd = YfsxLocalFileUtil::openCheckedAt(AT_FDCWD, path, O_PATH | flags, admits);
  if (fd < 0) return false;
  const bool ok = fstat(fd, &st) == 0;
  const int err = errno;
  close(fd);
  errno = err;
  return ok;
}

}  // namespace

bool YfsxLocalFileUtil::getStatus(const char* path, YfsxInodeInfo& inode) {
  struct stat own;
  if (YdoStrUtil::isEmpty(path) || lstat(path, &own) != 0) {
    return false;
  }
  struct stat target = own;
  if (S_ISLNK(own.st_mode) && stat(path, &target) != 0) return false;
  fillStatus(path, own, target, inode);
  return true;
}

bool YfsxLocalFileUtil::getStatusChecked(const char* path, const RealPathCheck& admits,
                                         YfsxInodeInfo& inode) {
  struct stat own;
  if (!statChecked(path, O_NOFOLLOW, admits, own)) return false;
  struct stat target = own;
  if (S_ISLNK(own.st_mode) && !statChecked(path, 0, admits, target)) return false;
  fillStatus(path, own, target, inode);
  return true;
}
