/*
 * Collects process-level helpers: PID files with locks, signals, environment and port checks, the
 * install directory, path text, data sizes and thread identity. A PID file is locked and written
 * by checkAndWritePidFile(), and its number, read by readPidFile(), can be passed to
 * checkProcess() or killPid(). The base path is the state shared between threads; it is null until
 * setBasePath() is called, and the lib, conf and bin paths are built from it on each call. Most
 * failures are logged and returned as null, false or a non-zero code, but parseDataSizeString()
 * ends the process on malformed text.
 */
#include "common/process_util.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "common/data_size.h"
#include "common/file_util.h"
#include "common/logging.h"
#include "common/safe_log.h"
#include "common/str_util.h"
#include "common/url.h"

// Only the address matters: getRealExecutable() hands it to dladdr() to learn which loaded file
// contains it. The attributes keep a real function in the binary although nothing calls it.
extern "C" __attribute__((visibility("default"), used, noinline)) int executable_for_real_path() {
  return 0;
}

namespace {

std::mutex gBasePathMutex;
YdoStringPtr gBasePath;

constexpr const char* kMonitorPidDir = "/tmp";
constexpr const char* kMonitorPidName = "/g2-monitor.pid";

// Canonical path of the file that holds this code: /proc/self/exe on Linux,
// the loader's answer for the anchor symbol elsewhere.
YdoStringPtr getRealExecutable() {
  // With a null buffer realpath() allocates the result, so whichever of the two calls succeeds,
  // the text must be released with free() below.
  char* resolved = realpath("/proc/self/exe", nullptr);
  if (resolved == nullptr) {
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&executable_for_real_path), &info) == 0 ||
        info.dli_fname == nullptr) {
      return nullptr;
    }
    resolved = realpath(info.dli_fname, nullptr);
    if (resolved == nullptr) {
      fprintf(stderr, "realpath() call failed due to: %s\n", strerror(errno));
      return nullptr;
    }
  }
  YdoStringPtr out = std::make_shared<std::string>(resolved);
  free(resolved);
  return out;
}

// Null while no base path is set; there is no fallback to getExecutableBasePath(). The suffix
// brings its own slash, so the base should have none at its end: "/opt/app" gives "/opt/app/lib".
YdoStringPtr basePathPlus(const char* suffix) {
  YdoStringPtr base = YcomUtil::getBasePath();
  if (!base) {
    return nullptr;
  }
  return std::make_shared<std::string>(*base + suffix);
}

[[noreturn]] void dataSizeError(const std::string& text, const char* reason) {
  fprintf(stderr, "%s%s Allowed values are like 64 64k 64m 64g 64kb 64mb 64gb\n", text.c_str(),
          reason);
  fflush(stderr);
  std::exit(EXIT_FAILURE);
}

}  // namespace

// Start 0 and length 0 cover the whole file, however long it grows. Such a lock belongs to the
// process: it is lost when the process closes any descriptor of the file, and a forked child does
// not inherit it, so a daemon must take it after its last fork.
int YcomUtil::lockFile(int fd, int cmd, short type) {
  struct flock lock;
  memset(&lock, 0, sizeof(lock));
  lock.l_type = type;
  lock.l_start = 0;
  lock.l_whence = SEEK_SET;
  lock.l_len = 0;
  return fcntl(fd, cmd, &lock);
}

// Returns 0 on success, 1 for a null path or failed open, 2 when the lock is not obtained, 3 when
// truncation fails and 4 when writing fails.
int YcomUtil::checkAndWritePidFile(const YdoStringPtr& path) {
  if (!path) {
    LOG(WARNING) << "pid path is null";
    return 1;
  }
  // O_NOFOLLOW: a link planted at a shared location must not make us
  // truncate the file it points to.
  const int fd = open(path->c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    LOG(WARNING) << "Could not open PID lock file " << *path << ", exiting";
    return 1;
  }
  // F_SETLK does not wait, so a second instance fails here at once. Locking must come before the
  // truncation, or that instance would wipe the number of the running one.
  if (lockFile(fd, F_SETLK, F_WRLCK) < 0) {
    LOG(WARNING) << "Could not lock PID lock file  " << *path << ", exiting";
    close(fd);
    return 2;
  }
  if (ftruncate(fd, 0) < 0) {
    close(fd);
    LOG(WARNING) << "Could not truncate pid file" << fd;
    return 3;
  }
  char buf[32];
  const int n = snprintf(buf, sizeof(buf), "%d\n", static_cast<int>(getpid()));
  if (pwrite(fd, buf, n, 0) != n) {
    LOG(WARNING) << "Could not write PID lock file  " << *path << ", exiting";
    close(fd);
    return 4;
  }
  // The descriptor stays open: closing it would drop the lock.
  return 0;
}

