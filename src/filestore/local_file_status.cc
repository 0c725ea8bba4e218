// The status the local store reports for a file or directory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "filestore/local_file_util.h"
#include "inode/inode_info.h"

namespace {

// The record of `path` from its own status `st` (not followed); a link is
// a directory when `linkToDir`.
void fillStatus(const char* path, const struct stat& st, bool linkToDir, YfsxInodeInfo& inode) {
  inode.setName(YdoStrUtil::toPtr(path));
  inode.setSize(0);
  if (S_ISREG(st.st_mode)) {
    inode.setType(YfsxFileletType_File);
    inode.setSize(static_cast<int64_t>(st.st_size));
  } else if (S_ISDIR(st.st_mode)) {
    inode.setType(YfsxFileletType_Directory);
  } else if (S_ISLNK(st.st_mode)) {
    inode.setType(linkToDir ? YfsxFileletType_Directory : YfsxFileletType_File);
  } else {
    inode.setType(YfsxFileletType_Unknown);
  }
  inode.setId(YdoStrUtil::toPtr(std::to_string(st.st_ino)));
  YfsxLocalFileUtil::fillOwnership(st, inode);
  inode.setAtime(YfsxLocalFileUtil::getATimeFromStat(st));
  inode.setMtime(YfsxLocalFileUtil::getMTimeFromStat(st));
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
  struct stat st;
  if (YdoStrUtil::isEmpty(path) || lstat(path, &st) != 0) {
    return false;
  }
  fillStatus(path, st, S_ISLNK(st.st_mode) && checkDir(path), inode);
  return true;
}

bool YfsxLocalFileUtil::getStatusChecked(const char* path, const RealPathCheck& admits,
                                         YfsxInodeInfo& inode) {
  struct stat own;
  if (!statChecked(path, O_NOFOLLOW, admits, own)) return false;
  struct stat target {};
  if (S_ISLNK(own.st_mode) && !statChecked(path, 0, admits, target)) return false;
  fillStatus(path, own, S_ISLNK(own.st_mode) && S_ISDIR(target.st_mode), inode);
  return true;
}
