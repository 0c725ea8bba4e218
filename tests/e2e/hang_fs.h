// A test file system over a folder that hangs whole on a command, as a
// hard-mounted NFS export whose server stops answering or a FUSE file
// system whose daemon hangs: every call on it (stat, lstat, readlink,
// readdir, open, read, statfs, ...) waits until released. Or slow but
// never hung: every read, or every call, takes a set time more. The
// program yelvo-test-hangfs (tools/hangfs.cc) serves it; HangFs starts it
// and speaks to it through a socket outside the mount.
//
//   ScopedTempDir backing;
//   HangFs fs;
//   YELVO_START_HANGFS(fs, backing.path());  // skips, or fails, when it cannot
//   ... a program reads fs.sub("f") ...
//   ASSERT_TRUE(fs.hang());
//   ... it touches the mount again ...
//   ASSERT_TRUE(fs.waitBlocked(1)) << fs.statusLine();
//   ASSERT_TRUE(fs.release());
//
// A call already sent to a FUSE file system ends only with its answer, not
// even SIGKILL ends it. So everything is let go before anything is killed:
// while a HangFs lives, the process helpers (ServiceProcess) release it
// before each kill (common/kill_guards.h; the mount stays released after,
// hang() again to go on hung), and its destructor releases before it
// unmounts. Its teardown never hangs: release, SIGTERM (the
// program unmounts), then the connection aborted and the mount detached.
// A mount point the test gives is a folder that outlives the HangFs
// (declared before it); without one it mounts on a folder of its own.
// Every close of a file on the mount is a call too, also the ones an exec
// makes: a program started while the mount hangs waits at its exec if it
// inherits a file of the mount from the test's process.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/failure_logs.h"
#include "common/kill_guards.h"
#include "common/scoped_temp_dir.h"
#include "common/test_files.h"
#include "common/test_wait.h"
#include "e2e/tools/hangfs_mounts.h"

extern char** environ;

namespace e2e {

// Whether the run requires the test file system (YELVO_REQUIRE_FUSE set and
// not 0, as .ci/run sets it): a test that cannot mount it fails then
// instead of skipping.
inline bool hangFsRequired() {
  const char* v = std::getenv("YELVO_REQUIRE_FUSE");
  return v != nullptr && *v != '\0' && std::strcmp(v, "0") != 0;
}

// Starts the HangFs `fs` with start()'s arguments in a test's body or
// SetUp; when it cannot mount, the test skips saying why, or fails where
// the run requires FUSE (hangFsRequired()).
#define YELVO_START_HANGFS(fs, ...)                                               \
  do {                                                                            \
    if (!(fs).start(__VA_ARGS__)) {                                               \
      if (::e2e::hangFsRequired())                                                \
        FAIL() << (fs).why() << " (YELVO_REQUIRE_FUSE is set: FUSE is required)"; \
      GTEST_SKIP() << (fs).why();                                                 \
    }                                                                             \
  } while (0)

// What the program answers to "status".
struct HangFsStatus {
  bool hung = false;
  int64_t blocked = 0;  // calls waiting now
  int64_t delayed = 0;  // calls in a delay now
  int64_t calls = 0;    // every call so far
  std::string waiting;  // the waiting calls by kind: "getattr:2,read:1"
};

class HangFs {
 public:
  HangFs() = default;
  ~HangFs() { stop(); }
  HangFs(const HangFs&) = delete;
  HangFs& operator=(const HangFs&) = delete;

