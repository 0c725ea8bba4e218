// Crash handler for SIGABRT, SIGFPE, SIGILL and SIGSEGV.
//
// On a crash signal the handler writes a report (signal, pid, thread id and
// two stack traces) to stderr and appends it to the crash-report file (the
// logging back end's core file name, or ./minicore_<pid> without one),
// drains the asynchronous log writer with a bounded wait, and re-raises the
// signal with its default action.
//
// A signal that arrives while a report is being written (a fault inside the
// handler, or a second crashing thread) goes straight to the default action
// after a bounded wait; the handler never joins the log writer.

#ifndef YELVO_COMMON_CRASH_HANDLER_H_
#define YELVO_COMMON_CRASH_HANDLER_H_

#include <string>

class YcomCrashHandler {
 public:
  // Sets handler for the four crash signals; once a JVM runs in the process
  // (noteJvmPresent) only for SIGABRT: the JVM handles SIGSEGV, SIGFPE and
  // SIGILL itself (implicit null and division checks) and chains to the
  // handler that was installed before it.
  static void install();

  // Called when a JVM has been created in this process.
  static void noteJvmPresent();
  static bool jvmPresent();

  // The crash handler.
  static void handler(int sig);

  // Restores the default action of sig and raises sig on the calling thread.
  static void InvokeDefaultSignalHandler(int sig);

  // Appends the calling thread's stack (at most 32 frames, leaving out the
  // innermost `skip` frames) to text, one "    @ <address>  <symbol>" line
  // per frame.
  static void MyDumpStackTraceToString(std::string* text, int skip = 1);

  // Path the report is appended to; null restores "./minicore_<pid>".
  // The path is copied into a fixed buffer the handler can read safely.
  static void setCrashReportPath(const char* path);
  static std::string crashReportPath();
};

#endif  // YELVO_COMMON_CRASH_HANDLER_H_
