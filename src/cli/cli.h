// yelvofsx-cli: a command-line client of the namespace service.
//
//   yelvofsx-cli [--namespace=HOST:PORT[,HOST:PORT...]] [--user=NAME] [--timeout=SECONDS]
//                COMMAND PATH
//
//   --namespace   the namespace service, or every member of its Raft group:
//                 calls go to the member that serves (the leader), trying
//                 the others in turn while one is not reached, refuses as
//                 a follower or does not answer a read within 5 s (a 3012
//                 or 3013 a member took is waited for, never sent twice)
//
//   cache PATH    starts a cache job (3012, a disk job) and waits until its
//                 end: every file under PATH when it started reads WARM
//                 (HOT is no end: it is cached to disk as well), is given
//                 up on by this job or is gone; one line per file (path,
//                 cache state, the failure's code and message if any), and
//                 on standard error one per file the job gave up
//   status PATH   the entry (3009): kind, size, cache state, path
//   ls PATH       the entries of a directory (3010), one line each as status
//   uncache PATH  starts an uncache job (3013)
//
// A refused call prints the system's error code and message to standard
// error; a cache or uncache refused as the namespace could not read its
// jobs (14113 "Failed to get all task ") is sent again. Every call, and the
// whole wait of `cache`, ends within --timeout.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

// Exit codes.
enum YfsxCliExit : int {
  kYfsxCliOk = 0,
  // A call was refused, or the job ended with a file not cached: given up
  // (its code and reason printed) or gone.
  kYfsxCliFailed = 1,
  kYfsxCliUsage = 2,
  // The namespace service could not be reached or did not answer in time.
  kYfsxCliUnreachable = 3,
  // The cache job had not finished when --timeout passed (also when it
  // passed during a poll sent with less than the member time-out left).
  kYfsxCliTimedOut = 4,
};

struct YfsxCliOptions {
  // One address, or several separated by ",".
  std::string address = "127.0.0.1:8101";
  // Empty: the login name ($USER, else the effective user's name).
  std::string user;
  int64_t timeoutSeconds = 300;
  std::string command;
  std::string path;
};

// Reads the arguments after the program name into *options; false with a
// message in *error when they do not make a command line.
[[nodiscard]] bool yfsxCliParse(const std::vector<std::string>& args, YfsxCliOptions* options,
                                std::string* error);

// Runs the command line: results to `out`, errors to `err`; the exit code.
int yfsxCliRun(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
