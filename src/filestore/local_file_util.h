// File-system helpers of the local under-storage store and its streams.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "common/file_util.h"
#include "common/mutex.h"
#include "common/str_util.h"

class YfsxInodeInfo;

// Static functions only. Everything of YcomFileUtil is available under this
// name too (rename, removeDir, makeDir, mkdirIfNotExists, checkDir,
// checkFile, getFileSize, deleteFile, listFiles, getFolderSize, readFile,
// writeFile, ...); the members below add what the local store needs or
// differ from the common ones. No function throws; failures are return
// values, and only the functions documented with a warning log one.
class YfsxLocalFileUtil : public YcomFileUtil {
 public:
  YfsxLocalFileUtil() = delete;

  // Expansion of ${NAME} references stops after this many passes; a chain
  // of references that never ends (a variable naming itself) keeps its last
  // partly expanded form.
  static constexpr int kMaxExpandPasses = 100;
  // Expansion also stops once the text has grown beyond this many bytes.
  static constexpr size_t kMaxExpandedSize = 1 << 20;

  // create: read-write, a missing file is created with mode 0777 before the
  // umask, an existing one is never truncated; otherwise read-only.
  // -1 and the warning "Failed to open <path>, errno <n>" on failure.
  static int openFile(const char* path, bool create);

  // Whether the real path of an opened file may be read.
  using RealPathCheck = std::function<bool(const std::string& realPath)>;
  // Opens `path` read-only and keeps it open only when `admits` accepts the
  // real path of the opened descriptor (what is read is what was checked,
  // whatever a link on the way names by then). -1 with errno EACCES when
  // it is refused or its real path cannot be read, with a warning naming
  // the path only.
  static int openCheckedForRead(const char* path, const RealPathCheck& admits);
  // The same for openat(dirFd, path, flags | O_CLOEXEC): a directory to
  // list (O_DIRECTORY), or the entry itself to fstat (O_PATH, with
  // O_NOFOLLOW for a link itself). The open's errno when it fails.
  static int openCheckedAt(int dirFd, const char* path, int flags, const RealPathCheck& admits);
  // The real path of the open descriptor `fd`; empty when it cannot be read.
  static std::string realPathOf(int fd);

  // Bare names of the directories (listDirs), or of the regular files,
  // symbolic links and directories (listFilesAndDirs), directly in `path`,
  // in directory-read order. Empty unless `path` itself (not followed) is a
  // directory. Never null.
  static YdoStringListPtr listDirs(const char* path);
  static YdoStringListPtr listFilesAndDirs(const char* path);

  // Access / modification time of the path itself (lstat), milliseconds
  // since the epoch. False (out untouched) for an empty path or a failure.
  [[nodiscard]] static bool getATime(const char* path, int64_t& millis);
  [[nodiscard]] static bool getMTime(const char* path, int64_t& millis);
  static int64_t getATimeFromStat(const struct stat& st);
  static int64_t getMTimeFromStat(const struct stat& st);

  // Replaces ${NAME} by the variable's value (the empty text when unset),
  // searching again from the start until no reference is left, so values
  // holding references are expanded in turn. Bounded by kMaxExpandPasses
  // and kMaxExpandedSize. A null input counts as empty.
  static YdoStringPtr expandEnvironmentVariables(const YdoStringPtr& text);

  // Appends the full path of every entry below `dir` (linked directories
  // are listed, not entered), in walk order. Errors on single entries are
  // written to stderr and the walk goes on. False when some directory of the
  // tree (`dir` itself included) could not be opened or read to its end:
  // `out` then misses entries. A directory removed while the tree is walked
  // is no failure.
  [[nodiscard]] static bool listDirectoryRecursive(const std::string& dir, std::vector<std::string>& out);
  // Called with the open directory of an entry (valid during the call),
  // the entry's name and its full path.
  using EntryVisit = std::function<void(int dirFd, const char* name, const std::string& path)>;
  // The walk of listDirectoryRecursive below the open directory `dirFd`
  // (left open), whose entries' paths start with `dir`: each directory
  // below is opened relative to its parent and never through a link, so
  // the walk stays inside what `dirFd` opened.
  [[nodiscard]] static bool walkDirectoryAt(int dirFd, const std::string& dir,
                                            const EntryVisit& visit);
  // Appends dir + "/" + name of every direct entry, in directory-read order.
  static void listDirectoryNonRecursive(const std::string& dir, std::vector<std::string>& out);

  // The path without its last component ("/a/b/" gives "/a/b"); null for a
  // bare name, "/" and "".
  static YdoStringPtr getParent(const char* path);

  // Resizes a file; false on failure (a missing file included).
  [[nodiscard]] static bool truncate(const char* path, uint64_t size);

  // Opens and closes the nearest existing ancestor directory and then the
  // path, so that file-system caches notice changes made elsewhere. Never
  // writes; no result.
  static void forceSync(const char* path);

  // Fills name (the given path), size, type, id, owner, group, times and
  // permission of the path. A symbolic link is what it leads to: a link to
  // a regular file has that file's type, size and times (so a changed
  // target reads changed), a link to a directory is a directory; id,
  // owner, group and permission are the link's own. False (record
  // untouched, errno set) when the path's status, or a link's target's,
  // cannot be read: a dangling link is no entry.
  [[nodiscard]] static bool getStatus(const char* path, YfsxInodeInfo& inode);
  // The same read through descriptors that `admits` accepts (the path
  // itself, and for a link what it leads to). False with errno ENOENT when
  // the path (or a link's target) is missing, EACCES when refused (a link
  // whose real path lies outside what `admits` accepts).
  [[nodiscard]] static bool getStatusChecked(const char* path, const RealPathCheck& admits,
                                             YfsxInodeInfo& inode);

  // Names from the password and group databases; "" when there is none.
  static std::string getUserName(uid_t uid);
  static std::string getGroupName(gid_t gid);

  // The names of getUserName and getGroupName, each id looked up once: the
  // entries of one listing share few owners. Safe to share between threads.
  class OwnerNames {
   public:
    std::string user(uid_t uid) { return name(uid, false); }
    std::string group(gid_t gid) { return name(gid, true); }

   private:
    std::string name(uint32_t id, bool group);

    YcomMutex mutex_;
    // By id, groups above 2^32.
    std::unordered_map<uint64_t, std::string> names_ ABSL_GUARDED_BY(mutex_);
  };
  // Owner and group names and the permission bits of `st` into `inode`;
  // names through `names` when given.
  static void fillOwnership(const struct stat& st, YfsxInodeInfo& inode,
                            OwnerNames* names = nullptr);
};
