/*
 * Reads a block replica from its local data and meta files. init() checks the meta header, settles
 * whether sums are verified and sizes the buffer, so it must succeed before read() or skip().
 * Small reads are served from the buffer, larger ones go straight to the caller's memory, and both
 * pass through readAndVerify() when verifying. The two files are read sequentially and must
 * advance together: each data chunk is matched with the next sum in the meta file. _cursor counts
 * block bytes handed out or skipped, while _position and _size delimit the unread part of the
 * buffer.
 */
#include "hdfs/local_block_reader.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <string>

#include "common/logging.h"

namespace {

// The bytes go through unsigned char because a plain char may be signed, and a byte such as 0x80
// would then spread its sign over the higher bits.
int16_t ReadBigEndian16FromArray(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return static_cast<int16_t>((u[0] << 8) | u[1]);
}

// Each byte is widened to uint32_t before shifting, so the top byte cannot overflow a signed int.
// Bytes 00 00 02 00 give 512.
int32_t ReadBigEndian32FromArray(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return static_cast<int32_t>((uint32_t{u[0]} << 24) | (uint32_t{u[1]} << 16) |
                              (uint32_t{u[2]} << 8) | u[3]);
}

const char kReader[] = "YhdfsLocalBlockReader";

}  // namespace

// A buffer passed in is shared with its owner, so bytes held there last only until someone else
// fills it; a null one is replaced by a private buffer. The block length is taken once, here.
YhdfsLocalBlockReader::YhdfsLocalBlockReader(const YhdfsReadShortCircuitInfoPtr& info,
                                             const YfsExtendedBlockPtr& block, int64_t offset,
                                             bool verify, const YhdfsSessionConfigPtr& config,
                                             const std::shared_ptr<std::vector<char>>& buffer)
    : _config(config),
      _offset(offset),
      _verify(verify),
      _block(block),
      _length(block->getNumBytes()),
      _info(info),
      _buffer(buffer ? buffer : std::make_shared<std::vector<char>>()) {}

YfsStatusPtr YhdfsLocalBlockReader::init() {
  VLOG(99) << "YhdfsLocalBlockReader init";
  _dataFile = _info->getDataFile();
  _metaFile = _info->getMetaFile();
  // The meta file is needed even when no verification was asked for, because its header is always
  // parsed.
  if (_dataFile == nullptr || _metaFile == nullptr) {
    return YfsStatus::IOError(std::string(kReader) + " failed to read meta file");
  }
  const char* header = nullptr;
  try {
    header = _metaFile->read(_metaBuffer, kHeaderSize);
  } catch (const std::exception& e) {
    VLOG(99) << "Meta header read failed: " << e.what();
    return YfsStatus::IOError(std::string(kReader) + " failed to read meta file");
  }
  // Header layout: bytes 0-1 version, byte 2 checksum type, bytes 3-6 bytes per checksum, which
  // together make kHeaderSize.
  const int16_t version = ReadBigEndian16FromArray(header);
  if (version != 1) {
    return YfsStatus::IOError(std::string(kReader) +
                              " get an unmatched block, expected block version 1" +
                              ", real version is " + std::to_string(version));
  }
  const auto type = static_cast<int8_t>(header[2]);
  switch (type) {
    case 0:
      // Type 0 means the replica has no sums, so verification is switched off even if the caller
      // asked for it, and the meta file is let go. Later code touches _metaFile only under
      // _verify.
      _verify = false;
      _checksumSize = 0;
      _metaFile.reset();
      break;
    case 1:
      return YfsStatus::IOError(std::string(kReader) + " does not support CRC32 checksum.");
    case 2:
      _chunkSize = ReadBigEndian32FromArray(header + 3);
      _checksumSize = 4;
      break;
    default:
      return YfsStatus::IOError(std::string(kReader) + " cannot recognize checksum type: " +
                                std::to_string(static_cast<int>(type)));
  }
  // This must come before the rounding below, which divides by _chunkSize.
  if (_verify && (_chunkSize <= 0 || _chunkSize > kMaxChunkSize)) {
    return YfsStatus::IOError(
        std::string(kReader) +
        " get an invalid checksum parameter, bytes per check: " + std::to_string(_chunkSize));
  }
  _bufferSize = std::max(1, _config->getLocalReadBufferSize());
  // A buffer of whole chunks means that a drained buffer leaves the cursor on a chunk boundary or
  // at the block's end. With 512-byte chunks, a configured 1000 becomes 1024. If rounding up
  // passes the 32-bit limit, the largest multiple that fits is used.
  if (_verify) {
    // Whole chunks, computed in 64 bits and kept within 32.
    int64_t rounded = int64_t{_chunkSize} * ((int64_t{_bufferSize} + _chunkSize - 1) / _chunkSize);
    if (rounded > std::numeric_limits<int32_t>::max()) {
      rounded = std::numeric_limits<int32_t>::max() / _chunkSize * _chunkSize;
    }
    _bufferSize = static_cast<int32_t>(rounded);
  }
  // The starting offset goes through skip(), which also loads and checks the chunk containing it
  // when the offset falls inside one.
  if (_offset > 0) return skip(_offset);
  return YfsStatus::OK();
}

