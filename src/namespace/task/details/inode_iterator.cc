#include "namespace/task/details/inode_iterator.h"

#include <algorithm>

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

bool YfsxNsInodeIterator::runAside(const std::function<void()>& step) {
  if (!aside_) {
    step();
    return true;
  }
  if (aside_(step)) return true;
  interrupted_ = true;
  stack_.clear();
  return false;
}

int32_t YfsxNsInodeIterator::open() {
  stack_.clear();
  failure_.clear();
  failedAt_.reset();
  if (!filelets_) return -1;
  YfsxNsHandleCtx lookup;
  YfsxInodeInfoPtr root;
  const auto path = std::make_shared<std::string>(taskPath_);
  if (!runAside([&] { root = filelets_->getFileletStatus(lookup, path); })) return -1;
  root_ = std::move(root);
  failure_ = lookup;
  if (!failure_.isOk()) return failure_.getErrCode();
  if (!root_) return -1;
  root_->setName(std::make_shared<std::string>(taskPath_));
  // A root the job settled is returned at once.
  const bool settled = root_->isDir() && settled_ && settled_(*root_);
  stack_.push_back(Frame{root_, settled ? std::make_shared<YfsxInodeInfoList>() : nullptr, 0});
  return 0;
}

bool YfsxNsInodeIterator::listChildren(Frame& frame) {
  YfsxNsHandleCtx ctx;
  YfsxInodeInfoListPtr children;
  const auto dir = frame.inode->getName();
  if (!runAside([&] { filelets_->listStatus(ctx, dir, false, children, false); })) return false;
  if (!ctx.isOk()) {
    LOG(WARNING) << "Failed to list " << YdoStrUtil::toPrint(frame.inode->getName()) << " for task " << taskPath_
                 << ": " << ctx.getErrCode() << " " << YdoStrUtil::toPrint(ctx.getErrMsg());
    failure_.setErr(ctx.getErrCode(), ctx.getErrMsg());
    failedAt_ = frame.inode;
    return false;
  }
  frame.children = std::make_shared<YfsxInodeInfoList>();
  for (const auto& child : children ? *children : YfsxInodeInfoList()) {
    const std::string path = yfsxNormalTaskPath(YdoStrUtil::toStrAllowingEmtpy(child->getName()));
    if (std::any_of(leftOut_.begin(), leftOut_.end(),
                    [&path](const std::string& out) { return yfsxPathWithin(out, path); })) {
      VLOG(99) << "Leave out " << path << " for task " << taskPath_;
      continue;
    }
    frame.children->push_back(child);
  }
  YdoStringList names;
  for (const auto& c : *frame.children) names.push_back(std::make_shared<std::string>(yfsxLastSection(*c->getName())));
  unfinished_->addChildren(taskPath_, yfsxNormalTaskPath(*frame.inode->getName()), names);
  return true;
}

YfsxInodeInfoPtr YfsxNsInodeIterator::next() {
  paused_ = false;
  while (!stack_.empty()) {
    Frame& top = stack_.back();
    if (top.inode->isDir() && !top.children && pause_ && pause_()) {
      paused_ = true;
      return nullptr;
    }
    if (top.inode->isDir() && !top.children && !listChildren(top)) {
      // The walk cannot go on: end it, the next pass starts again.
      stack_.clear();
      return nullptr;
    }
    if (top.children && top.index < top.children->size()) {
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
        stack_.push_back(Frame{child, nullptr, 0});
        continue;
      }
      ++returned_;
      return child;
    }
    auto done = top.inode;
    stack_.pop_back();
    ++returned_;
    return done;
  }
  return nullptr;
}

std::string YfsxNsInodeIterator::toString() const {
  return "InodeIterator{task " + taskPath_ + ", depth " + std::to_string(stack_.size()) + ", returned " +
         std::to_string(returned_) + "}";
}
