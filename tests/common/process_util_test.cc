/*
 * Exercises YcomUtil's helpers for paths, host lists, sizes, environment, ports, pid files and
 * signals by comparing their results with literal values. Tests that need a second process fork
 * one and use pipes, so the parent goes on once the child has reached a known state. Warnings are
 * read through a LogCapture created before the call that logs them. The binary also acts as its
 * own helper: started with YELVO_PRINT_BASE_PATH set, it prints its base directory during static
 * initialisation and exits before a test runs. Base path, fallback logger and environment are
 * process-wide, so tests set up what they rely on.
 */
#include "common/process_util.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "common/data_size.h"
#include "common/flag_saving_test.h"
#include "common/safe_log.h"
#include "common/test_files.h"
#include "common/test_strings.h"
#include "log_capture.h"
#include "scoped_temp_dir.h"

namespace {

// A child process that runs `body` and then waits until the parent closes
// the pipe (or kills it).
class Child {
 public:
  // Blocks until the child has run `body` and sent its int back, so result() is final once
  // construction ends. After fork the child works on a copy of memory: changes `body` makes to
  // captured variables do not reach the parent, and the int is the way back.
  template <typename Body>
  explicit Child(Body body) {
    int toChild[2];
    int fromChild[2];
    // On this early return release_ stays -1, so finish() neither closes nor waits for anything.
    if (pipe(toChild) != 0 || pipe(fromChild) != 0) {
      ADD_FAILURE() << "pipe failed";
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      // The child must drop its own copy of the write end; otherwise its read below would not see
      // end of file when the parent closes release_.
      close(toChild[1]);
      close(fromChild[0]);
      const int result = body();
      (void)!write(fromChild[1], &result, sizeof(result));
      char c;
      (void)!read(toChild[0], &c, 1);  // returns when the parent lets go
      // _exit skips static destructors and the flushing of stdio buffers copied from the parent,
      // and keeps the child from running on into the rest of the test.
      _exit(0);
    }
    close(toChild[0]);
    // With the parent's copy of the write end closed, a child that dies early makes the read below
    // return 0 instead of blocking for good.
    close(fromChild[1]);
    release_ = toChild[1];
    if (read(fromChild[0], &result_, sizeof(result_)) != sizeof(result_)) {
      ADD_FAILURE() << "child did not report";
    }
    close(fromChild[0]);
  }
  ~Child() { finish(); }

  pid_t pid() const { return pid_; }
  int result() const { return result_; }

