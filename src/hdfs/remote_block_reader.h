// YhdfsRemoteBlockReader: reads one byte range of a block replica from a
// datanode over the data-transfer protocol, checking chunk CRCs, and hands
// the connection back to the peer cache when the range was read cleanly.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "common/checksum.h"
#include "fscommon/block.h"
#include "fscommon/datanode_info.h"
#include "fscommon/token.h"
#include "hadoop/packet.h"
#include "hadoop/peer_stream.h"
#include "hadoop/socket.h"
#include "hdfs/block_reader.h"
#include "hdfs/peer_cache.h"
#include "hdfs/session_config.h"

class YfsDataTransferProtocol;

class YhdfsRemoteBlockReader : public YhdfsBlockReader {
 public:
  // Packets larger than this are refused before anything is allocated.
  static constexpr int32_t kMaxPacketSize = 16 << 20;

  YhdfsRemoteBlockReader(const YfsExtendedBlockPtr& block, const YfsDatanodeInfoPtr& datanode,
                         const YhdfsPeerCachePtr& peerCache, int64_t start, int64_t length,
                         const YfsTokenPtr& token, const YdoStringPtr& clientName, bool verify,
                         const std::shared_ptr<YhdfsSessionConfig>& conf);
  ~YhdfsRemoteBlockReader() override;
  YhdfsRemoteBlockReader(const YhdfsRemoteBlockReader&) = delete;
  YhdfsRemoteBlockReader& operator=(const YhdfsRemoteBlockReader&) = delete;

  YfsStatusPtr init() override;
  int64_t available() override;
  YfsStatusPtr read(char* buf, int32_t length, int32_t* count) override;
  YfsStatusPtr skip(int64_t length) override;

  // True once the closing status was sent and the connection can be reused.
  bool isReusable() const { return reusable_; }

 private:
  YfsStatusPtr getNextPeer();
  YfsStatusPtr checkResponse();
  // Reads the next packet into buffer_, or, when dest is given and the
  // whole packet belongs to the range and fits in capacity bytes, its data
  // into dest (*delivered is then its length, 0 otherwise).
  YfsStatusPtr readNextPacket(char* dest, int32_t capacity, int32_t* delivered);
  YfsStatusPtr verifyChecksum(const char* sums, const char* data, int32_t dataLen, int32_t chunks);
  YfsStatusPtr readTrailingEmptyPacket(bool* closing);
  YfsStatusPtr sendStatus();
  std::string where() const;

  YdoStringPtr clientName_;
  int64_t start_;
  int64_t length_;
  bool reusable_ = false;
  bool verify_;
  // The reply's sums are CRC-32C (checked by the multi-chunk routine).
  bool crc32c_ = false;
  YfsExtendedBlockPtr block_;
  YfsTokenPtr token_;
  YfsDatanodeInfoPtr datanode_;
  int32_t checksumSize_ = 0;
  int32_t chunkSize_ = 0;
  int32_t position_ = 0;
  int32_t connectTimeout_;
  int32_t readTimeout_;
  int32_t size_ = 0;
  int32_t writeTimeout_;
  int64_t cursor_;
  int64_t endOffset_;
  int64_t lastSeqNo_ = -1;
  YhdfsPeerCachePtr peerCache_;
  std::shared_ptr<YfsSocketInputStream> in_;
  std::shared_ptr<YfsSocketOutputStream> out_;
  std::shared_ptr<YcomChecksum> checksum_;
  std::shared_ptr<YfsDataTransferProtocol> sender_;
  std::shared_ptr<YfsPacketHeader> lastHeader_;
  YfsSocketPtr socket_;
  std::vector<char> buffer_;
};
