/*
 * Builds outgoing packets in one buffer and reads and writes the header in front of them. reset()
 * lays out header space, a checksum area sized for the full chunk count, then the data area;
 * addChecksum() and addData() fill the two areas independently. getBuffer() closes the gap left by
 * unused checksum slots and writes the header last, once both lengths are known. Add all checksums
 * before calling it, since it leaves no checksum space.
 */
#include "hadoop/packet.h"

#include <cstring>
#include <string>

#include "common/logging.h"

namespace {

void PutBe32(char* p, uint32_t v) {
  p[0] = static_cast<char>(v >> 24);
  p[1] = static_cast<char>(v >> 16);
  p[2] = static_cast<char>(v >> 8);
  p[3] = static_cast<char>(v);
}

// Sets every field, zero or not, so that each counts towards the size. All are fixed-width or
// bool, so 9 + 9 + 2 + 5 + 2 = 27 holds for real values too, and space can be reserved before they
// are known.
int32_t ComputeHeaderSize() {
  hadoop::hdfs::PacketHeaderProto p;
  p.set_offsetinblock(0);
  p.set_seqno(0);
  p.set_lastpacketinblock(false);
  p.set_datalen(0);
  p.set_syncblock(false);
  return 6 + static_cast<int32_t>(p.ByteSizeLong());
}

const int32_t kPkgHeaderSize = ComputeHeaderSize();

}  // namespace

YfsPacketHeader::YfsPacketHeader(int32_t packetLen, int64_t offsetInBlock, int64_t seqno,
                                 bool lastPacketInBlock, int32_t dataLen, bool syncBlock)
    : packetLen_(packetLen) {
  proto_.set_offsetinblock(offsetInBlock);
  proto_.set_seqno(seqno);
  proto_.set_lastpacketinblock(lastPacketInBlock);
  proto_.set_datalen(dataLen);
  proto_.set_syncblock(syncBlock);
}

int32_t YfsPacketHeader::GetPkgHeaderSize() { return kPkgHeaderSize; }

YfsStatusPtr YfsPacketHeader::readFields(YfsPeerInputStream* in) {
  unsigned char len[4];
  YfsStatusPtr st = in->readFully(reinterpret_cast<char*>(len), 4);
  if (!st->isOk()) return st;
  // Stored before the message is read, so after an error the object can hold a new length beside
  // old fields.
  packetLen_ = static_cast<int32_t>((uint32_t{len[0]} << 24) | (uint32_t{len[1]} << 16) |
                                    (uint32_t{len[2]} << 8) | len[3]);
  int32_t headerLen = 0;
  st = in->readShort(&headerLen);
  if (!st->isOk()) {
    LOG(WARNING) << "Failed to read short from socket, " << st->toString();
    return st;
  }
  // readShort() gives at most 65535, which bounds this allocation whatever the peer sends.
  std::string bytes(static_cast<size_t>(headerLen), '\0');
  if (headerLen > 0) {
    st = in->readFully(bytes.data(), headerLen);
    if (!st->isOk()) return st;
  }
  if (!proto_.ParseFromString(bytes)) {
    LOG(ERROR) << "YfsPacketHeader cannot parse PacketHeaderProto from datanode response";
    return YfsStatus::IOError("YfsPacketHeader cannot parse PacketHeaderProto from datanode response");
  }
  return YfsStatus::OK();
}

void YfsPacketHeader::writeInBuffer(char* dest, int32_t size) const {
  const size_t n = proto_.ByteSizeLong();
  PutBe32(dest, static_cast<uint32_t>(packetLen_));
  dest[4] = static_cast<char>(n >> 8);
  dest[5] = static_cast<char>(n);
  proto_.SerializeToArray(dest + 6, size - 6);
}

// A data packet must carry bytes, the last one must carry none, and numbers must be consecutive:
// after 6 only 7 passes.
bool YfsPacketHeader::sanityCheck(int64_t lastSeqno) const {
  if (proto_.datalen() <= 0 && !proto_.lastpacketinblock()) return false;
  if (proto_.lastpacketinblock() && proto_.datalen() != 0) return false;
  return proto_.seqno() == lastSeqno + 1;
}

