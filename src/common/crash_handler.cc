#include "common/crash_handler.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <boost/stacktrace.hpp>

#include "common/log_backend.h"

namespace {

constexpr int kCrashSignals[] = {SIGABRT, SIGFPE, SIGILL, SIGSEGV};
constexpr int kMaxFrames = 32;
constexpr unsigned kWatchdogSeconds = 30;

// The report path lives in a fixed buffer so that the handler reads it
// without locks or allocation. A path is published by gReportPathSet.
char gReportPath[4096];
std::atomic<bool> gReportPathSet{false};

// Set once a JVM runs in the process: its own handlers then own the signals
// it uses for implicit checks (SIGSEGV, SIGFPE, SIGILL).
std::atomic<bool> gJvmPresent{false};

bool jvmOwnsSignal(int sig) {
  return sig == SIGSEGV || sig == SIGFPE || sig == SIGILL;
}

// Kernel thread id of the thread writing a report, 0 when none.
std::atomic<long> gReportingTid{0};

void writeAll(int fd, const char* data, size_t len) {
  while (fd >= 0 && len > 0) {
    ssize_t n = ::write(fd, data, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += n;
    len -= static_cast<size_t>(n);
  }
}

void writeBoth(int fileFd, const char* data, size_t len) {
  writeAll(STDERR_FILENO, data, len);
  writeAll(fileFd, data, len);
}

void writeBoth(int fileFd, const std::string& text) {
  writeBoth(fileFd, text.data(), text.size());
}

int openReport() {
  char path[sizeof(gReportPath) + 32];
  if (gReportPathSet.load(std::memory_order_acquire)) {
    std::memcpy(path, gReportPath, sizeof(gReportPath));
  } else {
    std::snprintf(path, sizeof(path), "./minicore_%d",
                  static_cast<int>(::getpid()));
  }
  return ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW,
                0644);
}

}  // namespace

void YcomCrashHandler::install() {
  // The first backtrace() loads the unwinder, which allocates: do it now.
  void* warm[2];
  ::backtrace(warm, 2);
  struct sigaction sa;
  std::memset(&sa, 0, sizeof(sa));
  sa.sa_handler = &YcomCrashHandler::handler;
  sigemptyset(&sa.sa_mask);
  const bool jvm = gJvmPresent.load(std::memory_order_acquire);
  for (int sig : kCrashSignals) {
    if (jvm && jvmOwnsSignal(sig)) continue;
    ::sigaction(sig, &sa, nullptr);
  }
}

void YcomCrashHandler::noteJvmPresent() {
  gJvmPresent.store(true, std::memory_order_release);
}

bool YcomCrashHandler::jvmPresent() {
  return gJvmPresent.load(std::memory_order_acquire);
}

void YcomCrashHandler::setCrashReportPath(const char* path) {
  if (path == nullptr) {
    gReportPathSet.store(false, std::memory_order_release);
    return;
  }
  gReportPathSet.store(false, std::memory_order_release);
  std::snprintf(gReportPath, sizeof(gReportPath), "%s", path);
  gReportPathSet.store(true, std::memory_order_release);
}

std::string YcomCrashHandler::crashReportPath() {
  if (gReportPathSet.load(std::memory_order_acquire)) return gReportPath;
  return "./minicore_" + std::to_string(::getpid());
}

void YcomCrashHandler::InvokeDefaultSignalHandler(int sig) {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof(sa));
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;
  sa.sa_handler = SIG_DFL;
  ::sigaction(sig, &sa, nullptr);
  // To this thread, not the process: a process-directed signal may go to
  // another thread while this one returns past the fault. Blocked while the
  // handler runs, it is delivered here as the handler returns.
  ::raise(sig);
}

__attribute__((noinline)) void YcomCrashHandler::MyDumpStackTraceToString(
    std::string* text, int skip) {
  void* frames[kMaxFrames + 16];
  int depth = ::backtrace(frames, kMaxFrames + 16);
  // Start at the caller's frame: the return address into it is known, the
  // number of frames the unwinder adds above this function is not.
  void* caller = __builtin_return_address(0);
  int first = 1;
  for (int i = 0; i < depth; ++i) {
    if (frames[i] == caller) {
      first = i;
      break;
    }
  }
  first += skip > 0 ? skip : 0;
  for (int i = first; i < depth && i - first < kMaxFrames; ++i) {
    char line[64];
    std::snprintf(line, sizeof(line), "    @ %18p  ", frames[i]);
    text->append(line);
    Dl_info info;
    const void* lookup = static_cast<const char*>(frames[i]) - 1;
    if (::dladdr(lookup, &info) != 0 && info.dli_sname != nullptr) {
      int status = -1;
      char* demangled =
          abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
      text->append(status == 0 && demangled ? demangled : info.dli_sname);
      std::free(demangled);
    } else {
      text->append("(unknown)");
    }
    text->push_back('\n');
  }
}

void YcomCrashHandler::handler(int sig) {
  const long tid = ::syscall(SYS_gettid);
  long expected = 0;
  if (!gReportingTid.compare_exchange_strong(expected, tid)) {
    if (expected != tid) {
      // Another thread is writing its report: let it finish (bounded).
      for (int i = 0; i < 50 && gReportingTid.load() != 0; ++i) ::usleep(100000);
    }
    InvokeDefaultSignalHandler(sig);
    return;
  }
  // Whatever hangs below (a lock held by the faulting code), the process
  // still ends.
  ::signal(SIGALRM, SIG_DFL);
  ::alarm(kWatchdogSeconds);

  // The first line needs neither allocation nor locks.
  char head[256];
  const char* description = ::sigdescr_np(sig);
  int len = std::snprintf(
      head, sizeof(head), "Error: signal %d %s, PID %d, TID 0x%lx\n", sig,
      description ? description : "Unknown signal",
      static_cast<int>(::getpid()),
      static_cast<unsigned long>(::pthread_self()));
  int fd = openReport();
  writeBoth(fd, head, len > 0 ? static_cast<size_t>(len) : 0);

  std::string text = "Stacktrace with Glog: \n";
  MyDumpStackTraceToString(&text, 1);
  text.append("\n\n");
  writeBoth(fd, text);

  text = "Stacktrace with Boost: \n";
  text.append(boost::stacktrace::to_string(boost::stacktrace::stacktrace()));
  text.append("\n\n");
  writeBoth(fd, text);
  if (fd >= 0) ::close(fd);

  // Drain queued log lines without joining the writer.
  if (auto instance = YcomLogging::getInstance()) instance->crashFlush();

  gReportingTid.store(0);
  InvokeDefaultSignalHandler(sig);
}
