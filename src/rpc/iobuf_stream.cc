/*
 * Adapts block-chained buffers to protobuf's stream interfaces and builds the parse and serialize
 * helpers on them. The input stream walks the blocks in place; the output stream reserves room,
 * lets protobuf fill it, and commits it on the next call, on BackUp or on destruction. Output is
 * therefore complete only once the stream is gone.
 */
#include "rpc/iobuf_stream.h"

#include <climits>

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/util/delimited_message_util.h>

namespace yrpc {

bool IOBufInputStream::Next(const void** data, int* size) {
  while (block_ < buf_.backing_block_num()) {
    std::string_view b = buf_.backing_block(block_);
    if (offset_ < b.size()) {
      *data = b.data() + offset_;
      *size = static_cast<int>(b.size() - offset_);
      bytes_ += *size;
      // block_ stays on this block so that BackUp can simply lower offset_; the following call
      // moves on.
      offset_ = b.size();
      return true;
    }
    ++block_;
    offset_ = 0;
  }
  return false;
}

void IOBufInputStream::BackUp(int count) {
  // Only the tail of the last returned block may be backed up.
  offset_ -= static_cast<size_t>(count);
  bytes_ -= count;
}

bool IOBufInputStream::Skip(int count) {
  while (count > 0) {
    const void* d;
    int n;
    if (!Next(&d, &n)) return false;
    // Skipping 10 bytes over two 8-byte blocks takes the first whole, then returns 6 of the
    // second.
    if (n > count) {
      BackUp(n - count);
      return true;
    }
    count -= n;
  }
  return true;
}

IOBufOutputStream::~IOBufOutputStream() {
  if (pending_ > 0) buf_->commit(pending_);
}

bool IOBufOutputStream::Next(void** data, int* size) {
  // Another call without BackUp means the previous room was filled completely.
  if (pending_ > 0) buf_->commit(pending_);
  IOBuf::Room room = buf_->reserve(IOBuf::kDefaultBlockSize, 64);
  if (room.size > INT32_MAX) room.size = INT32_MAX;
  pending_ = room.size;
  *data = room.data;
  *size = static_cast<int>(room.size);
  bytes_ += *size;
  return true;
}

// Commits only the part written: of 4096 reserved bytes, backing up 4000 commits 96. Clearing
// pending_ keeps the destructor from committing again.
void IOBufOutputStream::BackUp(int count) {
  pending_ -= static_cast<size_t>(count);
  bytes_ -= count;
  buf_->commit(pending_);
  pending_ = 0;
}

bool ParseFromIOBuf(google::protobuf::Message* msg, const IOBuf& buf) {
  if (buf.backing_block_num() == 1) {
    std::string_view b = buf.backing_block(0);
    return msg->ParseFromArray(b.data(), static_cast<int>(b.size()));
  }
  IOBufInputStream in(buf);
  return msg->ParseFromZeroCopyStream(&in);
}

bool SerializeToIOBuf(const google::protobuf::Message& msg, IOBuf* out) {
  // ByteSizeLong also caches the sizes that the next call relies on.
  if (msg.ByteSizeLong() > static_cast<size_t>(INT_MAX)) return false;
  return SerializeWithCachedSizesToIOBuf(msg, out);
}

bool SerializeWithCachedSizesToIOBuf(const google::protobuf::Message& msg, IOBuf* out) {
  // A small message is serialized on the stack and copied in once, without
  // a stream over the buffer's blocks.
  constexpr int kSmall = 512;
  const int n = msg.GetCachedSize();
  if (n <= kSmall) {
    uint8_t bytes[kSmall];
    msg.SerializeWithCachedSizesToArray(bytes);
    out->append(bytes, static_cast<size_t>(n));
    return true;
  }
  IOBufOutputStream os(out);
  // Declared after os, so it is destroyed first and returns its unused room before os commits the
  // rest.
  google::protobuf::io::CodedOutputStream coded(&os);
  msg.SerializeWithCachedSizes(&coded);
  return !coded.HadError();
}

int64_t ParseDelimitedFromIOBuf(google::protobuf::Message* msg, const IOBuf& buf) {
  IOBufInputStream in(buf);
  google::protobuf::io::CodedInputStream coded(&in);
  bool clean_eof = false;
  msg->Clear();
  if (!google::protobuf::util::ParseDelimitedFromCodedStream(msg, &coded, &clean_eof)) return -1;
  // Counts the bytes decoded, not the whole block the stream handed out.
  return coded.CurrentPosition();
}

void AppendDelimitedToIOBuf(const google::protobuf::Message& msg, IOBuf* out) {
  IOBufOutputStream os(out);
  google::protobuf::util::SerializeDelimitedToZeroCopyStream(msg, &os);
}

size_t DelimitedSize(const google::protobuf::Message& msg) {
  const size_t n = msg.ByteSizeLong();
  // A 300-byte message needs a 2-byte length, giving 302.
  return n + google::protobuf::io::CodedOutputStream::VarintSize32(static_cast<uint32_t>(n));
}

}  // namespace yrpc
