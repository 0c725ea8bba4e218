// The test file system that hangs whole (hang_fs.h) on its own: while hung
// every call on it waits, on files seen before too, and a program waiting
// there outlives SIGKILL; released, each call ends with its result. Slow,
// a read or every call takes the delay and ends. Its teardown leaves no
// mount behind whatever state its program is in.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "common/kill_guards.h"
#include "common/scoped_temp_dir.h"
#include "common/service_process.h"
#include "common/test_files.h"
#include "common/test_wait.h"
#include "e2e/hang_fs.h"

extern char** environ;

namespace e2e {
namespace {

std::string errorText() { return std::string("error ") + std::strerror(errno); }

std::string statSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? std::to_string(st.st_size) : errorText();
}

std::string lstatKind(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errorText();
  return S_ISLNK(st.st_mode) ? "link" : "not a link";
}

std::string linkTarget(const std::string& path) {
  char buf[256];
  const ssize_t n = ::readlink(path.c_str(), buf, sizeof(buf));
  return n < 0 ? errorText() : std::string(buf, static_cast<size_t>(n));
}

// The names in a folder but "." and "..", sorted, comma-separated.
std::string listing(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return errorText();
  std::vector<std::string> names;
  while (const struct dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ",") + n;
  return out;
}

std::string readWhole(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errorText();
  std::string out;
  char buf[4096];
  ssize_t n = 0;
  while ((n = ::read(fd, buf, sizeof(buf))) > 0) out.append(buf, static_cast<size_t>(n));
  const std::string result = n < 0 ? errorText() : out;
  ::close(fd);
  return result;
}

std::string readAt(int fd, size_t size) {
  std::string out(size, '\0');
  const ssize_t n = ::pread(fd, out.data(), size, 0);
  if (n < 0) return errorText();
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string createFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return errorText();
  ::close(fd);
  return "ok";
}

std::string statfsOf(const std::string& path) {
  struct statvfs st {};
  return ::statvfs(path.c_str(), &st) == 0 ? "ok" : errorText();
}

// Whatever touches the mount lets a hung one go (the kill guards) before
// it is cleaned up, so that a test that fails midway never hangs.

// A call on a thread of its own.
class Caller {
 public:
  explicit Caller(std::function<std::string()> call)
      : thread_([this, call = std::move(call)] {
          tid_ = static_cast<pid_t>(::syscall(SYS_gettid));
          result_ = call();
          done_ = true;
        }) {}
  ~Caller() {
    killguards::runAll();
    thread_.join();
  }
  Caller(const Caller&) = delete;
  Caller& operator=(const Caller&) = delete;

  pid_t tid() const { return tid_; }
  bool done() const { return done_; }
  // The call's result, once done().
  const std::string& result() const { return result_; }

