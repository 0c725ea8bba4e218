// Process-level helpers: pid files, signalling, environment, port probe,
// installation paths, path strings, data sizes and the per-thread id.

#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "common/str_util.h"

// Anchor whose address locates the file that holds the running code.
extern "C" int executable_for_real_path();

// Static functions only; never instantiated. Nothing here throws: failures
// are results plus at most one warning line (standard error for code that
// may run before logging is ready). A null shared string is a valid
// argument everywhere.
class YcomUtil {
 public:
  YcomUtil() = delete;

  // ---- pid files and processes ----

  // Opens (creating with mode 0600) and write-locks the whole file without
  // waiting, then replaces its content with "<pid>\n". 0 on success (the
  // descriptor stays open so the lock lives as long as the process),
  // 1 null path or open failure, 2 lock held by another process,
  // 3 truncate failure, 4 write failure. A symbolic link is refused.
  static int checkAndWritePidFile(const YdoStringPtr& path);
  // The leading decimal number of the file, or -1. Used by the owner on its
  // own pid file this releases the owner's lock.
  static int readPidFile(const YdoStringPtr& path);
  // 1 for a null path, else the result of unlink(2) (0 or -1).
  static int removePidFile(const YdoStringPtr& path);
  // /tmp/g2-monitor.pid when /tmp is a directory, else null.
  static YdoStringPtr getPidFile();
  // fcntl(fd, cmd) with a lock of `type` over the whole file.
  static int lockFile(int fd, int cmd, short type);

  // Whether signal 0 can be delivered to pid.
  static bool checkProcess(pid_t pid);
  // Sends sig, waits 500 ms and reports whether the process is gone.
  [[nodiscard]] static bool killPid(pid_t pid, int sig);
  [[nodiscard]] static bool killPg(pid_t pgrp, int sig);

  // ---- environment, network, addresses ----

  // The variable's value, or null (with a warning) when it is not set.
  static YdoStringPtr getEnv(const std::string& name);
  // Whether an IPv4 stream socket can bind the wildcard address at port.
  static bool checkPortAvailable(int port);
  // "a,b" with port 80 gives "a:80,b:80"; a single host gives host:port.
  static YdoStringPtr makeAddress(const YdoStringPtr& hosts, int port);
  static YdoStringPtr makeAddress(const std::string& host, int port);
  // The text before the first ":" (pieces trimmed, empty pieces dropped).
  static YdoStringPtr getIp(const YdoStringPtr& address);

  // ---- executable and installation paths ----

  // Canonical parent of the directory that holds the executable (for
  // <base>/bin/prog that is <base>), or null with a line on stderr.
  static YdoStringPtr getExecutableBasePath();
  static void setBasePath(const std::string& path);
  // Back to no base path (as at start-up).
  static void clearBasePath();
  static YdoStringPtr getBasePath();
  // The base path + "/lib", "/conf" or "/bin"; null without a base path.
  static YdoStringPtr getLibPath();
  static YdoStringPtr getConfPath();
  static YdoStringPtr getBinPath();
  // Pointer into `path` after its last "/", or `path` when it has none.
  static const char* constBasename(const char* path);

  // ---- path strings (text only, the file system is not consulted) ----

  // "" for null or empty, "/" for "/", else without trailing slashes.
  static YdoStringPtr pathToLegalPath(const YdoStringPtr& path);
  static void pathToLegalPath(std::string& path);
  // Parent of the path after pathToLegalPath; "/" for "/", top-level
  // paths, relative names and "". The string form strips `path` in place.
  static YdoStringPtr getParent(const YdoStringPtr& path);
  static std::string getParent(std::string& path);
  // A copy ending in "/"; "" for null or empty.
  static YdoStringPtr maybeAddTrailingSlash(const YdoStringPtr& path);
  // True for null or empty, else whether the last character is "/".
  static bool hasTrailingSlash(const YdoStringPtr& path);
  // Both must be valid YcomUri texts; true when every "/"-separated piece of
  // parent equals the piece of path at the same position.
  static bool isParent(const YdoStringPtr& path, const YdoStringPtr& parent);

  // ---- sizes ----

  // 1536 -> "1.50KB", 512 -> "512Bytes" (powers of 1024, single precision).
  static YdoStringPtr bytesToSized(int64_t bytes);
  // "64", "64k", "64KB", " 2g ", "64m" (powers of 1024). "" and numbers out
  // of range give 0. Any other text is a fatal configuration error: the
  // reason goes to standard error and the process exits with status 1.
  static int64_t parseDataSizeString(std::string text);

  // ---- threads ----

  // The low 32 bits of pthread_self(), cached per thread. For display and
  // ownership bookkeeping only; not the kernel's thread id.
  static int32_t getTid();
  // Names the calling thread as ps, top, gdb and crash reports show it; the
  // kernel keeps the first 15 bytes.
  static void setThreadName(const std::string& name);
};