  // Mounts `backing` at `mountPoint` (a folder; empty: one of its own) and
  // waits until it serves; once. `maxRead` (a multiple of 4096; 0: the
  // kernel's 1 MiB) caps the size of a read request. False, with why(),
  // when the program is not built or FUSE cannot be mounted here: the test
  // skips with that, or fails where the run requires FUSE
  // (YELVO_START_HANGFS).
  bool start(const std::string& backing, const std::string& mountPoint = "", int64_t maxRead = 0) {
#ifdef YELVO_TEST_HANGFS
    const std::string program = YELVO_TEST_HANGFS;
#else
    const std::string program;
#endif
    if (program.empty())
      return fail("yelvo-test-hangfs is not built (no libfuse3 when configured)");
    if (own_) return fail("started before");
    if (::access("/dev/fuse", F_OK) != 0) return fail("no /dev/fuse here: " + errnoText());
    own_ = std::make_unique<ScopedTempDir>();
    control_ = own_->sub("control");
    log_ = own_->sub("log/yelvo-test-hangfs.log");
    std::filesystem::create_directories(own_->sub("log"));
    std::string point = mountPoint;
    if (point.empty()) {
      point = own_->sub("mnt");
      std::filesystem::create_directories(point);
    }
    std::error_code ec;
    mountPoint_ = std::filesystem::canonical(point, ec).string();
    if (ec) return fail("no mount point " + point + ": " + ec.message());

    std::vector<std::string> args{program,
                                  backing,
                                  mountPoint_,
                                  "--control",
                                  control_,
                                  "--threads",
                                  std::to_string(kThreads),
                                  "--die-with-parent"};
    if (maxRead > 0) {
      args.push_back("--max-read");
      args.push_back(std::to_string(maxRead));
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // Its own process group: a signal to the test's group does not end it
    // before the test lets its calls go; it ends with the test's process.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(
        &attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const int spawned = posix_spawn(&pid_, program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (spawned != 0) {
      pid_ = -1;
      return fail("cannot run " + program + ": " + std::strerror(spawned));
    }

    const bool up = waitFor(
        [&] {
          int status = 0;
          if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return true;
          }
          return status_().has_value() && hangfs::mountedAt(mountPoint_);
        },
        kStartMs);
    if (!up || pid_ < 0) {
      std::string log = testfiles::readFile(log_);
      while (!log.empty() && log.back() == '\n') log.pop_back();
      stop();
      return fail("yelvo-test-hangfs cannot mount " + mountPoint_ +
                  (up ? "" : " (no answer in " + std::to_string(kStartMs / 1000) + " s)") + ": " +
                  failurelogs::tail(log, 5));
    }
    for (const auto& m : hangfs::mounts()) {
      if (m.point == mountPoint_) minor_ = m.minor;
    }
    serving_ = true;
    killguards::add(this, [this] { (void)command("release"); });
    return true;
  }

  // Why start() failed.
  const std::string& why() const { return why_; }
  const std::string& mountPoint() const { return mountPoint_; }
  std::string sub(const std::string& name) const { return mountPoint_ + "/" + name; }
  // The program's process; -1 when none runs.
  pid_t pid() const { return pid_; }

  // Every call that starts from now on waits until release(); calls in
  // progress finish.
  bool hang() { return ok(command("hang")); }
  bool release() { return ok(command("release")); }
  // Every read request takes `ms` more (0: none). A read of the caller's
  // reaches the program as requests of at most 1 MiB (or start()'s
  // `maxRead`) each, split at the page boundaries of its buffer (direct
  // I/O): a read of 1 MiB into a page-aligned buffer takes the delay once,
  // into one that is not twice; with `maxRead` 512 KiB twice or more.
  bool slow(int64_t ms) { return ok(command("slow " + std::to_string(ms))); }
  // Every call (each request, as above) takes `ms` more (0: none).
  bool slowAll(int64_t ms) { return ok(command("slow-all " + std::to_string(ms))); }
  // Released, and no delays.
  bool normal() { return ok(command("normal")); }

  std::optional<HangFsStatus> status() { return status_(); }
  // The program's status line, for messages.
  std::string statusLine() { return command("status"); }
  // Calls waiting now; -1 when the program does not answer.
  int64_t blocked() {
    const auto s = status_();
    return s ? s->blocked : -1;
  }
  // Until `n` calls or more wait on the hung mount.
  bool waitBlocked(int64_t n, int64_t timeoutMs = 10000) {
    return waitFor([&] { return blocked() >= n; }, timeoutMs);
  }

  // Lets every call go, ends the program and leaves no mount behind,
  // whatever state the program is in; what the destructor does.
  void stop() {
    killguards::remove(this);
    if (pid_ > 0) {
      (void)command("normal");
      ::kill(pid_, SIGTERM);
      int status = 0;
      if (!reaped(kTermMs, &status)) {
        abortConnection();
        ::kill(pid_, SIGKILL);
        (void)reaped(kTermMs, &status);
      } else if (serving_ && WIFEXITED(status) && WEXITSTATUS(status) != 0) {
        // A sanitizer's report, say: the log follows.
        ADD_FAILURE() << "yelvo-test-hangfs ended with exit " << WEXITSTATUS(status);
      }
      pid_ = -1;
    }
    serving_ = false;
    if (!mountPoint_.empty() && hangfs::mountedAt(mountPoint_)) {
      abortConnection();
      detach();
    }
    if (own_) failurelogs::printFile("yelvo-test-hangfs", log_);
  }

 private:
  static constexpr int kThreads = 256;
  static constexpr int64_t kStartMs = 30000;
  static constexpr int64_t kTermMs = 5000;
  static constexpr int kCommandMs = 2000;

  static std::string errnoText() { return std::strerror(errno); }
  bool fail(const std::string& why) {
    why_ = why;
    return false;
  }
  static bool ok(const std::string& reply) { return reply.rfind("ok", 0) == 0; }

  // One command's answer; empty when the program does not answer.
  std::string command(const std::string& line) const {
    if (control_.empty()) return "";
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return "";
    const struct timeval limit { kCommandMs / 1000, (kCommandMs % 1000) * 1000 };
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
    struct sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    std::string reply;
    if (control_.size() < sizeof(addr.sun_path)) {
      std::memcpy(addr.sun_path, control_.c_str(), control_.size());
      const std::string request = line + "\n";
      if (::connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) == 0 &&
          ::write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
        char buf[512];
        for (ssize_t n; (n = ::read(fd, buf, sizeof(buf))) > 0;)
          reply.append(buf, static_cast<size_t>(n));
      }
    }
    ::close(fd);
    while (!reply.empty() && reply.back() == '\n') reply.pop_back();
    return reply;
  }

