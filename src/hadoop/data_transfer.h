// The client side of the HDFS data-transfer protocol (version 28): one
// operation request per connection, framed as version, op code and the
// varint-delimited op message, written in one piece. Replies are read with
// YfsPBHelperClient::getProtoData.

#ifndef YELVO_HADOOP_DATA_TRANSFER_H_
#define YELVO_HADOOP_DATA_TRANSFER_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <google/protobuf/message.h>
#include <google/protobuf/repeated_field.h>

#include "common/fs_status.h"
#include "datatransfer.pb.h"
#include "fscommon/block.h"
#include "fscommon/data_checksum.h"
#include "fscommon/datanode_info.h"
#include "fscommon/storage_type.h"
#include "fscommon/token.h"
#include "hadoop/peer_stream.h"

constexpr int16_t kDataTransferVersion = 28;

enum class YfsDataTransferOp : uint8_t {
  WRITE_BLOCK = 80,
  READ_BLOCK = 81,
  READ_METADATA = 82,
  REPLACE_BLOCK = 83,
  COPY_BLOCK = 84,
  BLOCK_CHECKSUM = 85,
  TRANSFER_BLOCK = 86,
  REQUEST_SHORT_CIRCUIT_FDS = 87,
  RELEASE_SHORT_CIRCUIT_FDS = 88,
  REQUEST_SHORT_CIRCUIT_SHM = 89,
};

// The protocol's block-construction stages, sent unchanged.
enum class YfsBlockConstructionStage : int32_t {
  PIPELINE_SETUP_APPEND = 0,
  PIPELINE_SETUP_APPEND_RECOVERY = 1,
  DATA_STREAMING = 2,
  PIPELINE_SETUP_STREAMING_RECOVERY = 3,
  PIPELINE_CLOSE = 4,
  PIPELINE_CLOSE_RECOVERY = 5,
  PIPELINE_SETUP_CREATE = 6,
  TRANSFER_RBW = 7,
  TRANSFER_FINALIZED = 8,
};

// Optional drop-behind flag and read-ahead length for a DataNode read or
// write.
class YfsCachingStrategy {
 public:
  YfsCachingStrategy() = default;
  YfsCachingStrategy(std::optional<bool> dropBehind, std::optional<int64_t> readahead)
      : dropBehind_(dropBehind), readahead_(readahead) {}
  // Neither value.
  static std::shared_ptr<YfsCachingStrategy> newDefaultStrategy() {
    return std::make_shared<YfsCachingStrategy>();
  }
  bool getDropBehind(bool* v) const {
    if (dropBehind_) *v = *dropBehind_;
    return dropBehind_.has_value();
  }
  bool getReadahead(int64_t* v) const {
    if (readahead_) *v = *readahead_;
    return readahead_.has_value();
  }

 private:
  std::optional<bool> dropBehind_;
  std::optional<int64_t> readahead_;
};
using YfsCachingStrategyPtr = std::shared_ptr<YfsCachingStrategy>;

// A short-circuit shared-memory slot (not carried by the requests sent).
struct YfsSlotId {
  std::string shmId;
  int32_t slotIdx = 0;
};

using YfsStorageTypePtrList = std::vector<YfsStorageTypePtr>;
using YfsBoolList = std::vector<bool>;

class YfsDataTransferProtocol {
 public:
  virtual ~YfsDataTransferProtocol() = default;
  virtual YfsStatusPtr readBlock(const YfsExtendedBlockPtr& block, const YfsTokenPtr& token,
                                 const YdoStringPtr& clientName, int64_t blockOffset, int64_t length,
                                 bool sendChecksum, const YfsCachingStrategyPtr& cachingStrategy) = 0;
  virtual YfsStatusPtr writeBlock(
      const YfsExtendedBlockPtr& block, const YfsStorageTypePtr& storageType,
      const YfsTokenPtr& token, const YdoStringPtr& clientName,
      const std::shared_ptr<YfsDatanodeInfoList>& targets,
      const std::shared_ptr<YfsStorageTypePtrList>& targetStorageTypes,
      const YfsDatanodeInfoPtr& source, YfsBlockConstructionStage stage, int32_t pipelineSize,
      int64_t minBytesRcvd, int64_t maxBytesRcvd, int64_t latestGenerationStamp,
      const YfsDataChecksum& requestedChecksum, const YfsCachingStrategyPtr& cachingStrategy,
      bool allowLazyPersist, bool pinning, const std::shared_ptr<YfsBoolList>& targetPinnings) = 0;
  virtual YfsStatusPtr transferBlock(const YfsExtendedBlockPtr& block, const YfsTokenPtr& token,
                                     const YdoStringPtr& clientName,
                                     const std::shared_ptr<YfsDatanodeInfoList>& targets,
                                     const std::shared_ptr<YfsStorageTypePtrList>& targetStorageTypes) = 0;
  virtual YfsStatusPtr blockChecksum(const YfsExtendedBlockPtr& block, const YfsTokenPtr& token) = 0;
  virtual YfsStatusPtr requestShortCircuitFds(const YfsExtendedBlockPtr& block,
                                              const YfsTokenPtr& token,
                                              const std::shared_ptr<YfsSlotId>& slotId,
                                              int32_t maxVersion,
                                              bool supportsReceiptVerification) = 0;
  virtual YfsStatusPtr releaseShortCircuitFds(const std::shared_ptr<YfsSlotId>& slotId) = 0;
  virtual YfsStatusPtr requestShortCircuitShm(const std::string& clientName) = 0;
  virtual YfsStatusPtr replaceBlock(const YfsExtendedBlockPtr& block,
                                    const YfsStorageTypePtr& storageType, const YfsTokenPtr& token,
                                    const std::string& delHint, const YfsDatanodeInfoPtr& source) = 0;
  virtual YfsStatusPtr copyBlock(const YfsExtendedBlockPtr& block, const YfsTokenPtr& token) = 0;
};

