/*
 * Reads one byte range of a block from one datanode over a cached or new TCP connection. init()
 * must succeed first: it sends the read request and takes the checksum type and chunk size from
 * the reply. After that, read() and skip() pull packets through readNextPacket(), which checks
 * lengths and sums and leaves the data in buffer_ or directly in the caller's memory. cursor_ is
 * the next block offset to hand out, while position_ and size_ mark the unread part of buffer_.
 * When the packet reaching the end of the range has arrived, the closing packet is read and a
 * status sent back, and only then may the connection return to the peer cache.
 */
#include "hdfs/remote_block_reader.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <exception>

#include "common/logging.h"
#include "common/progress_note.h"
#include "common/str_util.h"
#include "datatransfer.pb.h"
#include "hadoop/data_transfer.h"
#include "hadoop/pb_helper_client.h"
#include "hdfs/rpc_channel.h"

// Opens no connection; that waits for init(). The range is half open: start 700 and length 1000
// give cursor_ 700 and endOffset_ 1700, the first byte not handed out.
YhdfsRemoteBlockReader::YhdfsRemoteBlockReader(const YfsExtendedBlockPtr& block,
                                               const YfsDatanodeInfoPtr& datanode,
                                               const YhdfsPeerCachePtr& peerCache, int64_t start,
                                               int64_t length, const YfsTokenPtr& token,
                                               const YdoStringPtr& clientName, bool verify,
                                               const std::shared_ptr<YhdfsSessionConfig>& conf)
    : clientName_(clientName),
      start_(start),
      length_(length),
      verify_(verify),
      block_(block),
      token_(token),
      datanode_(datanode),
      connectTimeout_(conf->getInputConnTimeout()),
      readTimeout_(conf->getInputReadTimeout()),
      writeTimeout_(conf->getInputWriteTimeout()),
      cursor_(start),
      endOffset_(start + length),
      peerCache_(peerCache) {}

// Only a connection whose closing packet was read and whose status was sent goes back to the
// cache. After an early stop or an error, unread packet bytes may remain on the socket, and the
// next user would take them for its own reply, so it is closed.
YhdfsRemoteBlockReader::~YhdfsRemoteBlockReader() {
  if (socket_ == nullptr) return;
  if (reusable_ && peerCache_ != nullptr) {
    peerCache_->addConnection(socket_, *datanode_);
  } else {
    socket_->close();
  }
}

std::string YhdfsRemoteBlockReader::where() const {
  return block_->toString() + ", from Datanode: " + YdoStrUtil::toPrint(datanode_->getXferAddr());
}

// Tries the peer cache first and connects only when it yields no socket. Either way the streams
// and the sender are built anew on the socket, with this reader's own timeouts.
YfsStatusPtr YhdfsRemoteBlockReader::getNextPeer() {
  if (peerCache_ != nullptr) socket_ = peerCache_->getConnection(*datanode_);
  if (socket_ == nullptr) {
    const std::string ip = YdoStrUtil::toPrint(datanode_->getIpAddr());
    auto sock = std::make_shared<YfsTcpSocketImpl>();
    try {
      sock->connect(ip, datanode_->getXferPort(), connectTimeout_);
    } catch (const std::exception& e) {
      // The socket is still local here and socket_ stays null, so the destructor has nothing to
      // close or cache after a failed connect.
      sock->close();
      return YfsStatus::IOError("YhdfsRemoteBlockReader: Failed to connect to " + ip, e.what());
    }
    // The read status and the next request are small writes back to back.
    const int one = 1;
    // A failure here is only logged, because the option affects latency and not correctness.
    if (::setsockopt(sock->nativeHandle(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one)) != 0) {
      VLOG(99) << "YhdfsRemoteBlockReader cannot set TCP_NODELAY on " << ip;
    }
    socket_ = sock;
    VLOG(99) << "YhdfsRemoteBlockReader connected to " << ip << ":" << datanode_->getXferPort();
  }
  in_ = std::make_shared<YfsSocketInputStream>(socket_, readTimeout_);
  out_ = std::make_shared<YfsSocketOutputStream>(socket_, writeTimeout_);
  sender_ = std::make_shared<YfsSender>(out_);
  return YfsStatus::OK();
}

