#include "namespace/task/details/unfinished_filelets.h"

#include "common/logging.h"

namespace {

// Position of the "/" that ends scheme://authority, or npos.
size_t authorityEnd(const std::string& p) {
  const size_t scheme = p.find("://");
  if (scheme == std::string::npos) return p.find('/');
  return p.find('/', scheme + 3);
}

std::string lastSection(const std::string& p) {
  const size_t pos = p.rfind('/');
  return pos == std::string::npos ? p : p.substr(pos + 1);
}

std::string parentOf(const std::string& p) {
  const size_t auth = authorityEnd(p);
  const size_t pos = p.rfind('/');
  if (auth == std::string::npos || pos == std::string::npos || pos <= auth) {
    return auth == std::string::npos ? std::string() : p.substr(0, auth + 1);
  }
  return p.substr(0, pos);
}

}  // namespace

std::string yfsxNormalTaskPath(const std::string& path) {
  std::string p = path;
  const size_t auth = authorityEnd(p);
  while (p.size() > 1 && p.back() == '/' && (auth == std::string::npos || p.size() - 1 > auth)) p.pop_back();
  return p;
}

bool yfsxPathWithin(const std::string& task, const std::string& path) {
  if (task.empty()) return false;
  if (path == task) return true;
  if (path.size() <= task.size() || path.compare(0, task.size(), task) != 0) return false;
  return task.back() == '/' || path[task.size()] == '/';
}

void YfsxNsUnfinishedFilelets::ensureTask(const std::string& task) {
  YcomMutexLock lock(mu_);
  tasks_.try_emplace(task);
}

bool YfsxNsUnfinishedFilelets::hasTask(const std::string& task) const {
  YcomMutexLock lock(mu_);
  return tasks_.contains(task);
}

void YfsxNsUnfinishedFilelets::removeTask(const std::string& task) {
  YcomMutexLock lock(mu_);
  tasks_.erase(task);
}

void YfsxNsUnfinishedFilelets::addChildren(const std::string& task, const std::string& dir,
                                           const YdoStringList& names) {
  YcomMutexLock lock(mu_);
  // The set is created even when there are no names, so an empty directory reads as 0 children
  // left and not as -1, never listed.
  auto& children = tasks_[task][dir];
  for (const auto& n : names) {
    if (n) children.insert(*n);
  }
}

void YfsxNsUnfinishedFilelets::dropSubtree(const std::string& task, const std::string& path) {
  YcomMutexLock lock(mu_);
  auto t = tasks_.find(task);
  if (t == tasks_.end()) return;
  auto parent = t->second.find(parentOf(path));
  // This may leave the parent's set empty, yet no directory is reported as finished here.
  if (parent != t->second.end()) parent->second.erase(lastSection(path));
  for (auto it = t->second.begin(); it != t->second.end();) {
    if (yfsxPathWithin(path, it->first)) {
      t->second.erase(it++);
    } else {
      ++it;
    }
  }
}

int64_t YfsxNsUnfinishedFilelets::childrenLeft(const std::string& task, const std::string& dir) const {
  YcomMutexLock lock(mu_);
  auto t = tasks_.find(task);
  if (t == tasks_.end()) return -1;
  auto d = t->second.find(dir);
  return d == t->second.end() ? -1 : static_cast<int64_t>(d->second.size());
}

void YfsxNsUnfinishedFilelets::reopen(const std::string& task, std::string dir, std::string name) {
  YcomMutexLock lock(mu_);
  auto t = tasks_.find(task);
  if (t == tasks_.end()) return;
  while (yfsxPathWithin(task, dir)) {
    auto d = t->second.find(dir);
    if (d == t->second.end()) return;
    // Has to be read before the insert, which makes the set non-empty. If t/d and t had both
    // finished, reopening f in t/d puts f into t/d and then d into t.
    const bool finished = d->second.empty();
    d->second.insert(name);
    // A directory with children left had not finished: those above wait for it still.
    if (!finished || dir == task) return;
    name = lastSection(dir);
    dir = parentOf(dir);
  }
}

YdoStringListPtr YfsxNsUnfinishedFilelets::finish(const std::string& task, const std::string& root, std::string dir,
                                                  std::string name) {
  auto result = std::make_shared<YdoStringList>();
  YcomMutexLock lock(mu_);
  auto t = tasks_.find(task);
  if (t == tasks_.end()) return nullptr;
  while (yfsxPathWithin(task, dir)) {
    auto d = t->second.find(dir);
    if (d == t->second.end()) {
      LOG(WARNING) << "Failed to get children for " << dir;
      return nullptr;
    }
    // With t holding {d} and t/d holding {f}, finishing f returns t/d, then t. If t also held e,
    // only t/d is returned. An empty list means that siblings remain, whereas null means an
    // unknown task or directory; names erased before a null return stay erased.
    d->second.erase(name);
    if (!d->second.empty()) {
      LOG(INFO) << "Children for " << dir << " size " << d->second.size() << ", taskPath " << task;
      break;
    }
    result->push_back(std::make_shared<std::string>(dir));
    if (dir == root) {
      LOG(INFO) << "Parent path " << dir << " is already root";
      break;
    }
    name = lastSection(dir);
    dir = parentOf(dir);
  }
  return result;
}

std::string yfsxParentPath(const std::string& path) { return parentOf(yfsxNormalTaskPath(path)); }
std::string yfsxLastSection(const std::string& path) { return lastSection(yfsxNormalTaskPath(path)); }
std::string yfsxRootPath(const std::string& path) {
  const size_t auth = authorityEnd(path);
  return auth == std::string::npos ? std::string() : path.substr(0, auth + 1);
}
