/*
 * Translates blocks, tokens, datanodes and storage types to and from protobuf messages, and reads
 * length-prefixed replies from a datanode stream. A reply passes through vintPrefixed(), which
 * gets its length, then getProtoData(), which checks that length and reads the body, and for acks
 * YfsPipelineAck::readFields(), which parses it. The converters keep no state between calls; an
 * ack keeps its last message. A failed read can leave the stream in the middle of a message, so
 * the next read need not start at a length.
 */
#include "hadoop/pb_helper_client.h"

#include "common/logging.h"

namespace {

// Lets an absent string go out as a present but empty field. The result refers to the caller's
// string or to the static one, so use it at once, as the setters here do, and do not keep it.
const std::string& StrOr(const YdoStringPtr& s) {
  static const std::string kEmpty;
  return s ? *s : kEmpty;
}

}  // namespace

// The numbers are signed here and unsigned in the message. The casts keep the bits, so -1 goes out
// as 2^64 - 1 and convertExtendedBlockProto() turns it back into -1.
void YfsPBHelperClient::convertExtendedBlock(hadoop::hdfs::ExtendedBlockProto* proto,
                                             const YfsExtendedBlockPtr& block) {
  if (block == nullptr) return;
  proto->set_poolid(StrOr(block->getPoolId()));
  proto->set_blockid(static_cast<uint64_t>(block->getBlockId()));
  proto->set_numbytes(static_cast<uint64_t>(block->getNumBytes()));
  proto->set_generationstamp(static_cast<uint64_t>(block->getGenerationStamp()));
  proto->set_backendtype(static_cast<hadoop::hdfs::BackendTypeProto>(block->getBackendType()));
  proto->set_backendlocation(StrOr(block->getBackendLocation()));
}

YfsExtendedBlockPtr YfsPBHelperClient::convertExtendedBlockProto(
    const hadoop::hdfs::ExtendedBlockProto& proto) {
  auto block = std::make_shared<YfsExtendedBlock>(
      std::make_shared<std::string>(proto.poolid()), static_cast<int64_t>(proto.blockid()),
      static_cast<int64_t>(proto.numbytes()), static_cast<int64_t>(proto.generationstamp()));
  // Without the field the block keeps the type its constructor gave it.
  if (proto.has_backendtype()) {
    block->setBackendType(static_cast<YfsBackendType>(proto.backendtype()));
  }
  // The default location stands in only for an absent field. A location sent as empty stays empty,
  // which is what convertExtendedBlock() produces for a block without one.
  block->setBackendLocation(std::make_shared<std::string>(
      proto.has_backendlocation() ? proto.backendlocation() : std::string(".lkvdata")));
  return block;
}

// Tests each field itself instead of using StrOr(), so that an absent one is not sent as an empty
// string.
void YfsPBHelperClient::convertToken(hadoop::common::TokenProto* proto, const YfsTokenPtr& token) {
  if (token == nullptr) return;
  if (token->getIdentifier()) proto->set_identifier(*token->getIdentifier());
  if (token->getKind()) proto->set_kind(*token->getKind());
  if (token->getPassword()) proto->set_password(*token->getPassword());
  if (token->getService()) proto->set_service(*token->getService());
}

void YfsPBHelperClient::convertDatanodeID(hadoop::hdfs::DatanodeIDProto* proto,
                                          const YfsDatanodeID& id) {
  proto->set_ipaddr(StrOr(id.getIpAddr()));
  proto->set_datanodeuuid(StrOr(id.getDatanodeUuid()));
  proto->set_hostname(StrOr(id.getHostName()));
  proto->set_infoport(static_cast<uint32_t>(id.getInfoPort()));
  proto->set_infosecureport(static_cast<uint32_t>(id.getInfoSecurePort()));
  proto->set_ipcport(static_cast<uint32_t>(id.getIpcPort()));
  proto->set_xferport(static_cast<uint32_t>(id.getXferPort()));
}

void YfsPBHelperClient::convertDatanodeInfoProto(hadoop::hdfs::DatanodeInfoProto* proto,
                                                 const YfsDatanodeInfo& node) {
  // These two are left unset when absent, unlike the identity strings filled in by
  // convertDatanodeID(), which become empty.
  if (node.getNetworkLocation()) proto->set_location(*node.getNetworkLocation());
  if (node.getUpgradeDomain()) proto->set_upgradedomain(*node.getUpgradeDomain());
  proto->set_capacity(static_cast<uint64_t>(node.getCapacity()));
  proto->set_dfsused(static_cast<uint64_t>(node.getDfsUsed()));
  proto->set_nondfsused(static_cast<uint64_t>(node.getNonDfsUsed()));
  proto->set_remaining(static_cast<uint64_t>(node.getRemaining()));
  proto->set_blockpoolused(static_cast<uint64_t>(node.getBlockPoolUsed()));
  proto->set_cachecapacity(static_cast<uint64_t>(node.getCacheCapacity()));
  proto->set_cacheused(static_cast<uint64_t>(node.getCacheUsed()));
  proto->set_lastupdate(static_cast<uint64_t>(node.getLastUpdate()));
  proto->set_lastupdatemonotonic(static_cast<uint64_t>(node.getLastUpdateMonotonic()));
  proto->set_xceivercount(static_cast<uint32_t>(node.getXceiverCount()));
  proto->set_adminstate(hadoop::hdfs::DatanodeInfoProto::NORMAL);
  // A datanode info is also a datanode ID, so the nested message is filled by the same code that
  // converts a bare ID.
  convertDatanodeID(proto->mutable_id(), node);
}