  std::optional<HangFsStatus> status_() const {
    const std::string reply = command("status");
    if (!ok(reply)) return std::nullopt;
    auto field = [&](const std::string& key) {
      const size_t at = reply.find(" " + key + "=");
      if (at == std::string::npos) return std::string();
      const size_t from = at + key.size() + 2;
      return reply.substr(from, reply.find(' ', from) - from);
    };
    HangFsStatus s;
    s.hung = field("hung") == "1";
    s.blocked = std::atoll(field("blocked").c_str());
    s.delayed = std::atoll(field("delayed").c_str());
    s.calls = std::atoll(field("calls").c_str());
    s.waiting = field("waiting");
    return s;
  }

  // Until the program ended and was reaped (its wait status in `status`),
  // at most `ms`.
  bool reaped(int64_t ms, int* status) {
    return waitFor(
        [&] {
          const pid_t r = ::waitpid(pid_, status, WNOHANG);
          return r == pid_ || (r < 0 && errno == ECHILD);
        },
        ms, 5);
  }

  // Every call waiting on the mount fails at once (ENOTCONN): through the
  // FUSE control file system when it is mounted, else by a forced unmount
  // (root), which aborts the connection too.
  void abortConnection() const {
    if (minor_ > 0) {
      std::ofstream file("/sys/fs/fuse/connections/" + std::to_string(minor_) + "/abort");
      if (file && (file << "1" << std::flush)) return;
    }
    if (::geteuid() == 0 && hangfs::mountedAt(mountPoint_))
      ::umount2(mountPoint_.c_str(), MNT_FORCE);
  }

  // Takes the mount out of the tree, even while files on it are open.
  void detach() const {
    if (::geteuid() == 0) {
      ::umount2(mountPoint_.c_str(), MNT_DETACH);
      return;
    }
    std::vector<std::string> args{"fusermount3", "-u", "-z", mountPoint_};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, "fusermount3", nullptr, nullptr, argv.data(), environ) != 0) return;
    if (!waitFor([&] { return ::waitpid(pid, nullptr, WNOHANG) == pid; }, kTermMs, 5)) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }

  std::unique_ptr<ScopedTempDir> own_;  // the control socket, the log, an own mount point
  std::string control_;
  std::string log_;
  std::string mountPoint_;
  std::string why_;
  pid_t pid_ = -1;
  unsigned minor_ = 0;
  bool serving_ = false;  // start() succeeded
};

