// YfsxInodeDirectoryInfo: the record of a directory inode, an inode record
// plus the directory's statistics. Its stored value is a
// YfsxInodeDirectoryStatus buffer (a layout of its own, not interchangeable
// with the plain inode value) that nests the statistics; its RPC status is
// the inode record's, without statistics.
//
// YfsxDirectoryStats: counts of directories and files and a byte total.
// Copies of a directory record share one statistics object, and the
// statistics computation adds to it from other threads, so the counters are
// atomics updated with relaxed ordering (counts only, they order nothing).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <ostream>

#include "common/str_util.h"
#include "inode/inode_info.h"

class YfsxDirectoryStats {
 public:
  YfsxDirectoryStats() = default;
  YfsxDirectoryStats(const YfsxDirectoryStats&) = delete;
  YfsxDirectoryStats& operator=(const YfsxDirectoryStats&) = delete;

  uint64_t getDirNum() const { return dirNum_.load(std::memory_order_relaxed); }
  uint64_t getFileNum() const { return fileNum_.load(std::memory_order_relaxed); }
  uint64_t getSize() const { return size_.load(std::memory_order_relaxed); }
  // Additions wrap at 2^64.
  void incrDirNum(uint64_t n) { dirNum_.fetch_add(n, std::memory_order_relaxed); }
  void incrFileNum(uint64_t n) { fileNum_.fetch_add(n, std::memory_order_relaxed); }
  void incrSize(uint64_t n) { size_.fetch_add(n, std::memory_order_relaxed); }

  // A YfsxDirectoryStatistics buffer with all four counters; lastUpdate is
  // written back as it was decoded (0 for new statistics).
  YdoStringPtr encode() const;
  // False, with the counters unchanged, for absent bytes (a warning
  // "Statistics is nullptr, check file type") or bytes that do not verify.
  [[nodiscard]] bool decode(const YdoStringPtr& bytes);

 private:
  std::atomic<uint64_t> dirNum_{0};
  std::atomic<uint64_t> fileNum_{0};
  std::atomic<uint64_t> size_{0};
  std::atomic<uint64_t> lastUpdate_{0};
};

using YfsxDirectoryStatsPtr = std::shared_ptr<YfsxDirectoryStats>;

class YfsxInodeDirectoryInfo : public YfsxInodeInfo {
 public:
  // Inode defaults (type File until the caller sets Directory) and new
  // all-zero statistics.
  YfsxInodeDirectoryInfo();
  // Copies every field of the inode but its version id; new statistics.
  explicit YfsxInodeDirectoryInfo(const std::shared_ptr<YfsxInodeInfo>& inode);
  // Copies every field but the version id and shares the source's
  // statistics object.
  YfsxInodeDirectoryInfo(const YfsxInodeDirectoryInfo& other);
  YfsxInodeDirectoryInfo& operator=(const YfsxInodeDirectoryInfo& other);
  void initWith(const YfsxInodeDirectoryInfo& other) { *this = other; }
  ~YfsxInodeDirectoryInfo() override = default;

  const YfsxDirectoryStatsPtr& getStatistics() const { return statistics_; }

  YdoStringPtr encodeForBackend() const override;
  // Fills the inode fields, then decodes the statistics into the (shared)
  // statistics object. A value without statistics, or with statistics that
  // do not verify, returns false after "Failed to decode access statistics"
  // with the inode fields already replaced.
  [[nodiscard]] bool decodeForBackend(const YdoStringPtr& bytes) override;
  // The inode record's RPC status; statistics are neither sent nor read.
  YdoStringPtr encodeForRpc() const override;
  [[nodiscard]] bool decodeForRpc(const YdoStringPtr& bytes) override;
  // The inode form titled "YfsxInodeDirectoryInfo [ ", then
  // " DirNum n FileNum n size n".
  std::ostream& print(std::ostream& os) const override;

 private:
  YfsxDirectoryStatsPtr statistics_;
};

using YfsxInodeDirectoryInfoPtr = std::shared_ptr<YfsxInodeDirectoryInfo>;