  // Lets the child end and reaps it.
  void finish() {
    // release_ doubles as the "child still held" mark. Setting it to -1 makes a second call, such
    // as the destructor after an explicit finish(), do nothing, so the pid is not waited for
    // twice.
    if (release_ >= 0) {
      // The close has to come before waitpid: the child sits in its read until then, and waiting
      // first would deadlock.
      close(release_);
      release_ = -1;
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  int result_ = -1;
};

}  // namespace

class ProcessUtilTest : public FlagSavingTest {};

TEST_F(ProcessUtilTest, PathStringsHandleSlashes) {
  struct Case {
    const char* in;
    const char* legal;
    const char* parent;
  };
  // A lone "/" survives while "//" and "///" shrink to "". The parent is taken after stripping:
  // "/a/b//" becomes "/a/b", whose parent is "/a". A single name, relative or not, has the parent
  // "/".
  const Case cases[] = {
      {"/", "/", "/"},       {"", "", "/"},         {"//", "", "/"},     {"///", "", "/"},
      {"/a", "/a", "/"},     {"/a/", "/a", "/"},    {"/a/b//", "/a/b", "/a"},
      {"a", "a", "/"},       {"a/b", "a/b", "a"},   {"/a/b/c", "/a/b/c", "/a/b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(*YcomUtil::pathToLegalPath(S(c.in)), c.legal);
    EXPECT_EQ(*YcomUtil::getParent(S(c.in)), c.parent);
    // The std::string overloads work on the caller's object, so a fresh copy is made for each of
    // the two calls.
    std::string inPlace = c.in;
    YcomUtil::pathToLegalPath(inPlace);
    EXPECT_EQ(inPlace, c.legal);
    std::string forParent = c.in;
    EXPECT_EQ(YcomUtil::getParent(forParent), c.parent);
    // The root is left out here, so this loop does not pin down what getParent leaves in an
    // argument of "/".
    if (std::string(c.in) != "/") {
      EXPECT_EQ(forParent, c.legal);  // the string form strips its argument
    }
  }
  EXPECT_EQ(*YcomUtil::pathToLegalPath(nullptr), "");
  EXPECT_EQ(*YcomUtil::getParent(YdoStringPtr()), "/");

  const YdoStringPtr arg = S("/a/");
  YcomUtil::pathToLegalPath(arg);
  EXPECT_EQ(*arg, "/a/");  // the shared form copies

  // Null and "" stay "" instead of turning into "/", which would change an absent path into the
  // root. hasTrailingSlash agrees by reporting true for both.
  EXPECT_EQ(*YcomUtil::maybeAddTrailingSlash(nullptr), "");
  EXPECT_EQ(*YcomUtil::maybeAddTrailingSlash(S("")), "");
  EXPECT_EQ(*YcomUtil::maybeAddTrailingSlash(S("a")), "a/");
  EXPECT_EQ(*YcomUtil::maybeAddTrailingSlash(S("a/")), "a/");
  EXPECT_TRUE(YcomUtil::hasTrailingSlash(nullptr));
  EXPECT_TRUE(YcomUtil::hasTrailingSlash(S("")));
  EXPECT_TRUE(YcomUtil::hasTrailingSlash(S("/a/")));
  EXPECT_FALSE(YcomUtil::hasTrailingSlash(S("/a")));
}

TEST_F(ProcessUtilTest, IsParentComparesPiecesOfValidUris) {
  // A URI counts as its own parent.
  EXPECT_TRUE(YcomUtil::isParent(S("nimbo://b/a"), S("nimbo://b/a")));
  EXPECT_TRUE(YcomUtil::isParent(S("nimbo://b/a/c"), S("nimbo://b/a")));
  EXPECT_TRUE(YcomUtil::isParent(S("nimbo://b/a/c"), S("nimbo://b/a/")));
  EXPECT_TRUE(YcomUtil::isParent(S("nimbo://b/a/c"), S("nimbo://b")));
  EXPECT_FALSE(YcomUtil::isParent(S("nimbo://b/a/bc"), S("nimbo://b/a/b")));
  EXPECT_FALSE(YcomUtil::isParent(S("nimbo://b/a"), S("nimbo://b/a/c")));
  EXPECT_FALSE(YcomUtil::isParent(S("nimbo://b/A"), S("nimbo://b/a")));
  EXPECT_FALSE(YcomUtil::isParent(S("nimbo://b/a"), S("hdfs://b/a")));

  LogCapture capture;
  // Plain paths without a scheme are refused although /a/b does lie under /a. The result alone
  // looks like an ordinary "no"; the warning tells the two apart.
  EXPECT_FALSE(YcomUtil::isParent(S("/a/b"), S("/a")));
  EXPECT_TRUE(capture.contains("warning Path /a/b or parent /a not valid")) << capture.text();
  EXPECT_FALSE(YcomUtil::isParent(nullptr, S("nimbo://b/a")));
  EXPECT_TRUE(capture.contains("Path <null> or parent nimbo://b/a not valid"));
}

TEST_F(ProcessUtilTest, MakeAddressAndGetIp) {
  EXPECT_EQ(*YcomUtil::makeAddress(YdoStringPtr(), 7), ":7");
  // An empty piece between two commas vanishes, and blanks around names are trimmed, but a single
  // trailing comma stays in the text: "a," gives "a,:7", not "a:7".
  EXPECT_EQ(*YcomUtil::makeAddress(S("a,,b"), 7), "a:7,b:7");
  EXPECT_EQ(*YcomUtil::makeAddress(S("a , b ,c"), 7), "a:7,b:7,c:7");
  EXPECT_EQ(*YcomUtil::makeAddress(S("a,"), 7), "a,:7");
  EXPECT_EQ(*YcomUtil::makeAddress(S("host"), 80), "host:80");
  EXPECT_EQ(*YcomUtil::makeAddress(std::string("h"), 8), "h:8");

  EXPECT_EQ(*YcomUtil::getIp(S("10.0.0.1:8020")), "10.0.0.1");
  EXPECT_EQ(*YcomUtil::getIp(S("host")), "host");
  // Empty and null input both give a null pointer, so a caller has to check before dereferencing.
  EXPECT_EQ(YcomUtil::getIp(S("")), nullptr);
  EXPECT_EQ(YcomUtil::getIp(nullptr), nullptr);
}

TEST_F(ProcessUtilTest, BytesToSizedUsesBinaryUnits) {
  struct Case {
    int64_t bytes;
    const char* text;
  };
  // Below 1024 the count is printed whole; from there on it is divided and shown with two
  // decimals, for example 1536 / 1024 = 1.50KB. Negative counts stay in bytes.
  const Case cases[] = {
      {0, "0Bytes"},
      {512, "512Bytes"},
      {1023, "1023Bytes"},
      {1024, "1.00KB"},
      {1536, "1.50KB"},
      {1048576, "1.00MB"},
      {1073741824, "1.00GB"},
      {1099511627776LL, "1.00TB"},
      {1099511627775LL, "1.00TB"},  // single precision rounds up to the boundary
      {5LL * 1099511627776LL, "5.00TB"},
      {-5, "-5Bytes"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(*YcomUtil::bytesToSized(c.bytes), c.text) << c.bytes;
  }
}

TEST_F(ProcessUtilTest, ParseDataSizeStringAcceptsSizes) {
  struct Case {
    const char* text;
    int64_t value;
  };
  // The limit is exact: 8589934592g is 2^33 * 2^30 = 2^63, one more than int64 holds, and gives 0,
  // while 8589934591g is 2^63 - 2^30 and fits. Overflow and blank text thus return the same 0.
  const Case cases[] = {
      {" 64KB ", 65536},
      {"64", 64},
      {"64k", 65536},
      {"64K", 65536},
      {"64kb", 65536},
      {"2g", 2147483648LL},
      {"2GB", 2147483648LL},
      {"\t64m ", 67108864},
      {"64MB", 67108864},
      {"", 0},
      {"   ", 0},
      {"k", 0},   // an empty number counts as 0
      {"kb", 0},
      {"99999999999999999999", 0},  // beyond int64
      {"99999999999999999999k", 0},
      {"8589934592g", 0},  // 2^33 GiB does not fit int64
      {"8589934591g", 8589934591LL << 30},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(YcomUtil::parseDataSizeString(c.text), c.value) << "'" << c.text << "'";
  }
  // Parsing trims blanks and ignores case, yet the caller's string must come back as it was.
  std::string arg = " 1K ";
  YcomUtil::parseDataSizeString(arg);
  EXPECT_EQ(arg, " 1K ");
}

TEST(DataSizeTest, PartsThatTheCallersRulesReadFrom) {
  using E = YcomDataSize::Error;
  // unitText is the text trimmed, lowercased and without a final "b"; digits is that without its
  // unit letter. " 64KB " gives "64k" and then "64".
  struct Case {
    const char* text;
    E error;
    const char* unitText;
    const char* digits;
    std::optional<int64_t> value;
  };
  // A number too large for int64 is not an error here: error stays kNone and value() is empty. The
  // caller decides what that means, and parseDataSizeString turns it into 0.
  const Case cases[] = {
      {" 64KB ", E::kNone, "64k", "64", 65536},
      {"77", E::kNone, "77", "77", 77},
      {"k", E::kNone, "k", "", 0},
      {"B", E::kNoUnit, "", "", std::nullopt},
      {"1.5G", E::kBadNumber, "1.5g", "1.5", std::nullopt},
      {"64t", E::kBadUnit, "64t", "64", std::nullopt},
      {"99999999999999999999", E::kNone, "99999999999999999999", "99999999999999999999",
       std::nullopt},
      {"8589934592g", E::kNone, "8589934592g", "8589934592", std::nullopt},
  };
  for (const Case& c : cases) {
    const YcomDataSize size = YcomDataSize::parse(c.text);
    EXPECT_EQ(size.error, c.error) << c.text;
    EXPECT_EQ(size.unitText, c.unitText) << c.text;
    EXPECT_EQ(size.digits, c.digits) << c.text;
    EXPECT_EQ(size.value(), c.value) << c.text;
  }
  EXPECT_TRUE(YcomDataSize::parse(" \t").blank);
  EXPECT_EQ(YcomDataSize::parse("").value(), 0);
}

TEST(ProcessUtilDeathTest, ParseDataSizeStringEndsTheProcessOnBadText) {
  // The threadsafe style starts the binary afresh for the dying statement instead of carrying on
  // in a bare fork, which matters in a binary that also starts threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(YcomUtil::parseDataSizeString("64t"), ::testing::ExitedWithCode(1),
              "64t doesn't have valid unit. Allowed values are like 64 64k 64m 64g 64kb 64mb 64gb");
  // The message names the text after the final "b" was dropped, hence "64" for the input "64b".
  // The expected text is a regular expression searched for in stderr, so a part of the message is
  // enough.
  EXPECT_EXIT(YcomUtil::parseDataSizeString("64b"), ::testing::ExitedWithCode(1),
              "64 doesn't have valid unit");
  EXPECT_EXIT(YcomUtil::parseDataSizeString("b"), ::testing::ExitedWithCode(1),
              "doesn't have valid unit");
  EXPECT_EXIT(YcomUtil::parseDataSizeString(" 1.5G "), ::testing::ExitedWithCode(1),
              "1.5g is not a valid data size. Allowed values");
  EXPECT_EXIT(YcomUtil::parseDataSizeString("-1k"), ::testing::ExitedWithCode(1),
              "-1k is not a valid data size");
}

TEST_F(ProcessUtilTest, BasePathAndDirectoriesUnderIt) {
  EXPECT_STREQ(YcomUtil::constBasename("/a/b/c.cc"), "c.cc");
  EXPECT_STREQ(YcomUtil::constBasename("c.cc"), "c.cc");
  EXPECT_STREQ(YcomUtil::constBasename("/a/"), "");
  const char* text = "/x/y";
  // The result points into the argument instead of at a copy: "y" is at index 3 of "/x/y". It is
  // therefore valid no longer than the argument.
  EXPECT_EQ(YcomUtil::constBasename(text), text + 3);

  YcomUtil::setBasePath("/opt/yelvo");
  const YdoStringPtr base = YcomUtil::getBasePath();
  EXPECT_EQ(*base, "/opt/yelvo");
  // Comparing the two pointers compares addresses, so this fails if getBasePath builds a new
  // string per call.
  EXPECT_EQ(base, YcomUtil::getBasePath());  // shared, not copied
  EXPECT_EQ(*YcomUtil::getConfPath(), "/opt/yelvo/conf");
  EXPECT_EQ(*YcomUtil::getLibPath(), "/opt/yelvo/lib");
  EXPECT_EQ(*YcomUtil::getBinPath(), "/opt/yelvo/bin");
  YcomUtil::setBasePath("/");
  // The subdirectory is appended as "/conf" without tidying, so a base of "/" yields a double
  // slash.
  EXPECT_EQ(*YcomUtil::getConfPath(), "//conf");
  EXPECT_EQ(*base, "/opt/yelvo");  // replaced, not edited
}

// When started as the helper of ExecutableBasePathIsTheParentOfTheBinDirectory
// the binary prints what it finds as its base directory and ends at once.
const bool kPrintBasePathAndExit = [] {
  // This runs while statics are initialised, before main, so gtest adds no output of its own and
  // runs no test in the helper.
  if (getenv("YELVO_PRINT_BASE_PATH") != nullptr) {
    const YdoStringPtr base = YcomUtil::getExecutableBasePath();
    printf("BASE=[%s]\n", YdoStrUtil::toPrint(base));
    // stdout is a pipe here and therefore block-buffered, and _exit does not flush it; without
    // this call the line would be lost.
    fflush(stdout);
    _exit(0);
  }
  return false;
}();

TEST_F(ProcessUtilTest, ExecutableBasePathIsTheParentOfTheBinDirectory) {
  namespace fs = boost::filesystem;
  const fs::path self = fs::read_symlink("/proc/self/exe");
  // Next to the test binary, so a hard link stays on one file system.
  ScopedTempDir tmp(self.parent_path().string());
  const fs::path install = fs::path(tmp.path()) / "install";
  fs::create_directories(install / "bin");
  const fs::path exe = install / "bin" / "prog";
  boost::system::error_code ec;
  // A hard link gives the running file a real name under install/bin; a symlink would resolve back
  // to the original binary. The error_code form does not throw, so a file system without hard
  // links leads to the copy below.
  fs::create_hard_link(self, exe, ec);
  if (ec) {
    fs::copy_file(self, exe);
    fs::permissions(exe, fs::owner_all);
  }
  // Started through a link elsewhere: the real file's location counts.
  const fs::path link = fs::path(tmp.path()) / "prog-link";
  // The link sits outside install, so an answer derived from the path used to start the program
  // would differ from the expected one.
  fs::create_symlink(exe, link);

  // The assignment before the command sets the variable for that command alone and leaves this
  // process's environment untouched.
  const std::string cmd = "YELVO_PRINT_BASE_PATH=1 " + link.string() + " 2>&1";
  FILE* out = popen(cmd.c_str(), "r");
  ASSERT_NE(out, nullptr);
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), out)) > 0) text.append(buf, n);
  EXPECT_EQ(pclose(out), 0) << text;
  // canonical() resolves links in the temporary directory's own path, since the helper reports a
  // resolved path too.
  const std::string expected = "BASE=[" + fs::canonical(install).string() + "]";
  EXPECT_NE(text.find(expected), std::string::npos) << text;
}

