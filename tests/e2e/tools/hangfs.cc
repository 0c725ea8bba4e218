// A test file system (FUSE) that passes every call through to a folder
// and, on a command, holds every call on it until released, or makes every
// read or every call take a set time.
//
//   yelvo-test-hangfs <backing dir> <mount point> [--control <socket>]
//                     [--threads <n>] [--max-read <bytes>] [--die-with-parent]
//
// The control socket (a Unix socket, <mount point>.control unless given)
// lies outside the mount, so a hung mount never holds a command. One
// command a connection, answered with one line ("ok ..." or "error ..."):
//   hang           every call that starts from now on waits
//   release        the waiting calls go on, new ones pass
//   slow <ms>      every read request takes <ms> more (0: none)
//   slow-all <ms>  every call takes <ms> more (0: none)
//   normal         release, and no delays
//   status         hung=<0|1> blocked=<calls waiting> delayed=<calls in a
//                  delay> calls=<calls so far> slow=<ms> slow-all=<ms>
//                  waiting=<call>:<n>,...
// A call already in progress when `hang` comes finishes; the kernel's
// release of a file no longer open, which no caller waits for, always
// passes and counts as no call (a close waits for its flush). No attribute,
// entry or page cache: every stat, lookup and read of a file seen before
// reaches this program. Reads are direct: the kernel sends a read of the
// caller's as requests of at most its largest size (256 pages, 1 MiB here,
// or --max-read bytes, a multiple of the page size) each, split at the
// page boundaries of the caller's buffer, one after the other; each is one
// read here and takes the delay. So with --max-read 524288 and `slow 8000`
// a read of 1 MiB is two requests at least and takes 16 s or more.
// SIGTERM, SIGINT or SIGHUP (with --die-with-parent also the parent's
// exit) lets every waiting call go, unmounts and exits.
#define FUSE_USE_VERSION 312

#include <dirent.h>
#include <fcntl.h>
#include <fuse.h>
#include <fuse_lowlevel.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <thread>

#include "common/mutex.h"
#include "e2e/tools/hangfs_mounts.h"

namespace {

enum class Op {
  kGetattr,
  kReadlink,
  kMkdir,
  kUnlink,
  kRmdir,
  kSymlink,
  kRename,
  kLink,
  kChmod,
  kChown,
  kTruncate,
  kOpen,
  kRead,
  kWrite,
  kStatfs,
  kFlush,
  kFsync,
  kOpendir,
  kReaddir,
  kAccess,
  kCreate,
  kUtimens,
  kCount
};

constexpr const char* kOpNames[] = {
    "getattr", "readlink", "mkdir",    "unlink", "rmdir",  "symlink", "rename", "link",
    "chmod",   "chown",    "truncate", "open",   "read",   "write",   "statfs", "flush",
    "fsync",   "opendir",  "readdir",  "access", "create", "utimens"};
static_assert(std::size(kOpNames) == static_cast<size_t>(Op::kCount));

// What every call passes first: held while hung, delayed while slow.
class Gate {
 public:
  void enter(Op op) {
    YcomMutexLock lock(mu_);
    ++calls_;
    if (hung_ && !stopping_) {
      ++blocked_;
      ++waiting_[static_cast<size_t>(op)];
      cv_.wait(lock.native(),
               [this]() ABSL_NO_THREAD_SAFETY_ANALYSIS { return !hung_ || stopping_; });
      --waiting_[static_cast<size_t>(op)];
      --blocked_;
    }
    const int64_t ms = std::max(slowAllMs_, op == Op::kRead ? slowReadMs_ : 0);
    if (ms > 0 && !stopping_) {
      ++delayed_;
      cv_.wait_for(lock.native(), std::chrono::milliseconds(ms),
                   [this]() ABSL_NO_THREAD_SAFETY_ANALYSIS { return stopping_; });
      --delayed_;
    }
  }

  // The answer to one control command.
  std::string command(const std::string& line) {
    const size_t space = line.find(' ');
    const std::string verb = line.substr(0, space);
    const std::string arg = space == std::string::npos ? "" : line.substr(space + 1);
    YcomMutexLock lock(mu_);
    if (verb == "hang") {
      hung_ = true;
    } else if (verb == "release") {
      hung_ = false;
    } else if (verb == "normal") {
      hung_ = false;
      slowReadMs_ = 0;
      slowAllMs_ = 0;
    } else if (verb == "slow" || verb == "slow-all") {
      char* end = nullptr;
      const long long ms = std::strtoll(arg.c_str(), &end, 10);
      if (arg.empty() || *end != '\0' || ms < 0) return "error not a time in ms: " + arg;
      (verb == "slow" ? slowReadMs_ : slowAllMs_) = ms;
    } else if (verb == "status") {
      return "ok " + statusLocked();
    } else {
      return "error unknown command: " + line;
    }
    cv_.notify_all();
    return "ok " + statusLocked();
  }

