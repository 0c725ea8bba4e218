/*
 * Adapts a socket to the stream interfaces, passing the stream's time-out with every transfer. A
 * std::runtime_error from the socket ends here as an IOError with its text, while other exception
 * types pass through to the caller. Varints are decoded on top of readByte(), one socket read per
 * byte.
 */
#include "hadoop/peer_stream.h"

#include <stdexcept>

#include "common/logging.h"

YfsStatusPtr YfsSocketInputStream::readByte(int32_t* value) {
  VLOG(99) << "YfsSocketInputStream::readByte, timeout " << readTimeout_ << ", socket closed "
           << socket_->isClosed();
  try {
    char c;
    // The byte goes through unsigned char so that FF becomes 255 and not -1. On failure the
    // caller's value stays as it was.
    socket_->read(&c, 1, readTimeout_);
    *value = static_cast<unsigned char>(c);
    return YfsStatus::OK();
  } catch (const std::runtime_error& e) {
    VLOG(99) << "YfsSocketInputStream::readByte error " << e.what() << ", socket closed "
             << socket_->isClosed();
    return YfsStatus::IOError(e.what());
  }
}

YfsStatusPtr YfsSocketInputStream::readShort(int32_t* value) {
  VLOG(99) << "YfsSocketInputStream::readShort, timeout " << readTimeout_ << ", socket closed "
           << socket_->isClosed();
  try {
    unsigned char b[2];
    // Both bytes are required, and a plain read could return just one. The bytes 01 2C give 1 *
    // 256 + 44 = 300.
    socket_->readFully(reinterpret_cast<char*>(b), 2, readTimeout_);
    *value = (int32_t{b[0]} << 8) | b[1];
    VLOG(99) << "YfsSocketInputStream::readShort done " << *value;
    return YfsStatus::OK();
  } catch (const std::runtime_error& e) {
    VLOG(99) << "YfsSocketInputStream::readShort error " << e.what() << ", socket closed "
             << socket_->isClosed();
    return YfsStatus::IOError(e.what());
  }
}

YfsStatusPtr YfsSocketInputStream::read(char* buffer, int32_t length, int32_t* count) {
  try {
    *count = socket_->read(buffer, length, readTimeout_);
    VLOG(99) << "Successfully read " << *count << " bytes from socket, request bytes " << length;
    return YfsStatus::OK();
  } catch (const std::runtime_error& e) {
    VLOG(99) << "Error read from socket: " << e.what();
    return YfsStatus::IOError(e.what());
  }
}

// For callers that need the whole length, where read() may return less. After an error the buffer
// may be partly filled, so its content must not be used.
YfsStatusPtr YfsSocketInputStream::readFully(char* buffer, int32_t length) {
  try {
    socket_->readFully(buffer, length, readTimeout_);
    return YfsStatus::OK();
  } catch (const std::runtime_error& e) {
    VLOG(99) << "Error read from socket: " << e.what();
    return YfsStatus::IOError(e.what());
  }
}

YfsStatusPtr YfsSocketInputStream::readRawVarint32(int32_t firstByte, int32_t* value) {
  if ((firstByte & 0x80) == 0) {
    *value = firstByte;
    return YfsStatus::OK();
  }
  // Each byte adds seven bits, lowest group first: AC 02 gives 44 + (2 << 7) = 300.
  uint32_t result = static_cast<uint32_t>(firstByte) & 0x7f;
  int32_t b = 0;
  // Shifts 7, 14, 21 and 28 cover bytes 2 to 5. Of the fifth only four bits fit; the unsigned
  // shift drops the others.
  for (int shift = 7; shift < 32; shift += 7) {
    if (!readByte(&b)->isOk()) return YfsStatus::Failed();
    result |= (static_cast<uint32_t>(b) & 0x7f) << shift;
    if ((b & 0x80) == 0) {
      *value = static_cast<int32_t>(result);
      return YfsStatus::OK();
    }
  }
  // Bytes 6 to 10 of a 64-bit varint: only their end matters.
  for (int i = 0; i < 5; ++i) {
    // A negative number takes this path: -1 is sent as ten bytes, the first five already give
    // FFFFFFFF, and the others must still be consumed to reach the next field.
    if (!readByte(&b)->isOk()) return YfsStatus::Failed();
    if ((b & 0x80) == 0) {
      *value = static_cast<int32_t>(result);
      return YfsStatus::OK();
    }
  }
  // The tenth byte still announced another, which no valid varint does.
  return YfsStatus::Failed();
}

YfsStatusPtr YfsSocketOutputStream::write(const char* buffer, int64_t offset, int64_t length) {
  VLOG(99) << "=========YfsSocketOutputStream: write " << static_cast<const void*>(buffer) << " off "
           << offset << " len " << length << " timeout " << writeTimeout_ << ", to socket "
           << socket_.get();
  try {
    // The socket takes a 32-bit length, so one call must stay below 2 GiB. After a failure part of
    // the data may already have gone out, so repeating the call could send it twice.
    socket_->writeFully(buffer + offset, static_cast<int32_t>(length),
                        static_cast<int32_t>(writeTimeout_));
    return YfsStatus::OK();
  } catch (const std::runtime_error& e) {
    return YfsStatus::IOError(e.what());
  }
}
