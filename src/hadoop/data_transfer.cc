/*
 * Writes HDFS data-transfer requests to a datanode's stream. Each operation that sends fills its
 * protobuf message, with the Build helpers covering the shared block, token, client and node
 * parts, and passes it to YfsSender::send, which frames it and writes it in one call. No reply is
 * read here, so a returned status speaks only for building and writing the request. The operations
 * at the end return NotSupported without touching the stream.
 */
#include "hadoop/data_transfer.h"

#include <google/protobuf/io/coded_stream.h>

#include "common/logging.h"
#include "hadoop/pb_helper_client.h"

using hadoop::hdfs::BaseHeaderProto;
using hadoop::hdfs::ClientOperationHeaderProto;
using hadoop::hdfs::DatanodeInfoProto;

// The block must not be null, since it is dereferenced directly. A null token or an absent pool id
// just leaves its field unset.
void BuildBaseHeader(const YfsExtendedBlockPtr& block, const YfsTokenPtr& token,
                     BaseHeaderProto* header) {
  hadoop::hdfs::ExtendedBlockProto* b = header->mutable_block();
  if (block->getPoolId()) b->set_poolid(*block->getPoolId());
  // The protobuf fields are unsigned, and the cast keeps the bit pattern: an id of -1 travels as
  // 2^64 - 1 and turns back into -1 when the receiver casts it to a signed type.
  b->set_blockid(static_cast<uint64_t>(block->getBlockId()));
  b->set_generationstamp(static_cast<uint64_t>(block->getGenerationStamp()));
  b->set_numbytes(static_cast<uint64_t>(block->getNumBytes()));
  if (token != nullptr) YfsPBHelperClient::convertToken(header->mutable_token(), token);
}

void BuildClientHeader(const YfsExtendedBlockPtr& block, const YfsTokenPtr& token,
                       const YdoStringPtr& clientName, ClientOperationHeaderProto* header) {
  BuildBaseHeader(block, token, header->mutable_baseheader());
  if (clientName) header->set_clientname(*clientName);
}

// Absent texts are skipped because a protobuf string setter needs a real value; the ports are set
// in every case.
void BuildNodeInfo(const YfsDatanodeInfo& node, DatanodeInfoProto* proto) {
  hadoop::hdfs::DatanodeIDProto* id = proto->mutable_id();
  if (node.getHostName()) id->set_hostname(*node.getHostName());
  id->set_infoport(static_cast<uint32_t>(node.getInfoPort()));
  if (node.getIpAddr()) id->set_ipaddr(*node.getIpAddr());
  id->set_ipcport(static_cast<uint32_t>(node.getIpcPort()));
  if (node.getDatanodeUuid()) id->set_datanodeuuid(*node.getDatanodeUuid());
  id->set_xferport(static_cast<uint32_t>(node.getXferPort()));
  if (node.getNetworkLocation()) proto->set_location(*node.getNetworkLocation());
}

void BuildNodesInfo(const YfsDatanodeInfoList& targets,
                    google::protobuf::RepeatedPtrField<DatanodeInfoProto>* nodes) {
  // Sends the whole list, first entry included, unlike the target loop in writeBlock. Entries must
  // not be null.
  for (const YfsDatanodeInfoPtr& t : targets) BuildNodeInfo(*t, nodes->Add());
}

void setupCachingStrategyProto(hadoop::hdfs::CachingStrategyProto* proto,
                               const YfsCachingStrategyPtr& strategy) {
  int64_t readahead = 0;
  // The getter's result tells whether the strategy holds a value. Leaving the field unset
  // otherwise lets the receiver tell "not given" from an explicit 0 or false.
  if (strategy->getReadahead(&readahead)) proto->set_readahead(readahead);
  bool dropBehind = false;
  if (strategy->getDropBehind(&dropBehind)) proto->set_dropbehind(dropBehind);
}