 private:
  std::atomic<pid_t> tid_{0};
  std::atomic<bool> done_{false};
  std::string result_;
  std::thread thread_;
};

// `cat <path>` into `out`, reaped at the end.
class Cat {
 public:
  Cat(const std::string& path, const std::string& out) {
    std::vector<std::string> args{"cat", path};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (posix_spawnp(&pid_, "cat", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Cat() {
    if (pid_ <= 0) return;
    killguards::runAll();
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  Cat(const Cat&) = delete;
  Cat& operator=(const Cat&) = delete;

  pid_t pid() const { return pid_; }
  // Its wait status once it ended within `ms`; -1 if it did not.
  int waitEnded(int64_t ms = 10000) {
    int status = -1;
    if (!waitFor([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, ms, 5)) return -1;
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
};

// A file open for reading, closed at the end.
struct OpenFile {
  explicit OpenFile(const std::string& path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~OpenFile() {
    if (fd < 0) return;
    killguards::runAll();
    ::close(fd);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int fd;
};

const ProcThread* threadById(const std::vector<ProcThread>& threads, pid_t tid) {
  const auto t = std::find_if(threads.begin(), threads.end(),
                              [&](const ProcThread& p) { return p.tid == tid; });
  return t == threads.end() ? nullptr : &*t;
}

std::string content(int i) { return "the bytes of f" + std::to_string(i); }

// A backing folder: f1..f4, folder d with x and y, folder e, link l to f1.
void fillBacking(const ScopedTempDir& backing) {
  for (int i = 1; i <= 4; ++i)
    testfiles::writeFile(backing.sub("f" + std::to_string(i)), content(i));
  std::filesystem::create_directories(backing.sub("d"));
  std::filesystem::create_directories(backing.sub("e"));
  testfiles::writeFile(backing.sub("d/x"), "x");
  testfiles::writeFile(backing.sub("d/y"), "y");
  std::filesystem::create_symlink("f1", backing.sub("l"));
}

// Every kind of call, each seen once before the hang, waits on another
// thread, in the kernel on the mount, until the release; then each ends
// with its result. So does a lookup that waits in the kernel behind a
// create holding its folder's lock, never reaching the program. The
// process helpers' guard before a kill releases too.
TEST(HangFsProcess, EveryCallWaitsWhileHungAndEndsWithItsResultOnRelease) {
  ScopedTempDir backing;
  fillBacking(backing);
  HangFs fs;
  YELVO_START_HANGFS(fs, backing.path());
  OpenFile f3(fs.sub("f3"));
  ASSERT_GE(f3.fd, 0) << errorText();

  struct Case {
    const char* what;
    std::function<std::string()> call;
    std::string want;
  };
  const std::vector<Case> cases{
      {"stat", [&] { return statSize(fs.sub("f1")); }, std::to_string(content(1).size())},
      {"lstat", [&] { return lstatKind(fs.sub("l")); }, "link"},
      {"readlink", [&] { return linkTarget(fs.sub("l")); }, "f1"},
      {"readdir", [&] { return listing(fs.sub("d")); }, "x,y"},
      {"open and read", [&] { return readWhole(fs.sub("f2")); }, content(2)},
      {"read of an open file", [&] { return readAt(f3.fd, content(3).size()); }, content(3)},
      {"statfs", [&] { return statfsOf(fs.mountPoint()); }, "ok"},
  };
  for (const auto& c : cases) ASSERT_EQ(c.call(), c.want) << c.what;

  ASSERT_TRUE(fs.hang());
  std::vector<std::unique_ptr<Caller>> callers;
  for (const auto& c : cases) callers.push_back(std::make_unique<Caller>(c.call));
  // Of these two one waits in the program, the other behind it.
  const std::vector<Case> locked{
      {"create", [&] { return createFile(fs.sub("e/new")); }, "ok"},
      {"stat behind it", [&] { return statSize(fs.sub("e/missing")); },
       "error No such file or directory"},
  };
  for (const auto& c : locked) callers.push_back(std::make_unique<Caller>(c.call));
  std::vector<Case> all = cases;
  all.insert(all.end(), locked.begin(), locked.end());
  ASSERT_TRUE(fs.waitBlocked(static_cast<int64_t>(cases.size()) + 1))
      << fs.statusLine() << "\n"
      << describeThreads(threadsOf(::getpid()));
  auto onMount = [&](size_t i) {
    const std::vector<ProcThread> threads = threadsOf(::getpid());
    const ProcThread* t = threadById(threads, callers[i]->tid());
    return t != nullptr && t->onMount;
  };
  for (size_t i = 0; i < all.size(); ++i) {
    EXPECT_TRUE(waitFor([&] { return onMount(i); }))
        << all[i].what << ": " << describeThreads(threadsOf(::getpid()));
    EXPECT_FALSE(callers[i]->done()) << all[i].what << ": " << callers[i]->result();
  }
  const std::vector<ProcThread> threads = threadsOf(::getpid());
  const ProcThread* self = threadById(threads, static_cast<pid_t>(::syscall(SYS_gettid)));
  ASSERT_NE(self, nullptr);
  EXPECT_FALSE(self->onMount) << describeThreads({*self});

  ASSERT_TRUE(fs.release());
  for (size_t i = 0; i < all.size(); ++i) {
    EXPECT_TRUE(waitFor([&] { return callers[i]->done(); })) << all[i].what;
    if (callers[i]->done()) {
      EXPECT_EQ(callers[i]->result(), all[i].want) << all[i].what;
    }
  }
  EXPECT_EQ(fs.blocked(), 0);

  ASSERT_TRUE(fs.hang());
  Caller held([&] { return statSize(fs.sub("f1")); });
  ASSERT_TRUE(fs.waitBlocked(1)) << fs.statusLine();
  killguards::runAll();
  EXPECT_TRUE(waitFor([&] { return held.done(); }));
  if (held.done()) {
    EXPECT_EQ(held.result(), std::to_string(content(1).size()));
  }
  const auto after = fs.status();
  ASSERT_TRUE(after.has_value());
  EXPECT_FALSE(after->hung);
}

// Many calls wait at once, each on a thread of the program's own (more
// than the FUSE library's default of 10): lookups of files written to the
// backing folder directly, never seen through the mount, and a listing of
// their folder, the mount's root (a path's first step, the one a hung
// mount holds). The kernel lets these run side by side only when told so.
// All end with their results on release.
TEST(HangFsProcess, ManyCallsInOneFolderWaitAtOnce) {
  constexpr int kFiles = 64;
  ScopedTempDir backing;
  fillBacking(backing);
  HangFs fs;
  YELVO_START_HANGFS(fs, backing.path());
  for (int i = 0; i < kFiles; ++i) {
    testfiles::writeFile(backing.sub("g" + std::to_string(i)), std::string(i, 'x'));
  }
  ASSERT_TRUE(fs.hang());
  std::vector<std::unique_ptr<Caller>> callers;
  for (int i = 0; i < kFiles; ++i) {
    callers.push_back(
        std::make_unique<Caller>([&fs, i] { return statSize(fs.sub("g" + std::to_string(i))); }));
  }
  callers.push_back(std::make_unique<Caller>([&] { return listing(fs.mountPoint()); }));
  ASSERT_TRUE(fs.waitBlocked(kFiles + 1)) << fs.statusLine() << "\n"
                                          << describeThreads(threadsOf(::getpid()));
  ASSERT_TRUE(fs.release());
  for (int i = 0; i < kFiles; ++i) {
    ASSERT_TRUE(waitFor([&] { return callers[i]->done(); })) << i;
    EXPECT_EQ(callers[i]->result(), std::to_string(i)) << i;
  }
  ASSERT_TRUE(waitFor([&] { return callers.back()->done(); }));
  EXPECT_NE(callers.back()->result().find(",g" + std::to_string(kFiles - 1) + ","),
            std::string::npos)
      << callers.back()->result();
}

// A program that waits on the hung mount is not ended by SIGKILL: its
// thread stays in the call, uninterruptibly, until the release. (It holds
// no file of the mount: a program started while the mount hangs that
// inherits one waits at its exec, whose close of it is a call too.)
TEST(HangFsProcess, AProgramWaitingOnTheMountOutlivesSigkillUntilTheRelease) {
  ScopedTempDir backing;
  ScopedTempDir out;
  fillBacking(backing);
  HangFs fs;
  YELVO_START_HANGFS(fs, backing.path());
  ASSERT_EQ(readWhole(fs.sub("f4")), content(4));
  ASSERT_TRUE(fs.hang());
  Cat cat(fs.sub("f4"), out.sub("cat"));
  ASSERT_GT(cat.pid(), 0);
  ASSERT_TRUE(fs.waitBlocked(1)) << fs.statusLine();
  ASSERT_EQ(::kill(cat.pid(), SIGKILL), 0);
  EXPECT_TRUE(waitFor([&] {
    const auto t = threadsOf(cat.pid());
    return t.size() == 1 && t[0].state == 'D' && t[0].onMount;
  })) << describeThreads(threadsOf(cat.pid()));
  EXPECT_EQ(::waitpid(cat.pid(), nullptr, WNOHANG), 0);
  EXPECT_EQ(describeThreads(threadsBesidesMount(cat.pid())), "");

  ASSERT_TRUE(fs.release());
  const int status = cat.waitEnded();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  EXPECT_EQ(testfiles::readFile(out.sub("cat")), "");
  EXPECT_EQ(fs.blocked(), 0);
}

// The process helper kills a program that waits on the hung mount, by
// SIGKILL or in its destructor: its guard releases the mount first, so the
// kill ends the program instead of waiting on it for ever.
TEST(HangFsProcess, AProcessHelperReleasesTheMountBeforeItKills) {
  ScopedTempDir backing;
  fillBacking(backing);
  HangFs fs;
  YELVO_START_HANGFS(fs, backing.path());
  for (const bool byDestructor : {false, true}) {
    SCOPED_TRACE(byDestructor ? "destructor" : "SIGKILL");
    ASSERT_TRUE(fs.hang());
    ScopedTempDir dir;
    {
      ServiceProcess cat(dir, "/bin/cat", "cat", "cat");
      cat.start({fs.sub("f1")});
      ASSERT_TRUE(fs.waitBlocked(1)) << fs.statusLine();
      if (!byDestructor) {
        cat.signal(SIGKILL);
        // Killed, or done first once released (-1000: the wait gave up).
        const int rc = cat.wait(std::chrono::seconds(30));
        EXPECT_TRUE(rc == -SIGKILL || rc == 0) << rc;
      }
    }
    const auto after = fs.status();
    ASSERT_TRUE(after.has_value());
    EXPECT_FALSE(after->hung);
    EXPECT_EQ(after->blocked, 0);
  }
}

// Slow: a read, or with every call slow a stat or a listing, takes at
// least the delay, and ends with its result.
TEST(HangFsProcess, SlowReadsOrSlowCallsTakeTheDelayAndEnd) {
  constexpr int64_t kDelayMs = 300;
  ScopedTempDir backing;
  fillBacking(backing);
  HangFs fs;
  YELVO_START_HANGFS(fs, backing.path());
  struct Row {
    const char* what;
    bool everyCall;
    std::function<std::string()> call;
    std::string want;
  };
  const std::vector<Row> rows{
      {"read, reads slow", false, [&] { return readWhole(fs.sub("f1")); }, content(1)},
      {"stat, every call slow", true, [&] { return statSize(fs.sub("f1")); },
       std::to_string(content(1).size())},
      {"readdir, every call slow", true, [&] { return listing(fs.sub("d")); }, "x,y"},
  };
  for (const auto& row : rows) {
    ASSERT_EQ(row.call(), row.want) << row.what;
    ASSERT_TRUE(row.everyCall ? fs.slowAll(kDelayMs) : fs.slow(kDelayMs)) << row.what;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(row.call(), row.want) << row.what;
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    EXPECT_GE(took.count(), kDelayMs) << row.what;
    ASSERT_TRUE(fs.normal()) << row.what;
  }
  EXPECT_EQ(fs.blocked(), 0);
}

// How the program is when the fixture goes while the mount hangs with a
// program waiting on it.
struct Teardown {
  const char* name;
  int signal;  // sent to the file system's program first; 0: none
};

void PrintTo(const Teardown& t, std::ostream* os) { *os << t.name; }

class HangFsTeardownProcess : public ::testing::TestWithParam<Teardown> {};

// Answering (it takes SIGTERM), killed (its connection gone, the mount
// left listed) or stopped (it answers nothing): the fixture's teardown
// leaves no mount behind, and the program that waited on it ends.
TEST_P(HangFsTeardownProcess, LeavesNoMountBehind) {
  ScopedTempDir backing;
  ScopedTempDir out;
  fillBacking(backing);
  std::string point;
  std::unique_ptr<Cat> cat;
  {
    HangFs fs;
    YELVO_START_HANGFS(fs, backing.path());
    point = fs.mountPoint();
    ASSERT_TRUE(fs.hang());
    cat = std::make_unique<Cat>(fs.sub("f1"), out.sub("cat"));
    ASSERT_GT(cat->pid(), 0);
    ASSERT_TRUE(fs.waitBlocked(1)) << fs.statusLine();
    if (GetParam().signal != 0) {
      ASSERT_EQ(::kill(fs.pid(), GetParam().signal), 0);
      const char gone = GetParam().signal == SIGSTOP ? 'T' : 'Z';
      EXPECT_TRUE(waitFor([&] {
        const std::string stat = testfiles::readFile("/proc/" + std::to_string(fs.pid()) + "/stat");
        const size_t close = stat.rfind(')');
        return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == gone;
      }));
    }
  }
  EXPECT_EQ(testfiles::readFile("/proc/self/mountinfo").find(point), std::string::npos)
      << testfiles::readFile("/proc/self/mountinfo");
  EXPECT_NE(cat->waitEnded(), -1);
}

INSTANTIATE_TEST_SUITE_P(Program, HangFsTeardownProcess,
                         ::testing::Values(Teardown{"Answering", 0}, Teardown{"Killed", SIGKILL},
                                           Teardown{"Stopped", SIGSTOP}),
                         [](const ::testing::TestParamInfo<Teardown>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace e2e