int64_t YhdfsLocalBlockReader::available() { return _length - _cursor; }

// On failure the specific cause goes to the log and the caller gets an IOError. The position in it
// is the cursor after any pieces that were read before the failure, not necessarily where this
// call began.
YfsStatusPtr YhdfsLocalBlockReader::read(char* buf, int32_t length, int32_t* count) {
  YfsStatusPtr st = readInternal(buf, length, count);
  if (st->isOk()) return st;
  _info->setValid(false);
  LOG(WARNING) << kReader << ": " << st->toString();
  return YfsStatus::IOError(
      std::string(kReader) + " failed to read from position: " + std::to_string(_cursor) +
      ", length: " + std::to_string(length) + ", block: " + _block->toString());
}

YfsStatusPtr YhdfsLocalBlockReader::readInternal(char* buf, int32_t length, int32_t* count) {
  for (;;) {
    // Buffered bytes are served first and alone, so a call may return fewer bytes than asked
    // although more remain in the block. A negative length copies nothing.
    if (_position < _size) {
      const int32_t n = std::min(length, _size - _position);
      const int32_t copied = std::max(0, n);
      std::copy(_dataBuf + _position, _dataBuf + _position + copied, buf);
      _position += copied;
      _cursor += copied;
      *count = copied;
      return YfsStatus::OK();
    }
    const int64_t left = _length - _cursor;
    const int64_t n = std::min<int64_t>(std::max(0, length), left);
    // A count of 0 with an OK status means the end of the block or a length of zero or less.
    if (n <= 0) {
      *count = 0;
      return YfsStatus::OK();
    }
    // Without sums, a request that fills the buffer or finishes the block skips the extra copy.
    // With a 4096-byte buffer and 10000 bytes left, a request for 5000 goes direct, while one for
    // 100 fills the buffer and loops back to be served from it.
    if (!_verify && (n >= _bufferSize || n == left)) {
      try {
        _dataFile->copy(buf, static_cast<int32_t>(n));
      } catch (const std::exception& e) {
        VLOG(99) << "Data copy failed: " << e.what();
        return YfsStatus::IOError("Failed to copy from data file");
      }
      _cursor += n;
      *count = static_cast<int32_t>(n);
      return YfsStatus::OK();
    }
    if (_verify && (n >= _chunkSize || n == left)) {
      // The buffer is empty, so the cursor is on a chunk boundary: whole
      // chunks (and the block's short last one) go straight into the
      // caller's buffer and are checked there, a buffer's worth at a time
      // while it is still in the processor's cache.
      const int64_t direct = n == left ? n : n / _chunkSize * _chunkSize;
      for (int64_t done = 0; done < direct;) {
        const auto size = static_cast<int32_t>(std::min<int64_t>(_bufferSize, direct - done));
        YfsStatusPtr st = readAndVerify(size, buf + done);
        if (!st->isOk()) return st;
        done += size;
        _cursor += size;
      }
      *count = static_cast<int32_t>(direct);
      return YfsStatus::OK();
    }
    const auto size = static_cast<int32_t>(std::min<int64_t>(_bufferSize, left));
    if (_verify) {
      YfsStatusPtr st = readAndVerify(size, nullptr);
      if (!st->isOk()) return st;
    } else {
      try {
        _dataBuf = _dataFile->read(*_buffer, size);
      } catch (const std::exception& e) {
        VLOG(99) << "Data read failed: " << e.what();
        return YfsStatus::IOError("Failed to copy from data file");
      }
    }
    _position = 0;
    _size = size;
  }
}