// Once getNextPeer() has set socket_, a later failure needs no cleanup here: the destructor closes
// the connection, since reusable_ is set only in sendStatus().
YfsStatusPtr YhdfsRemoteBlockReader::init() {
  VLOG(99) << "YhdfsRemoteBlockReader init with datanode " << datanode_->toString();
  YfsStatusPtr st = getNextPeer();
  if (!st->isOk()) return st;
  st = sender_->readBlock(block_, token_, clientName_, start_, length_, true,
                          YfsCachingStrategy::newDefaultStrategy());
  if (!st->isOk()) return st;
  return checkResponse();
}

// Reads the datanode's reply to the request and fixes the chunk size, checksum size and algorithm
// that all later packets are measured with.
YfsStatusPtr YhdfsRemoteBlockReader::checkResponse() {
  std::string bytes;
  YfsStatusPtr st = YfsPBHelperClient::getProtoData(&bytes, in_.get());
  if (!st->isOk()) return st;
  hadoop::hdfs::BlockOpResponseProto resp;
  const std::string addr = YdoStrUtil::toPrint(datanode_->getXferAddr());
  if (!resp.ParseFromString(bytes)) {
    return YfsStatus::IOError(
        "YhdfsRemoteBlockReader cannot parse BlockOpResponseProto from Datanode response, Block: " +
        where());
  }
  // A rejected token gets a status of its own, so a caller can tell it from other datanode errors.
  if (resp.status() == hadoop::hdfs::DT_PROTO_ERROR_ACCESS_TOKEN) {
    return YfsStatus::InvalidBlockToken("YhdfsRemoteBlockReader: block's token is invalid. Datanode: " +
                                        addr + ", Block: " + block_->toString());
  }
  if (resp.status() != hadoop::hdfs::DT_PROTO_SUCCESS) {
    return YfsStatus::IOError(
        "YhdfsRemoteBlockReader: Datanode return an error when sending read request to Datanode: " +
        addr + ", Block: " + block_->toString());
  }
  const auto& info = resp.readopchecksuminfo();
  const int32_t type = static_cast<int32_t>(info.checksum().type());
  // The protobuf field is unsigned, so a huge value turns negative in this cast and is caught by
  // the range check below.
  chunkSize_ = static_cast<int32_t>(info.checksum().bytesperchecksum());
  // A chunk size of 0 cannot cut data into chunks; only unchecked data may carry it.
  if (chunkSize_ < 0 || (chunkSize_ == 0 && type != hadoop::hdfs::CHECKSUM_NULL) ||
      chunkSize_ > kMaxPacketSize) {
    return YfsStatus::IOError("YhdfsRemoteBlockReader invalid chunk size: " + std::to_string(chunkSize_) +
                              ", expected range[0, " + std::to_string(block_->getNumBytes()) +
                              "], Block: " + where());
  }
  switch (type) {
    case hadoop::hdfs::CHECKSUM_NULL:
      VLOG(99) << "Received reponse with checksum NULL";
      // Without sums there is nothing to compare, even if the caller asked for verification. It
      // also makes sendStatus() report plain success rather than a checksum result.
      verify_ = false;
      checksumSize_ = 0;
      break;
    case hadoop::hdfs::CHECKSUM_CRC32:
      VLOG(99) << "Received reponse with checksum CHECKSUM_CRC32";
      checksum_ = YcomChecksum::newCrc32();
      checksumSize_ = 4;
      break;
    case hadoop::hdfs::CHECKSUM_CRC32C:
      VLOG(99) << "Received reponse with checksum CHECKSUM_CRC32C";
      checksum_ = YcomChecksum::newCrc32c();
      checksumSize_ = 4;
      crc32c_ = true;
      break;
    default:
      return YfsStatus::IOError("YhdfsRemoteBlockReader cannot recognize checksum type: " +
                                std::to_string(type) + ", Block: " + where());
  }
  // The datanode starts at a chunk boundary, so its first offset may lie before the cursor, but by
  // less than one chunk. With cursor_ 700 and chunks of 512, offsets 189 to 700 pass, so 512 is
  // accepted and 0 is refused.
  const int64_t chunkOffset = static_cast<int64_t>(info.chunkoffset());
  const bool inChunk = chunkSize_ == 0 || chunkOffset > cursor_ - chunkSize_;
  if (chunkOffset < 0 || chunkOffset > cursor_ || !inChunk) {
    return YfsStatus::IOError("YhdfsRemoteBlockReader invalid first chunk offset: " +
                              std::to_string(chunkOffset) + ", expected range[0, " +
                              std::to_string(cursor_) + "], Block: " + block_->toString() +
                              " , from Datanode: " + addr);
  }
  return YfsStatus::OK();
}

