// Background removal of abandoned temporary files.
//
// Once a minute (first pass 10 seconds after start) the cleaner's own worker
// thread ("tmpfile_cleaner") removes,
// from every registered directory (not its subdirectories), each regular
// file whose name matches (by default: begins with the prefix) and that was
// last written more than the threshold of whole hours ago.

#ifndef YELVO_COMMON_TEMP_FILE_CLEANER_H_
#define YELVO_COMMON_TEMP_FILE_CLEANER_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <absl/base/thread_annotations.h>

#include "common/mutex.h"
#include "common/safe_containers.h"

class YcomTmpfileCleaner {
 public:
  // hours <= 0 becomes 1. A null or empty prefix matches every name.
  YcomTmpfileCleaner(int32_t hours, std::shared_ptr<std::string> prefix);
  // Stops and joins the worker.
  virtual ~YcomTmpfileCleaner();
  YcomTmpfileCleaner(const YcomTmpfileCleaner&) = delete;
  YcomTmpfileCleaner& operator=(const YcomTmpfileCleaner&) = delete;

  // Registers dir when isValidDir accepts it.
  void addDir(const std::shared_ptr<std::string>& dir);
  void addDirs(
      const std::shared_ptr<std::vector<std::shared_ptr<std::string>>>& dirs);
  // False (with a warning) for null, empty, "/" and relative paths.
  static bool isValidDir(const std::shared_ptr<std::string>& dir);

  // Starts the worker thread; a second start while it runs does nothing.
  void start();
  // Asks the worker to stop and joins it (it stops between two files at the
  // latest). start() may be called again afterwards.
  void stop();

  // Whether path names a file the cleaner may remove.
  virtual bool filenameMatch(const std::string& path);
  // One pass over one directory.
  void processDir(const std::string& dir);

  int32_t hoursThreshold() const { return hoursThreshold_; }
  // The registered directories, sorted.
  std::vector<std::string> dirs() const;

  // Shortens the waits (tests only).
  void setWaits(std::chrono::milliseconds first,
                std::chrono::milliseconds period);

 private:
  void workThread();
  // Waits up to d; true when a stop was requested.
  bool waitFor(std::chrono::milliseconds d);

  const int32_t hoursThreshold_;
  const std::shared_ptr<std::string> filePrefix_;
  YcomSafeHashMap<std::string, bool> dirs_;  // used as a set
  std::atomic<bool> stopRequested_{false};
  std::chrono::milliseconds firstWait_{10000};
  std::chrono::milliseconds period_{60000};

  // Wakes the worker's waits when a stop is requested.
  std::mutex stateMtx_;
  std::condition_variable stateCv_;
  // start and stop, one at a time.
  YcomMutex threadMtx_;
  std::thread worker_ ABSL_GUARDED_BY(threadMtx_);
};

#endif  // YELVO_COMMON_TEMP_FILE_CLEANER_H_