TEST_F(ProcessUtilTest, GetEnvReturnsValueOrNull) {
  setenv("YELVO_PROCESS_UTIL_TEST_VAR", "v1", 1);
  EXPECT_EQ(*YcomUtil::getEnv("YELVO_PROCESS_UTIL_TEST_VAR"), "v1");
  setenv("YELVO_PROCESS_UTIL_TEST_VAR", "", 1);
  // A variable set to "" gives a pointer to an empty string; null is kept for one that is not set.
  EXPECT_EQ(*YcomUtil::getEnv("YELVO_PROCESS_UTIL_TEST_VAR"), "");
  unsetenv("YELVO_PROCESS_UTIL_TEST_VAR");
  LogCapture capture;
  EXPECT_EQ(YcomUtil::getEnv("YELVO_PROCESS_UTIL_TEST_VAR"), nullptr);
  EXPECT_TRUE(capture.contains("warning Could not find env YELVO_PROCESS_UTIL_TEST_VAR"));
}

TEST_F(ProcessUtilTest, CheckPortAvailableProbesWithBind) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  struct sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  // Port 0 lets the kernel pick a free port, which getsockname then reports, so the test does not
  // depend on a fixed number being free.
  addr.sin_port = 0;
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  ASSERT_EQ(listen(fd, 1), 0);
  socklen_t len = sizeof(addr);
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const int port = ntohs(addr.sin_port);

  LogCapture capture;
  EXPECT_FALSE(YcomUtil::checkPortAvailable(port));
  EXPECT_TRUE(capture.contains("warning Error: bind Address already in use")) << capture.text();
  close(fd);
  // The listener accepted no connection, so closing it frees the port at once and the same number
  // can be bound again.
  EXPECT_TRUE(YcomUtil::checkPortAvailable(port));
}

