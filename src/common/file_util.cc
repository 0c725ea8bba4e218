/*
 * Wraps POSIX calls and directory walks in functions that answer with a status, size, list or
 * descriptor. The anonymous namespace holds the recursive workers for deleting, summing and
 * searching; the public functions reject a null or empty path and then hand over to them. Folder
 * sizes come from two separate walks, one on readdir entry types and one on a Boost iterator that
 * takes the measure as a parameter. Descriptors from openFile go to the positioned read and write
 * calls and end in closeFile. Nothing is remembered between calls.
 */
#include "common/file_util.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>

#include "common/logging.h"

namespace fs = boost::filesystem;

namespace {

// Goes by the type readdir reports for the entry itself, so a symbolic link to a directory does
// not count as one and is not descended into.
bool isDirEntry(const struct dirent* e) { return e->d_type == DT_DIR; }

// The tests run left to right and stop at the first mismatch, so no byte after the terminator is
// read. Names such as ".git" or "..a" are ordinary entries.
bool isDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Empties the directory open at dirFd (which this call owns). Directories
// are opened relative to their parent with O_NOFOLLOW, so a link swapped in
// during the walk is never entered.
void removeTreeAt(int dirFd) {
  // On success the stream owns dirFd and closedir releases it; on failure ownership stays here,
  // hence the explicit close in that branch alone.
  DIR* dir = fdopendir(dirFd);
  if (dir == nullptr) {
    close(dirFd);
    return;
  }
  while (struct dirent* e = readdir(dir)) {
    if (isDotOrDotDot(e->d_name)) {
      continue;
    }
    if (isDirEntry(e)) {
      // If the entry has turned into a link since readdir, this open fails. The AT_REMOVEDIR call
      // below then fails too, and the entry stays in place.
      const int childFd =
          openat(dirFd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (childFd >= 0) {
        removeTreeAt(childFd);
      }
      // Has to follow the recursive call, because only an empty directory can be removed this way.
      // childFd is already closed by then.
      unlinkat(dirFd, e->d_name, AT_REMOVEDIR);
    } else {
      unlinkat(dirFd, e->d_name, 0);
    }
  }
  closedir(dir);
}

// Adds up regular files recursively by readdir type. The lstat makes a root that is itself a link
// count 0, and links further down match neither branch of the loop.
int64_t folderSize(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return 0;
  }
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) {
    return 0;
  }
  int64_t total = 0;
  while (struct dirent* e = readdir(dir)) {
    if (isDotOrDotDot(e->d_name)) {
      continue;
    }
    const std::string child = path + "/" + e->d_name;
    if (e->d_type == DT_REG) {
      int64_t size = 0;
      // A file that disappears between readdir and this call adds nothing; the sum goes on with
      // the next entry.
      if (YcomFileUtil::getFileSize(child.c_str(), size)) {
        total += size;
      }
    } else if (e->d_type == DT_DIR) {
      total += folderSize(child);
    }
  }
  closedir(dir);
  return total;
}

// Walks the tree below path without following links and adds `measure` of
// every regular file. Returns false when advancing the walk failed; `error`
// then holds the reason. A root that cannot be opened is an empty walk.
template <typename Measure>
bool walkRegularFiles(const char* path, int64_t& sum, int64_t& count, std::string& error,
                      Measure measure) {
  // The error_code overloads report through ec where the plain forms would throw, so a missing
  // root ends as an empty walk.
  boost::system::error_code ec;
  fs::recursive_directory_iterator it(path, ec);
  if (ec) {
    return true;
  }
  const fs::recursive_directory_iterator end;
  while (it != end) {
    boost::system::error_code stEc;
    // symlink_status looks at the link itself, so a link to a regular file is not counted as one.
    const fs::file_status st = it->symlink_status(stEc);
    if (!stEc && fs::is_regular_file(st)) {
      int64_t v = 0;
      // When measure declines a file, it is left out of both sum and count, which keeps the two in
      // step.
      if (measure(it->path(), v)) {
        sum += v;
        ++count;
      }
    }
    // On failure sum and count keep what was added so far. directorySize(path) returns that
    // partial sum, while the overload with outputs discards it.
    it.increment(ec);
    if (ec) {
      error = ec.message();
      return false;
    }
  }
  return true;
}

