// Blocklet ids, location lists and the cached view of one blocklet record.
//
// A blocklet id is the filelet id, "-" and the index of the 8 MiB piece; a
// group id has the same shape with the index divided by 16. A location
// entry is a storage id, optionally "#" and a partition id; a location list
// joins entries with ";" (read back with blanks trimmed and empty pieces
// dropped).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "common/str_util.h"
#include "inode/util.h"

class YfsxBlockletProto;
class YfsxSimpleBlockletInfoProto;

// Bytes of one blocklet.
inline constexpr int64_t kYfsxBlockletSize = 8388608;
// The size of a blocklet that has no record, as queries report it.
inline constexpr uint64_t kYfsxMissingBlockletSize = UINT64_MAX;

// fileletId + "-" + index (a null filelet id counts as empty).
YdoStringPtr formatBlockletId(const YdoStringPtr& fileletId, int32_t index);
// The entries of a location list, in order; never null.
YdoStringListPtr splitLocations(const YdoStringPtr& locations);
// True when |entry| is one of the entries of |locations|.
bool hasLocation(const YdoStringPtr& locations, const std::string& entry);

// The view of one record that the blocklet service caches and queries hand
// out: no state, no backed flag.
class YfsxNsBlockletInfo {
 public:
  YfsxNsBlockletInfo() = default;

  // Copies id, size and location list; hosts stay.
  void convertFrom(YfsxBlockletProto& record);
  std::shared_ptr<YfsxSimpleBlockletInfoProto> toSimpleYfsxBlockletInfoProto() const;

  void setId(YdoStringPtr id) { id_ = std::move(id); }
  const YdoStringPtr& getId() const { return id_; }
  void setSize(uint64_t size) { size_ = size; }
  uint64_t getSize() const { return size_; }
  void setHosts(YdoStringPtr hosts) { hosts_ = std::move(hosts); }
  const YdoStringPtr& getHosts() const { return hosts_; }
  void setStorageIds(YdoStringPtr ids) { storageIds_ = std::move(ids); }
  const YdoStringPtr& getStorageIds() const { return storageIds_; }

 private:
  YdoStringPtr id_;
  uint64_t size_ = 0;
  YdoStringPtr hosts_;
  YdoStringPtr storageIds_;
};

using YfsxNsBlockletInfoPtr = std::shared_ptr<YfsxNsBlockletInfo>;
