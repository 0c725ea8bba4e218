// YhdfsBlockReader: reads one block of a file, from a datanode or from the
// local replica. Construct, init once, then read/skip/available; a reader
// that failed is not used again.
#pragma once

#include <cstdint>
#include <memory>

#include "common/fs_status.h"

class YhdfsBlockReader {
 public:
  virtual ~YhdfsBlockReader() = default;
  virtual YfsStatusPtr init() { return YfsStatus::OK(); }
  // Bytes that can be handed out without further I/O (per reader).
  virtual int64_t available() = 0;
  // Copies at most length bytes to buf and advances; count is set on success.
  virtual YfsStatusPtr read(char* buf, int32_t length, int32_t* count) = 0;
  // Positional reads (position, buf, length) are refused unless a reader
  // offers them.
  virtual YfsStatusPtr pread(int64_t /*position*/, char* /*buf*/, int32_t /*length*/) {
    return YfsStatus::NotSupported("Random read not supported");
  }
  virtual YfsStatusPtr skip(int64_t length) = 0;
};

using YhdfsBlockReaderPtr = std::shared_ptr<YhdfsBlockReader>;
