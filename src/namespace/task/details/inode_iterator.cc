/*
 * Walks a directory tree with an explicit stack of frames instead of recursion, so the walk can
 * hand control back between entries and go on later from the same place. open() looks up the root
 * and pushes its frame; next() then lists, enters and pops frames until it has an entry to return.
 * Both reach the file store through runStep(), which keeps a step under way in step_ and its
 * result in read_ until stepOpen() or listChildren() takes it. open() has to come before next(),
 * which otherwise finds an empty stack and returns null.
 */
#include "namespace/task/details/inode_iterator.h"

#include <algorithm>
#include <utility>

#include "common/logging.h"
#include "namespace/call/ns_handle_ctx.h"
#include "namespace/filelet/filelet_service.h"
#include "namespace/task/details/unfinished_filelets.h"

YfsxNsInodeIterator::YfsxNsInodeIterator(std::shared_ptr<YfsxNsFileletService> filelets,
                                         std::string taskPath,
                                         std::shared_ptr<YfsxNsUnfinishedFilelets> unfinished,
                                         std::vector<std::string> leftOut, Settled settled,
                                         Aside aside, Pause pause)
    : filelets_(std::move(filelets)),
      taskPath_(std::move(taskPath)),
      unfinished_(std::move(unfinished)),
      leftOut_(std::move(leftOut)),
      settled_(std::move(settled)),
      aside_(std::move(aside)),
      pause_(std::move(pause)) {}

YfsxNsWalkStep::Outcome YfsxNsInodeIterator::runStep(Work work) {
  using Outcome = YfsxNsWalkStep::Outcome;
  // While a step is under way, `work` is ignored and the same step is asked about again. The step
  // shares ownership of its own Read, so one that open() has dropped still writes to valid memory
  // and not into the result of a newer step.
  if (!step_) {
    read_ = std::make_shared<Read>();
    step_ =
        std::make_shared<YfsxNsWalkStep>([work = std::move(work), read = read_] { work(*read); });
  }
  Outcome outcome = Outcome::kDone;
  if (aside_) {
    outcome = aside_(step_);
  } else {
    step_->runHere();
  }
  if (outcome == Outcome::kPending) return outcome;
  // Cleared for kDone and kStopped alike, so that waiting() turns false. After kDone read_ stays
  // set, and the caller must move it out.
  step_.reset();
  if (outcome == Outcome::kStopped) {
    interrupted_ = true;
    opening_ = false;
    read_.reset();
    // This destroys the frame that next() and listChildren() hold by reference, so neither may
    // touch it after kStopped.
    stack_.clear();
  }
  return outcome;
}

int32_t YfsxNsInodeIterator::open() {
  stack_.clear();
  failure_.clear();
  failedAt_.reset();
  root_.reset();
  step_.reset();
  read_.reset();
  held_.reset();
  if (!filelets_) return -1;
  opening_ = true;
  return stepOpen();
}

int32_t YfsxNsInodeIterator::stepOpen() {
  auto path = std::make_shared<std::string>(taskPath_);
  const auto outcome = runStep([filelets = filelets_, path](Read& read) {
    read.entry = filelets->getFileletStatus(read.ctx, path);
  });
  if (outcome == YfsxNsWalkStep::Outcome::kPending) return 0;
  if (outcome == YfsxNsWalkStep::Outcome::kStopped) return -1;
  // Cleared before the result is checked: a lookup that failed is not repeated by next(), which
  // finds the stack empty and returns null.
  opening_ = false;
  const auto read = std::move(read_);
  root_ = read->entry;
  failure_ = read->ctx;
  if (!failure_.isOk()) return failure_.getErrCode();
  if (!root_) return -1;
  // listChildren() lists a directory by the name of its inode, so the root must carry the full
  // task path.
  root_->setName(std::make_shared<std::string>(taskPath_));
  // A root the job settled is returned at once.
  const bool settled = root_->isDir() && settled_ && settled_(*root_);
  // An empty list, unlike null, counts as listed: next() finds no child left and returns the root
  // without a listing.
  stack_.push_back(Frame{root_, settled ? std::make_shared<YfsxInodeInfoList>() : nullptr, 0});
  return 0;
}