// All positions stay 0, so getBuffer() moves nothing and yields the 33 header bytes alone, with a
// packet length of 4.
YfsPacket::YfsPacket() : seqno_(-1), buffer_(static_cast<size_t>(kPkgHeaderSize), 0) {}

YfsPacket::YfsPacket(int32_t pktSize, int32_t chunksPerPkt, int64_t offsetInBlock, int64_t seqno,
                     int32_t checksumSize) {
  reset(pktSize, chunksPerPkt, offsetInBlock, seqno, checksumSize);
}

void YfsPacket::reset(int32_t pktSize, int32_t chunksPerPkt, int64_t offsetInBlock, int64_t seqno,
                      int32_t checksumSize) {
  lastPacketInBlock_ = false;
  syncBlock_ = false;
  checksumSize_ = checksumSize;
  checksumStart_ = checksumPos_ = kPkgHeaderSize;
  // Room for all checksums comes first: 4 chunks with 4-byte checksums put the data at 33 + 16 =
  // 49.
  dataStart_ = dataPos_ = kPkgHeaderSize + chunksPerPkt * checksumSize;
  headerStart_ = 0;
  maxChunks_ = chunksPerPkt;
  numChunks_ = 0;
  offsetInBlock_ = offsetInBlock;
  seqno_ = seqno;
  if (buffer_.size() < static_cast<size_t>(pktSize)) buffer_.resize(static_cast<size_t>(pktSize));
}

YfsStatusPtr YfsPacket::addChecksum(uint32_t checksum) {
  if (dataStart_ - checksumPos_ < 4) {
    return YfsStatus::IOError("Packet: failed to add checksum into packet, checksum is too large");
  }
  PutBe32(buffer_.data() + checksumPos_, checksum);
  checksumPos_ += checksumSize_;
  return YfsStatus::OK();
}

YfsStatusPtr YfsPacket::addData(const char* data, int32_t length) {
  // The limit is the buffer's size, which after reuse can exceed the latest pktSize. Negative
  // lengths are refused first because, once cast, they could wrap the sum to a small value.
  if (length < 0 || static_cast<size_t>(dataPos_) + static_cast<size_t>(length) > buffer_.size()) {
    return YfsStatus::IOError("Packet: failed add data to packet, packet size is too small");
  }
  if (length > 0) std::memcpy(buffer_.data() + dataPos_, data, static_cast<size_t>(length));
  dataPos_ += length;
  return YfsStatus::OK();
}

YfsConstPacketBuffer YfsPacket::getBuffer() {
  const int32_t dataLen = dataPos_ - dataStart_;
  const int32_t checksumLen = checksumPos_ - checksumStart_;
  // With dataStart_ at 49 and two checksums at 33 to 40, the 8 bytes move to 41 to 48 and the
  // header starts at 8. The ranges can overlap, hence memmove. A second call finds no gap and
  // skips this.
  if (checksumPos_ != dataStart_) {
    std::memmove(buffer_.data() + dataStart_ - checksumLen, buffer_.data() + checksumStart_,
                 static_cast<size_t>(checksumLen));
    const int32_t gap = dataStart_ - checksumPos_;
    headerStart_ = gap;
    checksumStart_ += gap;
    checksumPos_ = dataStart_;
  }
  // The packet length counts its own 4 bytes but not the header length or message: 1000 data bytes
  // and 8 checksum bytes give 1012.
  const YfsPacketHeader header(dataLen + checksumLen + 4, offsetInBlock_, seqno_, lastPacketInBlock_,
                               dataLen, syncBlock_);
  header.writeInBuffer(buffer_.data() + headerStart_, kPkgHeaderSize);
  return YfsConstPacketBuffer{buffer_.data() + headerStart_, kPkgHeaderSize + checksumLen + dataLen};
}
