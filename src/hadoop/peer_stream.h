// Typed reads and whole writes over a YfsSocket with the connection's
// time-outs; socket exceptions become statuses (30005 with the exception's
// text, 30012 for a malformed varint). One thread at a time per stream; the
// socket stays its owner's to close.

#ifndef YELVO_HADOOP_PEER_STREAM_H_
#define YELVO_HADOOP_PEER_STREAM_H_

#include <cstdint>
#include <memory>

#include "common/fs_status.h"
#include "hadoop/socket.h"

class YfsPeerInputStream {
 public:
  explicit YfsPeerInputStream(int32_t readTimeoutMs) : readTimeout_(readTimeoutMs) {}
  virtual ~YfsPeerInputStream() = default;
  // One byte, 0 to 255.
  virtual YfsStatusPtr readByte(int32_t* value) = 0;
  // Two bytes big-endian, 0 to 65535.
  virtual YfsStatusPtr readShort(int32_t* value) = 0;
  // One read of at most length bytes; *count >= 1 on success.
  virtual YfsStatusPtr read(char* buffer, int32_t length, int32_t* count) = 0;
  // The rest of a base-128 varint whose first byte was read already; only
  // its low 32 bits count.
  virtual YfsStatusPtr readRawVarint32(int32_t firstByte, int32_t* value) = 0;
  virtual YfsStatusPtr readFully(char* buffer, int32_t length) = 0;
  virtual void close() = 0;

 protected:
  int32_t readTimeout_;
};

class YfsPeerOutputStream {
 public:
  virtual ~YfsPeerOutputStream() = default;
  // All of buffer[offset, offset + length).
  virtual YfsStatusPtr write(const char* buffer, int64_t offset, int64_t length) = 0;
};

using YfsPeerInputStreamPtr = std::shared_ptr<YfsPeerInputStream>;
using YfsPeerOutputStreamPtr = std::shared_ptr<YfsPeerOutputStream>;

class YfsSocketInputStream : public YfsPeerInputStream {
 public:
  YfsSocketInputStream(YfsSocketPtr socket, int32_t readTimeoutMs)
      : YfsPeerInputStream(readTimeoutMs), socket_(std::move(socket)) {}
  YfsStatusPtr readByte(int32_t* value) override;
  YfsStatusPtr readShort(int32_t* value) override;
  YfsStatusPtr read(char* buffer, int32_t length, int32_t* count) override;
  YfsStatusPtr readRawVarint32(int32_t firstByte, int32_t* value) override;
  YfsStatusPtr readFully(char* buffer, int32_t length) override;
  void close() override {}

 private:
  YfsSocketPtr socket_;
};

class YfsSocketOutputStream : public YfsPeerOutputStream {
 public:
  YfsSocketOutputStream(YfsSocketPtr socket, int32_t writeTimeoutMs)
      : socket_(std::move(socket)), writeTimeout_(writeTimeoutMs) {}
  YfsStatusPtr write(const char* buffer, int64_t offset, int64_t length) override;

 private:
  YfsSocketPtr socket_;
  int64_t writeTimeout_;
};

#endif  // YELVO_HADOOP_PEER_STREAM_H_