// Measure for walkRegularFiles that yields the length in bytes; a file whose size cannot be read
// is declined.
bool regularFileSize(const fs::path& p, int64_t& out) {
  boost::system::error_code ec;
  const uintmax_t size = fs::file_size(p, ec);
  if (ec) {
    return false;
  }
  out = static_cast<int64_t>(size);
  return true;
}

// Measure that yields allocated bytes. It accepts each file, so one whose lstat fails still counts
// as a file, with 0 bytes.
bool regularFileUsage(const fs::path& p, int64_t& out) {
  out = YcomFileUtil::fileDiskUsage(p.c_str());
  return true;
}

// Returns the first match in directory-read order, going into a subdirectory as soon as it is met.
// A directory called `name` is searched but is no match itself, while a link with that name is.
// Searching "/a" for "x" may give "/a/b/x".
YdoStringPtr findIn(const std::string& dirPath, const char* name) {
  DIR* dir = opendir(dirPath.c_str());
  if (dir == nullptr) {
    return nullptr;
  }
  YdoStringPtr found;
  while (struct dirent* e = readdir(dir)) {
    if (isDotOrDotDot(e->d_name)) {
      continue;
    }
    if (isDirEntry(e)) {
      found = findIn(dirPath + "/" + e->d_name, name);
    } else if (strcmp(e->d_name, name) == 0) {
      found = std::make_shared<std::string>(dirPath + "/" + name);
    }
    // Leaves the loop instead of returning, so that closedir also runs on a hit, at each level of
    // the recursion.
    if (found) {
      break;
    }
  }
  closedir(dir);
  return found;
}

}  // namespace

int YcomFileUtil::rename(const char* from, const char* to) {
  if (YdoStrUtil::isEmpty(from) || YdoStrUtil::isEmpty(to)) {
    return -1;
  }
  if (::rename(from, to) != 0) {
    // errno is copied before anything is logged, since library calls made while writing the
    // message may overwrite it. The other logging functions here do the same.
    const int err = errno;
    LOG(WARNING) << "Failed to rename " << from << " to " << to << ", errno " << err;
    return -1;
  }
  return 0;
}

int YcomFileUtil::removeDir(const char* path) {
  if (YdoStrUtil::isEmpty(path)) {
    return -1;
  }
  // A link named as the directory goes alone; its target is left as it is.
  struct stat st;
  if (lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) {
    return unlink(path) == 0 ? 0 : -1;
  }
  const int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    return -1;
  }
  // Hands fd over: removeTreeAt closes it on each of its paths, so it must not be closed or used
  // again here.
  removeTreeAt(fd);
  rmdir(path);
  return 0;
}

bool YcomFileUtil::makeDir(const char* path) {
  if (YdoStrUtil::isEmpty(path)) {
    return false;
  }
  return mkdir(path, 0755) == 0;
}

bool YcomFileUtil::mkdirIfNotExists(const char* path, mode_t perms) {
  if (YdoStrUtil::isEmpty(path)) {
    return false;
  }
  struct stat st;
  // lstat accepts whatever occupies the name, even a file or a dangling link. Callers that need a
  // real directory use ensureDirectory.
  if (lstat(path, &st) == 0) {
    return true;
  }
  boost::system::error_code ec;
  fs::create_directories(path, ec);
  if (!ec) {
    // Creation is subject to the umask, so the mode is set in a second step. The mask drops
    // file-type bits: 0100755 becomes 0755. Parents created on the way keep their default mode.
    fs::permissions(path, static_cast<fs::perms>(perms & 07777), ec);
  }
  if (ec) {
    LOG(WARNING) << "Failed to mkdir for " << path << ", err=" << ec.category().name() << ":"
                 << ec.value() << ", errMsg " << ec.message();
    return false;
  }
  return exist(path);
}

std::string YcomFileUtil::ensureDirectory(const char* path, mode_t perms) {
  if (YdoStrUtil::isEmpty(path)) return "no path given";
  struct stat st;
  // stat follows links, so a link to a directory is good enough. A directory that already exists
  // keeps its mode; `perms` applies to a new one only.
  if (stat(path, &st) == 0) return S_ISDIR(st.st_mode) ? "" : std::strerror(ENOTDIR);
  boost::system::error_code ec;
  fs::create_directories(path, ec);
  if (!ec) fs::permissions(path, static_cast<fs::perms>(perms & 07777), ec);
  if (ec) return ec.message();
  if (stat(path, &st) != 0) return std::strerror(errno);
  return S_ISDIR(st.st_mode) ? "" : std::strerror(ENOTDIR);
}

