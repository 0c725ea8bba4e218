// The finished deletes of a cache store, one report per id, oldest first,
// until a heartbeat takes them.
#pragma once

#include <list>
#include <memory>
#include <string>
#include <vector>

#include <absl/base/thread_annotations.h>
#include <absl/container/flat_hash_map.h>

#include "cachestore/cache_store.h"
#include "common/mutex.h"

class YcsCacheStore::DeleteQueue {
 public:
  using Report = std::shared_ptr<YfsxBlockletsDeleteInfoProto>;

  // A local delete's report.
  static Report reportOf(const YdoStringPtr& id, bool isFilelet, const std::string& partitionIds);

  // A report for an id already held appends its partition ids to the held
  // one ("31" then "41" gives "31,41").
  void add(const Report& report);
  // Every report, oldest first; the queue is empty afterwards.
  std::vector<Report> takeAll();
  // Puts reports back at the front in their order; an id held meanwhile
  // becomes one report with the returned partition ids first.
  void putBack(const std::vector<Report>& reports);
  // The partition ids of the report held for the id; null when none is.
  YdoStringPtr heldPartitionIds(const std::string& id);

 private:
  YcomMutex mu_;
  std::list<std::string> order_ ABSL_GUARDED_BY(mu_);
  struct Held {
    Report report;
    std::list<std::string>::iterator pos;
  };
  absl::flat_hash_map<std::string, Held> byId_ ABSL_GUARDED_BY(mu_);
};