TEST_F(ProcessUtilTest, PidFileLockExcludesASecondProcess) {
  ScopedTempDir tmp;
  const YdoStringPtr path = S(tmp.sub("test.pid").c_str());
  {
    // The owner has to be another process, because POSIX record locks held by one process do not
    // conflict with that process's own requests.
    Child owner([&] { return YcomUtil::checkAndWritePidFile(path); });
    ASSERT_EQ(owner.result(), 0);
    const std::string ownerText = std::to_string(owner.pid()) + "\n";
    EXPECT_EQ(testfiles::readFile(*path), ownerText);

    LogCapture capture;
    EXPECT_EQ(YcomUtil::checkAndWritePidFile(path), 2);
    EXPECT_TRUE(capture.contains("warning Could not lock PID lock file  " + *path + ", exiting"));
    EXPECT_EQ(testfiles::readFile(*path), ownerText);  // untouched
    // This process may open and close the file freely: that drops its own locks, not those of the
    // child.
    EXPECT_EQ(YcomUtil::readPidFile(path), owner.pid());
    EXPECT_TRUE(YcomUtil::checkProcess(owner.pid()));
    owner.finish();  // the lock goes with the process
  }
  // The file with the old pid is still there, yet the call succeeds: the lock decides, not the
  // file's existence. This process holds the lock from here on.
  EXPECT_EQ(YcomUtil::checkAndWritePidFile(path), 0);
  // Another process now meets our lock.
  {
    // A forked child does not inherit record locks, so it meets the parent's lock like a stranger
    // and gets 2.
    Child second([&] { return YcomUtil::checkAndWritePidFile(path); });
    EXPECT_EQ(second.result(), 2);
  }
  struct stat st;
  ASSERT_EQ(stat(path->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // Reading our own pid file closes a descriptor of it, which drops our
  // lock (POSIX record locks are per process).
  EXPECT_EQ(YcomUtil::readPidFile(path), getpid());
  EXPECT_EQ(testfiles::readFile(*path), std::to_string(getpid()) + "\n");
  {
    Child third([&] { return YcomUtil::checkAndWritePidFile(path); });
    EXPECT_EQ(third.result(), 0);
  }

  // The return values differ by case: 0 for a removed file, -1 when there is none, and 1 for a
  // null path as PidFileFailures shows.
  EXPECT_EQ(YcomUtil::removePidFile(path), 0);
  EXPECT_EQ(access(path->c_str(), F_OK), -1);
  EXPECT_EQ(YcomUtil::removePidFile(path), -1);
}

TEST_F(ProcessUtilTest, PidFileFailures) {
  ScopedTempDir tmp;
  LogCapture capture;
  EXPECT_EQ(YcomUtil::checkAndWritePidFile(nullptr), 1);
  EXPECT_EQ(YcomUtil::readPidFile(nullptr), -1);
  EXPECT_EQ(YcomUtil::removePidFile(nullptr), 1);
  EXPECT_EQ(capture.count("warning pid path is null"), 3u);

  const YdoStringPtr missing = S(tmp.sub("none/x.pid").c_str());
  EXPECT_EQ(YcomUtil::checkAndWritePidFile(missing), 1);
  EXPECT_TRUE(capture.contains("Could not open PID lock file " + *missing + ", exiting"));
  EXPECT_EQ(YcomUtil::readPidFile(missing), -1);

  // Leading blanks and a sign are read; text without digits reads as 0.
  const std::string odd = tmp.sub("odd.pid");
  // The temporary stream is closed at the end of the statement, so the text is on disk before
  // readPidFile opens the file. The second write truncates the first.
  std::ofstream(odd) << "  -42abc";
  EXPECT_EQ(YcomUtil::readPidFile(S(odd.c_str())), -42);
  std::ofstream(odd) << "none";
  EXPECT_EQ(YcomUtil::readPidFile(S(odd.c_str())), 0);
}

TEST_F(ProcessUtilTest, PidFileNeverWritesThroughALink) {
  ScopedTempDir tmp;
  const std::string victim = tmp.sub("victim");
  std::ofstream(victim) << "precious";
  const std::string link = tmp.sub("planted.pid");
  ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
  LogCapture capture;
  // The link is refused with 1, the code for a file that cannot be opened, and the file it points
  // to keeps its text.
  EXPECT_EQ(YcomUtil::checkAndWritePidFile(S(link.c_str())), 1);
  EXPECT_EQ(testfiles::readFile(victim), "precious");
}

TEST_F(ProcessUtilTest, MonitorPidFileIsUnderTmpAndNotedInTheFallbackLog) {
  std::ostringstream out;
  std::ostringstream err;
  // A fresh implementation makes the logger accept initialisation again, whatever ran before in
  // this process.
  SyncLogger::getInstance()->setImpl(std::make_shared<SyncLoggerImpl>());
  SyncLogger::initWithIOStream(&out, &err, true);
  const YdoStringPtr path = YcomUtil::getPidFile();
  // The logger holds pointers to the local streams, so it has to let go of them before they are
  // destroyed.
  SyncLogger::shutDown();
  SyncLogger::getInstance()->setImpl(std::make_shared<SyncLoggerImpl>());
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(*path, "/tmp/g2-monitor.pid");
  EXPECT_NE(out.str().find("process_util.cc:"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find(" Pid path of monitor /tmp/g2-monitor.pid\n"), std::string::npos)
      << out.str();
}

TEST_F(ProcessUtilTest, KillPidWaitsForTheProcessToGo) {
  // A child that ends on SIGTERM; a reaper thread collects it so that it
  // does not linger as a zombie.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // pause() returns after a handled signal, hence the loop. SIGTERM keeps its default action and
    // ends the child.
    for (;;) pause();
  }
  std::thread reaper([pid] {
    int status = 0;
    waitpid(pid, &status, 0);
  });
  EXPECT_TRUE(YcomUtil::killPid(pid, SIGTERM));
  // Once the reaper is done the pid is gone for good; a zombie would still answer to a signal
  // probe, so the check has to follow the join.
  reaper.join();
  EXPECT_FALSE(YcomUtil::checkProcess(pid));

  LogCapture capture;
  EXPECT_FALSE(YcomUtil::killPid(pid, SIGTERM));  // gone already
  EXPECT_TRUE(capture.contains("warning Could not kill the daemon process of pid " + std::to_string(pid)));
}

TEST_F(ProcessUtilTest, KillPidReportsAProcessThatSurvives) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The signal is ignored before the byte is written, and the parent sends nothing until it has
    // read that byte. Otherwise SIGUSR1 could arrive first and end the child by default.
    signal(SIGUSR1, SIG_IGN);
    (void)!write(ready[1], "x", 1);
    for (;;) pause();
  }
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  LogCapture capture;
  EXPECT_FALSE(YcomUtil::killPid(pid, SIGUSR1));
  EXPECT_TRUE(capture.contains("warning Cannot kill " + std::to_string(pid) + " with " +
                               std::to_string(SIGUSR1)));
  // SIGKILL cannot be ignored, so the surviving child is ended and reaped here and does not
  // outlive the test.
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
}

TEST_F(ProcessUtilTest, KillPgSignalsTheGroup) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The child becomes leader of a new group whose id is its pid. This must precede the ready
    // byte, or killPg could look for a group that does not exist yet.
    setpgid(0, 0);
    (void)!write(ready[1], "x", 1);
    for (;;) pause();
  }
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  EXPECT_TRUE(YcomUtil::killPg(pid, SIGKILL));
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status));

  LogCapture capture;
  // After waitpid the group has no members left, so the signal fails with ESRCH, which the warning
  // carries as "ret".
  EXPECT_FALSE(YcomUtil::killPg(pid, SIGKILL));
  EXPECT_TRUE(capture.contains("warning Could not kill the process group " + std::to_string(pid) +
                               " sig 9 ret " + std::to_string(ESRCH)))
      << capture.text();
  close(ready[0]);
  close(ready[1]);
}