bool YfsxNsInodeIterator::listChildren(Frame& frame) {
  auto dir = std::make_shared<std::string>(YdoStrUtil::toStrAllowingEmtpy(frame.inode->getName()));
  const auto outcome = runStep([filelets = filelets_, dir](Read& read) {
    filelets->listStatus(read.ctx, dir, false, read.children, false);
  });
  if (outcome != YfsxNsWalkStep::Outcome::kDone) return false;
  const auto read = std::move(read_);
  if (!read->ctx.isOk()) {
    LOG(WARNING) << "Failed to list " << YdoStrUtil::toPrint(frame.inode->getName()) << " for task "
                 << taskPath_ << ": " << read->ctx.getErrCode() << " "
                 << YdoStrUtil::toPrint(read->ctx.getErrMsg());
    failure_.setErr(read->ctx.getErrCode(), read->ctx.getErrMsg());
    failedAt_ = frame.inode;
    return false;
  }
  // Set only once the listing succeeded. Until then it stays null, which makes the next call of
  // next() come back here for the same directory.
  frame.children = std::make_shared<YfsxInodeInfoList>();
  for (const auto& child : read->children ? *read->children : YfsxInodeInfoList()) {
    const std::string path = yfsxNormalTaskPath(YdoStrUtil::toStrAllowingEmtpy(child->getName()));
    // A child dropped here gets no frame, so nothing below it is visited either. With "/t/a" left
    // out, a listing of "/t" that holds "/t/a" and "/t/b" keeps and counts only "/t/b".
    if (std::any_of(leftOut_.begin(), leftOut_.end(),
                    [&path](const std::string& out) { return yfsxPathWithin(out, path); })) {
      VLOG(99) << "Leave out " << path << " for task " << taskPath_;
      continue;
    }
    frame.children->push_back(child);
  }
  YdoStringList names;
  for (const auto& c : *frame.children) names.push_back(std::make_shared<std::string>(yfsxLastSection(*c->getName())));
  // Done before next() returns any of these children, so their names are in the set by the time a
  // caller can finish one of them.
  unfinished_->addChildren(taskPath_, yfsxNormalTaskPath(*frame.inode->getName()), names);
  return true;
}

YfsxInodeInfoPtr YfsxNsInodeIterator::next() {
  paused_ = false;
  // An entry put back goes out before any step or pause is looked at, and is not counted in
  // returned_ a second time.
  if (held_) return std::exchange(held_, nullptr);
  if (opening_) {
    // A failed open leaves nothing to walk.
    if (stepOpen() != 0) return nullptr;
    // stepOpen() also answers 0 while the lookup is under way; opening_ still being set tells the
    // two cases apart.
    if (opening_) {
      paused_ = true;
      return nullptr;
    }
  }
  while (!stack_.empty()) {
    Frame& top = stack_.back();
    if (top.inode->isDir() && !top.children) {
      // `pause_` is asked only before a new listing. One already begun is taken up even while the
      // pause holds.
      if (!step_ && pause_ && pause_()) {
        paused_ = true;
        return nullptr;
      }
      if (!listChildren(top)) {
        if (waiting()) {
          paused_ = true;
          return nullptr;
        }
        // The walk cannot go on: end it, the next pass starts again.
        stack_.clear();
        return nullptr;
      }
    }
    if (top.children && top.index < top.children->size()) {
      // The index moves on before the child is handled, so a child that is skipped or entered is
      // not met again. For "/t" with directory "a" (holding file "x") and file "b", listed in that
      // order, the walk returns x, a, b, "/t".
      auto child = (*top.children)[top.index++];
      if (child->isDir()) {
        // A directory the walk is already inside is not entered again,
        // whatever the store holds.
        const bool inside = std::any_of(stack_.begin(), stack_.end(), [&child](const Frame& f) {
          return YdoStrUtil::equals(f.inode->getId(), child->getId());
        });
        if (inside) {
          LOG(WARNING) << "Skip " << YdoStrUtil::toPrint(child->getName()) << " for task " << taskPath_
                       << ": the walk is inside it already";
          continue;
        }
        if (settled_ && settled_(*child)) {
          ++returned_;
          return child;
        }
        // push_back may move the frames and leave `top` dangling; the loop starts over and takes
        // the reference anew.
        stack_.push_back(Frame{child, nullptr, 0});
        continue;
      }
      ++returned_;
      return child;
    }
    // Reached by a directory whose children are all handled, or by a root that is a file. The
    // inode is copied out first because pop_back() destroys the frame.
    auto done = top.inode;
    stack_.pop_back();
    ++returned_;
    return done;
  }
  return nullptr;
}

std::string YfsxNsInodeIterator::toString() const {
  return "InodeIterator{task " + taskPath_ + ", depth " + std::to_string(stack_.size()) +
         ", returned " + std::to_string(returned_) + (step_ ? ", waiting on a step" : "") + "}";
}
