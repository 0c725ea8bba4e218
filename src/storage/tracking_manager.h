// Peer-to-peer tracking: one tracker per shared object range, created on
// first use and kept in a least-recently-used cache of bounded size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/str_util.h"
#include "storage/p2p_tracker.h"

class YfsxStsOptions;

// Identity of one P2P-shared object range. Keys that differ only in
// modification time or ETag share a hash but stay distinct.
struct P2PObject {
  YdoStringPtr path;
  int64_t offset = 0;
  int64_t fileSize = 0;
  int64_t mtime = 0;
  YdoStringPtr etag;

  bool operator==(const P2PObject& other) const;
  // std::hash of "#" + offset + "#" + fileSize + "#" + path.
  size_t hash() const;
};

struct P2PObjectHash {
  size_t operator()(const P2PObject& key) const { return key.hash(); }
};

class YfsxTrackingManager {
 public:
  static constexpr int32_t kDefaultCapacity = 10000;

  // Capacity from "yelvofsx.p2p.tracker.max.number"; a value below 1 is
  // taken as the default with a warning.
  explicit YfsxTrackingManager(const std::shared_ptr<YfsxStsOptions>& options);
  ~YfsxTrackingManager();

  void start() {}
  // Drops every tracker; trackers held by running calls live on with them.
  void stop();
  // The key's tracker, created on first use (never null). Concurrent first
  // requests for one key get the same tracker.
  std::shared_ptr<YfsxP2PTracker> getTracker(const P2PObject& key);
  uint64_t capacity() const;

  class Impl;

 private:
  std::shared_ptr<Impl> impl_;
};
