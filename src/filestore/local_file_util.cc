/*
 * Wraps POSIX and Boost file-system calls for local paths, with failures shown as false, -1, null
 * or an empty result. The checked opens end in keepIfAdmitted, which puts the real path of the
 * already opened descriptor to the caller's check, so the object checked is the object later read.
 * Both tree listings share one recursive walk that goes down by descriptor instead of by path.
 * Owner and group names come from the system databases, directly or through an OwnerNames cache,
 * whose mutex is not held during a lookup.
 */
#include "filestore/local_file_util.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <cerrno>
#include <climits>
#include <cstring>
#include <iostream>

#include "common/logging.h"
#include "common/progress_note.h"
#include "inode/inode_info.h"

namespace {

// The tests run left to right, so name[2] is read only when name[1] is a dot and no byte past the
// terminator is touched; "..a" gives false.
bool isDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// The entry type the directory read reports; file systems that report none
// are asked with lstat.
unsigned char entryType(DIR* dir, const struct dirent* e) {
  if (e->d_type != DT_UNKNOWN) {
    return e->d_type;
  }
  struct stat st;
  // Not following keeps a link to a directory a link here, so walk does not enter it on file
  // systems that report no type.
  if (fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return DT_UNKNOWN;
  }
  if (S_ISREG(st.st_mode)) return DT_REG;
  if (S_ISDIR(st.st_mode)) return DT_DIR;
  if (S_ISLNK(st.st_mode)) return DT_LNK;
  return DT_UNKNOWN;
}

// Avoids a doubled slash: "/" and "a" give "/a", "/d" and "a" give "/d/a".
std::string joinPath(const std::string& dir, const char* name) {
  if (!dir.empty() && dir.back() == '/') {
    return dir + name;
  }
  return dir + "/" + name;
}

// Pre-order walk of the open directory `fd` named `dir`: an entry is
// visited before a directory is entered; links are visited and never
// followed. A failure below it is reported on stderr. False when any
// directory could not be opened or read to its end. A directory below the
// start that is gone (or no directory any more) when the walk enters it was
// removed meanwhile: its entry stays visited, and that is no failure.
bool walk(int fd, const std::string& dir, const YfsxLocalFileUtil::EntryVisit& visit) {
  // closedir also closes the descriptor handed to fdopendir, so the walk reads through a duplicate
  // and the caller's `fd` stays open.
  const int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  DIR* d = own < 0 ? nullptr : fdopendir(own);
  if (d == nullptr) {
    const int err = errno;
    // A failed fdopendir does not take the descriptor over, so it is closed here; errno was copied
    // first because close may change it.
    if (own >= 0) close(own);
    std::cerr << "Failed to read directory " << dir << ": " << strerror(err) << std::endl;
    return false;
  }
  // A duplicate shares the read position: start at the beginning.
  rewinddir(d);
  bool complete = true;
  for (;;) {
    // readdir returns null both at the end and on an error; only an errno cleared beforehand tells
    // the two apart.
    errno = 0;
    struct dirent* e = readdir(d);
    if (e == nullptr) {
      if (errno != 0) {
        const int err = errno;
        std::cerr << "Failed to read directory " << dir << ": " << strerror(err) << std::endl;
        complete = false;
      }
      break;
    }
    if (isDotOrDotDot(e->d_name)) {
      continue;
    }
    std::string child = joinPath(dir, e->d_name);
    // The type is taken before the visit, since the callback may remove or replace the entry.
    const bool isDir = entryType(d, e) == DT_DIR;
    visit(dirfd(d), e->d_name, child);
    if (!isDir) {
      continue;
    }
    // Opened relative to the parent and without following: if the directory was swapped for a link
    // since it was read, the open fails with ELOOP or ENOTDIR instead of leading out of the tree.
    const int childFd =
        openat(dirfd(d), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (childFd < 0) {
      const int err = errno;
      if (err == ENOENT || err == ENOTDIR || err == ELOOP) continue;
      std::cerr << "Failed to open directory " << child << ": " << strerror(err) << std::endl;
      complete = false;
      continue;
    }
    // A failure below clears the flag but does not stop the siblings. Each nested level holds two
    // descriptors until it returns: childFd and the duplicate made of it.
    if (!walk(childFd, child, visit)) {
      complete = false;
    }
    close(childFd);
  }
  closedir(d);
  return complete;
}

// `fd` when `admits` accepts the real path of what it opened; otherwise it
// is closed and the result is -1 with errno EACCES.
int keepIfAdmitted(int fd, const char* path, const YfsxLocalFileUtil::RealPathCheck& admits) {
  if (fd < 0) return fd;
  const std::string real = YfsxLocalFileUtil::realPathOf(fd);
  // The kernel names pipes and sockets in a form like "pipe:[123]", which the leading slash test
  // refuses. An empty `admits` refuses everything.
  if (!real.empty() && real.front() == '/' && admits && admits(real)) return fd;
  YfsxLocalFileUtil::closeFile(fd);
  LOG(WARNING) << "Refuse to read " << YdoStrUtil::toPrint(path)
               << ": what it opens is not below the checked place";
  // Set last, because closing and logging may change errno.
  errno = EACCES;
  return -1;
}

bool statTime(const char* path, bool access, int64_t& millis) {
  struct stat st;
  if (YdoStrUtil::isEmpty(path) || lstat(path, &st) != 0) {
    return false;
  }
  millis =
      access ? YfsxLocalFileUtil::getATimeFromStat(st) : YfsxLocalFileUtil::getMTimeFromStat(st);
  return true;
}

// Rounds down to the millisecond: 1 s and 999999999 ns give 1999. The seconds are widened before
// the multiplication so that it is done in 64 bits.
int64_t toMillis(const struct timespec& ts) {
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Only the open matters, so a failure is ignored. O_NOCTTY keeps a terminal at the path from
// becoming the controlling one.
void openAndClose(const char* path, int flags) {
  const int fd = open(path, flags | O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd >= 0) {
    close(fd);
  }
}

// sysconf gives -1 when the system states no size; the result is only a starting size, which the
// lookups double on ERANGE.
size_t lookupBufferSize(int name) {
  const long n = sysconf(name);
  return n > 0 ? static_cast<size_t>(n) : 16384;
}

}  // namespace

int YfsxLocalFileUtil::openFile(const char* path, bool create) {
  if (!create || YdoStrUtil::isEmpty(path)) {
    return YcomFileUtil::openFile(path, false);
  }
  // Files of the under-storage are shared data: created with 0777 less the
  // umask, unlike the owner-only staging files of YcomFileUtil::openFile.
  const int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0777);
  if (fd < 0) {
    const int err = errno;
    LOG(WARNING) << "Failed to open " << path << ", errno " << err;
  }
  return fd;
}

std::string YfsxLocalFileUtil::realPathOf(int fd) {
  if (fd < 0) return {};
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::string out(PATH_MAX, '\0');
  const ssize_t n = readlink(link.c_str(), out.data(), out.size());
  // A completely filled buffer may hold a cut path, and a check on a cut path could accept the
  // wrong place, so it counts as unreadable.
  if (n <= 0 || static_cast<size_t>(n) >= out.size()) return {};
  out.resize(static_cast<size_t>(n));
  return out;
}

int YfsxLocalFileUtil::openCheckedForRead(const char* path, const RealPathCheck& admits) {
  return keepIfAdmitted(openFile(path, false), path, admits);
}

int YfsxLocalFileUtil::openCheckedAt(int dirFd, const char* path, int flags,
                                     const RealPathCheck& admits) {
  if (YdoStrUtil::isEmpty(path)) {
    errno = ENOENT;
    return -1;
  }
  const int fd = openat(dirFd, path, flags | O_CLOEXEC);
  // The open's errno is kept across the progress call, so that the caller sees why the open
  // failed.
  const int err = errno;
  YcomProgress::note();
  errno = err;
  return keepIfAdmitted(fd, path, admits);
}

YdoStringListPtr YfsxLocalFileUtil::listDirs(const char* path) {
  return YcomFileUtil::listEntries(path, YcomFileUtil::kListDirs);
}

YdoStringListPtr YfsxLocalFileUtil::listFilesAndDirs(const char* path) {
  return YcomFileUtil::listEntries(
      path, YcomFileUtil::kListFiles | YcomFileUtil::kListLinks | YcomFileUtil::kListDirs);
}

bool YfsxLocalFileUtil::getATime(const char* path, int64_t& millis) {
  return statTime(path, true, millis);
}

bool YfsxLocalFileUtil::getMTime(const char* path, int64_t& millis) {
  return statTime(path, false, millis);
}

int64_t YfsxLocalFileUtil::getATimeFromStat(const struct stat& st) { return toMillis(st.st_atim); }

int64_t YfsxLocalFileUtil::getMTimeFromStat(const struct stat& st) { return toMillis(st.st_mtim); }

YdoStringPtr YfsxLocalFileUtil::expandEnvironmentVariables(const YdoStringPtr& text) {
  YdoStringPtr cur = std::make_shared<std::string>(text ? *text : std::string());
  for (int pass = 0; pass < kMaxExpandPasses; ++pass) {
    if (cur->find("${") == std::string::npos) {
      break;
    }
    YdoStringPtr next = YcomFileUtil::expandEnvironmentVariables(cur->c_str());
    // Compared before `next` is moved from. A pass that changes nothing would repeat forever, so
    // it ends the loop.
    const bool unchanged = *next == *cur;
    cur = std::move(next);
    // The size is tested after a pass, so the returned text can be longer than kMaxExpandedSize;
    // it is not cut.
    if (unchanged || cur->size() > kMaxExpandedSize) {
      break;
    }
  }
  return cur;
}

bool YfsxLocalFileUtil::listDirectoryRecursive(const std::string& dir,
                                               std::vector<std::string>& out) {
  if (dir.empty()) {
    return false;
  }
  // The start itself may be a link and is followed; links below it are not. Entries appended
  // before a failure stay in `out`.
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  const bool complete =
      walk(fd, dir, [&out](int, const char*, const std::string& path) { out.push_back(path); });
  close(fd);
  return complete;
}

// `dirFd` must be open for reading, not O_PATH. The walk's duplicate shares its read position, so
// the position has moved when this returns.
bool YfsxLocalFileUtil::walkDirectoryAt(int dirFd, const std::string& dir,
                                        const EntryVisit& visit) {
  return dirFd >= 0 && walk(dirFd, dir, visit);
}

void YfsxLocalFileUtil::listDirectoryNonRecursive(const std::string& dir,
                                                  std::vector<std::string>& out) {
  DIR* d = dir.empty() ? nullptr : opendir(dir.c_str());
  if (d == nullptr) {
    return;
  }
  while (struct dirent* e = readdir(d)) {
    if (!isDotOrDotDot(e->d_name)) {
      out.push_back(joinPath(dir, e->d_name));
    }
  }
  closedir(d);
}

// "/a/b" gives "/a" and "/a" gives "/". The null for "/" and for bare names is what ends the
// recursion of forceSync.
YdoStringPtr YfsxLocalFileUtil::getParent(const char* path) {
  if (YdoStrUtil::isEmpty(path)) {
    return nullptr;
  }
  const boost::filesystem::path parent = boost::filesystem::path(path).parent_path();
  if (parent.empty()) {
    return nullptr;
  }
  return std::make_shared<std::string>(parent.string());
}

bool YfsxLocalFileUtil::truncate(const char* path, uint64_t size) {
  if (YdoStrUtil::isEmpty(path)) {
    return false;
  }
  boost::system::error_code ec;
  // The error_code overload reports a failure without throwing. A size above the current one
  // extends the file; growth is not refused here.
  boost::filesystem::resize_file(path, size, ec);
  return !ec;
}

void YfsxLocalFileUtil::forceSync(const char* path) {
  if (YdoStrUtil::isEmpty(path)) {
    return;
  }
  const YdoStringPtr parent = getParent(path);
  if (!parent) {
    openAndClose(path, 0);
    return;
  }
  // Each step is a call of the file system that answered: progress, so
  // that a slow one whose every call takes a second is not taken for hung.
  const bool parentThere = exist(parent->c_str());
  YcomProgress::note();
  if (!parentThere) {
    // Works from the top down: for "/a/b/f" with "/a/b" reported missing, the inner call opens
    // "/a" and then "/a/b". If "/a/b" still cannot be opened afterwards, "f" is not tried.
    forceSync(parent->c_str());
  }
  const int dirFd = open(parent->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  YcomProgress::note();
  if (dirFd < 0) {
    return;
  }
  close(dirFd);
  YcomProgress::note();
  // Non-blocking, so that a pipe at the path cannot stall the caller.
  openAndClose(path, 0);
}

std::string YfsxLocalFileUtil::getUserName(uid_t uid) {
  std::vector<char> buf(lookupBufferSize(_SC_GETPW_R_SIZE_MAX));
  for (;;) {
    struct passwd pw;
    struct passwd* result = nullptr;
    const int rc = getpwuid_r(uid, &pw, buf.data(), buf.size(), &result);
    // Doubles from the starting size until it reaches 1 MiB, so 16384 allows six retries; an
    // ERANGE after that gives the empty name.
    if (rc == ERANGE && buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    // An unknown id is rc 0 with a null result. pw_name points into `buf`, and the returned string
    // copies it before `buf` goes away.
    return rc == 0 && result != nullptr && result->pw_name != nullptr ? result->pw_name : "";
  }
}

std::string YfsxLocalFileUtil::getGroupName(gid_t gid) {
  std::vector<char> buf(lookupBufferSize(_SC_GETGR_R_SIZE_MAX));
  for (;;) {
    struct group gr;
    struct group* result = nullptr;
    // The member list is stored in the buffer too, so a large group can need several doublings.
    const int rc = getgrgid_r(gid, &gr, buf.data(), buf.size(), &result);
    if (rc == ERANGE && buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    return rc == 0 && result != nullptr && result->gr_name != nullptr ? result->gr_name : "";
  }
}

std::string YfsxLocalFileUtil::OwnerNames::name(uint32_t id, bool group) {
  // Keeps equal user and group ids apart: user 5 has key 5, group 5 has key 4294967301.
  const uint64_t key = (group ? uint64_t{1} << 32 : 0) | id;
  {
    YcomMutexLock lock(mutex_);
    auto it = names_.find(key);
    if (it != names_.end()) return it->second;
  }
  // Looked up outside the lock: the databases may be slow.
  std::string found = group ? getGroupName(id) : getUserName(id);
  YcomMutexLock lock(mutex_);
  // Two threads may look up the same id at once; emplace keeps the first name and both return it.
  // Empty names are kept too, so an unknown id is not looked up again.
  return names_.emplace(key, std::move(found)).first->second;
}

void YfsxLocalFileUtil::fillOwnership(const struct stat& st, YfsxInodeInfo& inode,
                                      OwnerNames* names) {
  inode.setOwner(
      YdoStrUtil::toPtr(names != nullptr ? names->user(st.st_uid) : getUserName(st.st_uid)));
  inode.setOwnerGroup(
      YdoStrUtil::toPtr(names != nullptr ? names->group(st.st_gid) : getGroupName(st.st_gid)));
  // Keeps the rwx bits and the sticky bit and drops the file type, setuid and setgid: 0104755
  // becomes 0755.
  inode.setPermission(static_cast<int16_t>(st.st_mode & 01777));
}
