// YhdfsOutputStreamImpl: writes one HDFS file front to back. It creates the
// file (or opens it for appending), cuts the caller's bytes into CRC-32C
// checksum chunks, gathers chunks into packets from its pool and hands them
// to the pipeline of the block being written, starting a new pipeline at
// every block boundary. close sends the block's last packet and completes
// the file at the namenode. While a pipeline is open, a thread of the
// stream ("hdfs-heartbeat") sends heartbeat packets after a quiet interval.
//
// Every operation reports into the caller's context. One operation mutex
// serialises writers and the heartbeat thread; everything below it (pool,
// pipeline, namenode and datanode round trips) runs with it held.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/checksum.h"
#include "common/file_status.h"
#include "common/fs_status.h"
#include "common/safe_queue.h"
#include "common/str_util.h"
#include "common/timer.h"
#include "fscommon/located_block.h"
#include "hadoop/packet.h"
#include "hdfs/hdfs_context.h"
#include "hdfs/packet_pool.h"
#include "hdfs/pipeline.h"
#include "hdfs/session_config.h"

class YhdfsStoreSystem;

enum YfsCreateFlagEnum : int32_t {
  YfsCreateFlag_CREATE = 1,
  YfsCreateFlag_OVERWRITE = 2,
  YfsCreateFlag_APPEND = 4,
  YfsCreateFlag_SYNC_BLOCK = 8,
};

class YhdfsOutputStreamImpl {
 public:
  YhdfsOutputStreamImpl();
  // Closes (and so completes) a file the caller left open.
  virtual ~YhdfsOutputStreamImpl();
  YhdfsOutputStreamImpl(const YhdfsOutputStreamImpl&) = delete;
  YhdfsOutputStreamImpl& operator=(const YhdfsOutputStreamImpl&) = delete;

  // Once, on a new stream. A replication or block size of 0 takes the
  // setting. Only the low 12 bits of flag count.
  void open(const YhdfsContextPtr& ctx, const std::shared_ptr<YhdfsStoreSystem>& storeSystem,
            const YdoStringPtr& path, int32_t flag, int16_t permission, bool createParent, int32_t replication,
            int64_t blockSize);
  void append(const YhdfsContextPtr& ctx, const char* buf, int64_t size);
  // Both push every accepted byte to the datanodes with the sync flag, wait
  // for the acknowledgements and report the block length with fsync.
  void flush(const YhdfsContextPtr& ctx);
  void sync(const YhdfsContextPtr& ctx);
  void tell(const YhdfsContextPtr& ctx, int64_t& position);
  void close(const YhdfsContextPtr& ctx);
  std::string toString();

  // Observers for tests.
  int32_t getPacketSize() const { return packetSize_; }
  int32_t getChunksPerPacket() const { return chunksPerPacket_; }
  int32_t getChunkSize() const { return chunkSize_; }
  const YhdfsPacketPoolPtr& getPacketPool() const { return packetPool_; }

 private:
  void openInternal(const YhdfsContextPtr& ctx, const std::shared_ptr<YhdfsStoreSystem>& storeSystem,
                    const YdoStringPtr& path, int32_t flag, int16_t permission, bool createParent,
                    int32_t replication, int64_t blockSize);
  void initAppend(const YhdfsContextPtr& ctx);
  void tryInitAppend(const YhdfsContextPtr& ctx, const std::shared_ptr<YdoFileStatus>& fileStatus);
  void computePacketChunkSize();
  void appendInternal(const YhdfsContextPtr& ctx, const char* buf, int64_t size);
  void appendChunkToPacket(const YhdfsContextPtr& ctx, const char* buf, int32_t size);
  void sendPacket(const YhdfsContextPtr& ctx, const YfsPacketPtr& packet);
  void setupPipeline(const YhdfsContextPtr& ctx);
  void closePipeline(const YhdfsContextPtr& ctx);
  void flushInternal(const YhdfsContextPtr& ctx, bool needSync);
  void flushOrSync(const YhdfsContextPtr& ctx, const char* what);
  void closeInternal(const YhdfsContextPtr& ctx);
  void completeFile(const YhdfsContextPtr& ctx);
  void reset();
  void checkStatus(const YhdfsContextPtr& ctx);
  void setError(const YfsStatusPtr& status);
  void heartBeatSenderRoutine();
  YfsPacketPtr newPacket();
  YhdfsContextPtr ownContext() const;

  std::atomic<bool> closed_{true};
  bool isAppend_ = false;
  bool syncBlock_ = false;
  YfsStatusPtr status_;  // guarded by statusMutex_
  int32_t checksumSize_ = 4;
  int32_t chunkSize_ = 0;
  int32_t chunksPerPacket_ = 0;
  int32_t closeTimeout_ = 0;
  int32_t heartBeatInterval_ = 0;
  int32_t packetSize_ = 0;
  int32_t position_ = 0;
  int32_t replication_ = 0;
  int64_t blockSize_ = 0;
  int64_t bytesWritten_ = 0;
  std::atomic<int64_t> cursor_{0};
  int64_t lastFlushed_ = 0;
  int64_t nextSeqNo_ = 0;
  std::mutex statusMutex_;
  YhdfsPacketPoolPtr packetPool_;
  std::shared_ptr<YcomChecksum> checksum_;
  std::shared_ptr<YhdfsStoreSystem> storeSystem_;
  YfsLocatedBlockPtr lastBlock_;
  YfsPacketPtr currentPacket_;
  YhdfsPipelinePtr pipeline_;
  YhdfsSessionConfigPtr conf_;
  YdoStringPtr path_;
  std::shared_ptr<YdoFileStatus> fileStatus_;
  std::vector<char> buffer_;
  CommonTimer lastSend_;
  // Taken before statusMutex_, never the other way round.
  std::mutex mutex_;
  std::atomic<bool> heartBeatStop_{true};
  std::shared_ptr<std::thread> heartBeatSender_;
  std::shared_ptr<YcomSyncWaiter<bool>> heartBeatWaiter_;
  // The store system that opened the file, kept for the destructor's close
  // after close has reset the stream.
  std::shared_ptr<YhdfsStoreSystem> openedBy_;
};

using YhdfsOutputStreamImplPtr = std::shared_ptr<YhdfsOutputStreamImpl>;
