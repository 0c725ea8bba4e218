// What both blocklet writers do with temp containers: open one in the next
// round-robin partition, write pieces into it, collect a registration entry
// per completed blocklet, and register the container when it is full or
// the session ends.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "cachestore/blocklet_io.h"
#include "common/handle_ctx.h"
#include "common/str_util.h"

class YcsCacheStore;
class YcsPartition;
class YcsTempContainerOutputStream;
class YfsxBlockletRegisterInfosProto;

// The writer's error for a failed `open` or `registerRecord` (its code
// `rc`, and the cycle's failure() as `why`): 13010 stays 13010, so a caller
// can tell a refusal that eviction or the end of unfinished writes cures
// (an open's text says what holds the room where it knows), and 13016 stays
// 13016 with what holds the room, one only an uncache frees; a failed open
// is 13005 otherwise, a failed registration `otherCode`.
void ycsSetOpenFailure(YcomHandleCtxPtr& ctx, int32_t rc, const std::string& why);
void ycsSetRegisterFailure(YcomHandleCtxPtr& ctx, int32_t rc, int32_t otherCode,
                           const std::string& why);

class YcsTempContainerCycle {
 public:
  explicit YcsTempContainerCycle(std::shared_ptr<YcsCacheStore> store);
  ~YcsTempContainerCycle();

  bool hasStream() const { return stream_ != nullptr; }
  const YdoStringPtr& tempPath() const { return tempPath_; }
  const std::shared_ptr<YfsxBlockletRegisterInfosProto>& record() const { return record_; }

  // Opens a temp container for the blocklet and starts its record; where no
  // partition has room, eviction makes some first. 0, 13010 (no room yet:
  // eviction is freeing some, or unfinished writes hold it), 13016 (pinned
  // blocklets hold the room) or 13005, noDir set when no partition can take
  // a container; a half-built stream is kept for abort.
  [[nodiscard]] int32_t open(const YdoStringPtr& blockletId, YfsxLocalReplicaPolicy policy, int32_t& partitionId,
                             bool& noDir);
  // Counts the piece against its partition's room (YcsPartition::
  // reserveWrite), writes it and records the blocklet when it completed its
  // slot. 0, or the code (in ctx); the caller aborts then. A piece without
  // room is 13010 while eviction frees some or unfinished writes hold it,
  // 13016 when pinned blocklets hold it, 13005 otherwise (the text says
  // what holds it). What a container reserved is given back when it is
  // dropped or aborted.
  [[nodiscard]] int32_t write(YcomHandleCtxPtr& ctx, const YcsBlockletWriteContext& w);
  // The container reached 128 MiB.
  bool full() const;
  [[nodiscard]] int32_t closeStream(YcomHandleCtxPtr& ctx);
  // Records the blocklet in progress (one that ended inside its slot).
  void recordCurrent();
  // Hands the record to the partition manager: 0 with the registering
  // partition's id, or the registration's code with -1.
  [[nodiscard]] int32_t registerRecord(int32_t& partitionId);
  // What the last failed open or registration said holds the room (or
  // what the registration failed of); empty when it said nothing.
  const std::string& failure() const { return failure_; }
  // Removes the file; the record is forgotten.
  void abort();
  // Forgets the stream and the record (the file stays where it is).
  void drop();
  // Bytes of the open container counted against its partition's room.
  int64_t reserved() const { return reserved_; }

 private:
  std::shared_ptr<YcsCacheStore> store_;
  std::shared_ptr<YcsTempContainerOutputStream> stream_;
  std::shared_ptr<YcsPartition> partition_;
  int64_t reserved_ = 0;
  YdoStringPtr tempPath_;
  std::shared_ptr<YfsxBlockletRegisterInfosProto> record_;
  YdoStringPtr currentId_;
  YdoStringPtr thumbnail_;
  int64_t currentSize_ = 0;
  std::string failure_;
};