// Works on the text alone: the path need not exist and links are not resolved. With working
// directory "/w", "b/../c" becomes "/w/c". If the working directory cannot be determined, the
// input comes back unchanged.
std::string YcomFileUtil::absolutePath(const std::string& path) {
  if (path.empty()) return path;
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) return path;
  return absolute.lexically_normal().string();
}

bool YcomFileUtil::checkDir(const char* path) {
  struct stat st;
  // The order matters: st is filled only once stat has succeeded, so the mode test must come last.
  // checkFile relies on the same order.
  return !YdoStrUtil::isEmpty(path) && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool YcomFileUtil::checkFile(const char* path) {
  struct stat st;
  return !YdoStrUtil::isEmpty(path) && stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

bool YcomFileUtil::exist(const char* path) {
  struct stat st;
  return !YdoStrUtil::isEmpty(path) && stat(path, &st) == 0;
}

bool YcomFileUtil::deleteFile(const char* path) {
  return !YdoStrUtil::isEmpty(path) && ::remove(path) == 0;
}

bool YcomFileUtil::isFolderWritable(const char* path) {
  return !YdoStrUtil::isEmpty(path) && access(path, W_OK) == 0;
}

bool YcomFileUtil::checkExecutePermission(const char* path) {
  struct stat st;
  if (YdoStrUtil::isEmpty(path) || stat(path, &st) != 0) {
    return false;
  }
  // Looks at the owner's bit only, whoever the calling process runs as.
  return (st.st_mode & S_IXUSR) != 0;
}

bool YcomFileUtil::setExecutePermission(const char* path) {
  struct stat st;
  if (YdoStrUtil::isEmpty(path) || stat(path, &st) != 0) {
    return false;
  }
  // Starts from the current mode so that other bits, set-user-ID and sticky included, survive:
  // 0640 becomes 0751.
  return chmod(path, (st.st_mode & 07777) | S_IXUSR | S_IXGRP | S_IXOTH) == 0;
}

bool YcomFileUtil::getFileSize(const char* path, int64_t& size) {
  struct stat st;
  if (YdoStrUtil::isEmpty(path) || stat(path, &st) != 0 || !S_ISREG(st.st_mode)) {
    return false;
  }
  size = static_cast<int64_t>(st.st_size);
  return true;
}

// Unlike getFileSize, takes any file type, so a directory yields the st_size the file system
// reports for it.
int64_t YcomFileUtil::getFileSizeInByte(const char* path) {
  struct stat st;
  if (YdoStrUtil::isEmpty(path) || stat(path, &st) != 0) {
    return -1;
  }
  return static_cast<int64_t>(st.st_size);
}

int64_t YcomFileUtil::fileDiskUsage(const char* path) {
  struct stat st;
  if (YdoStrUtil::isEmpty(path) || lstat(path, &st) != 0) {
    return 0;
  }
  // st_blocks counts units of 512 bytes whatever the file system's block size: 8 blocks are 4096
  // bytes. A sparse file can therefore use less than its length.
  return static_cast<int64_t>(st.st_blocks) * 512;
}

int64_t YcomFileUtil::getFolderSize(const char* path) {
  if (YdoStrUtil::isEmpty(path)) {
    return 0;
  }
  return folderSize(path);
}

int64_t YcomFileUtil::directorySize(const char* path) {
  if (YdoStrUtil::isEmpty(path)) {
    return 0;
  }
  int64_t sum = 0;
  int64_t count = 0;
  std::string error;
  if (!walkRegularFiles(path, sum, count, error, regularFileSize)) {
    std::cerr << error << std::endl;
  }
  return sum;
}

bool YcomFileUtil::directorySize(const char* path, uint64_t& size, int32_t& count) {
  if (YdoStrUtil::isEmpty(path)) {
    return false;
  }
  // The walk fills locals first, so size and count are assigned only after it has completed.
  int64_t sum = 0;
  int64_t n = 0;
  std::string error;
  if (!walkRegularFiles(path, sum, n, error, regularFileSize)) {
    return false;
  }
  size = static_cast<uint64_t>(sum);
  count = static_cast<int32_t>(n);
  return true;
}

// Adds usage per directory entry, so a file with two hard links below path is counted twice.
int64_t YcomFileUtil::directoryDiskUsage(const char* path) {
  if (YdoStrUtil::isEmpty(path)) {
    return 0;
  }
  int64_t sum = 0;
  int64_t count = 0;
  std::string error;
  if (!walkRegularFiles(path, sum, count, error, regularFileUsage)) {
    std::cerr << error << std::endl;
  }
  return sum;
}

// The mode 0600 takes effect only when the file is created; an existing file keeps its mode and
// its content.
int YcomFileUtil::openFile(const char* path, bool writable) {
  if (YdoStrUtil::isEmpty(path)) {
    return -1;
  }
  // Staging files hold user data: owner-only, whatever the umask.
  const int fd = writable ? open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600)
                          : open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    LOG(WARNING) << "Failed to open " << path << ", errno " << err;
  }
  return fd;
}

