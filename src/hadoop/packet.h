// Data-transfer packets: YfsPacketHeader (4-byte packet length, 2-byte
// header length, PacketHeaderProto) and YfsPacket, the writer's packet with
// reserved header space, a checksum area and a data area in one buffer, so
// that header, checksums and data leave in one write. A packet with
// sequence number -1 is the pipeline's heartbeat. One thread at a time.

#ifndef YELVO_HADOOP_PACKET_H_
#define YELVO_HADOOP_PACKET_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "common/fs_status.h"
#include "datatransfer.pb.h"
#include "hadoop/peer_stream.h"

// A read-only view into a packet's buffer, valid while the packet lives.
struct YfsConstPacketBuffer {
  const char* data = nullptr;
  int32_t length = 0;
};

class YfsPacketHeader {
 public:
  YfsPacketHeader() = default;
  YfsPacketHeader(int32_t packetLen, int64_t offsetInBlock, int64_t seqno, bool lastPacketInBlock,
                  int32_t dataLen, bool syncBlock);

  // The largest header the system writes: 6 + a header message with all
  // five fields set (33).
  static int32_t GetPkgHeaderSize();

  // Reads one header (its own length field decides its size).
  YfsStatusPtr readFields(YfsPeerInputStream* in);
  // Writes the header at dest: packet length, header length, message; the
  // message must fit in size - 6 bytes (it is 27 bytes, size is 33).
  void writeInBuffer(char* dest, int32_t size) const;

  int32_t getPacketLen() const { return packetLen_; }
  int32_t getDataLen() const { return proto_.datalen(); }
  int64_t getSeqno() const { return proto_.seqno(); }
  int64_t getOffsetInBlock() const { return proto_.offsetinblock(); }
  bool isLastPacketInBlock() const { return proto_.lastpacketinblock(); }
  bool getSyncBlock() const { return proto_.syncblock(); }
  // Whether a received header may follow the packet lastSeqno.
  bool sanityCheck(int64_t lastSeqno) const;

 private:
  int32_t packetLen_ = 0;
  hadoop::hdfs::PacketHeaderProto proto_;
};

class YfsPacket {
 public:
  // The heartbeat: seqno -1, 33 bytes of header space.
  YfsPacket();
  YfsPacket(int32_t pktSize, int32_t chunksPerPkt, int64_t offsetInBlock, int64_t seqno,
            int32_t checksumSize);
  // Ready for reuse as the constructor makes it; the buffer only grows.
  void reset(int32_t pktSize, int32_t chunksPerPkt, int64_t offsetInBlock, int64_t seqno,
             int32_t checksumSize);

  YfsStatusPtr addChecksum(uint32_t checksum);
  YfsStatusPtr addData(const char* data, int32_t length);
  void increaseNumChunks() { ++numChunks_; }
  bool isFull() const { return numChunks_ >= maxChunks_; }
  bool isHeartbeat() const { return seqno_ == -1; }
  void setSyncFlag(bool v) { syncBlock_ = v; }
  void setLastPacketInBlock(bool v) { lastPacketInBlock_ = v; }
  bool isLastPacketInBlock() const { return lastPacketInBlock_; }
  int64_t getSeqno() const { return seqno_; }
  int64_t getOffsetInBlock() const { return offsetInBlock_; }
  int32_t getNumChunks() const { return numChunks_; }
  int32_t getDataLength() const { return dataPos_ - dataStart_; }
  int64_t getLastByteOffsetBlock() const { return offsetInBlock_ + (dataPos_ - dataStart_); }
  // The bytes to send: header, checksums moved up against the data, data.
  // Calling it again gives the same bytes.
  YfsConstPacketBuffer getBuffer();
  int32_t getHeaderStart() const { return headerStart_; }

 private:
  bool lastPacketInBlock_ = false;
  bool syncBlock_ = false;
  int32_t checksumPos_ = 0;
  int32_t checksumSize_ = 0;
  int32_t checksumStart_ = 0;
  int32_t dataPos_ = 0;
  int32_t dataStart_ = 0;
  int32_t headerStart_ = 0;
  int32_t maxChunks_ = 0;
  int32_t numChunks_ = 0;
  int64_t offsetInBlock_ = 0;
  int64_t seqno_ = 0;
  std::vector<char> buffer_;
};

using YfsPacketPtr = std::shared_ptr<YfsPacket>;

#endif  // YELVO_HADOOP_PACKET_H_
