// Background removal of a program's old log files.
//
// About once a second the cleaner scans the log directory (not its
// subdirectories) for regular files whose name begins with the program
// name. Files older than 72 whole hours are removed; the rest are walked
// newest first (ties broken by name) and every file met once more than 30
// files are retained, or once the retained sizes add up to more than
// 3145728000 bytes, is truncated and removed.
//
// Symbolic links are never followed, counted, truncated or removed: a link
// planted in the directory cannot make the cleaner touch its target.

#ifndef YELVO_COMMON_LOG_CLEANER_H_
#define YELVO_COMMON_LOG_CLEANER_H_

#include <cstdint>
#include <memory>
#include <string>

class YcomLogCleanerImpl;

class YcomLogCleaner {
 public:
  static constexpr int64_t kMaxAgeHours = 72;
  static constexpr int kMaxRetainedFiles = 31;
  static constexpr uint64_t kMaxRetainedBytes = 3145728000ULL;

  // activeLog names the file this process is writing (a name inside
  // logDir): it is never removed, even when idle for longer than the age
  // limit, and counts as retained.
  YcomLogCleaner(const std::string& logDir, const std::string& programName,
                 const std::string& activeLog = std::string());
  // Stops the worker if it still runs.
  ~YcomLogCleaner();
  YcomLogCleaner(const YcomLogCleaner&) = delete;
  YcomLogCleaner& operator=(const YcomLogCleaner&) = delete;

  // Starts the worker thread.
  void start();
  // Requests a stop and waits for the worker, which makes one last pass.
  void stop();

  // Whether the last component of path begins with prefix.
  static bool startsWith(const std::string& path, const std::string& prefix);

 private:
  std::unique_ptr<YcomLogCleanerImpl> impl_;
};

#endif  // YELVO_COMMON_LOG_CLEANER_H_
