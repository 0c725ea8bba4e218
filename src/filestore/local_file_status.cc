// The status the local store reports for a file or directory.
#include <sys/stat.h>

#include <string>

#include "filestore/local_file_util.h"
#include "inode/inode_info.h"

bool YfsxLocalFileUtil::getStatus(const char* path, YfsxInodeInfo& inode) {
  struct stat st;
  if (YdoStrUtil::isEmpty(path) || lstat(path, &st) != 0) {
    return false;
  }
  inode.setName(YdoStrUtil::toPtr(path));
  inode.setSize(0);
  if (S_ISREG(st.st_mode)) {
    inode.setType(YfsxFileletType_File);
    inode.setSize(static_cast<int64_t>(st.st_size));
  } else if (S_ISDIR(st.st_mode)) {
    inode.setType(YfsxFileletType_Directory);
  } else if (S_ISLNK(st.st_mode)) {
    inode.setType(checkDir(path) ? YfsxFileletType_Directory : YfsxFileletType_File);
  } else {
    inode.setType(YfsxFileletType_Unknown);
  }
  inode.setId(YdoStrUtil::toPtr(std::to_string(st.st_ino)));
  inode.setOwner(YdoStrUtil::toPtr(getUserName(st.st_uid)));
  inode.setOwnerGroup(YdoStrUtil::toPtr(getGroupName(st.st_gid)));
  inode.setAtime(getATimeFromStat(st));
  inode.setMtime(getMTimeFromStat(st));
  inode.setPermission(static_cast<int16_t>(st.st_mode & 01777));
  return true;
}