  // Nothing waits or is delayed from now on.
  void stop() {
    YcomMutexLock lock(mu_);
    stopping_ = true;
    cv_.notify_all();
  }

 private:
  std::string statusLocked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    std::string waiting;
    for (size_t i = 0; i < waiting_.size(); ++i) {
      if (waiting_[i] == 0) continue;
      if (!waiting.empty()) waiting += ",";
      waiting += std::string(kOpNames[i]) + ":" + std::to_string(waiting_[i]);
    }
    return "hung=" + std::to_string(hung_ ? 1 : 0) + " blocked=" + std::to_string(blocked_) +
           " delayed=" + std::to_string(delayed_) + " calls=" + std::to_string(calls_) +
           " slow=" + std::to_string(slowReadMs_) + " slow-all=" + std::to_string(slowAllMs_) +
           " waiting=" + waiting;
  }

  YcomMutex mu_;
  std::condition_variable cv_;
  bool hung_ ABSL_GUARDED_BY(mu_) = false;
  bool stopping_ ABSL_GUARDED_BY(mu_) = false;
  int64_t slowReadMs_ ABSL_GUARDED_BY(mu_) = 0;
  int64_t slowAllMs_ ABSL_GUARDED_BY(mu_) = 0;
  int64_t blocked_ ABSL_GUARDED_BY(mu_) = 0;
  int64_t delayed_ ABSL_GUARDED_BY(mu_) = 0;
  uint64_t calls_ ABSL_GUARDED_BY(mu_) = 0;
  std::array<int64_t, static_cast<size_t>(Op::kCount)> waiting_ ABSL_GUARDED_BY(mu_){};
};

struct State {
  Gate gate;
  int root = -1;  // the backing folder
  unsigned maxRead = 0;  // the largest read request (the kernel's: 0)
};

State& state() { return *static_cast<State*>(fuse_get_context()->private_data); }

// A path of the mount relative to the backing folder ("/" is ".").
std::string relative(const char* path) {
  if (path == nullptr || path[0] == '\0' || (path[0] == '/' && path[1] == '\0')) return ".";
  return path[0] == '/' ? path + 1 : path;
}

// Passes the gate, then answers from the backing folder.
struct Call {
  explicit Call(Op op, const char* path = nullptr) : fs(state()), rel(relative(path)) {
    fs.gate.enter(op);
  }
  State& fs;
  std::string rel;
};

int result(int rc) { return rc < 0 ? -errno : 0; }

void* fsInit(struct fuse_conn_info* conn, struct fuse_config* cfg) {
  cfg->use_ino = 1;
  cfg->entry_timeout = 0;
  cfg->negative_timeout = 0;
  cfg->attr_timeout = 0;
  cfg->direct_io = 1;
  cfg->kernel_cache = 0;
  cfg->auto_cache = 0;
  cfg->hard_remove = 1;
  cfg->nullpath_ok = 1;
  // Lookups and listings of one folder run side by side, each its own call
  // here; a direct read is never split into background requests, which
  // the kernel caps.
  if (conn->capable & FUSE_CAP_PARALLEL_DIROPS) conn->want |= FUSE_CAP_PARALLEL_DIROPS;
  conn->want &= ~FUSE_CAP_ASYNC_DIO;
  // What the mount option max_read told the kernel, which the library
  // wants told again here.
  if (static_cast<State*>(fuse_get_context()->private_data)->maxRead > 0)
    conn->max_read = static_cast<State*>(fuse_get_context()->private_data)->maxRead;
  conn->max_background = 1024;
  conn->congestion_threshold = 768;
  return fuse_get_context()->private_data;
}

int fsGetattr(const char* path, struct stat* st, struct fuse_file_info* fi) {
  Call c(Op::kGetattr, path);
  if (fi != nullptr) return result(::fstat(static_cast<int>(fi->fh), st));
  return result(::fstatat(c.fs.root, c.rel.c_str(), st, AT_SYMLINK_NOFOLLOW));
}

