// YfsxNsInodeIterator: a resumable depth-first walk over the entries at and
// below a task path, children before their directory and the task's root
// last. Each directory is listed when the walk enters it; the names of its
// children are added to the task's set of unfinished children. Entries at
// or below a left-out path are neither returned nor counted; a directory
// the job has settled (given up) is returned without being entered. A step
// that fails (the root's status, a listing) ends the walk and is kept:
// failure() and failedAt().
//
// The root's status and each listing may call the under-storage: each is a
// step (YfsxNsWalkStep) the walk hands to `aside`, which runs it without
// what the caller holds and answers what the walk does with it: go on with
// what it read; stop (what the walk stands on changed meanwhile: the walk
// ends, interrupted(), and nothing it read is used); or come back to it (it
// goes on beside the walk: open() or next() answers with waiting(), and the
// next call of next() asks `aside` about the same step again). While
// `pause` holds, no listing begins: next() answers null with paused(), and
// goes on from there when called again.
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
#include "namespace/task/details/walk_steps.h"

class YfsxNsFileletService;
class YfsxNsUnfinishedFilelets;

class YfsxNsInodeIterator {
 public:
  // `leftOut`: paths below `taskPath` in the normal form of task paths.
  // `settled`: directories the walk does not enter.
  using Settled = std::function<bool(const YfsxInodeInfo&)>;
  // Runs a step that may call the under-storage, or looks at one it began
  // before.
  using Aside = std::function<YfsxNsWalkStep::Outcome(const std::shared_ptr<YfsxNsWalkStep>& step)>;
  using Pause = std::function<bool()>;
  YfsxNsInodeIterator(std::shared_ptr<YfsxNsFileletService> filelets, std::string taskPath,
                      std::shared_ptr<YfsxNsUnfinishedFilelets> unfinished,
                      std::vector<std::string> leftOut = {}, Settled settled = nullptr,
                      Aside aside = nullptr, Pause pause = nullptr);

  // Reads the root entry: 0 (also while the lookup goes on beside the walk:
  // waiting(), the next call of next() takes it up), or the lookup's error
  // code (-1 when interrupted).
  [[nodiscard]] int32_t open();
  // Whether `aside` ended the walk: what it stood on changed meanwhile.
  bool interrupted() const { return interrupted_; }
  YfsxInodeInfoPtr getRootInode() const { return root_; }
  // The next entry, or null when nothing is left (or a listing failed, or
  // the walk paused).
  YfsxInodeInfoPtr next();
  // Whether the last next() paused before a listing or waits on a step (the
  // walk goes on).
  bool paused() const { return paused_; }
  // Whether a step of the walk goes on beside it (or has not begun yet).
  bool waiting() const { return step_ != nullptr; }
  // The caller is not done with `entry`, the last one next() returned: the
  // next call returns it again.
  void putBack(YfsxInodeInfoPtr entry) { held_ = std::move(entry); }
  bool valid() const { return !stack_.empty() || step_ || held_; }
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
  // What a step read: the root's status or a directory's children.
  struct Read {
    YfsxNsHandleCtx ctx;
    YfsxInodeInfoPtr entry;
    YfsxInodeInfoListPtr children;
  };
  using Work = std::function<void(Read&)>;
  // The root's status: read (0), under way (0 with waiting()), or the error.
  int32_t stepOpen();
  // False when the listing failed (the walk ends) or is under way.
  bool listChildren(Frame& frame);
  // Asks `aside_` about the step under way, or about a new one of `work`
  // when none is. kDone: read_ holds what it read; kStopped: the walk ended.
  YfsxNsWalkStep::Outcome runStep(Work work);

  std::shared_ptr<YfsxNsFileletService> filelets_;
  std::string taskPath_;
  std::shared_ptr<YfsxNsUnfinishedFilelets> unfinished_;
  std::vector<std::string> leftOut_;
  Settled settled_;
  Aside aside_;
  Pause pause_;
  bool interrupted_ = false;
  bool paused_ = false;
  // From open() until the root's status was read.
  bool opening_ = false;
  std::shared_ptr<YfsxNsWalkStep> step_;
  std::shared_ptr<Read> read_;
  YfsxInodeInfoPtr held_;
  YfsxInodeInfoPtr root_;
  YfsxNsHandleCtx failure_;
  YfsxInodeInfoPtr failedAt_;
  std::vector<Frame> stack_;
  int64_t returned_ = 0;
};
