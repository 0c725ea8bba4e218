// YfsxNsInodeIterator: a resumable depth-first walk over the entries at and
// below a task path, children before their directory and the task's root
// last. Each directory is listed when the walk enters it; the names of its
// children are added to the task's set of unfinished children. Entries at
// or below a left-out path are neither returned nor counted.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/str_util.h"
#include "inode/inode_info.h"
#include "namespace/filelet/filelet_store.h"

class YfsxNsFileletService;
class YfsxNsUnfinishedFilelets;

class YfsxNsInodeIterator {
 public:
  // `leftOut`: paths below `taskPath` in the normal form of task paths.
  YfsxNsInodeIterator(std::shared_ptr<YfsxNsFileletService> filelets, std::string taskPath,
                      std::shared_ptr<YfsxNsUnfinishedFilelets> unfinished,
                      std::vector<std::string> leftOut = {});

  // Reads the root entry: 0, or the lookup's error code.
  [[nodiscard]] int32_t open();
  YfsxInodeInfoPtr getRootInode() const { return root_; }
  // The next entry, or null when nothing is left (or a listing failed).
  YfsxInodeInfoPtr next();
  bool valid() const { return !stack_.empty(); }
  std::string toString() const;

 private:
  struct Frame {
    YfsxInodeInfoPtr inode;
    YfsxInodeInfoListPtr children;  // null until listed
    size_t index = 0;
  };
  bool listChildren(Frame& frame);

  std::shared_ptr<YfsxNsFileletService> filelets_;
  std::string taskPath_;
  std::shared_ptr<YfsxNsUnfinishedFilelets> unfinished_;
  std::vector<std::string> leftOut_;
  YfsxInodeInfoPtr root_;
  std::vector<Frame> stack_;
  int64_t returned_ = 0;
};
