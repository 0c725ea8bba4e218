/*
 * Walks a socket's parent directory from the root down and stops at the first directory that fails
 * a check on its type, owner or write bits. The public function resolves the path and cuts it into
 * prefixes; the helper judges one prefix and returns an empty string for a pass, which is what
 * keeps the loop going.
 */
#include "hdfs/details/domain_socket_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

std::string CheckDirectory(const std::string& dir, std::string* stickyDir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return "cannot stat " + dir + ": " + std::strerror(errno);
  if (!S_ISDIR(st.st_mode)) return dir + " is not a directory";
  if (st.st_uid != 0 && st.st_uid != ::geteuid()) {
    return dir + " is owned by uid " + std::to_string(st.st_uid) +
           ", neither root nor the effective user";
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    if ((st.st_mode & S_ISVTX) == 0)
      return dir + " is writable by other users and has no sticky bit";
    // Only the first sticky directory is kept, so the one nearest the root is named.
    if (stickyDir->empty()) *stickyDir = dir;
  }
  return std::string();
}

}  // namespace

std::string YhdfsCheckDomainSocketPath(const std::string& socketPath, std::string* stickyDir) {
  stickyDir->clear();
  const size_t slash = socketPath.rfind('/');
  if (socketPath.empty() || socketPath[0] != '/' || slash == std::string::npos) {
    return "the socket path " + socketPath + " is not absolute";
  }
  const std::string parent = slash == 0 ? "/" : socketPath.substr(0, slash);
  // Symbolic links are resolved first, so each directory checked is one
  // the path really passes through.
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(parent.c_str(), nullptr), &std::free);
  if (real == nullptr) return "cannot resolve " + parent + ": " + std::strerror(errno);
  const std::string resolved(real.get());
  std::string reason = CheckDirectory("/", stickyDir);
  // For /var/run the prefixes are /var at 4 and /var/run at 8; a resolved path of / adds none,
  // since at stops at 1.
  for (size_t at = 1; reason.empty() && at <= resolved.size(); ++at) {
    if (at == resolved.size() || resolved[at] == '/') {
      if (at > 1) reason = CheckDirectory(resolved.substr(0, at), stickyDir);
    }
  }
  return reason;
}
