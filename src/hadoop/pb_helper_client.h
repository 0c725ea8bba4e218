// Stateless conversions between the HDFS protocol messages (Hadoop's
// hdfs.proto with the system's additions) and the system's own values, and
// the reading of varint-delimited DataNode replies; YfsPipelineAck holds one
// write-pipeline ack.

#ifndef YELVO_HADOOP_PB_HELPER_CLIENT_H_
#define YELVO_HADOOP_PB_HELPER_CLIENT_H_

#include <cstdint>
#include <memory>
#include <string>

#include "Security.pb.h"
#include "common/fs_status.h"
#include "datatransfer.pb.h"
#include "fscommon/block.h"
#include "fscommon/datanode_info.h"
#include "fscommon/storage_type.h"
#include "fscommon/token.h"
#include "hdfs.pb.h"
#include "hadoop/peer_stream.h"

class YfsPBHelperClient {
 public:
  // Largest reply accepted by getProtoData (protobuf's default limit).
  static constexpr int32_t kMaxProtoSize = 64 << 20;

  // Fills nothing for an absent block; otherwise all six fields.
  static void convertExtendedBlock(hadoop::hdfs::ExtendedBlockProto* proto,
                                   const YfsExtendedBlockPtr& block);
  static YfsExtendedBlockPtr convertExtendedBlockProto(const hadoop::hdfs::ExtendedBlockProto& proto);
  // Fills nothing for an absent token; absent fields stay unset.
  static void convertToken(hadoop::common::TokenProto* proto, const YfsTokenPtr& token);
  static void convertDatanodeID(hadoop::hdfs::DatanodeIDProto* proto, const YfsDatanodeID& id);
  // The full form (targets of a write request); adminState is always NORMAL.
  static void convertDatanodeInfoProto(hadoop::hdfs::DatanodeInfoProto* proto,
                                       const YfsDatanodeInfo& node);
  // Absent and unknown values are DISK.
  static hadoop::hdfs::StorageTypeProto convertStorageType(const YfsStorageTypePtr& type);
  static YfsStorageTypeEnum convertStorageTypeProto(int32_t value);

  // Reads the varint length of a reply: 30038 "Unexpected EOF while trying
  // to read response from server" when not even its first byte arrives,
  // 30012 for a malformed varint.
  static YfsStatusPtr vintPrefixed(YfsPeerInputStream* in, int32_t* length);
  // Reads one delimited message's bytes into dest. A length of 0 or below
  // is 30012; above kMaxProtoSize 30005 "... too large".
  static YfsStatusPtr getProtoData(std::string* dest, YfsPeerInputStream* in);
};

class YfsPipelineAck {
 public:
  YfsPipelineAck() = default;
  // Reads one ack; on failure the previous ack stays (a parse failure
  // leaves none valid).
  YfsStatusPtr readFields(YfsPeerInputStream* in);
  int64_t getSeqno() const { return proto_->seqno(); }
  // Every status is DT_PROTO_SUCCESS (an empty list included).
  bool isSuccess() const;
  int16_t getNumOfReplies() const { return static_cast<int16_t>(proto_->reply_size()); }
  hadoop::hdfs::Status getReply(int32_t i) const { return proto_->reply(i); }

 private:
  std::shared_ptr<hadoop::hdfs::PipelineAckProto> proto_;
};

#endif  // YELVO_HADOOP_PB_HELPER_CLIENT_H_
