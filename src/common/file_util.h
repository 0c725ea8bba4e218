// Local POSIX file-system helpers over plain C strings and descriptors.

#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include <cstdint>
#include <functional>
#include <string>

#include "common/str_util.h"

// Static functions only; never instantiated. None throws. A null or empty
// path fails at once with the operation's failure result, without touching
// the file system. Failures write at most one warning line to the main log,
// ending with the operating system's error number where the text ends in
// "errno" or "error".
class YcomFileUtil {
 public:
  YcomFileUtil() = delete;

  // ---- whole files and directories ----

  // rename(2); 0 or -1.
  static int rename(const char* from, const char* to);
  // Removes the tree below path and then path itself. Directories found
  // inside are entered without following symbolic links; links are unlinked,
  // never followed. -1 when path cannot be opened as a directory, else 0
  // (failures on single entries are ignored).
  static int removeDir(const char* path);
  // One directory, mode 0755 (subject to the umask); false when it exists,
  // its parent is missing or the path is empty.
  [[nodiscard]] static bool makeDir(const char* path);
  // True when anything already exists at path. Otherwise creates the
  // directory with its missing parents and sets exactly `perms` on the last
  // one (the umask does not apply to it).
  [[nodiscard]] static bool mkdirIfNotExists(const char* path, mode_t perms);
  // Makes sure a directory is at path: creates it with its missing parents
  // when nothing is there (exactly `perms` on the last one). Empty when a
  // directory is there now, else why not, naming the system error (for
  // example "Not a directory" when a file is in the way); logs nothing.
  static std::string ensureDirectory(const char* path, mode_t perms);
  // path made absolute from the working directory and lexically normal;
  // an empty path stays empty.
  static std::string absolutePath(const std::string& path);
  // Existing directory / regular file, following links.
  static bool checkDir(const char* path);
  static bool checkFile(const char* path);
  // Whether stat(2) succeeds (a dangling link does not exist).
  static bool exist(const char* path);
  // Removes a file, a symbolic link (not its target) or an empty directory;
  // true when something was removed. Silent.
  [[nodiscard]] static bool deleteFile(const char* path);
  // access(2) with W_OK for the real user and group.
  static bool isFolderWritable(const char* path);
  // Whether the owner-execute bit is set (following links).
  static bool checkExecutePermission(const char* path);
  // Adds 0111 to the mode.
  [[nodiscard]] static bool setExecutePermission(const char* path);

  // ---- sizes ----

  // Size of a regular file (following links); `size` untouched on false.
  [[nodiscard]] static bool getFileSize(const char* path, int64_t& size);
  // Size following links, or -1.
  static int64_t getFileSizeInByte(const char* path);
  // Allocated bytes of the path itself (links not followed), 0 on failure.
  static int64_t fileDiskUsage(const char* path);
  // Sum of the regular files below a directory, by directory-entry type:
  // symbolic links and entries of unreported type count nothing.
  static int64_t getFolderSize(const char* path);
  // Sum of the regular files below path (links not followed); 0 when path
  // cannot be opened. An error while walking prints its text on stderr and
  // returns the sum so far.
  static int64_t directorySize(const char* path);
  // The same walk; false (outputs untouched) when it ended with an error.
  [[nodiscard]] static bool directorySize(const char* path, uint64_t& size, int32_t& count);
  // Like directorySize(path), summing fileDiskUsage of each file.
  static int64_t directoryDiskUsage(const char* path);

  // ---- descriptor I/O (positioned; the file offset is not used) ----

  // writable: O_RDWR | O_CREAT with mode 0600, never truncating; else
  // read-only. Descriptors are close-on-exec. -1 on failure.
  static int openFile(const char* path, bool writable);
  // One pread(2): bytes read, 0 at end of file, -1 on failure.
  static int64_t readFile(int fd, char* buf, int64_t offset, int64_t size);
  // One pwrite(2): bytes written (possibly short), -1 on failure with errno
  // set (not logged: the caller names the file).
  static int64_t writeFile(int fd, const char* data, int64_t offset, int64_t length);
  // One pwritev(2) of `count` pieces: bytes written (possibly short), -1 on
  // failure with errno set (not logged).
  static int64_t writeFileV(int fd, const struct iovec* pieces, int count, int64_t offset);
  // fsync(2); 0 or -1.
  static int syncFile(int fd);
  static int closeFile(int fd);
  static int unlinkFile(const char* path);
  // Hard link `to` for the existing file `from`; 0 or -1.
  static int linkFile(const char* from, const char* to);

  // ---- listing, search, text ----

  // Kinds of entries listEntries keeps; combine with "|".
  static constexpr unsigned kListFiles = 1;
  static constexpr unsigned kListLinks = 2;
  static constexpr unsigned kListDirs = 4;
  // Bare names of the entries of the given kinds directly in `path`
  // ("." and ".." left out; links never followed), in directory-read order.
  // Empty unless `path` itself (not followed) is a directory. Never null.
  static YdoStringListPtr listEntries(const char* path, unsigned kinds);
  // Calls `visit(dirFd, name, type)` for the entries listEntries would list,
  // in the same order; `dirFd` is the open directory (valid during the call,
  // for fstatat and the like) and `type` the DT_REG, DT_LNK or DT_DIR of the
  // entry itself. False when `path` is not a directory that can be opened,
  // or when reading it failed before its end (the entries seen were visited).
  static bool visitEntries(const char* path, unsigned kinds,
                           const std::function<void(int dirFd, const char* name,
                                                    unsigned char type)>& visit);
  // The same for the open directory `dirFd` (left open; read through a
  // duplicate of its own): false when it cannot be read to its end.
  static bool visitEntriesAt(
      int dirFd, unsigned kinds,
      const std::function<void(int dirFd, const char* name, unsigned char type)>& visit);
  // Names of the regular files and symbolic links in a directory (a link to
  // a directory as `path` lists nothing). Never null.
  static YdoStringListPtr listFiles(const char* path) {
    return listEntries(path, kListFiles | kListLinks);
  }
  // Depth-first search for a non-directory entry called `name`; returns
  // the directory it was found in + "/" + name, or null.
  static YdoStringPtr findFileWithComponent(const char* dir, const char* name);
  // Replaces each ${NAME} by the variable's value (nothing when unset).
  // Inserted values are not scanned again. "${}" and an unclosed "${" stay.
  static YdoStringPtr expandEnvironmentVariables(const char* text);
};