// Gives -1 on failure, and 0 for an empty file or one that does not start with a number, because
// strtol() finds no digits. Check for a positive result before signalling it.
int YcomUtil::readPidFile(const YdoStringPtr& path) {
  if (!path) {
    LOG(WARNING) << "pid path is null";
    return -1;
  }
  const int fd = open(path->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    LOG(WARNING) << "Could not open PID lock file " << *path;
    return -1;
  }
  if (lockFile(fd, F_SETLK, F_UNLCK) < 0) {
    LOG(WARNING) << "Could not lock PID lock file  " << *path;
    close(fd);
    return -1;
  }
  // One byte more than is read, which leaves room for the terminator.
  char buf[65];
  const ssize_t n = read(fd, buf, 64);
  close(fd);
  if (n < 0) {
    LOG(WARNING) << "Could not read PID lock file  " << *path;
    return -1;
  }
  buf[n] = '\0';
  const long v = strtol(buf, nullptr, 10);
  if (v > INT_MAX) {
    return INT_MAX;
  }
  if (v < INT_MIN) {
    return INT_MIN;
  }
  return static_cast<int>(v);
}

// Returns unlink()'s 0 or -1, or 1 for a null path. The lock sits on the file, not on its name: if
// the holder is still running, another instance can create a new file under this name and lock
// that one.
int YcomUtil::removePidFile(const YdoStringPtr& path) {
  if (!path) {
    LOG(WARNING) << "pid path is null";
    return 1;
  }
  return unlink(path->c_str());
}

YdoStringPtr YcomUtil::getPidFile() {
  if (!YcomFileUtil::checkDir(kMonitorPidDir)) {
    LOG(WARNING) << "Pid dir " << kMonitorPidDir << " not exist";
    return nullptr;
  }
  YdoStringPtr path = std::make_shared<std::string>(std::string(kMonitorPidDir) + kMonitorPidName);
  SAFE_LOG(INFO) << "Pid path of monitor " << *path;
  return path;
}

// Signal 0 only tests and delivers nothing. pid must be positive, since kill() takes 0 as the
// caller's own process group and -1 as every process it may signal. A child that has exited but
// was not waited for still counts as present.
bool YcomUtil::checkProcess(pid_t pid) { return kill(pid, 0) == 0; }

bool YcomUtil::killPid(pid_t pid, int sig) {
  if (kill(pid, sig) != 0) {
    LOG(WARNING) << "Could not kill the daemon process of pid " << pid;
    return false;
  }
  // A fixed pause gives the target time to go. A false result after it means the process was still
  // there after half a second; it may yet exit.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  if (checkProcess(pid)) {
    LOG(WARNING) << "Cannot kill " << pid << " with " << sig;
    return false;
  }
  return true;
}

bool YcomUtil::killPg(pid_t pgrp, int sig) {
  if (killpg(pgrp, sig) != 0) {
    // Saved first, because logging may change errno.
    const int err = errno;
    LOG(WARNING) << "Could not kill the process group " << pgrp << " sig " << sig << " ret " << err;
    return false;
  }
  return true;
}

// A variable that is set but empty gives an empty string; null means unset. The text is copied, as
// a later setenv() may invalidate getenv()'s pointer.
YdoStringPtr YcomUtil::getEnv(const std::string& name) {
  const char* v = getenv(name.c_str());
  if (v == nullptr) {
    LOG(WARNING) << "Could not find env " << name;
    return nullptr;
  }
  return std::make_shared<std::string>(v);
}

// Tries a bind on all IPv4 interfaces and releases it, so the answer holds only for that moment.
// port must lie within 0..65535, as the cast drops higher bits: 65616 would test port 80. Port 0
// lets the system choose a free one.
bool YcomUtil::checkPortAvailable(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return false;
  }
  struct sockaddr_in addr;
  memset(&addr, 0, sizeof(addr));
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = bind(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) == 0;
  if (!ok) {
    LOG(WARNING) << "Error: bind " << strerror(errno);
  }
  close(fd);
  return ok;
}

