// YfsLocatedFileStatus: a file status together with the located blocks of
// the file (absent until set). YhdfsBlockStoragePolicy: a block storage
// policy as the namenode describes it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fscommon/file_status.h"
#include "fscommon/located_block.h"
#include "fscommon/storage_type.h"

// Adds block locations to the inherited file status; the two are set separately, so a filled-in
// status does not imply that locations are present.
class YfsLocatedFileStatus : public YfsFileStatus {
 public:
  YfsLocatedFileStatus() = default;
  // Returns a reference to the member, so setBlockLocations() changes what an earlier caller sees;
  // copy the pointer to keep the old value.
  const YfsLocatedBlocksInfoPtr& getBlockLocations() const { return locations_; }
  void setBlockLocations(const YfsLocatedBlocksInfoPtr& v) { locations_ = v; }

 private:
  YfsLocatedBlocksInfoPtr locations_;
};

using YfsLocatedFileStatusPtr = std::shared_ptr<YfsLocatedFileStatus>;
using YfsStorageTypeVector = std::vector<YfsStorageTypePtr>;

// Has no setters: the values given at construction are read back through const references, which
// last only as long as the policy object.
class YhdfsBlockStoragePolicy {
 public:
  // The three lists share one type, so swapped arguments still compile; keep the order creation,
  // creation fallbacks, replication fallbacks.
  YhdfsBlockStoragePolicy(int32_t id, std::string name, YfsStorageTypeVector creation,
                          YfsStorageTypeVector creationFallbacks,
                          YfsStorageTypeVector replicationFallbacks)
      : id_(id),
        name_(std::move(name)),
        creation_(std::move(creation)),
        creationFallbacks_(std::move(creationFallbacks)),
        replicationFallbacks_(std::move(replicationFallbacks)) {}

  int32_t getId() const { return id_; }
  const std::string& getName() const { return name_; }
  // Returns the creation list, without either fallback list.
  const YfsStorageTypeVector& getStorageTypes() const { return creation_; }
  const YfsStorageTypeVector& getCreationFallbacks() const { return creationFallbacks_; }
  const YfsStorageTypeVector& getReplicationFallbacks() const { return replicationFallbacks_; }

 private:
  int32_t id_;
  std::string name_;
  YfsStorageTypeVector creation_;
  YfsStorageTypeVector creationFallbacks_;
  YfsStorageTypeVector replicationFallbacks_;
};