// Takes in one packet. Either *delivered is positive and the data is already in dest, or it is 0
// and the data waits in buffer_ between position_ and size_. cursor_ is not moved here; the
// callers advance it.
YfsStatusPtr YhdfsRemoteBlockReader::readNextPacket(char* dest, int32_t capacity,
                                                    int32_t* delivered) {
  // A packet read is progress for whoever watches this thread's call.
  YcomProgress::note();
  *delivered = 0;
  lastHeader_ = std::make_shared<YfsPacketHeader>();
  YfsStatusPtr st = lastHeader_->readFields(in_.get());
  if (!st->isOk()) return st;
  if (!lastHeader_->sanityCheck(lastSeqNo_)) {
    return YfsStatus::IOError("YhdfsRemoteBlockReader: YfsPacket failed on sanity check for block " +
                              block_->toString() + " from Datanode " +
                              YdoStrUtil::toPrint(datanode_->getXferAddr()));
  }
  const int32_t dataLen = lastHeader_->getDataLen();
  // Rounds up, since a short last chunk has a sum too: 1000 data bytes in chunks of 512 make 2
  // chunks, and with 4-byte sums 8 checksum bytes.
  const int64_t chunks = (dataLen > 0 && chunkSize_ > 0) ? (int64_t{dataLen} + chunkSize_ - 1) / chunkSize_ : 0;
  const int64_t checksumBytes = chunks * checksumSize_;
  const int64_t packetLen = lastHeader_->getPacketLen();
  // The packet length counts its own 4-byte field, so the example of 1000 data and 8 checksum
  // bytes must announce 1012. Checking this before the resize below also keeps a bad header from
  // causing a huge allocation.
  if (dataLen < 0 || packetLen > kMaxPacketSize || packetLen != dataLen + checksumBytes + 4) {
    return YfsStatus::IOError("Invalid Packet, packetLen is " + std::to_string(packetLen) +
                              ", dataSize is " + std::to_string(dataLen) + ", checksum size is " +
                              std::to_string(checksumBytes));
  }
  if (lastHeader_->getOffsetInBlock() < 0) {
    return YfsStatus::IOError("Invalid Packet, offset in block is " +
                              std::to_string(lastHeader_->getOffsetInBlock()) + ", Block: " + where());
  }
  if (dataLen == 0) {
    // The closing packet while bytes of the range are still expected.
    return YfsStatus::IOError(
        "YhdfsRemoteBlockReader: datanode ended block before requested range, cursor " +
        std::to_string(cursor_) + ", end offset " + std::to_string(endOffset_) + ", Block: " + where());
  }
  // The first packet starts at the chunk boundary before the range.
  const int64_t skip = std::clamp<int64_t>(cursor_ - lastHeader_->getOffsetInBlock(), 0, dataLen);
  // A packet wholly inside the range and the caller's buffer is received
  // there directly (only its sums go through buffer_).
  const bool straight =
      dest != nullptr && skip == 0 && dataLen <= capacity && cursor_ + dataLen <= endOffset_;
  // The sums precede the data on the wire, so buffer_ holds sums first and then any data that was
  // not received straight into dest.
  const int64_t buffered = straight ? checksumBytes : checksumBytes + dataLen;
  buffer_.resize(static_cast<size_t>(buffered));
  size_ = 0;
  position_ = 0;
  if (buffered > 0) st = in_->readFully(buffer_.data(), static_cast<int32_t>(buffered));
  if (st->isOk() && straight) st = in_->readFully(dest, dataLen);
  if (!st->isOk()) return st;
  // Advanced only once the whole body has arrived; the next header is checked against this number.
  lastSeqNo_ = lastHeader_->getSeqno();
  const char* data = straight ? dest : buffer_.data() + checksumBytes;
  if (verify_) {
    st = verifyChecksum(buffer_.data(), data, dataLen, static_cast<int32_t>(chunks));
    if (!st->isOk()) return st;
  }
  if (straight) {
    *delivered = dataLen;
  } else {
    size_ = static_cast<int32_t>(buffered);
    // Starts past the sums and past the bytes before the cursor. With cursor_ 700 and a packet at
    // offset 512, skip is 188, so the first byte handed out is block offset 700.
    position_ = static_cast<int32_t>(checksumBytes + skip);
  }
  // True when this packet covers the rest of the range. A packet of 1536 bytes at offset 512 with
  // cursor_ 700 reaches 2048, beyond an end offset of 1700. The closing packet is read now because
  // read() and skip() refuse to go on at the end of the range and would never fetch it.
  if (cursor_ + dataLen - skip >= endOffset_) {
    bool closing = false;
    st = readTrailingEmptyPacket(&closing);
    if (!st->isOk()) return st;
    // If the header read was not a closing one, no status is sent and the connection is not marked
    // reusable, but the data already received still counts as good.
    if (closing) return sendStatus();
  }
  return YfsStatus::OK();
}

