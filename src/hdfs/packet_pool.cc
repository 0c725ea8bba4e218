/*
 * Recycles packet objects so that a stream allocates new ones only while its free list is empty;
 * the cap limits idle packets, not those handed out.
 */
#include "hdfs/packet_pool.h"

YfsPacketPtr YhdfsPacketPool::getPacket(int32_t pktSize, int32_t chunksPerPkt, int64_t offsetInBlock, int64_t seqno,
                                        int32_t checksumSize) {
  if (free_.empty()) return std::make_shared<YfsPacket>(pktSize, chunksPerPkt, offsetInBlock, seqno, checksumSize);
  YfsPacketPtr p = free_.front();
  free_.pop_front();
  p->reset(pktSize, chunksPerPkt, offsetInBlock, seqno, checksumSize);
  return p;
}

void YhdfsPacketPool::relesePacket(const YfsPacketPtr& packet) {
  if (packet == nullptr) return;
  if (static_cast<int64_t>(free_.size()) < maxSize_) free_.push_back(packet);
}