// Repeats only when a signal interrupted the call before any byte was read. A short count is
// returned as it is, so a caller that needs all `size` bytes has to loop.
int64_t YcomFileUtil::readFile(int fd, char* buf, int64_t offset, int64_t size) {
  ssize_t n;
  do {
    n = pread(fd, buf, static_cast<size_t>(size), static_cast<off_t>(offset));
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    const int err = errno;
    LOG(WARNING) << "Failed to pread from " << fd << ", errno " << err;
    return -1;
  }
  return n;
}

// After a short write the rest is the caller's: if 60 of 100 bytes were written, it continues at
// data + 60 and offset + 60.
int64_t YcomFileUtil::writeFile(int fd, const char* data, int64_t offset, int64_t length) {
  ssize_t n;
  do {
    n = pwrite(fd, data, static_cast<size_t>(length), static_cast<off_t>(offset));
  } while (n < 0 && errno == EINTR);
  // The caller knows the file's path and reports errno with it.
  return n < 0 ? -1 : n;
}

// The pieces land back to back in array order: 10 and 20 bytes at offset 100 fill positions 100 to
// 129.
int64_t YcomFileUtil::writeFileV(int fd, const struct iovec* pieces, int count, int64_t offset) {
  ssize_t n;
  do {
    n = pwritev(fd, pieces, count, static_cast<off_t>(offset));
  } while (n < 0 && errno == EINTR);
  return n < 0 ? -1 : n;
}

int YcomFileUtil::syncFile(int fd) {
  if (fsync(fd) != 0) {
    const int err = errno;
    LOG(WARNING) << "Failed to sync " << fd << ", error " << err;
    return -1;
  }
  return 0;
}

// Not repeated on EINTR, unlike the reads and writes: Linux has released the descriptor by then,
// and a second close could hit one just opened by another thread.
int YcomFileUtil::closeFile(int fd) {
  if (close(fd) != 0) {
    const int err = errno;
    LOG(WARNING) << "Failed to close " << fd << ", errno " << err;
    return -1;
  }
  return 0;
}

int YcomFileUtil::unlinkFile(const char* path) {
  if (YdoStrUtil::isEmpty(path)) {
    return -1;
  }
  if (unlink(path) != 0) {
    const int err = errno;
    LOG(WARNING) << "Failed to unlink " << path << ", errno " << err;
    return -1;
  }
  return 0;
}

// link(2) does not replace an existing `to`, and both names must be on the same file system.
int YcomFileUtil::linkFile(const char* from, const char* to) {
  if (YdoStrUtil::isEmpty(from) || YdoStrUtil::isEmpty(to)) {
    return -1;
  }
  if (link(from, to) != 0) {
    const int err = errno;
    LOG(WARNING) << "Failed to link " << to << " to " << from << ", errno " << err;
    return -1;
  }
  return 0;
}

YdoStringListPtr YcomFileUtil::listEntries(const char* path, unsigned kinds) {
  auto out = std::make_shared<YdoStringList>();
  // By contract a path that is no readable directory lists as empty.
  (void)visitEntries(path, kinds, [&out](int, const char* name, unsigned char) {
    // The name is copied because readdir may reuse its buffer for the next entry.
    out->push_back(std::make_shared<std::string>(name));
  });
  return out;
}