// The frame is a 2-byte version, a 1-byte operation code, the message length as a varint, then the
// message. A 300-byte message needs a 2-byte varint, so the buffer holds 305 bytes and the message
// starts at offset 5.
YfsStatusPtr YfsSender::send(YfsPeerOutputStream* out, YfsDataTransferOp op,
                             const google::protobuf::Message& msg) {
  const size_t n = msg.ByteSizeLong();
  // Keeps the size within what the casts to uint32_t and int below can hold, with room left for
  // the frame header. A larger message fails before anything is written.
  if (n > INT32_MAX / 2) return YfsStatus::Failed();
  const size_t varint = google::protobuf::io::CodedOutputStream::VarintSize32(static_cast<uint32_t>(n));
  std::string buf(n + varint + 3, '\0');
  auto* p = reinterpret_cast<uint8_t*>(buf.data());
  // The version goes out high byte first, as the receiver reads a big-endian short.
  p[0] = static_cast<uint8_t>(kDataTransferVersion >> 8);
  p[1] = static_cast<uint8_t>(kDataTransferVersion);
  p[2] = static_cast<uint8_t>(op);
  uint8_t* body = google::protobuf::io::CodedOutputStream::WriteVarint32ToArray(
      static_cast<uint32_t>(n), p + 3);
  // Partial serialisation skips protobuf's check for required fields, so a message with an absent
  // client name still goes out, without that field. A failure here returns before the write, so
  // the stream never sees half a frame.
  if (!msg.SerializePartialToArray(body, static_cast<int>(n))) return YfsStatus::Failed();
  return out->write(buf.data(), 0, static_cast<int64_t>(buf.size()));
}

YfsStatusPtr YfsSender::readBlock(const YfsExtendedBlockPtr& block, const YfsTokenPtr& token,
                                  const YdoStringPtr& clientName, int64_t blockOffset,
                                  int64_t length, bool sendChecksum,
                                  const YfsCachingStrategyPtr& cachingStrategy) {
  hadoop::hdfs::OpReadBlockProto op;
  BuildClientHeader(block, token, clientName, op.mutable_header());
  op.set_offset(static_cast<uint64_t>(blockOffset));
  op.set_len(static_cast<uint64_t>(length));
  op.set_sendchecksums(sendChecksum);
  // mutable_cachingstrategy marks the sub-message as present even when the strategy holds neither
  // value. The strategy itself must not be null.
  setupCachingStrategyProto(op.mutable_cachingstrategy(), cachingStrategy);
  return send(out_.get(), YfsDataTransferOp::READ_BLOCK, op);
}

YfsStatusPtr YfsSender::writeBlock(
    const YfsExtendedBlockPtr& block, const YfsStorageTypePtr& storageType, const YfsTokenPtr& token,
    const YdoStringPtr& clientName, const std::shared_ptr<YfsDatanodeInfoList>& targets,
    const std::shared_ptr<YfsStorageTypePtrList>& targetStorageTypes,
    const YfsDatanodeInfoPtr& /*source: the message has no field for it*/,
    YfsBlockConstructionStage stage, int32_t pipelineSize, int64_t minBytesRcvd,
    int64_t maxBytesRcvd, int64_t latestGenerationStamp, const YfsDataChecksum& requestedChecksum,
    const YfsCachingStrategyPtr& cachingStrategy, bool allowLazyPersist, bool pinning,
    const std::shared_ptr<YfsBoolList>& targetPinnings) {
  hadoop::hdfs::OpWriteBlockProto op;
  BuildClientHeader(block, token, clientName, op.mutable_header());
  if (targets != nullptr && targets->size() > 1) {
    // Entry 0 is left out because in an HDFS write pipeline it is the datanode that receives this
    // request; the message lists only the nodes further down. With three targets, entries 1 and 2
    // are sent, and with one target the list stays empty.
    for (size_t i = 1; i < targets->size(); ++i) {
      YfsPBHelperClient::convertDatanodeInfoProto(op.add_targets(), *(*targets)[i]);
    }
    VLOG(99) << "YfsSender::writeBlock, targets " << targets->size() - 1;
  }
  op.set_storagetype(YfsPBHelperClient::convertStorageType(storageType));
  // Skips entry 0 just as the target loop does, so that types and targets line up by index. The
  // receiving node's own type travels in the storagetype field instead.
  if (targetStorageTypes != nullptr && targetStorageTypes->size() > 1) {
    for (size_t i = 1; i < targetStorageTypes->size(); ++i) {
      op.add_targetstoragetypes(YfsPBHelperClient::convertStorageType((*targetStorageTypes)[i]));
    }
    VLOG(99) << "YfsSender::writeBlock, targetstoragetypes " << targetStorageTypes->size() - 1;
  }
  // Cast by number, so the values of YfsBlockConstructionStage must match those of the protobuf
  // enum. The same holds for the checksum type below.
  op.set_stage(static_cast<hadoop::hdfs::OpWriteBlockProto::BlockConstructionStage>(stage));
  op.set_pipelinesize(static_cast<uint32_t>(pipelineSize));
  op.set_minbytesrcvd(static_cast<uint64_t>(minBytesRcvd));
  op.set_maxbytesrcvd(static_cast<uint64_t>(maxBytesRcvd));
  op.set_latestgenerationstamp(static_cast<uint64_t>(latestGenerationStamp));
  hadoop::hdfs::ChecksumProto* cs = op.mutable_requestedchecksum();
  cs->set_type(static_cast<hadoop::hdfs::ChecksumTypeProto>(requestedChecksum.getChecksumType()));
  cs->set_bytesperchecksum(static_cast<uint32_t>(requestedChecksum.getBytesPerChecksum()));
  setupCachingStrategyProto(op.mutable_cachingstrategy(), cachingStrategy);
  op.set_allowlazypersist(allowLazyPersist);
  op.set_pinning(pinning);
  // The pinning field above speaks for the receiving node, so this list too starts at the second
  // entry.
  if (targetPinnings != nullptr && targetPinnings->size() > 1) {
    for (size_t i = 1; i < targetPinnings->size(); ++i) op.add_targetpinnings((*targetPinnings)[i]);
  }
  return send(out_.get(), YfsDataTransferOp::WRITE_BLOCK, op);
}

