// The interface between the object reader and the readers that fetch bytes
// from the store.
#pragma once

#include <cstdint>

#include "common/handle_ctx.h"
#include "common/str_util.h"

// read and pread fill all length bytes of dst and succeed, or fail; never a
// partial success. read is the sequential path, pread the positional one.
class YobjAbstractReader {
 public:
  virtual ~YobjAbstractReader() = default;
  virtual YcomErrorStatus init(const YdoStringPtr& path, int64_t length, int32_t bufferSize) = 0;
  virtual YcomErrorStatus read(int64_t offset, int64_t length, char* dst) = 0;
  virtual YcomErrorStatus pread(int64_t offset, int64_t length, char* dst) = 0;
  virtual void close() = 0;
  // The object length to use from now on; may ask the store when
  // offset + length lies past the known length.
  virtual int64_t updateFileSizeIfNeed(int64_t offset, int64_t length) = 0;
};