bool YcomFileUtil::visitEntries(
    const char* path, unsigned kinds,
    const std::function<void(int dirFd, const char* name, unsigned char type)>& visit) {
  struct stat st;
  if (YdoStrUtil::isEmpty(path) || lstat(path, &st) != 0 || !S_ISDIR(st.st_mode)) {
    return false;
  }
  const int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  const bool complete = visitEntriesAt(fd, kinds, visit);
  // visitEntriesAt works on a duplicate and leaves fd open, so it is closed here.
  close(fd);
  return complete;
}

bool YcomFileUtil::visitEntriesAt(
    int dirFd, unsigned kinds,
    const std::function<void(int dirFd, const char* name, unsigned char type)>& visit) {
  // closedir will close the descriptor under the stream, so the stream gets a duplicate and the
  // caller's dirFd stays open. Its read position is shared and moves with this walk, so `visit`
  // must not list the dirFd it is given.
  const int own = dirFd < 0 ? -1 : fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
  DIR* dir = own < 0 ? nullptr : fdopendir(own);
  if (dir == nullptr) {
    if (own >= 0) close(own);
    return false;
  }
  // A duplicate shares the read position: start at the beginning.
  rewinddir(dir);
  bool complete = true;
  for (;;) {
    // readdir returns null both at the end and on an error, and only errno tells them apart. It is
    // cleared on each round because `visit` or fstatat may have left a value behind.
    errno = 0;
    struct dirent* e = readdir(dir);
    if (e == nullptr) {
      complete = errno == 0;
      break;
    }
    if (isDotOrDotDot(e->d_name)) {
      continue;
    }
    unsigned char type = e->d_type;
    if (type == DT_UNKNOWN) {
      // File systems that report no type are asked with lstat.
      struct stat est;
      if (fstatat(dirfd(dir), e->d_name, &est, AT_SYMLINK_NOFOLLOW) == 0) {
        type = S_ISREG(est.st_mode)   ? DT_REG
               : S_ISDIR(est.st_mode) ? DT_DIR
               : S_ISLNK(est.st_mode) ? DT_LNK
                                      : DT_UNKNOWN;
      }
    }
    // Sockets, pipes, devices and entries whose type stays unknown match no kind and are skipped.
    // With kListFiles | kListLinks, which is 3, a directory is dropped because 3 & 4 is 0.
    if ((type == DT_REG && (kinds & kListFiles)) || (type == DT_LNK && (kinds & kListLinks)) ||
        (type == DT_DIR && (kinds & kListDirs))) {
      visit(dirfd(dir), e->d_name, type);
    }
  }
  closedir(dir);
  return complete;
}

YdoStringPtr YcomFileUtil::findFileWithComponent(const char* dir, const char* name) {
  if (YdoStrUtil::isEmpty(dir) || YdoStrUtil::isEmpty(name)) {
    return nullptr;
  }
  return findIn(dir, name);
}

// Copies the text in one pass from left to right. A null text gives an empty string, not a null
// pointer.
YdoStringPtr YcomFileUtil::expandEnvironmentVariables(const char* text) {
  auto out = std::make_shared<std::string>();
  if (text == nullptr) {
    return out;
  }
  const std::string in(text);
  size_t i = 0;
  while (i < in.size()) {
    if (in[i] == '$' && i + 1 < in.size() && in[i + 1] == '{') {
      const size_t close = in.find('}', i + 2);
      // The second condition demands a name of at least one character. In "a${X}b", i is 1 and
      // close is 4, so the name is the one character at 3 and scanning resumes at 5. Everything up
      // to the brace is the name; there is no syntax for defaults.
      if (close != std::string::npos && close > i + 2) {
        const std::string name = in.substr(i + 2, close - i - 2);
        if (const char* value = getenv(name.c_str())) {
          out->append(value);
        }
        i = close + 1;
        continue;
      }
    }
    // Also reached by a "$" that starts no complete reference: it is copied alone, and the
    // characters after it follow in later rounds.
    out->push_back(in[i]);
    ++i;
  }
  return out;
}
