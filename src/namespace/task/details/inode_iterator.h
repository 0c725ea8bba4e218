// YfsxNsInodeIterator: a resumable depth-first walk over the entries at and
// below a task path, children before their directory and the task's root
// last. Each directory is listed when the walk enters it; the names of its
// children are added to the task's set of unfinished children. Entries at
// or below a left-out path are neither returned nor counted; a directory
// the job has settled (given up) is returned without being entered. A step
// that fails (the root's status, a listing) ends the walk and is kept:
// failure() and failedAt().
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/str_util.h"
#include "inode/inode_info.h"
#include "namespace/call/ns_handle_ctx.h"
#include "namespace/filelet/filelet_store.h"

class YfsxNsFileletService;
class YfsxNsUnfinishedFilelets;

class YfsxNsInodeIterator {
 public:
  // `leftOut`: paths below `taskPath` in the normal form of task paths.
  // `settled`: directories the walk does not enter.
  using Settled = std::function<bool(const YfsxInodeInfo&)>;
  YfsxNsInodeIterator(std::shared_ptr<YfsxNsFileletService> filelets, std::string taskPath,
                      std::shared_ptr<YfsxNsUnfinishedFilelets> unfinished,
                      std::vector<std::string> leftOut = {}, Settled settled = nullptr);

  // Reads the root entry: 0, or the lookup's error code.
  [[nodiscard]] int32_t open();
  YfsxInodeInfoPtr getRootInode() const { return root_; }
  // The next entry, or null when nothing is left (or a listing failed).
  YfsxInodeInfoPtr next();
  bool valid() const { return !stack_.empty(); }
  std::string toString() const;
  // The error of the step that ended the walk (none while it goes on), and
  // the entry it was about: the directory it could not list, the task's
  // root (null when its status was not read).
  const YfsxNsHandleCtx& failure() const { return failure_; }
  const YfsxInodeInfoPtr& failedAt() const { return failedAt_; }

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
  Settled settled_;
  YfsxInodeInfoPtr root_;
  YfsxNsHandleCtx failure_;
  YfsxInodeInfoPtr failedAt_;
  std::vector<Frame> stack_;
  int64_t returned_ = 0;
};
