// Write and read sessions of the cache store: one piece of blocklet data to
// write, one range to read, and the sessions that carry them into temp
// containers, the RAM cache and container slots.
#pragma once

#include <cstdint>
#include <memory>

#include "common/handle_ctx.h"
#include "common/str_util.h"
#include "wire/yfsx_cache_partition_generated.h"

class YcsCacheStore;
class YfsxBlockletPartitionInfosProto;

namespace yrpc {
class IOBuf;
}

// One piece of blocklet data: `length` bytes at `buffer`, or, when `blocks`
// is set, the bytes of that buffer as they were received (written from its
// blocks, never gathered into one array; `buffer` is then unused). Either
// belongs to the caller for the duration of the call.
struct YcsBlockletWriteContext {
  YdoStringPtr blobId;
  YdoStringPtr fullPath;
  // Filelet id + "-" + decimal index; ids of any other shape are refused.
  YdoStringPtr blockletId;
  const char* buffer = nullptr;
  const yrpc::IOBuf* blocks = nullptr;
  YfsxLocalReplicaPolicy localReplicaPolicy = YfsxLocalReplicaPolicy_LOCAL_TRANSIENT;
  // Offset of the piece within its blocklet.
  int64_t offset = 0;
  int64_t length = 0;
  bool endOfBlocklet = true;
  bool useRamCache = false;
};
using YcsBlockletWriteContextPtr = std::shared_ptr<YcsBlockletWriteContext>;

// One read: length bytes from offset of the blocklet into buffer. Partition
// 0 is the RAM cache; a negative id searches every disk partition.
struct YcsBlockletReadContext {
  YdoStringPtr blockletId = std::make_shared<std::string>();
  int32_t partitionId = -1;
  char* buffer = nullptr;
  bool dataVerify = false;
  int64_t offset = -1;
  int64_t length = -1;
};
using YcsBlockletReadContextPtr = std::shared_ptr<YcsBlockletReadContext>;

// Write session of local fills: pieces go to the RAM cache or into temp
// containers that are registered when full and at commit. One thread at a
// time.
class YcsBlockletOutputWriter {
 public:
  explicit YcsBlockletOutputWriter(std::shared_ptr<YcsCacheStore> store);
  ~YcsBlockletOutputWriter();
  YcsBlockletOutputWriter(const YcsBlockletOutputWriter&) = delete;
  YcsBlockletOutputWriter& operator=(const YcsBlockletOutputWriter&) = delete;

  // Failures are in ctx. RAM pieces of one blocklet must arrive in order;
  // the blocklet is cached whole at its last piece.
  void writeBlocklet(YcomHandleCtxPtr& ctx, const YcsBlockletWriteContextPtr& w);
  // Registers the open temp container; caches a RAM blocklet still being
  // assembled.
  void commit(YcomHandleCtxPtr& ctx);
  // Removes the open temp container and forgets a RAM blocklet in assembly.
  void abort(YcomHandleCtxPtr& ctx);
  void close();
  // -1 at first; the chosen or registering partition; 0 after a RAM write.
  int32_t getParititonId() const;
  // A temp container is open: the disk blocklets written since the last
  // registration are not registered yet (an abort discards them).
  bool hasOpenContainer() const;

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Write session of one transmission. Returns the locations of the blocklets
// each step made readable. Serialises its own calls.
class YcsRemoteBlockletOutputStream {
 public:
  explicit YcsRemoteBlockletOutputStream(std::shared_ptr<YcsCacheStore> store);
  ~YcsRemoteBlockletOutputStream();
  YcsRemoteBlockletOutputStream(const YcsRemoteBlockletOutputStream&) = delete;
  YcsRemoteBlockletOutputStream& operator=(const YcsRemoteBlockletOutputStream&) = delete;

  // 0 or the failure code (also in ctx). `locations` is replaced only when
  // this write made blocklets readable.
  [[nodiscard]] int32_t writeBlocklet(YcomHandleCtxPtr& ctx, const YcsBlockletWriteContextPtr& w,
                                      std::shared_ptr<YfsxBlockletPartitionInfosProto>& locations);
  // Registers the open temp container and caches a RAM blocklet still in
  // assembly; hands out what is pending.
  [[nodiscard]] int32_t close(YcomHandleCtxPtr& ctx, std::shared_ptr<YfsxBlockletPartitionInfosProto>& locations);
  // Removes the open temp container and forgets a RAM blocklet in
  // assembly; what earlier steps registered stays. For sessions given up
  // without a close.
  void abort();

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Read session: keeps the lease, the open container and the verification of
// the current blocklet across reads. Serialises its own calls.
class YcsBlockletInputReader {
 public:
  YcsBlockletInputReader(std::shared_ptr<YcsCacheStore> store, int64_t sessionId);
  ~YcsBlockletInputReader();
  YcsBlockletInputReader(const YcsBlockletInputReader&) = delete;
  YcsBlockletInputReader& operator=(const YcsBlockletInputReader&) = delete;

  // On success buffer holds exactly length bytes; a range outside the
  // blocklet is an error, on disk and in RAM.
  void readBlocklet(YcomHandleCtxPtr& ctx, const YcsBlockletReadContextPtr& r);
  // Returns the held lease; later reads fail.
  void close(YcomHandleCtxPtr& ctx);

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};
