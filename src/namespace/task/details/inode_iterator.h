// YfsxNsInodeIterator: a resumable depth-first walk over the entries at and
// below a task path, children before their directory and the task's root
// last. Each directory is listed when the walk enters it; the names of its
// children are added to the task's set of unfinished children. Entries at
// or below a left-out path are neither returned nor counted; a directory
// the job has settled (given up) is returned without being entered. A step
// that fails (the root's status, a listing) ends the walk and is kept:
// failure() and failedAt().
//
// The root's status and each listing may call the under-storage: they run
// through `aside`, which lets go of what the caller holds while they wait
// and answers whether the walk may go on with what they read (false: what
// the walk stands on changed meanwhile; the walk ends, interrupted(), and
// nothing it read is used). While `pause` holds, a listing waits: next()
// answers null with paused(), and goes on from there when called again.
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
  // Runs a step that may call the under-storage; whether the walk goes on.
  using Aside = std::function<bool(const std::function<void()>& step)>;
  using Pause = std::function<bool()>;
  YfsxNsInodeIterator(std::shared_ptr<YfsxNsFileletService> filelets, std::string taskPath,
                      std::shared_ptr<YfsxNsUnfinishedFilelets> unfinished,
                      std::vector<std::string> leftOut = {}, Settled settled = nullptr,
                      Aside aside = nullptr, Pause pause = nullptr);

  // Reads the root entry: 0, or the lookup's error code (-1 when
  // interrupted).
  [[nodiscard]] int32_t open();
  // Whether `aside` ended the walk: what it stood on changed meanwhile.
  bool interrupted() const { return interrupted_; }
  YfsxInodeInfoPtr getRootInode() const { return root_; }
  // The next entry, or null when nothing is left (or a listing failed, or
  // the walk paused).
  YfsxInodeInfoPtr next();
  // Whether the last next() paused before a listing (the walk goes on).
  bool paused() const { return paused_; }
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
  // Runs `step` through `aside_`; false (and the walk ended) when it may not
  // go on.
  bool runAside(const std::function<void()>& step);

  std::shared_ptr<YfsxNsFileletService> filelets_;
  std::string taskPath_;
  std::shared_ptr<YfsxNsUnfinishedFilelets> unfinished_;
  std::vector<std::string> leftOut_;
  Settled settled_;
  Aside aside_;
  Pause pause_;
  bool interrupted_ = false;
  bool paused_ = false;
  YfsxInodeInfoPtr root_;
  YfsxNsHandleCtx failure_;
  YfsxInodeInfoPtr failedAt_;
  std::vector<Frame> stack_;
  int64_t returned_ = 0;
};
