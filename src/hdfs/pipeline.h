// YhdfsPipeline: the write pipeline of one HDFS block. The client writes
// packets to the first datanode, which forwards them along the pipeline;
// acknowledgements come back the same way. YhdfsPipelineImpl locates the
// block (or reopens the file's last block for an append), streams packets
// and waits for each one's acknowledgement, and rebuilds a broken pipeline
// without the failed datanode (adding a replacement when allowed) before
// writing the unacknowledged packets again.
//
// No lock of its own: every operation runs under the owning output
// stream's operation mutex.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>

#include "common/file_status.h"
#include "common/fs_status.h"
#include "common/str_util.h"
#include "fscommon/datanode_info.h"
#include "fscommon/located_block.h"
#include "hadoop/data_transfer.h"
#include "hadoop/packet.h"
#include "hadoop/pb_helper_client.h"
#include "hadoop/peer_stream.h"
#include "hadoop/socket.h"
#include "hdfs/hdfs_context.h"
#include "hdfs/namenode_calls.h"
#include "hdfs/packet_pool.h"
#include "hdfs/session_config.h"

class YhdfsStoreSystem;

class YhdfsPipeline {
 public:
  virtual ~YhdfsPipeline() = default;
  virtual void init(const YhdfsContextPtr& ctx) = 0;
  virtual void flush(const YhdfsContextPtr& ctx) = 0;
  // The finished block with its acknowledged length; null on failure.
  virtual YfsLocatedBlockPtr close(const YhdfsContextPtr& ctx, const YfsPacketPtr& lastPacket) = 0;
  virtual void send(const YhdfsContextPtr& ctx, const YfsPacketPtr& packet) = 0;
};

using YhdfsPipelinePtr = std::shared_ptr<YhdfsPipeline>;

class YhdfsPipelineImpl : public YhdfsPipeline {
 public:
  YhdfsPipelineImpl(bool append, const YdoStringPtr& path,
                    const std::shared_ptr<YdoFileStatus>& fileStatus,
                    const YhdfsSessionConfigPtr& conf,
                    const std::shared_ptr<YhdfsStoreSystem>& storeSystem, int32_t checksumType,
                    int32_t chunkSize, int32_t replication, int64_t bytesSent,
                    const YhdfsPacketPoolPtr& packetPool, const YfsLocatedBlockPtr& lastBlock);
  ~YhdfsPipelineImpl() override = default;
  YhdfsPipelineImpl(const YhdfsPipelineImpl&) = delete;
  YhdfsPipelineImpl& operator=(const YhdfsPipelineImpl&) = delete;

  void init(const YhdfsContextPtr& ctx) override;
  void flush(const YhdfsContextPtr& ctx) override;
  YfsLocatedBlockPtr close(const YhdfsContextPtr& ctx, const YfsPacketPtr& lastPacket) override;
  void send(const YhdfsContextPtr& ctx, const YfsPacketPtr& packet) override;

  // Observers for callers and tests.
  YfsBlockConstructionStage getStage() const { return stage_; }
  int32_t getErrorIndex() const { return errorIndex_; }
  int64_t getBytesAcked() const { return bytesAcked_; }
  int64_t getBytesSent() const { return bytesSent_; }
  const std::shared_ptr<YfsDatanodeInfoList>& getNodes() const { return nodes_; }
  const YfsLocatedBlockPtr& getLastBlock() const { return lastBlock_; }
  size_t inFlight() const { return packets_.size(); }

  // Sets the error index from a datanode's firstBadLink (0 unless a
  // well-formed text names a datanode of the pipeline).
  void handleFirstBadlink(const YdoStringPtr& firstBadLink);
  // OK for an absent or empty text and for "<numeric host>:<port 1..65535>".
  static YfsStatusPtr checkBadLinkFormat(const YdoStringPtr& firstBadLink);

 private:
  void buildForNewBlock(const YhdfsContextPtr& ctx);
  void locateNextBlock(const YhdfsContextPtr& ctx, const YfsDatanodeInfoListPtr& excluded);
  void createBlockOutputStream(const YhdfsContextPtr& ctx, const YfsTokenPtr& token, int64_t gs,
                               bool recovery);
  void buildForAppendOrRecovery(const YhdfsContextPtr& ctx, bool recovery);
  void addDatanodeToPipeline(const YhdfsContextPtr& ctx, const YfsDatanodeInfoListPtr& excluded);
  int32_t findNewDatanode(const YhdfsContextPtr& ctx, const YfsDatanodeInfoList& previous);
  void transfer(const YhdfsContextPtr& ctx, const YfsExtendedBlockPtr& block,
                const YfsDatanodeInfoPtr& source, const YfsDatanodeInfoListPtr& targets,
                const YfsTokenPtr& token);
  void checkPipelineWithReplicas();

  void sendPacket(const YhdfsContextPtr& ctx, const YfsPacketPtr& packet, bool recovered);
  void resend(const YhdfsContextPtr& ctx);
  void checkResponse(const YhdfsContextPtr& ctx, bool wait);
  void processResponse(const YhdfsContextPtr& ctx);
  void processAck(const YhdfsContextPtr& ctx, const YfsPipelineAck& ack);
  void waitForAcks(const YhdfsContextPtr& ctx, bool force);
  void doWaitForAcks(const YhdfsContextPtr& ctx, bool& needsRecovery);
  YfsStatusPtr writeFully(const YfsPacketPtr& packet);
  void dropConnection();
  // Recovery from the send or wait path; a failure breaks the pipeline.
  void recover(const YhdfsContextPtr& ctx);
  // The in-flight limit: the pool's maximum, at least 1.
  size_t inFlightLimit() const;
  std::string blockText() const;
  std::string pathText() const;

  bool isAppend_;
  YfsBlockConstructionStage stage_ = YfsBlockConstructionStage::PIPELINE_SETUP_CREATE;
  bool canAddDatanode_;
  int32_t blockWriteRetry_;
  int32_t checksumType_;
  int32_t chunkSize_;
  int32_t errorIndex_ = -1;
  int32_t connectTimeout_;
  int32_t readTimeout_;
  int32_t replication_;
  int32_t writeTimeout_;
  int64_t bytesAcked_;
  int64_t bytesSent_;
  YhdfsPacketPoolPtr packetPool_;
  YfsPeerInputStreamPtr reader_;
  YfsPeerOutputStreamPtr out_;
  std::shared_ptr<YhdfsStoreSystem> storeSystem_;
  YfsLocatedBlockPtr lastBlock_;
  YfsSocketPtr sock_;
  std::deque<YfsPacketPtr> packets_;
  YdoStringPtr clientName_;
  YdoStringPtr path_;
  std::shared_ptr<YdoFileStatus> fileStatus_;
  std::shared_ptr<YfsDatanodeInfoList> nodes_;
  YdoStringListPtr storageIDs_;
  // Set when a recovery failed: the pipeline has no datanode to write to.
  YfsStatusPtr broken_;
};
