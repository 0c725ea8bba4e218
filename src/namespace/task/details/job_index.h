// The stored job records by the normal form of their paths: the innermost
// job over a path and the jobs a new one meets are found by walking the
// path's ancestors and the range below it, whatever the number of jobs.
// Filled from the records (at a reload and at first use) and kept where the
// task service stores, rewrites and removes them; the records stay the
// truth, this is their index. Every operation is atomic under one mutex;
// the records are read for a fill without it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "common/mutex.h"
#include "common/str_util.h"

class YfsxTaskInfoProto;

class YfsxNsJobIndex {
 public:
  using Record = std::shared_ptr<YfsxTaskInfoProto>;
  // Reads every stored record; 0 or the store's code.
  using Reader = std::function<int32_t(YdoStringListPtr& values)>;

  // Fills the index from `read` unless it is filled already; false (the
  // index left unfilled) when the records cannot be read, or when it was
  // invalidated during each of a few reads. `read` runs without the
  // index's mutex: what is put or removed meanwhile is applied on top of
  // what it read.
  bool ensureLoaded(const Reader& read);
  // Replaces the content by the records `values` (encoded).
  void reset(const YdoStringList& values);
  // The next ensureLoaded reads the records again.
  void invalidate();
  bool loaded() const;

  // Keeps the record `bytes` (encoded) under its rule's path, replacing the
  // one with its id. False for a record without an id or a path.
  bool put(const YdoStringPtr& bytes);
  // Forgets the record with `id` (wherever it is kept).
  void removeId(const std::string& id);

  // Records are handed out decoded afresh, one wrapper per caller.
  // The record of the longest indexed path that is `path` or lies above it
  // and that `accept` takes (the first by id where one path has several),
  // with that path in normal form; null when there is none. `accept` runs
  // without the index's mutex.
  Record innermost(const std::string& path, const std::function<bool(const std::string&)>& accept,
                   std::string* found = nullptr) const;
  // The records whose path is `path`, lies above it or below it.
  std::vector<Record> overlapping(const std::string& path) const;
  // The records kept at exactly `path` (normal form), by id.
  std::vector<Record> at(const std::string& path) const;
  // Stored records that could not be decoded at the last fill.
  int64_t undecodable() const;
  size_t size() const;

  // Job paths (normal form) a finished entry reached since the last take:
  // the scan looks at these for jobs that ended.
  void noteReached(const std::string& path);
  std::set<std::string> takeReached();

 private:
  // Encoded records by id within one path: the order of the record keys.
  using Records = std::map<std::string, YdoStringPtr>;
  void resetLocked(const YdoStringList& values) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  bool putLocked(const YdoStringPtr& bytes) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  void removeIdLocked(const std::string& id) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // A put (bytes) or a removal (id) made while a fill reads the records.
  struct Change {
    YdoStringPtr bytes;
    std::string removedId;
  };
  void noteChangeLocked(Change change) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);

  mutable YcomMutex mu_;
  bool loaded_ ABSL_GUARDED_BY(mu_) = false;
  int64_t undecodable_ ABSL_GUARDED_BY(mu_) = 0;
  std::map<std::string, Records> byPath_ ABSL_GUARDED_BY(mu_);
  // id -> path (normal form) where it is kept.
  std::map<std::string, std::string> pathOf_ ABSL_GUARDED_BY(mu_);
  std::set<std::string> reached_ ABSL_GUARDED_BY(mu_);
  // Fills reading the records now, the changes made since the first of
  // them began, and the number of invalidations so far.
  int32_t fills_ ABSL_GUARDED_BY(mu_) = 0;
  std::vector<Change> changes_ ABSL_GUARDED_BY(mu_);
  int64_t invalidations_ ABSL_GUARDED_BY(mu_) = 0;
};
