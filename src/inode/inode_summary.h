// YfsxInodeInfoSummary: the content summary of a subtree (bytes, files,
// directories), filled by many summary tasks at once; each counter is an
// atomic with sequentially consistent updates and loads. The path name is
// set before the tasks start and is not protected.
//
// YfsxInodeListResult: a list of inode records that parallel listing tasks
// append to under one mutex; the caller reads the list once they are done.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "common/str_util.h"
#include "inode/inode_info.h"

class YfsxFileletSummaryProto;

class YfsxInodeInfoSummary {
 public:
  YfsxInodeInfoSummary() = default;
  YfsxInodeInfoSummary(const YfsxInodeInfoSummary&) = delete;
  YfsxInodeInfoSummary& operator=(const YfsxInodeInfoSummary&) = delete;

  void setPathName(const std::string& path) { pathName_ = path; }
  const std::string& getPathName() const { return pathName_; }

  void addFileSize(int64_t n) { fileSize_.fetch_add(n); }
  void addFileCount(int64_t n) { fileCount_.fetch_add(n); }
  void addDirectoryCount(int64_t n) { directoryCount_.fetch_add(n); }
  int64_t getFileSize() const { return fileSize_.load(); }
  int64_t getFileCount() const { return fileCount_.load(); }
  int64_t getDirectoryCount() const { return directoryCount_.load(); }

  // A YfsxFileletSummary record; the path is always present.
  std::shared_ptr<YfsxFileletSummaryProto> toFileletSummaryProto() const;
  YdoStringPtr encode() const;

 private:
  std::string pathName_;
  std::atomic<int64_t> fileSize_{0};
  std::atomic<int64_t> fileCount_{0};
  std::atomic<int64_t> directoryCount_{0};
};

using YfsxInodeInfoSummaryPtr = std::shared_ptr<YfsxInodeInfoSummary>;

// "YfsxInodeInfoSummary [ fileSize: n, fileCount : n, DirCount n, Path p ]"
std::ostream& operator<<(std::ostream& os, const YfsxInodeInfoSummary& summary);

class YfsxInodeListResult {
 public:
  using List = std::vector<std::shared_ptr<YfsxInodeInfo>>;

  // Appends go to |list| itself, which the caller keeps reading.
  explicit YfsxInodeListResult(const std::shared_ptr<List>& list) : list_(list) {}
  virtual ~YfsxInodeListResult() = default;

  void addInode(const std::shared_ptr<YfsxInodeInfo>& inode) {
    std::lock_guard<std::mutex> guard(mutex_);
    list_->push_back(inode);
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<List> list_;
};
