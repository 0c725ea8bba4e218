// Per task path, the children of each visited directory that have not
// finished yet. Filled when the inode iterator lists a directory; names are
// removed as children finish. Every operation is atomic under one mutex.
#pragma once

#include <string>

#include "absl/base/thread_annotations.h"
#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "common/mutex.h"
#include "common/str_util.h"

class YfsxNsUnfinishedFilelets {
 public:
  // Creates the (empty) directory map of `task` when absent.
  void ensureTask(const std::string& task);
  bool hasTask(const std::string& task) const;
  void removeTask(const std::string& task);
  // Adds `names` to the children set of `dir` below `task` (created when absent).
  void addChildren(const std::string& task, const std::string& dir, const YdoStringList& names);
  // Forgets `path`, an entry below `task`, and what lies below it: its name
  // leaves its parent's set and the sets at or below it go, without
  // finishing the directories above it.
  void dropSubtree(const std::string& task, const std::string& path);
  // -1 when `dir` has no set below `task`, else the number of names left.
  int64_t childrenLeft(const std::string& task, const std::string& dir) const;

  // Makes `name` in `dir` below `task` unfinished again (a file the job
  // lost after it finished, and loads again): it goes back into the set of
  // `dir`, and so does each directory on the way up that had finished with
  // it, so that none finishes before it does again. Nothing for a task or
  // directory never listed.
  void reopen(const std::string& task, std::string dir, std::string name);

  // Removes `name` from the set of `dir` and walks upwards while sets become
  // empty and the directory lies at or below `task`; the finished
  // directories, nearest first. Null when a directory on the way has no set.
  YdoStringListPtr finish(const std::string& task, const std::string& root, std::string dir, std::string name);

 private:
  using Children = absl::flat_hash_set<std::string>;
  using Path2Children = absl::flat_hash_map<std::string, Children>;
  mutable YcomMutex mu_;
  absl::flat_hash_map<std::string, Path2Children> tasks_ ABSL_GUARDED_BY(mu_);
};

// Whether `path` is `task` or lies below it ("/" boundaries respected).
bool yfsxPathWithin(const std::string& task, const std::string& path);
// The normal form of a task path: no trailing "/" unless it is the root.
std::string yfsxNormalTaskPath(const std::string& path);
// Parent (scheme://authority/ for a child of the root), last section and
// root of a full path.
std::string yfsxParentPath(const std::string& path);
std::string yfsxLastSection(const std::string& path);
std::string yfsxRootPath(const std::string& path);
