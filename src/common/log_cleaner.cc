#include "common/log_cleaner.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "common/logging.h"
#include "common/process_util.h"

namespace {

struct FileInfo {
  std::string path;
  std::string name;
  dev_t dev = 0;
  ino_t ino = 0;
  int64_t lastWriteTime = 0;  // seconds since the epoch
  uint64_t size = 0;
};

// Newest first; equal times ordered by name, newest-looking (largest) first,
// so that every file takes part in the limits.
struct FileInfoComparator {
  bool operator()(const FileInfo& a, const FileInfo& b) const {
    if (a.lastWriteTime != b.lastWriteTime) {
      return a.lastWriteTime > b.lastWriteTime;
    }
    return a.name > b.name;
  }
};

std::string errnoText(int err) { return std::strerror(err); }

// Empties and removes a file found by the scan. The file is opened without
// following links and must still be the scanned inode, so a link swapped in
// meanwhile is never truncated through; unlink removes only the name.
void truncateAndRemove(const FileInfo& file) {
  int fd = ::open(file.path.c_str(),
                  O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) {
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == file.dev &&
        st.st_ino == file.ino) {
      if (::ftruncate(fd, 0) != 0) {
        // removal below still gives the space back once the file is closed
      }
    }
    ::close(fd);
  }
  if (::unlink(file.path.c_str()) != 0 && errno != ENOENT) {
    LOG(WARNING) << file.path << " " << errnoText(errno);
  }
}

}  // namespace

class YcomLogCleanerImpl {
 public:
  YcomLogCleanerImpl(std::string logDir, std::string programName,
                     std::string activeLog)
      : logDir_(std::move(logDir)),
        programName_(std::move(programName)),
        activeLog_(std::move(activeLog)) {}

  ~YcomLogCleanerImpl() { stop(); }

  void start() {
    std::lock_guard<std::mutex> lock(threadMtx_);
    if (thread_.joinable()) return;
    stopRequested_ = false;
    thread_ = std::thread([this] {
      YcomUtil::setThreadName("log_cleaner");
      workThread();
    });
  }

  void stop() {
    {
      std::lock_guard<std::mutex> lock(mtx_);
      stopRequested_ = true;
    }
    cv_.notify_all();
    std::lock_guard<std::mutex> lock(threadMtx_);
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) {
      thread_.join();
    }
  }

 private:
  void workThread() {
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mtx_);
        cv_.wait_for(lock, std::chrono::seconds(1),
                     [this] { return stopRequested_.load(); });
      }
      const int64_t now = static_cast<int64_t>(std::time(nullptr));
      try {
        if (!pass(now)) return;
      } catch (const std::exception& e) {
        LOG(ERROR) << e.what();
      }
      if (stopRequested_) return;
    }
  }

  // One pass; false when the log directory is gone.
  bool pass(int64_t now) {
    if (programName_.empty()) {
      // Every file would match: never clean a directory wholesale.
      LOG(ERROR) << "No program name for the log cleaner of " << logDir_
                 << "; thread exit.";
      return false;
    }
    struct stat dirStat;
    if (::stat(logDir_.c_str(), &dirStat) != 0 || !S_ISDIR(dirStat.st_mode)) {
      LOG(ERROR) << logDir_ << " is not a valid directory! thread exit.";
      return false;
    }
    DIR* dir = ::opendir(logDir_.c_str());
    if (dir == nullptr) {
      LOG(ERROR) << logDir_ << " " << errnoText(errno);
      return true;
    }
    std::vector<FileInfo> candidates;
    while (struct dirent* entry = ::readdir(dir)) {
      const char* name = entry->d_name;
      if (!YcomLogCleaner::startsWith(name, programName_)) continue;
      FileInfo info;
      info.name = name;
      info.path = logDir_ + "/" + name;
      struct stat st;
      if (::lstat(info.path.c_str(), &st) != 0) {
        VLOG(1) << info.path << " " << errnoText(errno);
        continue;
      }
      if (!S_ISREG(st.st_mode)) continue;  // links and directories stay
      info.dev = st.st_dev;
      info.ino = st.st_ino;
      info.lastWriteTime = static_cast<int64_t>(st.st_mtim.tv_sec);
      info.size = static_cast<uint64_t>(st.st_size);
      const int64_t ageHours = (now - info.lastWriteTime) / 3600;
      if (ageHours > YcomLogCleaner::kMaxAgeHours && info.name != activeLog_) {
        if (::unlink(info.path.c_str()) != 0 && errno != ENOENT) {
          VLOG(1) << info.path << " " << errnoText(errno);
        }
        continue;
      }
      candidates.push_back(std::move(info));
    }
    ::closedir(dir);

    std::sort(candidates.begin(), candidates.end(), FileInfoComparator());
    int retained = 0;
    uint64_t retainedBytes = 0;
    std::vector<const FileInfo*> doomed;
    // The active log is retained first, whatever its time.
    auto active = std::find_if(
        candidates.begin(), candidates.end(),
        [this](const FileInfo& f) { return f.name == activeLog_; });
    if (active != candidates.end()) {
      ++retained;
      retainedBytes += active->size;
    }
    for (const FileInfo& file : candidates) {
      if (file.name == activeLog_) continue;
      if (retained >= YcomLogCleaner::kMaxRetainedFiles ||
          retainedBytes > YcomLogCleaner::kMaxRetainedBytes) {
        doomed.push_back(&file);
      } else {
        ++retained;
        retainedBytes += file.size;
      }
    }
    for (const FileInfo* file : doomed) truncateAndRemove(*file);
    return true;
  }

  const std::string logDir_;
  const std::string programName_;
  const std::string activeLog_;
  std::mutex mtx_;
  std::condition_variable cv_;
  std::atomic<bool> stopRequested_{false};
  std::mutex threadMtx_;
  std::thread thread_;
};

YcomLogCleaner::YcomLogCleaner(const std::string& logDir,
                               const std::string& programName,
                               const std::string& activeLog)
    : impl_(std::make_unique<YcomLogCleanerImpl>(logDir, programName,
                                                 activeLog)) {}

YcomLogCleaner::~YcomLogCleaner() = default;

void YcomLogCleaner::start() { impl_->start(); }

void YcomLogCleaner::stop() { impl_->stop(); }

bool YcomLogCleaner::startsWith(const std::string& path,
                                const std::string& prefix) {
  size_t slash = path.find_last_of('/');
  const char* name = path.c_str() + (slash == std::string::npos ? 0 : slash + 1);
  return std::strncmp(name, prefix.c_str(), prefix.size()) == 0;
}
