// Writer of one local file by positional writes; the file behind a disk
// volume writer.
#pragma once

#include <cstdint>

#include "common/str_util.h"

namespace yrpc {
class IOBuf;
}

class YfsxBlockletWriter {
 public:
  YfsxBlockletWriter() = default;
  YfsxBlockletWriter(const YfsxBlockletWriter&) = delete;
  YfsxBlockletWriter& operator=(const YfsxBlockletWriter&) = delete;
  // Closes an open file.
  ~YfsxBlockletWriter();

  // Opens path read-write, created when missing, never truncated. 0 or -1.
  [[nodiscard]] int open(const YdoStringPtr& path);
  // Writes every byte or fails; on success the position is offset + length.
  [[nodiscard]] int write(const char* data, int64_t offset, int64_t length);
  // Writes the buffer's bytes at offset straight from its blocks (no
  // flattening); every byte or -1. On success the position is offset +
  // size.
  [[nodiscard]] int write(const yrpc::IOBuf& data, int64_t offset);
  // Writes the buffer at the position, which then advances.
  [[nodiscard]] int write(const yrpc::IOBuf* data);
  int64_t getCurrentSize() const { return position_; }
  [[nodiscard]] int flush();
  // Forgets the descriptor whatever close(2) answers.
  [[nodiscard]] int close();
  // close() and then unlink; 0 without touching anything when not open.
  [[nodiscard]] int closeDelete();
  // Releases the byte range (hole punch); -1 without an open file.
  [[nodiscard]] int deallocate(int64_t offset, int32_t length);

  const YdoStringPtr& getPath() const { return path_; }
  // errno of the last failed write; 0 when none failed.
  int lastErrno() const { return lastErrno_; }

 private:
  // Records and logs (with the path) a write at `at` that returned `n`; -1.
  int failedWrite(int64_t at, int64_t n);

  YdoStringPtr path_;
  int fd_ = -1;
  bool closed_ = true;
  int64_t position_ = 0;
  int lastErrno_ = 0;
};
