// Reads and writes the blocklet records of the column family "yfsx_block":
// key the blocklet id, value one YfsxBlocklet record. Every operation makes
// one backend call and answers 0 on success or 1 when the backend failed
// (the backend's own code and message are not passed on). Holds no lock:
// callers serialise read-modify-write sequences per blocklet.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "common/str_util.h"
#include "metastore/meta_backend.h"

class YfsxNsOfferService;
class YfsxNsOptions;

class YfsxNsBlockletStore {
 public:
  explicit YfsxNsBlockletStore(const std::shared_ptr<YfsxNsOfferService>& root);
  YfsxNsBlockletStore(const std::shared_ptr<YfsxNsOptions>& options, YdoMetaBackendPtr backend);

  // Records of the filelet; 0 when the backend is not usable.
  int32_t getNumOfBlocklets(const YdoStringPtr& fileletId);
  // The stored bytes, or null for an absent key (0). On 1 |value| is null.
  [[nodiscard]] int32_t getLocations(const YdoStringPtr& blockletId, YdoStringPtr& value);
  // Stores |value| under the id, replacing any record.
  [[nodiscard]] int32_t addLocation(const YdoStringPtr& blockletId, const YdoStringPtr& value);
  // Inserts every record of the filelet (keys "<fileletId>-...") into |out|;
  // a key already in |out| keeps its value. 1 when the listing failed.
  [[nodiscard]] int32_t listLocationsOfFilelet(const YdoStringPtr& fileletId,
                                               std::map<std::string, YdoStringPtr>& out);
  // Every record of the table into |out|. 1 when the listing failed.
  [[nodiscard]] int32_t listAll(std::map<std::string, YdoStringPtr>& out);
  // One atomic delete of every id.
  [[nodiscard]] int32_t removeKeys(const YdoStringListPtr& blockletIds);
  // One atomic write of every record.
  [[nodiscard]] int32_t updateKeys(const YdoStringMapPtr& records);

  const YdoStringPtr& table() const { return table_; }

 private:
  YdoStringPtr table_;
  YdoMetaBackendPtr backend_;
};
