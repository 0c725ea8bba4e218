// YlkvFileOutputStreamImpl: the write path of an ordinary data-lake file
// (delta generation 0), written front to back. It asks the namespace for a
// block whenever it needs one, hands the bytes to that block's writer,
// reports flushed lengths (fsyncFile) and completes the file at close.
// Until the first flush the file goes into one block of up to 16 GiB
// stored as a single object; after it, blocks have the configured size and
// are written in flushed slices. While open, the store system is renewing
// its lease.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <absl/base/thread_annotations.h>

#include "cloudblock/backend_service.h"
#include "common/mutex.h"
#include "datalake/output_stream.h"

class YlkvSessionConfig;
class YlkvBlockWriter;

class YlkvFileOutputStreamImpl : public YlkvOutputStreamInter {
 public:
  // Bytes after which the block of a never-flushed file is closed (2^34).
  static constexpr int64_t kFirstBlockLimit = 17179869184;

  // Makes the writer of each new block; tests may count or fake them.
  using BlockWriterFactory = std::function<std::shared_ptr<YlkvBlockWriter>(
      bool composed, const std::shared_ptr<YlkvSessionConfig>& settings,
      const YfsCloudBackendServicePtr& service, const YfsLocatedBlockPtr& block,
      const YfsRequestOptionsPtr& options)>;

  YlkvFileOutputStreamImpl();
  ~YlkvFileOutputStreamImpl() override;

  void open(const YlkvContextPtr& ctx, const YlkvStoreSystemPtr& store, const YdoStringPtr& path,
            const YdoFileStatusPtr& status, int32_t flag, int16_t permission, bool createParent,
            int32_t replication, int64_t blockSize) override;
  void initAppend(const YlkvContextPtr& ctx, const YdoStringPtr& path,
                  const YdoFileStatusPtr& status, const YfsLocatedBlockPtr& lastBlock) override;
  void append(const YlkvContextPtr& ctx, const char* data, int64_t length) override;
  void write(const YlkvContextPtr& ctx, int64_t position, const char* data,
             int64_t length) override;
  void flush(const YlkvContextPtr& ctx) override;
  void tell(const YlkvContextPtr& ctx, int64_t& position) override;
  void sync(const YlkvContextPtr& ctx) override;
  void seek(const YlkvContextPtr& ctx, int64_t position) override;
  void close(const YlkvContextPtr& ctx) override;
  std::string toString() override;
  void setError(const YfsStatusPtr& status) override;
  YlkvStoreSystemPtr getFs() override;
  YdoStringPtr getPath() override;
  int16_t getPermission() override;
  int32_t getFlag() override;
  bool getCreateParent() override;
  int32_t getReplication() override;
  int64_t getBlockSize() override;

  void setBlockWriterFactory(BlockWriterFactory factory);
  // Diagnostics for tests.
  const YfsLocatedBlockPtr& getCurrentBlock() const;
  int64_t getBlockByteLimit() const;
  bool usesComposedBlocks() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};