// Builds each request and writes it to the connection's output stream in
// one write. Not thread-safe; one sender per connection.
class YfsSender : public YfsDataTransferProtocol {
 public:
  explicit YfsSender(YfsPeerOutputStreamPtr out) : out_(std::move(out)) {}

  // Frames msg (version, op, varint length, message) and writes it with one
  // call; 30012 when the message cannot be encoded.
  static YfsStatusPtr send(YfsPeerOutputStream* out, YfsDataTransferOp op,
                           const google::protobuf::Message& msg);

  YfsStatusPtr readBlock(const YfsExtendedBlockPtr& block, const YfsTokenPtr& token,
                         const YdoStringPtr& clientName, int64_t blockOffset, int64_t length,
                         bool sendChecksum, const YfsCachingStrategyPtr& cachingStrategy) override;
  // The first entry of each list is the DataNode of this connection and is
  // not sent; the source is not carried.
  YfsStatusPtr writeBlock(const YfsExtendedBlockPtr& block, const YfsStorageTypePtr& storageType,
                          const YfsTokenPtr& token, const YdoStringPtr& clientName,
                          const std::shared_ptr<YfsDatanodeInfoList>& targets,
                          const std::shared_ptr<YfsStorageTypePtrList>& targetStorageTypes,
                          const YfsDatanodeInfoPtr& source, YfsBlockConstructionStage stage,
                          int32_t pipelineSize, int64_t minBytesRcvd, int64_t maxBytesRcvd,
                          int64_t latestGenerationStamp, const YfsDataChecksum& requestedChecksum,
                          const YfsCachingStrategyPtr& cachingStrategy, bool allowLazyPersist,
                          bool pinning, const std::shared_ptr<YfsBoolList>& targetPinnings) override;
  // targets must be present; the storage types are not carried.
  YfsStatusPtr transferBlock(const YfsExtendedBlockPtr& block, const YfsTokenPtr& token,
                             const YdoStringPtr& clientName,
                             const std::shared_ptr<YfsDatanodeInfoList>& targets,
                             const std::shared_ptr<YfsStorageTypePtrList>& targetStorageTypes) override;
  // Slot id and receipt verification are not carried.
  YfsStatusPtr requestShortCircuitFds(const YfsExtendedBlockPtr& block, const YfsTokenPtr& token,
                                      const std::shared_ptr<YfsSlotId>& slotId, int32_t maxVersion,
                                      bool supportsReceiptVerification) override;
  // Not implemented: write nothing and return NotSupported (30003).
  YfsStatusPtr blockChecksum(const YfsExtendedBlockPtr& block, const YfsTokenPtr& token) override;
  YfsStatusPtr releaseShortCircuitFds(const std::shared_ptr<YfsSlotId>& slotId) override;
  YfsStatusPtr requestShortCircuitShm(const std::string& clientName) override;
  YfsStatusPtr replaceBlock(const YfsExtendedBlockPtr& block, const YfsStorageTypePtr& storageType,
                            const YfsTokenPtr& token, const std::string& delHint,
                            const YfsDatanodeInfoPtr& source) override;
  YfsStatusPtr copyBlock(const YfsExtendedBlockPtr& block, const YfsTokenPtr& token) override;

 private:
  YfsPeerOutputStreamPtr out_;
};

void BuildBaseHeader(const YfsExtendedBlockPtr& block, const YfsTokenPtr& token,
                     hadoop::hdfs::BaseHeaderProto* header);
void BuildClientHeader(const YfsExtendedBlockPtr& block, const YfsTokenPtr& token,
                       const YdoStringPtr& clientName, hadoop::hdfs::ClientOperationHeaderProto* header);
// The reduced form of each target (identity and location only).
void BuildNodesInfo(const YfsDatanodeInfoList& targets,
                    google::protobuf::RepeatedPtrField<hadoop::hdfs::DatanodeInfoProto>* nodes);
void BuildNodeInfo(const YfsDatanodeInfo& node, hadoop::hdfs::DatanodeInfoProto* proto);
void setupCachingStrategyProto(hadoop::hdfs::CachingStrategyProto* proto,
                               const YfsCachingStrategyPtr& strategy);

#endif  // YELVO_HADOOP_DATA_TRANSFER_H_