// Compares the data with the packet's sums. The CRC-32C branch hands over the whole packet and
// takes a negative result as no mismatch; the loop then does not run.
YfsStatusPtr YhdfsRemoteBlockReader::verifyChecksum(const char* sumBytes, const char* data,
                                                    int32_t dataLen, int32_t chunks) {
  const auto* sums = reinterpret_cast<const unsigned char*>(sumBytes);
  // Every chunk is compared, the short last one included.
  // CRC-32C: several chunks at once; CRC-32 chunk by chunk.
  bool match = !crc32c_ || YcomCrc32cFirstMismatch(data, dataLen, chunkSize_, sums) < 0;
  for (int32_t i = 0; i < chunks && match && !crc32c_; ++i) {
    const int32_t off = i * chunkSize_;
    // The last chunk may be short: with 1000 bytes in chunks of 512, the second covers 488.
    const int32_t n = std::min(chunkSize_, dataLen - off);
    checksum_->reset();
    checksum_->update(data + off, n);
    const unsigned char* s = sums + static_cast<ptrdiff_t>(i) * checksumSize_;
    // Sums are stored big endian, so they are assembled byte by byte, whatever the host's byte
    // order.
    const uint32_t expected = (uint32_t{s[0]} << 24) | (uint32_t{s[1]} << 16) | (uint32_t{s[2]} << 8) | s[3];
    match = checksum_->getValue() == expected;
  }
  if (match) return YfsStatus::OK();
  return YfsStatus::ChecksumException("YhdfsRemoteBlockReader: checksum not match for Block: " +
                                      block_->toString() + ", on Datanode: " +
                                      YdoStrUtil::toPrint(datanode_->getXferAddr()));
}

YfsStatusPtr YhdfsRemoteBlockReader::readTrailingEmptyPacket(bool* closing) {
  VLOG(99) << "readTrailingEmptyPacket, cursor " << cursor_ << ", end offset " << endOffset_;
  YfsPacketHeader header;
  YfsStatusPtr st = header.readFields(in_.get());
  if (!st->isOk()) return st;
  *closing = header.isLastPacketInBlock() && header.getDataLen() == 0;
  return YfsStatus::OK();
}