// Both files must already stand at the same chunk boundary. A size of 1300 with 512-byte chunks
// covers 3 chunks, so 12 bytes of sums are read. The cursor is left to the caller, which moves it
// only after success.
YfsStatusPtr YhdfsLocalBlockReader::readAndVerify(int32_t size, char* dest) {
  const int64_t chunks = (int64_t{size} + _chunkSize - 1) / _chunkSize;
  const char* data = dest;
  try {
    if (dest != nullptr) {
      _dataFile->copy(dest, size);
    } else {
      data = _dataBuf = _dataFile->read(*_buffer, size);
    }
  } catch (const std::exception& e) {
    VLOG(99) << "Data read failed: " << e.what();
    return YfsStatus::IOError(std::string(kReader) + " failed to read data file");
  }
  try {
    _checksumBuf = _metaFile->read(_metaBuffer, static_cast<int32_t>(chunks * _checksumSize));
  } catch (const std::exception& e) {
    VLOG(99) << "Checksum read failed: " << e.what();
    return YfsStatus::IOError(std::string(kReader) + " failed to read meta file");
  }
  // Every chunk of the buffer, the short last one included, in one pass.
  if (YcomCrc32cFirstMismatch(data, size, _chunkSize, _checksumBuf) >= 0) {
    return YfsStatus::ChecksumException(std::string(kReader) +
                                        " checksum not match for block: " + _block->toString());
  }
  return YfsStatus::OK();
}

// Uses up buffered bytes first, then seeks for the rest. Skipping past the block's end is refused
// before anything moves.
YfsStatusPtr YhdfsLocalBlockReader::skip(int64_t length) {
  if (length < 0 || length > _length - _cursor) {
    return YfsStatus::IOError(std::string(kReader) + " cannot skip " + std::to_string(length) +
                              " bytes at " + std::to_string(_cursor) + " of block " +
                              _block->toString());
  }
  int64_t remaining = length;
  while (remaining > 0) {
    if (_position < _size) {
      const int32_t n = static_cast<int32_t>(std::min<int64_t>(remaining, _size - _position));
      _position += n;
      _cursor += n;
      remaining -= n;
      continue;
    }
    if (_verify) {
      // Sums cover whole chunks, so the seek goes back to the start of the target's chunk. For
      // target 1300 with 512-byte chunks, the cursor becomes 1024, remaining becomes 276 and the
      // meta file is placed at 7 + 4 * 2 = 15.
      const int64_t target = _cursor + remaining;
      _cursor = target / _chunkSize * _chunkSize;
      remaining = target - _cursor;
      try {
        _metaFile->seek(kHeaderSize + int64_t{_checksumSize} * (_cursor / _chunkSize));
      } catch (const std::exception& e) {
        VLOG(99) << "Meta seek failed: " << e.what();
        _info->setValid(false);
        return YfsStatus::IOError(std::string(kReader) + " failed to seek meta file");
      }
    } else {
      _cursor += remaining;
      remaining = 0;
    }
    if (_cursor > 0) {
      try {
        _dataFile->seek(_cursor);
      } catch (const std::exception& e) {
        VLOG(99) << "Data seek failed: " << e.what();
        _info->setValid(false);
        return YfsStatus::IOError(std::string(kReader) + " failed to seek data file");
      }
    }
    // Only a target inside a chunk gets here. The buffer is loaded and checked from the chunk
    // start, and the next turn of the loop drops the leading bytes from it.
    if (remaining > 0) {
      const auto size = static_cast<int32_t>(std::min<int64_t>(_bufferSize, _length - _cursor));
      YfsStatusPtr st = readAndVerify(size, nullptr);
      if (!st->isOk()) {
        _info->setValid(false);
        return st;
      }
      _position = 0;
      _size = size;
    }
  }
  return YfsStatus::OK();
}