int fsReadlink(const char* path, char* buf, size_t size) {
  Call c(Op::kReadlink, path);
  if (size == 0) return -EINVAL;
  const ssize_t n = ::readlinkat(c.fs.root, c.rel.c_str(), buf, size - 1);
  if (n < 0) return -errno;
  buf[n] = '\0';
  return 0;
}

int fsMkdir(const char* path, mode_t mode) {
  Call c(Op::kMkdir, path);
  return result(::mkdirat(c.fs.root, c.rel.c_str(), mode));
}

int fsUnlink(const char* path) {
  Call c(Op::kUnlink, path);
  return result(::unlinkat(c.fs.root, c.rel.c_str(), 0));
}

int fsRmdir(const char* path) {
  Call c(Op::kRmdir, path);
  return result(::unlinkat(c.fs.root, c.rel.c_str(), AT_REMOVEDIR));
}

int fsSymlink(const char* target, const char* path) {
  Call c(Op::kSymlink, path);
  return result(::symlinkat(target, c.fs.root, c.rel.c_str()));
}

int fsRename(const char* from, const char* to, unsigned int flags) {
  Call c(Op::kRename, from);
  const std::string dest = relative(to);
  return result(::renameat2(c.fs.root, c.rel.c_str(), c.fs.root, dest.c_str(), flags));
}

int fsLink(const char* from, const char* to) {
  Call c(Op::kLink, from);
  const std::string dest = relative(to);
  return result(::linkat(c.fs.root, c.rel.c_str(), c.fs.root, dest.c_str(), 0));
}

int fsChmod(const char* path, mode_t mode, struct fuse_file_info* fi) {
  Call c(Op::kChmod, path);
  if (fi != nullptr) return result(::fchmod(static_cast<int>(fi->fh), mode));
  return result(::fchmodat(c.fs.root, c.rel.c_str(), mode, 0));
}

int fsChown(const char* path, uid_t uid, gid_t gid, struct fuse_file_info* fi) {
  Call c(Op::kChown, path);
  if (fi != nullptr) return result(::fchown(static_cast<int>(fi->fh), uid, gid));
  return result(::fchownat(c.fs.root, c.rel.c_str(), uid, gid, AT_SYMLINK_NOFOLLOW));
}