// Ends the exchange by telling the datanode how the read went, as a message prefixed with its
// varint length. Verification failures return before this point, so the checksum result is sent
// only after every received packet matched.
YfsStatusPtr YhdfsRemoteBlockReader::sendStatus() {
  hadoop::hdfs::ClientReadStatusProto msg;
  msg.set_status(verify_ ? hadoop::hdfs::DT_PROTO_CHECKSUM_OK : hadoop::hdfs::DT_PROTO_SUCCESS);
  const std::string bytes = msg.SerializeAsString();
  YhdfsWriteBuffer buf;
  buf.writeVarint32(static_cast<int32_t>(bytes.size()));
  buf.write(bytes.data(), bytes.size());
  YfsStatusPtr st = out_->write(buf.getBuffer(0), 0, static_cast<int64_t>(buf.getDataSize(0)));
  // The one place that allows the destructor to cache the connection.
  if (st->isOk()) reusable_ = true;
  return st;
}

// Counts only what is buffered and never touches the socket. It is 0 after a packet went straight
// into the caller's memory, because readNextPacket() had reset both marks.
int64_t YhdfsRemoteBlockReader::available() { return std::max<int64_t>(0, size_ - position_); }

// Hands out at most one packet's data per call, so *count may be less than length and callers must
// loop. Reading at the end of the range is an error, not a count of 0.
YfsStatusPtr YhdfsRemoteBlockReader::read(char* buf, int32_t length, int32_t* count) {
  VLOG(99) << "YhdfsRemoteBlockReader start to read length " << length << ", cursor " << cursor_;
  if (cursor_ >= endOffset_) {
    return YfsStatus::IOError(std::string("YhdfsRemoteBlockReader: read over block end from Datanode: ") +
                              YdoStrUtil::toPrint(datanode_->getXferAddr()) + ", Block: " + block_->toString());
  }
  if (buf == nullptr || length <= 0) return YfsStatus::InvalidArgument("YhdfsRemoteBlockReader: empty read");
  // A packet wholly before the cursor hands out nothing: take the next one.
  while (position_ >= size_) {
    int32_t delivered = 0;
    YfsStatusPtr st = readNextPacket(buf, length, &delivered);
    if (!st->isOk()) return st;
    if (delivered > 0) {
      cursor_ += delivered;
      *count = delivered;
      return YfsStatus::OK();
    }
  }
  // The range limit matters when a packet runs past the end. For a packet covering 512 to 2048,
  // cursor_ 700 and end offset 1700, 1348 bytes are buffered but at most 1000 are handed out.
  const int64_t n = std::min<int64_t>({length, size_ - position_, endOffset_ - cursor_});
  std::copy_n(buffer_.data() + position_, n, buf);
  position_ += static_cast<int32_t>(n);
  cursor_ += n;
  *count = static_cast<int32_t>(n);
  VLOG(99) << "YhdfsRemoteBlockReader successfully to read length " << n << ", cursor " << cursor_;
  return YfsStatus::OK();
}

// Moves forward by receiving and dropping data, so skipped packets still cost transfer time and
// are still verified. A length of 0 or less does nothing. On failure the cursor keeps the progress
// made so far.
YfsStatusPtr YhdfsRemoteBlockReader::skip(int64_t length) {
  while (length > 0) {
    if (cursor_ >= endOffset_) {
      return YfsStatus::IOError(std::string("YhdfsRemoteBlockReader: skip over block end from Datanode: ") +
                                YdoStrUtil::toPrint(datanode_->getXferAddr()) + ", Block: " +
                                block_->toString());
    }
    if (position_ >= size_) {
      int32_t delivered = 0;
      // With no destination the packet always lands in buffer_, so delivered stays 0 and can be
      // ignored.
      YfsStatusPtr st = readNextPacket(nullptr, 0, &delivered);
      if (!st->isOk()) return st;
    }
    // This is 0 when the new packet lay wholly before the cursor; the loop then fetches another.
    const int64_t n = std::min<int64_t>({size_ - position_, length, endOffset_ - cursor_});
    position_ += static_cast<int32_t>(n);
    cursor_ += n;
    length -= n;
  }
  return YfsStatus::OK();
}
