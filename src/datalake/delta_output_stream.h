// YlkvDeltaFileOutputStreamImpl: writes a data-lake file at random
// positions as delta blocks of the file's delta generation. Each run of
// consecutive bytes becomes one delta object (a YlkvDeltaBlockWriter named
// by the stream's block index); flush registers the blocks made since the
// last registration with the delta add-block call, close registers the
// rest with the delta complete-file call. A block is closed when it reaches
// the capacity (16 GiB before the first successful flush, the block size
// after it), on a seek to another position and on flush. Once a write,
// flush or sync fails, every later operation fails with that status and
// close completes nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <absl/base/thread_annotations.h>

#include "cloudblock/backend_service.h"
#include "common/mutex.h"
#include "datalake/block_writer.h"
#include "datalake/output_stream_inter.h"
#include "fscommon/delta_block.h"

class YlkvSessionConfig;

class YlkvDeltaFileOutputStreamImpl : public YlkvOutputStreamInter {
 public:
  static constexpr int64_t kInitialBlockCapacity = 17179869184LL;

  YlkvDeltaFileOutputStreamImpl() = default;
  ~YlkvDeltaFileOutputStreamImpl() override = default;

  void open(const YlkvContextPtr& ctx, const YlkvStoreSystemPtr& fs, const YdoStringPtr& path,
            const std::shared_ptr<YdoFileStatus>& fileStatus, int32_t flag, int16_t permission, bool createParent,
            int32_t replication, int64_t blockSize) override;
  void initAppend(const YlkvContextPtr& ctx, const YdoStringPtr& path, const std::shared_ptr<YdoFileStatus>& fileStatus,
                  const YfsLocatedBlockPtr& lastBlock) override;
  void append(const YlkvContextPtr& ctx, const char* data, int64_t length) override;
  void write(const YlkvContextPtr& ctx, int64_t position, const char* data, int64_t length) override;
  void flush(const YlkvContextPtr& ctx) override;
  void tell(const YlkvContextPtr& ctx, int64_t& position) override;
  void sync(const YlkvContextPtr& ctx) override;
  void seek(const YlkvContextPtr& ctx, int64_t position) override;
  void close(const YlkvContextPtr& ctx) override;
  std::string toString() override;
  void setError(const YfsStatusPtr& status) override ABSL_LOCKS_EXCLUDED(mu_);
  YlkvStoreSystemPtr getFs() override { return fs_; }
  YdoStringPtr getPath() override { return path_; }
  int16_t getPermission() override { return permission_; }
  int32_t getFlag() override { return flag_; }
  bool getCreateParent() override { return createParent_; }
  int32_t getReplication() override { return replication_; }
  int64_t getBlockSize() override { return blockSize_; }

  // For tests and diagnostics.
  int64_t getBlockCapacity() const { return blockCapacity_; }
  int32_t getBlockIndex() const { return blockIndex_; }
  bool isClosed() const { return closed_; }

 private:
  void writeLoop(const YlkvContextPtr& ctx, const char* data, int64_t length);
  void createBlockWriter();
  // Closes the current delta block; false when that failed.
  bool closePipeline(const YlkvContextPtr& ctx) ABSL_LOCKS_EXCLUDED(mu_);
  bool checkStatus(const YlkvContextPtr& ctx) ABSL_LOCKS_EXCLUDED(mu_);
  void flushInternal(const YlkvContextPtr& ctx);
  // flush and sync: what ("flush" or "sync") names the call in the log.
  void flushOrSync(const YlkvContextPtr& ctx, const char* what);
  void completeFile(const YlkvContextPtr& ctx);
  uint64_t fileId() const;
  void reset();

  bool closed_ = true;
  YcomMutex mu_;
  YfsStatusPtr streamStatus_ ABSL_GUARDED_BY(mu_) = YfsStatus::OK();
  int32_t replication_ = 0;
  int64_t blockSize_ = 0;
  int64_t bytesInBlock_ = 0;
  int64_t position_ = 0;
  int64_t deltaGeneration_ = 0;
  int32_t flag_ = 0;
  int16_t permission_ = 0;
  bool createParent_ = false;
  YfsCloudBackendServicePtr backend_;
  std::shared_ptr<YlkvSessionConfig> conf_;
  YlkvStoreSystemPtr fs_;
  YdoStringPtr path_;
  std::shared_ptr<YdoFileStatus> fileStatus_;
  std::shared_ptr<YlkvBlockWriter> blockWriter_;
  int64_t blockCapacity_ = kInitialBlockCapacity;
  YfsDeltaBlockInfoListPtr deltaBlocks_ = std::make_shared<YfsDeltaBlockInfoList>();
  int32_t blockIndex_ = 0;
  YfsRequestOptionsPtr options_;
  bool leaseStarted_ = false;
};