// One thread of a process as /proc shows it.
struct ProcThread {
  pid_t tid = 0;
  std::string name;
  char state = '?';      // R, S, D (uninterruptible), Z (ended), ...
  std::string wchan;     // where it sleeps in the kernel
  bool onMount = false;  // waits on a FUSE call, or behind one
};

namespace hangfs_internal {

inline std::string firstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// A file of /proc whole; empty when it cannot be read, as when its thread
// ended meanwhile (a stream's read would throw then).
inline std::string procText(const std::string& path) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof(buf))) > 0;) text.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return text;
}

// Kernel functions of a FUSE call's wait.
inline bool namesFuseWait(const std::string& text) {
  return text.find("request_wait_answer") != std::string::npos ||
         text.find("fuse_") != std::string::npos;
}

// Kernel functions of a path walk or a listing that waits on a folder's
// lock or on a lookup in flight, which a FUSE call that waits holds.
inline bool namesPathWait(const std::string& text) {
  for (const char* f : {"lookup_slow", "d_alloc_parallel", "d_wait_lookup", "filename_create",
                        "iterate_dir", "path_openat", "path_lookupat", "open_last_lookups"}) {
    if (text.find(f) != std::string::npos) return true;
  }
  return false;
}

}  // namespace hangfs_internal

// The threads of `pid`; none once it is reaped. A thread is on the mount
// when its wait in the kernel (wchan, else its kernel stack, readable by
// root) is a FUSE call's, or when it sleeps uninterruptibly in a path walk
// or a listing (behind a FUSE call that holds the folder's lock).
inline std::vector<ProcThread> threadsOf(pid_t pid) {
  namespace in = hangfs_internal;
  std::vector<ProcThread> threads;
  std::error_code ec;
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& task : std::filesystem::directory_iterator(dir, ec)) {
    ProcThread t;
    t.tid = static_cast<pid_t>(std::atol(task.path().filename().c_str()));
    t.name = in::firstLine(task.path() / "comm");
    // "tid (name) state ...": the name may hold spaces and parentheses.
    const std::string stat = in::firstLine(task.path() / "stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) continue;
    t.state = stat[close + 2];
    t.wchan = in::firstLine(task.path() / "wchan");
    const std::string stack = in::procText((task.path() / "stack").string());
    t.onMount = in::namesFuseWait(t.wchan) || in::namesFuseWait(stack) ||
                (t.state == 'D' && (in::namesPathWait(t.wchan) || in::namesPathWait(stack)));
    threads.push_back(t);
  }
  return threads;
}

// What judges a stop while a mount hangs: the threads of `pid` still
// running besides those on the mount and those that ended. Empty once the
// program has stopped as far as the mount lets it. A thread in a tracing
// stop ('t') is held there by the leak check of the sanitizer build's
// exit: the program has ended. That check stops the threads one by one and
// waits forever at the first one on the mount, so the threads after it
// keep sleeping where they were: none of them counts once one is held.
inline std::vector<ProcThread> threadsBesidesMount(pid_t pid) {
  std::vector<ProcThread> left;
  const auto threads = threadsOf(pid);
  if (std::any_of(threads.begin(), threads.end(), [](const ProcThread& t) { return t.state == 't'; }))
    return left;
  for (const auto& t : threads) {
    if (!t.onMount && t.state != 'Z' && t.state != 'X') left.push_back(t);
  }
  return left;
}

// One thread a line, for messages: "tid name state wchan".
inline std::string describeThreads(const std::vector<ProcThread>& threads) {
  std::string out;
  for (const auto& t : threads) {
    out += std::to_string(t.tid) + " " + t.name + " " + t.state + " " + t.wchan +
           (t.onMount ? " (on the mount)" : "") + "\n";
  }
  return out;
}

}  // namespace e2e
