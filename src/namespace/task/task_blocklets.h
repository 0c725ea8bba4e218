// What the namespace jobs use of the blocklet records: a group's main
// location, a filelet's blocklet records and whether all are located,
// recording a cached location and removing an uncached one. The task service reaches the blocklet service
// through this interface, so tests can play it.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/str_util.h"
#include "namespace/call/ns_handle_ctx.h"

class YfsxBlockletGroupProto;
class YfsxBlockletProto;

class YfsxNsTaskBlocklets {
 public:
  using BlockletList = std::vector<std::shared_ptr<YfsxBlockletProto>>;
  using BlockletListPtr = std::shared_ptr<BlockletList>;

  virtual ~YfsxNsTaskBlocklets() = default;

  // The group of `fileId` holding `offset` (groups of `logicBlockSize`
  // bytes), with the location that holds most of its blocklets; null with an
  // error in the context.
  virtual std::shared_ptr<YfsxBlockletGroupProto> getBlockGroupStorageId(YfsxNsHandleCtx& ctx,
                                                                         const YdoStringPtr& fileId, int64_t offset,
                                                                         int64_t length, int64_t logicBlockSize) = 0;
  // The blocklet records of `fileId`; empty when it has none.
  virtual BlockletListPtr getBlockletsStateOfFilelet(YfsxNsHandleCtx& ctx, const YdoStringPtr& fileId) = 0;
  // Whether every blocklet of the first `bytes` bytes of `fileId` has a
  // recorded location (with `inRam`, one in a storage service's RAM
  // partition); false when the records cannot be read.
  [[nodiscard]] virtual bool everyBlockletLocated(YfsxNsHandleCtx& ctx, const YdoStringPtr& fileId,
                                                  int64_t bytes, bool inRam) = 0;
  // Adds the record's location to the stored blocklet (when missing) and
  // sets its state; 0 on success.
  [[nodiscard]] virtual int32_t updateBlocklet(YfsxNsHandleCtx& ctx,
                                               const std::shared_ptr<YfsxBlockletProto>& blocklet) = 0;
  // Removes the location (storage id of `nodeAddress`) + "#" + partition
  // from the blocklet's record; errors in the context.
  virtual void removeBlockletLocation(YfsxNsHandleCtx& ctx, const YdoStringPtr& nodeAddress,
                                      const YdoStringPtr& blockletId, const YdoStringPtr& partitionIds) = 0;
  // Removes every location of the storage id (a storage service no longer
  // registered) from every record; the file ids of the changed records go
  // into `fileIds`, errors in the context.
  virtual void removeStorageLocations(YfsxNsHandleCtx& ctx, const YdoStringPtr& storageId,
                                      std::set<std::string>& fileIds) = 0;
};

using YfsxNsTaskBlockletsPtr = std::shared_ptr<YfsxNsTaskBlocklets>;

// "<blocklet id>@<location>" of every copy `records` name.
std::set<std::string> yfsxNsRecordedCopies(const YfsxNsTaskBlocklets::BlockletList& records);