// The datanode that gets this request already holds the block and copies it to the targets, so the
// full list is sent, entry 0 included.
YfsStatusPtr YfsSender::transferBlock(const YfsExtendedBlockPtr& block, const YfsTokenPtr& token,
                                      const YdoStringPtr& clientName,
                                      const std::shared_ptr<YfsDatanodeInfoList>& targets,
                                      // Not carried by the transfer message.
                                      const std::shared_ptr<YfsStorageTypePtrList>& /*targetStorageTypes*/) {
  hadoop::hdfs::OpTransferBlockProto op;
  BuildClientHeader(block, token, clientName, op.mutable_header());
  // Only a null list is refused, and that happens before anything is written; an empty list is
  // still sent.
  if (targets == nullptr) return YfsStatus::InvalidArgument("transferBlock without targets");
  BuildNodesInfo(*targets, op.mutable_targets());
  return send(out_.get(), YfsDataTransferOp::TRANSFER_BLOCK, op);
}

YfsStatusPtr YfsSender::requestShortCircuitFds(const YfsExtendedBlockPtr& block,
                                               const YfsTokenPtr& token,
                                               // Neither is carried by the request message.
                                               const std::shared_ptr<YfsSlotId>& /*slotId*/,
                                               int32_t maxVersion, bool /*supportsReceiptVerification*/) {
  hadoop::hdfs::OpRequestShortCircuitAccessProto op;
  // This request's header is the base header, which has no client name, so BuildClientHeader does
  // not fit here.
  BuildBaseHeader(block, token, op.mutable_header());
  // Tells the datanode the highest short-circuit format version the client understands.
  op.set_maxversion(static_cast<uint32_t>(maxVersion));
  return send(out_.get(), YfsDataTransferOp::REQUEST_SHORT_CIRCUIT_FDS, op);
}

// Refused before any bytes are written, so the stream stays in step and can still carry another
// request.
YfsStatusPtr YfsSender::blockChecksum(const YfsExtendedBlockPtr&, const YfsTokenPtr&) {
  return YfsStatus::NotSupported("blockChecksum");
}

YfsStatusPtr YfsSender::releaseShortCircuitFds(const std::shared_ptr<YfsSlotId>&) {
  return YfsStatus::NotSupported("releaseShortCircuitFds");
}

YfsStatusPtr YfsSender::requestShortCircuitShm(const std::string&) {
  return YfsStatus::NotSupported("requestShortCircuitShm");
}

// No argument is read, so null pointers are accepted here as well; the status text names the
// refused operation.
YfsStatusPtr YfsSender::replaceBlock(const YfsExtendedBlockPtr&, const YfsStorageTypePtr&,
                                     const YfsTokenPtr&, const std::string&,
                                     const YfsDatanodeInfoPtr&) {
  return YfsStatus::NotSupported("replaceBlock");
}

YfsStatusPtr YfsSender::copyBlock(const YfsExtendedBlockPtr&, const YfsTokenPtr&) {
  return YfsStatus::NotSupported("copyBlock");
}