int fsTruncate(const char* path, off_t size, struct fuse_file_info* fi) {
  Call c(Op::kTruncate, path);
  if (fi != nullptr) return result(::ftruncate(static_cast<int>(fi->fh), size));
  const int fd = ::openat(c.fs.root, c.rel.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return -errno;
  const int rc = result(::ftruncate(fd, size));
  ::close(fd);
  return rc;
}

int fsUtimens(const char* path, const struct timespec tv[2], struct fuse_file_info* fi) {
  Call c(Op::kUtimens, path);
  if (fi != nullptr) return result(::futimens(static_cast<int>(fi->fh), tv));
  return result(::utimensat(c.fs.root, c.rel.c_str(), tv, AT_SYMLINK_NOFOLLOW));
}

int fsOpen(const char* path, struct fuse_file_info* fi) {
  Call c(Op::kOpen, path);
  const int fd = ::openat(c.fs.root, c.rel.c_str(), fi->flags | O_CLOEXEC);
  if (fd < 0) return -errno;
  fi->fh = static_cast<uint64_t>(fd);
  return 0;
}

int fsCreate(const char* path, mode_t mode, struct fuse_file_info* fi) {
  Call c(Op::kCreate, path);
  const int fd = ::openat(c.fs.root, c.rel.c_str(), fi->flags | O_CREAT | O_CLOEXEC, mode);
  if (fd < 0) return -errno;
  fi->fh = static_cast<uint64_t>(fd);
  return 0;
}

int fsRead(const char* path, char* buf, size_t size, off_t off, struct fuse_file_info* fi) {
  Call c(Op::kRead, path);
  const ssize_t n = ::pread(static_cast<int>(fi->fh), buf, size, off);
  return n < 0 ? -errno : static_cast<int>(n);
}

int fsWrite(const char* path, const char* buf, size_t size, off_t off, struct fuse_file_info* fi) {
  Call c(Op::kWrite, path);
  const ssize_t n = ::pwrite(static_cast<int>(fi->fh), buf, size, off);
  return n < 0 ? -errno : static_cast<int>(n);
}

int fsStatfs(const char* path, struct statvfs* st) {
  Call c(Op::kStatfs, path);
  return result(::fstatvfs(c.fs.root, st));
}

int fsFlush(const char* path, struct fuse_file_info* fi) {
  Call c(Op::kFlush, path);
  // What a close of the backing file would report, without closing it.
  const int fd = ::dup(static_cast<int>(fi->fh));
  if (fd < 0) return -errno;
  return result(::close(fd));
}

// The kernel's notice that a file is no longer open, which no caller waits
// for (close() waits for the flush): it passes, held or not, and counts
// as no call.
int fsRelease(const char*, struct fuse_file_info* fi) {
  ::close(static_cast<int>(fi->fh));
  return 0;
}

int fsFsync(const char* path, int dataOnly, struct fuse_file_info* fi) {
  Call c(Op::kFsync, path);
  const int fd = static_cast<int>(fi->fh);
  return result(dataOnly != 0 ? ::fdatasync(fd) : ::fsync(fd));
}

int fsOpendir(const char* path, struct fuse_file_info* fi) {
  Call c(Op::kOpendir, path);
  const int fd = ::openat(c.fs.root, c.rel.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -errno;
  fi->fh = static_cast<uint64_t>(fd);
  return 0;
}

// The whole listing at once (offsets 0): the library keeps it for the
// reads that follow. Each entry with its attributes, so that a listing is
// one call here.
int fsReaddir(const char* path, void* buf, fuse_fill_dir_t fill, off_t, struct fuse_file_info* fi,
              enum fuse_readdir_flags flags) {
  Call c(Op::kReaddir, path);
  const int fd = ::dup(static_cast<int>(fi->fh));
  if (fd < 0) return -errno;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int err = errno;
    ::close(fd);
    return -err;
  }
  ::rewinddir(dir);
  const bool plus = (flags & FUSE_READDIR_PLUS) != 0;
  int rc = 0;
  errno = 0;
  while (struct dirent* e = ::readdir(dir)) {
    struct stat st {};
    bool full = false;
    if (plus) {
      full = ::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0;
    }
    if (!full) {
      st.st_ino = e->d_ino;
      st.st_mode = static_cast<mode_t>(DTTOIF(e->d_type));
    }
    if (fill(buf, e->d_name, &st, 0,
             full ? FUSE_FILL_DIR_PLUS : static_cast<fuse_fill_dir_flags>(0)) != 0)
      break;
    errno = 0;
  }
  if (errno != 0) rc = -errno;
  ::closedir(dir);
  return rc;
}

// As release.
int fsReleasedir(const char*, struct fuse_file_info* fi) {
  ::close(static_cast<int>(fi->fh));
  return 0;
}

int fsAccess(const char* path, int mask) {
  Call c(Op::kAccess, path);
  return result(::faccessat(c.fs.root, c.rel.c_str(), mask, 0));
}

struct fuse_operations operations() {
  struct fuse_operations ops {};
  ops.init = fsInit;
  ops.getattr = fsGetattr;
  ops.readlink = fsReadlink;
  ops.mkdir = fsMkdir;
  ops.unlink = fsUnlink;
  ops.rmdir = fsRmdir;
  ops.symlink = fsSymlink;
  ops.rename = fsRename;
  ops.link = fsLink;
  ops.chmod = fsChmod;
  ops.chown = fsChown;
  ops.truncate = fsTruncate;
  ops.utimens = fsUtimens;
  ops.open = fsOpen;
  ops.create = fsCreate;
  ops.read = fsRead;
  ops.write = fsWrite;
  ops.statfs = fsStatfs;
  ops.flush = fsFlush;
  ops.release = fsRelease;
  ops.fsync = fsFsync;
  ops.opendir = fsOpendir;
  ops.readdir = fsReaddir;
  ops.releasedir = fsReleasedir;
  ops.access = fsAccess;
  return ops;
}

// libfuse before 3.16 never tells the kernel that lookups and listings of
// one folder may run side by side; the kernel then holds a folder's lock
// for each of them, and one held here keeps every other one of that
// folder in the kernel, out of sight. The first reply, INIT's (nothing
// else is answered before it), gets the flag on its way out.
constexpr uint32_t kParallelDirops = 1u << 18;  // FUSE_PARALLEL_DIROPS

// How linux/fuse.h begins a reply and INIT's answer.
struct OutHeader {
  uint32_t len;
  int32_t error;
  uint64_t unique;
};
struct InitOutStart {
  uint32_t major;
  uint32_t minor;
  uint32_t maxReadahead;
  uint32_t flags;
};

std::atomic<bool> gInitAnswered{false};

ssize_t readRequest(int fd, void* buf, size_t size, void*) { return ::read(fd, buf, size); }

ssize_t writeReply(int fd, struct iovec* iov, int count, void*) {
  if (!gInitAnswered.exchange(true) && count >= 2 && iov[0].iov_len == sizeof(OutHeader) &&
      static_cast<const OutHeader*>(iov[0].iov_base)->error == 0 &&
      iov[1].iov_len >= sizeof(InitOutStart)) {
    static_cast<InitOutStart*>(iov[1].iov_base)->flags |= kParallelDirops;
  }
  return ::writev(fd, iov, count);
}

// Set by the stop signals' handler; the control thread wakes on the pipe.
struct fuse_session* volatile gSession = nullptr;
volatile sig_atomic_t gStopAsked = 0;
int gWakePipe[2] = {-1, -1};

void onStopSignal(int) {
  const int saved = errno;
  gStopAsked = 1;
  if (gSession != nullptr) fuse_session_exit(gSession);
  (void)!::write(gWakePipe[1], "x", 1);
  errno = saved;
}

// Serves the control socket until a stop signal comes or the mount is gone
// (its connection aborted or unmounted); then lets every call go.
void serveControl(Gate& gate, int listenFd, int fuseFd) {
  pthread_setname_np(pthread_self(), "hangfs_ctl");
  while (gStopAsked == 0) {
    struct pollfd fds[3] = {{listenFd, POLLIN, 0}, {gWakePipe[0], POLLIN, 0}, {fuseFd, 0, 0}};
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "yelvo-test-hangfs: poll: %s\n", std::strerror(errno));
      break;
    }
    if (fds[1].revents != 0 || (fds[2].revents & (POLLERR | POLLHUP)) != 0) break;
    if ((fds[0].revents & POLLIN) == 0) continue;
    const int conn = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) continue;
    const struct timeval limit { 2, 0 };
    ::setsockopt(conn, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    ::setsockopt(conn, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
    std::string line;
    char ch = 0;
    while (line.size() < 256 && ::read(conn, &ch, 1) == 1 && ch != '\n') line += ch;
    const std::string reply = gate.command(line) + "\n";
    if (line != "status")
      std::fprintf(stderr, "yelvo-test-hangfs: %s -> %s", line.c_str(), reply.c_str());
    (void)!::write(conn, reply.data(), reply.size());
    ::close(conn);
  }
  gate.stop();
}

}  // namespace