// Adds the port to each host of a comma-separated list: "a,b" with 80 gives "a:80,b:80". Null
// hosts give ":80".
YdoStringPtr YcomUtil::makeAddress(const YdoStringPtr& hosts, int port) {
  std::string suffix(1, ':');
  suffix += std::to_string(port);
  if (!hosts) {
    return std::make_shared<std::string>(suffix);
  }
  YdoStringListPtr pieces = std::make_shared<YdoStringList>();
  YdoStrUtil::splitString(hosts, ",", pieces);
  if (pieces->size() < 2) {
    return std::make_shared<std::string>(*hosts + suffix);
  }
  auto out = std::make_shared<std::string>();
  for (size_t i = 0; i < pieces->size(); ++i) {
    if (i > 0) {
      out->append(",");
    }
    out->append(*(*pieces)[i]).append(suffix);
  }
  return out;
}

YdoStringPtr YcomUtil::makeAddress(const std::string& host, int port) {
  return std::make_shared<std::string>(host + ":" + std::to_string(port));
}

// Keeps the first piece before a colon, so "host:80" gives "host". Hosts that contain colons
// themselves, such as IPv6 literals, do not fit.
YdoStringPtr YcomUtil::getIp(const YdoStringPtr& address) {
  YdoStringListPtr pieces = std::make_shared<YdoStringList>();
  YdoStrUtil::splitString(address, ":", pieces);
  if (pieces->empty()) {
    return nullptr;
  }
  return pieces->front();
}

YdoStringPtr YcomUtil::getExecutableBasePath() {
  YdoStringPtr exe = getRealExecutable();
  if (!exe) {
    fprintf(stderr, "Failed to getRealExecutable\n");
    return nullptr;
  }
  const size_t slash = exe->rfind('/');
  if (slash == std::string::npos) {
    return nullptr;
  }
  // For "/opt/app/bin/prog" this resolves "/opt/app/bin/../" to "/opt/app". The result is only
  // returned; setBasePath() has to be called to make it the base path.
  const std::string parent = exe->substr(0, slash) + "/../";
  char* resolved = realpath(parent.c_str(), nullptr);
  if (resolved == nullptr) {
    fprintf(stderr, "Failed to get real path for %s\n", exe->c_str());
    return nullptr;
  }
  YdoStringPtr out = std::make_shared<std::string>(resolved);
  free(resolved);
  return out;
}

void YcomUtil::setBasePath(const std::string& path) {
  auto fresh = std::make_shared<std::string>(path);
  std::lock_guard<std::mutex> guard(gBasePathMutex);
  gBasePath = std::move(fresh);
}

void YcomUtil::clearBasePath() {
  std::lock_guard<std::mutex> guard(gBasePathMutex);
  gBasePath.reset();
}

// Returns a counted reference, so a string obtained earlier stays valid when another thread sets
// or clears the base path.
YdoStringPtr YcomUtil::getBasePath() {
  std::lock_guard<std::mutex> guard(gBasePathMutex);
  return gBasePath;
}

YdoStringPtr YcomUtil::getLibPath() { return basePathPlus("/lib"); }
YdoStringPtr YcomUtil::getConfPath() { return basePathPlus("/conf"); }
YdoStringPtr YcomUtil::getBinPath() { return basePathPlus("/bin"); }

// Points into path instead of copying, so it lives only as long as path does. A trailing slash
// gives an empty name.
const char* YcomUtil::constBasename(const char* path) {
  if (path == nullptr) {
    return path;
  }
  const char* slash = strrchr(path, '/');
  return slash == nullptr ? path : slash + 1;
}

// Removes every trailing slash but leaves "/" itself: "/a//" becomes "/a". A path of several
// slashes becomes empty, which getParent() turns into "/".
void YcomUtil::pathToLegalPath(std::string& path) {
  if (path == "/") {
    return;
  }
  while (!path.empty() && path.back() == '/') {
    path.pop_back();
  }
}

YdoStringPtr YcomUtil::pathToLegalPath(const YdoStringPtr& path) {
  if (YdoStrUtil::isEmpty(path)) {
    return std::make_shared<std::string>();
  }
  auto out = std::make_shared<std::string>(*path);
  pathToLegalPath(*out);
  return out;
}

// Also strips trailing slashes from the caller's string: "/a/b/" is changed to "/a/b" and gives
// "/a". A name without a slash, or directly below the root, gives "/".
std::string YcomUtil::getParent(std::string& path) {
  if (path == "/") {
    return path;
  }
  pathToLegalPath(path);
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) {
    return "/";
  }
  return path.substr(0, slash);
}

// Works on a copy, so the caller's string is left unchanged. Null counts as empty and gives "/".
YdoStringPtr YcomUtil::getParent(const YdoStringPtr& path) {
  std::string copy = path ? *path : std::string();
  return std::make_shared<std::string>(getParent(copy));
}

