// Protobuf zero-copy streams over an IOBuf, so messages are parsed from and
// serialized into block chains without flattening them.

#ifndef YELVO_RPC_IOBUF_STREAM_H_
#define YELVO_RPC_IOBUF_STREAM_H_

#include <google/protobuf/io/zero_copy_stream.h>
#include <google/protobuf/message.h>

#include "iobuf/iobuf.h"

namespace yrpc {

class IOBufInputStream : public google::protobuf::io::ZeroCopyInputStream {
 public:
  explicit IOBufInputStream(const IOBuf& buf) : buf_(buf) {}
  bool Next(const void** data, int* size) override;
  void BackUp(int count) override;
  bool Skip(int count) override;
  int64_t ByteCount() const override { return bytes_; }

 private:
  const IOBuf& buf_;
  size_t block_ = 0;
  size_t offset_ = 0;  // inside the current block
  int64_t bytes_ = 0;
};

class IOBufOutputStream : public google::protobuf::io::ZeroCopyOutputStream {
 public:
  explicit IOBufOutputStream(IOBuf* buf) : buf_(buf) {}
  ~IOBufOutputStream() override;
  bool Next(void** data, int* size) override;
  void BackUp(int count) override;
  int64_t ByteCount() const override { return bytes_; }

 private:
  IOBuf* buf_;
  size_t pending_ = 0;  // reserved, not yet committed
  int64_t bytes_ = 0;
};

// Parses msg from all of buf. False when the bytes do not form a message
// with all required fields.
bool ParseFromIOBuf(google::protobuf::Message* msg, const IOBuf& buf);
// Appends msg's serialized bytes to out.
bool SerializeToIOBuf(const google::protobuf::Message& msg, IOBuf* out);
// The same with the sizes msg.ByteSizeLong() has just cached (nothing may
// change msg in between).
bool SerializeWithCachedSizesToIOBuf(const google::protobuf::Message& msg, IOBuf* out);

// Reads one varint-delimited message (a base-128 length, then that many
// bytes) from the front of buf without consuming anything. Returns the bytes
// it occupies, length included, or -1 when buf does not start with a
// complete message that has all its required fields (msg is then undefined).
int64_t ParseDelimitedFromIOBuf(google::protobuf::Message* msg, const IOBuf& buf);
// Appends msg varint-delimited to out.
void AppendDelimitedToIOBuf(const google::protobuf::Message& msg, IOBuf* out);
// Encoded size of msg plus the size of the varint of that size.
size_t DelimitedSize(const google::protobuf::Message& msg);

}  // namespace yrpc

#endif  // YELVO_RPC_IOBUF_STREAM_H_
