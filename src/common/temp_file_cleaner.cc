/*
 * Deletes old regular files from a set of registered directories on one background thread.
 * Directories that pass a check land in a shared map; start() launches the worker, which sleeps,
 * copies the map and hands the directories one by one to processDir(), where type, name and age
 * decide whether a file is unlinked. Two locks divide the control side: threadMtx_ serializes
 * start() and stop(), while stateMtx_ and its condition variable carry the stop request that cuts
 * the worker's sleep short. The worker does not take threadMtx_, so stop() can hold it while
 * joining.
 */
#include "common/temp_file_cleaner.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <thread>

#include "common/logging.h"
#include "common/process_util.h"

namespace fs = std::filesystem;

// With the smallest threshold, 1, a file goes only once it is at least two full hours old, because
// the age must exceed the threshold in whole hours.
YcomTmpfileCleaner::YcomTmpfileCleaner(int32_t hours,
                                       std::shared_ptr<std::string> prefix)
    : hoursThreshold_(hours <= 0 ? 1 : hours), filePrefix_(std::move(prefix)) {}

YcomTmpfileCleaner::~YcomTmpfileCleaner() { stop(); }

bool YcomTmpfileCleaner::isValidDir(const std::shared_ptr<std::string>& dir) {
  if (!dir || dir->empty() || *dir == "/" || (*dir)[0] != '/') {
    LOG(WARNING) << "Invalid temp dir " << (dir ? *dir : "<null>")
                 << " for temp file cleaner";
    return false;
  }
  return true;
}

void YcomTmpfileCleaner::addDir(const std::shared_ptr<std::string>& dir) {
  if (!isValidDir(dir)) return;
  dirs_.insert(*dir, true);
}

void YcomTmpfileCleaner::addDirs(
    const std::shared_ptr<std::vector<std::shared_ptr<std::string>>>& dirs) {
  if (!dirs || dirs->empty()) return;
  for (const auto& dir : *dirs) addDir(dir);
}

std::vector<std::string> YcomTmpfileCleaner::dirs() const {
  std::vector<std::string> result;
  for (const auto& entry : dirs_.cloneMap()) result.push_back(entry.first);
  std::sort(result.begin(), result.end());
  return result;
}

void YcomTmpfileCleaner::setWaits(std::chrono::milliseconds first,
                                  std::chrono::milliseconds period) {
  // These are plain fields, written without a lock and read by the worker, so call this before
  // start().
  firstWait_ = first;
  period_ = period;
}

void YcomTmpfileCleaner::start() {
  YcomMutexLock guard(threadMtx_);
  if (worker_.joinable()) return;
  {
    // Cleared before the thread exists; otherwise a worker started after a stop() would see the
    // old request and return from its first wait.
    std::lock_guard<std::mutex> lock(stateMtx_);
    stopRequested_ = false;
  }
  worker_ = std::thread([this] {
    YcomUtil::setThreadName("tmpfile_cleaner");
    workThread();
  });
}

void YcomTmpfileCleaner::stop() {
  YcomMutexLock guard(threadMtx_);
  {
    // waitFor() tests the flag while holding this mutex. Setting it under the same mutex keeps the
    // notification from falling between that test and the sleep, where it would be lost and the
    // join would last up to a whole wait.
    std::lock_guard<std::mutex> lock(stateMtx_);
    stopRequested_ = true;
  }
  stateCv_.notify_all();
  if (worker_.joinable()) worker_.join();
}

bool YcomTmpfileCleaner::waitFor(std::chrono::milliseconds d) {
  std::unique_lock<std::mutex> lock(stateMtx_);
  // The predicate absorbs spurious wakeups and is tested before sleeping, so a request made
  // earlier returns true at once.
  return stateCv_.wait_for(lock, d, [this] { return stopRequested_.load(); });
}

void YcomTmpfileCleaner::workThread() {
  if (waitFor(firstWait_)) return;
  VLOG(49) << "Work Thread for tmpfile cleaner " << "\n";
  for (;;) {
    try {
      std::vector<std::string> snapshot = dirs();
      VLOG(49) << "Work Thread for tmpfile cleaner # getTmpDataDirs "
               << snapshot.size() << "\n";
      for (const std::string& dir : snapshot) {
        VLOG(49) << "Work Thread for tmpfile cleaner # processDir " << dir
                 << "\n";
        processDir(dir);
      }
    } catch (const fs::filesystem_error& e) {
      // Caught inside the loop because an exception leaving the thread function would terminate
      // the process; after a failed pass the worker waits and tries again.
      VLOG(99) << e.what();
    } catch (...) {
      LOG(WARNING) << "Failed to check tmp files";
    }
    // The period runs from the end of a pass, so a slow pass delays the next one instead of
    // overlapping it.
    if (waitFor(period_)) return;
  }
}

bool YcomTmpfileCleaner::filenameMatch(const std::string& path) {
  VLOG(49) << " Work Thread for tmpfile cleaner # tmp file filenameMatch "
           << path << "\n";
  fs::path p(path);
  if (p.has_filename()) {
    VLOG(49) << " Work Thread for tmpfile cleaner # tmp file filenameMatch "
             << path << " has_filename." << "\n";
    const std::string name = p.filename().string();
    // A name shorter than the prefix cannot match: with prefix "tmp_", the name "tm" is compared
    // whole and differs.
    if (!filePrefix_ || filePrefix_->empty() ||
        name.compare(0, filePrefix_->size(), *filePrefix_) == 0) {
      VLOG(49) << " Work Thread for tmpfile cleaner # tmp file filenameMatch "
               << name;
      return true;
    }
    return false;
  }
  VLOG(49) << " Work Thread for tmpfile cleaner # skip tmp file " << path
           << "\n";
  return false;
}

void YcomTmpfileCleaner::processDir(const std::string& dir) {
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  try {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
      VLOG(99) << dir << " is not a valid directory!";
      return;
    }
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
      if (stopRequested_.load()) return;  // stop() is waiting for the worker
      const std::string path = entry.path().string();
      VLOG(49) << " Work Thread for tmpfile cleaner # tmp file iterator "
               << path << "\n";
      // The entry itself, never what a link points to: only regular files
      // are removed, and a link's target is never examined or touched.
      struct stat st;
      if (::lstat(path.c_str(), &st) != 0) {
        VLOG(1) << path << " " << std::strerror(errno);
        continue;
      }
      if (!S_ISREG(st.st_mode)) continue;
      // The division drops the started hour: 7199 seconds give 1 and 7200 give 2, so a threshold
      // of 1 removes from 7200 seconds on. A modification time in the future gives zero or less,
      // and the file stays.
      const int64_t ageHours = (now - static_cast<int64_t>(st.st_mtim.tv_sec)) / 3600;
      if (!filenameMatch(path)) continue;
      if (ageHours > hoursThreshold_) {
        LOG(INFO) << "Removing old write tmp file " << path << " was generated "
                  << ageHours << " hours ago. ";
        // Removes the name only: a link is removed, never its target.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
          VLOG(1) << path << " " << std::strerror(errno);
        }
      } else {
        VLOG(99) << "skip clean to tmpfile # " << path << " hoursDiff "
                 << ageHours << "\n";
      }
    }
  } catch (const fs::filesystem_error& e) {
    VLOG(99) << e.what();
  } catch (...) {
    LOG(WARNING) << "Failed to check tmp files on " << dir;
  }
}