hadoop::hdfs::StorageTypeProto YfsPBHelperClient::convertStorageType(const YfsStorageTypePtr& type) {
  if (type == nullptr) return hadoop::hdfs::DISK;
  // The cast does not check the number, so a value outside the four cases drops out of the switch
  // to the DISK return below.
  switch (static_cast<YfsStorageTypeEnum>(type->getStorageTypeValue())) {
    case YfsStorageTypeEnum::RAM_DISK: return hadoop::hdfs::RAM_DISK;
    case YfsStorageTypeEnum::SSD: return hadoop::hdfs::SSD;
    case YfsStorageTypeEnum::DISK: return hadoop::hdfs::DISK;
    case YfsStorageTypeEnum::ARCHIVE: return hadoop::hdfs::ARCHIVE;
  }
  return hadoop::hdfs::DISK;
}

YfsStorageTypeEnum YfsPBHelperClient::convertStorageTypeProto(int32_t value) {
  switch (value) {
    case hadoop::hdfs::SSD: return YfsStorageTypeEnum::SSD;
    case hadoop::hdfs::ARCHIVE: return YfsStorageTypeEnum::ARCHIVE;
    case hadoop::hdfs::RAM_DISK: return YfsStorageTypeEnum::RAM_DISK;
    default: return YfsStorageTypeEnum::DISK;
  }
}

// The first byte is read apart from the rest so that a reply that never starts gets its own error.
// Any failure of that read, a time-out included, becomes the EOF status; the original text goes
// only to the log. The bytes AC 02 give a length of 300.
YfsStatusPtr YfsPBHelperClient::vintPrefixed(YfsPeerInputStream* in, int32_t* length) {
  int32_t first = -1;
  YfsStatusPtr st = in->readByte(&first);
  if (!st->isOk()) {
    LOG(WARNING) << "Read byte failed, " << st->toString() << ", firstBypte " << first;
    return YfsStatus::EOFError("Unexpected EOF while trying to read response from server");
  }
  return in->readRawVarint32(first, length);
}

YfsStatusPtr YfsPBHelperClient::getProtoData(std::string* dest, YfsPeerInputStream* in) {
  int32_t size = 0;
  YfsStatusPtr st = vintPrefixed(in, &size);
  if (!st->isOk()) {
    VLOG(99) << "Failed to getProtoData " << st->toString();
    return st;
  }
  // The length is the low 32 bits of a varint taken as signed, so a peer can make it negative.
  // This test must come before the cast to size_t below, which would make such a value huge.
  if (size <= 0) {
    VLOG(99) << "Non-positive protoSize " << size;
    return YfsStatus::Failed();
  }
  // Checked before the resize, so that the peer's number cannot force a larger allocation. Exactly
  // 64 MiB still passes.
  if (size > kMaxProtoSize) {
    return YfsStatus::IOError("Reply of " + std::to_string(size) + " bytes from datanode is too large");
  }
  VLOG(99) << "protoSize " << size;
  // From here dest no longer holds its old content, even if the read fails; a refused length
  // leaves it untouched.
  dest->resize(static_cast<size_t>(size));
  return in->readFully(dest->data(), size);
}

YfsStatusPtr YfsPipelineAck::readFields(YfsPeerInputStream* in) {
  std::string bytes;
  YfsStatusPtr st = YfsPBHelperClient::getProtoData(&bytes, in);
  if (!st->isOk()) return st;
  // A new message is made instead of parsing into the old one, because copies of this ack share
  // the pointer and would change with it.
  proto_ = std::make_shared<hadoop::hdfs::PipelineAckProto>();
  if (!proto_->ParseFromString(bytes)) return YfsStatus::IOError("Failed to parse ack proto");
  return YfsStatus::OK();
}

// Needs an earlier readFields() that got as far as parsing, since proto_ is null until then; the
// inline getters need the same.
bool YfsPipelineAck::isSuccess() const {
  for (int i = 0; i < proto_->reply_size(); ++i) {
    if (proto_->reply(i) != hadoop::hdfs::DT_PROTO_SUCCESS) return false;
  }
  return true;
}