// Null and empty stay empty instead of turning into the root "/". hasTrailingSlash() answers true
// for empty text, so it accepts every result of this method.
YdoStringPtr YcomUtil::maybeAddTrailingSlash(const YdoStringPtr& path) {
  if (YdoStrUtil::isEmpty(path)) {
    return std::make_shared<std::string>();
  }
  auto out = std::make_shared<std::string>(*path);
  if (out->back() != '/') {
    out->push_back('/');
  }
  return out;
}

bool YcomUtil::hasTrailingSlash(const YdoStringPtr& path) {
  if (YdoStrUtil::isEmpty(path)) {
    return true;
  }
  return path->back() == '/';
}

// Compares whole path pieces, so "/a/b" is a parent of "/a/b/c" but not of "/a/bc". A path counts
// as its own parent. The pieces are compared as plain text, without resolving "..".
bool YcomUtil::isParent(const YdoStringPtr& path, const YdoStringPtr& parent) {
  const YcomUri pathUri(path ? *path : std::string());
  const YcomUri parentUri(parent ? *parent : std::string());
  if (!pathUri.isValid() || !parentUri.isValid()) {
    LOG(WARNING) << "Path " << YdoStrUtil::toPrint(path) << " or parent "
                 << YdoStrUtil::toPrint(parent) << " not valid";
    return false;
  }
  YdoStringListPtr pathPieces = std::make_shared<YdoStringList>();
  YdoStringListPtr parentPieces = std::make_shared<YdoStringList>();
  YdoStrUtil::splitString(path, "/", pathPieces);
  YdoStrUtil::splitString(parent, "/", parentPieces);
  if (parentPieces->size() > pathPieces->size()) {
    return false;
  }
  for (size_t i = 0; i < parentPieces->size(); ++i) {
    if (*(*parentPieces)[i] != *(*pathPieces)[i]) {
      return false;
    }
  }
  return true;
}

// For example, 1536 gives "1.50KB". Rounding upwards needs a value beyond float's 24 bits:
// 1073741823 becomes "1.00GB", while 1048575 is exact and prints "1024.00KB". Negative values
// reach the last branch and print as bytes.
YdoStringPtr YcomUtil::bytesToSized(int64_t bytes) {
  // Single precision on purpose: one byte short of a boundary prints in the
  // larger unit.
  const float f = static_cast<float>(bytes);
  constexpr float kKB = 1024.0f;
  constexpr float kMB = kKB * 1024.0f;
  constexpr float kGB = kMB * 1024.0f;
  constexpr float kTB = kGB * 1024.0f;
  char buf[64];
  if (f >= kTB) {
    snprintf(buf, sizeof(buf), "%.2lfTB", static_cast<double>(f / kTB));
  } else if (f >= kGB) {
    snprintf(buf, sizeof(buf), "%.2lfGB", static_cast<double>(f / kGB));
  } else if (f >= kMB) {
    snprintf(buf, sizeof(buf), "%.2lfMB", static_cast<double>(f / kMB));
  } else if (f >= kKB) {
    snprintf(buf, sizeof(buf), "%.2lfKB", static_cast<double>(f / kKB));
  } else {
    snprintf(buf, sizeof(buf), "%lldBytes", static_cast<long long>(bytes));
  }
  return std::make_shared<std::string>(buf);
}

// Malformed text ends the process with a message, so call this only where stopping is acceptable.
// dataSizeError() never returns, which is why its cases need no break.
int64_t YcomUtil::parseDataSizeString(std::string text) {
  const YcomDataSize size = YcomDataSize::parse(text);
  switch (size.error) {
    case YcomDataSize::Error::kNone:
      break;
    case YcomDataSize::Error::kBadNumber:
      dataSizeError(size.unitText, " is not a valid data size.");
    case YcomDataSize::Error::kNoUnit:
    case YcomDataSize::Error::kBadUnit:
      dataSizeError(size.unitText, " doesn't have valid unit.");
  }
  // Like a number out of range, a product beyond int64 counts as 0.
  return size.value().value_or(0);
}

// Low 32 bits of the pthread handle, not the kernel's thread id, so it cannot be matched with the
// ids that system tools show.
static int32_t getTidInternal() {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(pthread_self())));
}

// Names the calling thread. Linux allows 15 characters plus the terminator and refuses longer
// names outright, hence the cut.
void YcomUtil::setThreadName(const std::string& name) {
  ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
}

int32_t YcomUtil::getTid() {
  // Cached per thread, with 0 meaning not yet computed.
  thread_local int32_t cachedTid = 0;
  if (cachedTid == 0) {
    cachedTid = getTidInternal();
  }
  return cachedTid;
}
