// YhdfsPacketPool: the write packets of one output stream, kept for reuse
// first in, first out. Its maximum size is also the pipeline's limit on
// unacknowledged packets. No lock: used under the stream's operation mutex.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>

#include "hadoop/packet.h"

class YhdfsPacketPool {
 public:
  explicit YhdfsPacketPool(int32_t maxSize) : maxSize_(maxSize) {}

  void setMaxSize(int32_t v) { maxSize_ = v; }
  int32_t getMaxSize() const { return maxSize_; }
  // A packet from the front of the free list, reset with these values, or a
  // new one when the list is empty.
  YfsPacketPtr getPacket(int32_t pktSize, int32_t chunksPerPkt, int64_t offsetInBlock, int64_t seqno,
                         int32_t checksumSize);
  // Kept at the back while the list holds fewer than maxSize packets,
  // dropped otherwise.
  void relesePacket(const YfsPacketPtr& packet);
  size_t freeCount() const { return free_.size(); }

 private:
  int32_t maxSize_;
  std::deque<YfsPacketPtr> free_;
};

using YhdfsPacketPoolPtr = std::shared_ptr<YhdfsPacketPool>;
