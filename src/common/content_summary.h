// Quotas and content summaries of a directory tree.
#pragma once

#include <atomic>
#include <cstdint>

// Holds the quota figures of a directory tree and serves as the base of YdoContentSummary, which
// adds the counters. The fields are plain integers without synchronization, so setters must not
// run while another thread reads or writes the same object.
class YdoQuotaUsage {
 public:
  YdoQuotaUsage() = default;
  YdoQuotaUsage(int64_t quota, int64_t spaceConsumed, int64_t spaceQuota)
      : quota_(quota), spaceConsumed_(spaceConsumed), spaceQuota_(spaceQuota) {}
  // Virtual so that a YdoContentSummary can be deleted through a pointer to this base.
  virtual ~YdoQuotaUsage() = default;

  int64_t getQuota() const { return quota_; }
  int64_t getSpaceConsumed() const { return spaceConsumed_; }
  int64_t getSpaceQuota() const { return spaceQuota_; }
  void setQuota(int64_t v) { quota_ = v; }
  void setSpaceConsumed(int64_t v) { spaceConsumed_ = v; }
  void setSpaceQuota(int64_t v) { spaceQuota_ = v; }

 private:
  int64_t quota_ = 0;
  int64_t spaceConsumed_ = 0;
  int64_t spaceQuota_ = 0;
};

// The counters are atomic so that parallel tasks walking a tree can add into
// one summary; the quota fields are set before the summary is shared.
class YdoContentSummary : public YdoQuotaUsage {
 public:
  // Leaves both quotas at 0, whereas the three-argument constructor sets them to -1.
  YdoContentSummary() = default;
  // quota -1, spaceConsumed = length, spaceQuota -1.
  YdoContentSummary(int64_t length, int64_t fileCount, int64_t directoryCount)
      : YdoContentSummary(length, fileCount, directoryCount, -1, length, -1) {}
  // The shorter constructor delegates here: (100, 2, 1) gives length 100, 2 files, 1 directory,
  // space consumed 100 and both quotas -1. Snapshot counters are not parameters and start at 0.
  YdoContentSummary(int64_t length, int64_t fileCount, int64_t directoryCount, int64_t quota,
                    int64_t spaceConsumed, int64_t spaceQuota)
      : YdoQuotaUsage(quota, spaceConsumed, spaceQuota),
        length_(length),
        fileCount_(fileCount),
        directoryCount_(directoryCount) {}

  // Each getter loads one counter atomically, but several calls do not form one consistent picture
  // while tasks still add. Read totals after the tasks have finished.
  int64_t getLength() const { return length_.load(); }
  int64_t getFileCount() const { return fileCount_.load(); }
  int64_t getDirectoryCount() const { return directoryCount_.load(); }
  int64_t getSnapshotLength() const { return snapshotLength_.load(); }
  int64_t getSnapshotFileCount() const { return snapshotFileCount_.load(); }
  int64_t getSnapshotDirectoryCount() const { return snapshotDirectoryCount_.load(); }
  int64_t getSnapshotSpaceConsumed() const { return snapshotSpaceConsumed_.load(); }

  // An atomic += loses no concurrent addition: tasks adding 5 and 7 to 10 leave 22. Space consumed
  // does not follow the length and has to be set separately.
  void addLength(int64_t v) { length_ += v; }
  void addFileCount(int64_t v) { fileCount_ += v; }
  void addDirectoryCount(int64_t v) { directoryCount_ += v; }
  // Snapshot amounts stay in their own counters and are not added to the plain totals.
  void addSnapshotLength(int64_t v) { snapshotLength_ += v; }
  void addSnapshotFileCount(int64_t v) { snapshotFileCount_ += v; }
  void addSnapshotDirectoryCount(int64_t v) { snapshotDirectoryCount_ += v; }
  void addSnapshotSpaceConsumed(int64_t v) { snapshotSpaceConsumed_ += v; }

 private:
  // Atomic members make the class non-copyable, so tasks must share one object by reference or
  // pointer.
  std::atomic<int64_t> length_{0};
  std::atomic<int64_t> fileCount_{0};
  std::atomic<int64_t> directoryCount_{0};
  std::atomic<int64_t> snapshotLength_{0};
  std::atomic<int64_t> snapshotFileCount_{0};
  std::atomic<int64_t> snapshotDirectoryCount_{0};
  std::atomic<int64_t> snapshotSpaceConsumed_{0};
};