#ifdef YELVO_SANITIZE
// libfuse keeps the record of an interrupt whose call it never saw (a
// caller killed while its call waits) past the session's end.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfuse3.so\n"; }
#endif

namespace {

[[noreturn]] void usage(const char* why) {
  std::fprintf(stderr,
               "yelvo-test-hangfs: %s\n"
               "usage: yelvo-test-hangfs <backing dir> <mount point> [--control <socket>] "
               "[--threads <n>] [--max-read <bytes>] [--die-with-parent]\n",
               why);
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  std::string positional[2];
  int given = 0;
  std::string control;
  unsigned threads = 256;
  bool dieWithParent = false;
  unsigned maxRead = 0;  // the kernel's own
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--control" && i + 1 < argc) {
      control = argv[++i];
    } else if (arg == "--threads" && i + 1 < argc) {
      threads = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
      if (threads < 2) usage("--threads needs 2 or more");
    } else if (arg == "--max-read" && i + 1 < argc) {
      maxRead = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
      if (maxRead < 4096 || maxRead % 4096 != 0) usage("--max-read needs a multiple of 4096");
    } else if (arg == "--die-with-parent") {
      dieWithParent = true;
    } else if (!arg.empty() && arg[0] != '-' && given < 2) {
      positional[given++] = arg;
    } else {
      usage(("unexpected argument " + arg).c_str());
    }
  }
  if (given != 2) usage("needs a backing folder and a mount point");
  const std::string& backing = positional[0];
  const std::string& mountPoint = positional[1];
  if (control.empty()) control = mountPoint + ".control";

  if (dieWithParent) {
    const pid_t parent = ::getppid();
    if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != parent) return 1;
  }

  State fs;
  fs.maxRead = maxRead;
  fs.root = ::open(backing.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fs.root < 0) {
    std::fprintf(stderr, "yelvo-test-hangfs: cannot open %s: %s\n", backing.c_str(),
                 std::strerror(errno));
    return 1;
  }

  struct sockaddr_un addr {};
  addr.sun_family = AF_UNIX;
  if (control.size() >= sizeof(addr.sun_path)) usage("the control socket's path is too long");
  std::memcpy(addr.sun_path, control.c_str(), control.size());
  ::unlink(control.c_str());
  const int listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd < 0 ||
      ::bind(listenFd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) != 0 ||
      ::listen(listenFd, 64) != 0) {
    std::fprintf(stderr, "yelvo-test-hangfs: cannot listen on %s: %s\n", control.c_str(),
                 std::strerror(errno));
    return 1;
  }

  if (::pipe2(gWakePipe, O_CLOEXEC | O_NONBLOCK) != 0) return 1;
  struct sigaction sa {};
  sa.sa_handler = onStopSignal;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &sa, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  // As root, the mount serves every user (the programs under test may run
  // as others).
  char* real = ::realpath(mountPoint.c_str(), nullptr);
  if (real == nullptr) {
    std::fprintf(stderr, "yelvo-test-hangfs: no mount point %s: %s\n", mountPoint.c_str(),
                 std::strerror(errno));
    return 1;
  }
  const std::string point = real;
  std::free(real);
  std::string options = std::string("fsname=") + hangfs::kSource + ",subtype=hangfs";
  if (::geteuid() == 0) options += ",allow_other";
  if (maxRead > 0) options += ",max_read=" + std::to_string(maxRead);
  char* fuseArgv[] = {argv[0], const_cast<char*>("-o"), options.data(), nullptr};
  struct fuse_args args = FUSE_ARGS_INIT(3, fuseArgv);
  const struct fuse_operations ops = operations();
  struct fuse* f = fuse_new(&args, &ops, sizeof(ops), &fs);
  fuse_opt_free_args(&args);
  if (f == nullptr) {
    std::fprintf(stderr, "yelvo-test-hangfs: fuse_new failed\n");
    return 1;
  }
  if (fuse_mount(f, point.c_str()) != 0) {
    std::fprintf(stderr, "yelvo-test-hangfs: cannot mount %s\n", point.c_str());
    fuse_destroy(f);
    return 1;
  }
  struct fuse_session* session = fuse_get_session(f);
  gSession = session;
  struct fuse_custom_io io {};
  io.read = readRequest;
  io.writev = writeReply;
  if (fuse_session_custom_io(session, &io, fuse_session_fd(session)) != 0) {
    std::fprintf(stderr, "yelvo-test-hangfs: cannot take the device's replies\n");
    fuse_unmount(f);
    fuse_destroy(f);
    return 1;
  }

  // Only the main thread takes the stop signals (the library's workers
  // block them too): they end its wait in the loop.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stopSignals, sig);
  sigset_t old;
  pthread_sigmask(SIG_BLOCK, &stopSignals, &old);
  std::thread controlThread(serveControl, std::ref(fs.gate), listenFd, fuse_session_fd(session));
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  std::fprintf(stderr, "yelvo-test-hangfs: %s mounted over %s, control %s\n", point.c_str(),
               backing.c_str(), control.c_str());

  int rc = 0;
  if (gStopAsked == 0) {
    struct fuse_loop_config* loop = fuse_loop_cfg_create();
    fuse_loop_cfg_set_max_threads(loop, threads);
    fuse_loop_cfg_set_clone_fd(loop, 0);
    rc = fuse_loop_mt(f, loop);
    fuse_loop_cfg_destroy(loop);
  }
  fs.gate.stop();
  (void)!::write(gWakePipe[1], "x", 1);
  controlThread.join();
  gSession = nullptr;
  fuse_unmount(f);
  fuse_destroy(f);
  // A connection aborted from outside leaves the mount listed (the library
  // unmounts only a live one).
  if (::geteuid() == 0 && hangfs::mountedAt(point)) ::umount2(point.c_str(), MNT_DETACH);
  ::close(listenFd);
  ::unlink(control.c_str());
  ::close(fs.root);
  std::fprintf(stderr, "yelvo-test-hangfs: %s unmounted\n", point.c_str());
  return rc == 0 ? 0 : 1;
}
