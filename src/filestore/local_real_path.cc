/*
 * Resolves a path by moving components from a list still to walk to a list already resolved,
 * asking lstat about each until one is missing. A link's target is put at the front of the first
 * list, so links inside targets are resolved by the same loop. After each link the caller's
 * `enter` may stop the walk before the target is touched. Where the walk cannot go on, the result
 * falls back to the path normalised by text.
 */
#include "filestore/local_real_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <utility>

#include "common/progress_note.h"

namespace {

// The most links one walk follows (the kernel's own limit).
constexpr int kMaxLinks = 40;

// Empty components vanish: "/a//b/" gives "a" and "b".
std::deque<std::string> componentsOf(const std::string& path) {
  std::deque<std::string> out;
  size_t begin = 0;
  while (begin <= path.size()) {
    size_t end = path.find('/', begin);
    if (end == std::string::npos) end = path.size();
    if (end > begin) out.push_back(path.substr(begin, end - begin));
    begin = end + 1;
  }
  return out;
}

template <typename Parts>
std::string joined(const Parts& parts) {
  if (parts.empty()) return "/";
  std::string out;
  for (const auto& p : parts) out += "/" + p;
  return out;
}

// `parts` with "." dropped and ".." resolved, by text.
std::string normalised(const std::deque<std::string>& parts) {
  std::vector<std::string> out;
  for (const auto& p : parts) {
    if (p == ".") continue;
    if (p == "..") {
      // ".." at the root stays there: "/../a" gives "/a".
      if (!out.empty()) out.pop_back();
      continue;
    }
    out.push_back(p);
  }
  return joined(out);
}

bool readLink(const std::string& at, std::string* target) {
  std::string buf(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink(at.c_str(), buf.data(), buf.size());
    if (n < 0) return false;
    // A full buffer may hold a cut target, so reading is repeated at 1024, 4096, 16384 and 65536
    // bytes before giving up.
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      *target = std::move(buf);
      return true;
    }
    if (buf.size() >= 65536) return false;
    buf.resize(buf.size() * 4);
  }
}

std::string absoluteOf(const std::string& path) {
  if (!path.empty() && path.front() == '/') return path;
  std::string cwd(4096, '\0');
  if (::getcwd(cwd.data(), cwd.size()) == nullptr) return "/" + path;
  cwd.resize(std::char_traits<char>::length(cwd.c_str()));
  return cwd + "/" + path;
}

}  // namespace

YfsxLocalRealPath::Result YfsxLocalRealPath::resolve(const std::string& path, const Enter& enter) {
  Result result;
  if (path.empty() || path.find('\0') != std::string::npos) {
    result.path = path;
    result.stopped = true;
    return result;
  }
  const std::string absolute = absoluteOf(path);
  // Builds a fresh result, so links gathered so far are dropped and `exists` stays false.
  auto textOnly = [&] {
    Result text;
    text.path = normalised(componentsOf(absolute));
    text.stopped = true;
    return text;
  };
  std::deque<std::string> todo = componentsOf(absolute);
  std::vector<std::string> done;
  bool missing = false;
  int links = 0;
  while (!todo.empty()) {
    std::string part = std::move(todo.front());
    todo.pop_front();
    if (part == ".") continue;
    if (part == "..") {
      // `done` holds real folders, so ".." after a link leaves its target: with "/a/l" leading to
      // "/x/y", "/a/l/.." is "/x", not "/a".
      if (!done.empty()) done.pop_back();
      continue;
    }
    if (missing) {
      done.push_back(std::move(part));
      continue;
    }
    const std::string at = (done.empty() ? std::string() : joined(done)) + "/" + part;
    struct stat st;
    const int rc = ::lstat(at.c_str(), &st);
    const int err = errno;
    // Each step is a call of the file system: one that answers is progress
    // (a slow file system whose every call takes a second is not hung).
    YcomProgress::note();
    if (rc != 0) {
      // A name below a regular file (ENOTDIR) counts as missing; other errors, such as EACCES, end
      // the walk.
      if (err != ENOENT && err != ENOTDIR) return textOnly();
      // The rest does not exist: by text from here on.
      missing = true;
      done.push_back(std::move(part));
      continue;
    }
    if (!S_ISLNK(st.st_mode)) {
      done.push_back(std::move(part));
      continue;
    }
    std::string target;
    if (++links > kMaxLinks || !readLink(at, &target) || target.empty()) return textOnly();
    const bool fromRoot = target.front() == '/';
    auto targetParts = componentsOf(target);
    // An absolute target starts again at the root. A relative one goes on from the link's folder,
    // since the link's own name was not added to `done`.
    if (fromRoot) done.clear();
    std::deque<std::string> to(done.begin(), done.end());
    to.insert(to.end(), targetParts.begin(), targetParts.end());
    // Recorded before `enter` is asked, so a refused link is listed too.
    result.links.push_back({at, normalised(to)});
    todo.insert(todo.begin(), targetParts.begin(), targetParts.end());
    if (enter) {
      std::deque<std::string> next(done.begin(), done.end());
      next.insert(next.end(), todo.begin(), todo.end());
      if (!enter(normalised(next))) {
        // After an absolute target `done` is empty, so a refusal leaves "/" here.
        result.path = joined(done);
        result.stopped = true;
        return result;
      }
    }
  }
  result.path = joined(done);
  result.exists = !missing;
  return result;
}
