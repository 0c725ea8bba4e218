// Local staging files of the object writers: YobjBlockletWriter writes one
// (positional writes at a running size), YobjBlockletReader reads one back.
// Both answer 0 / -1 (reads: a byte count or -1) and log the reason.
#pragma once

#include <cstdint>
#include <memory>

#include "common/str_util.h"
#include "iobuf/iobuf.h"

class YobjBlockletWriter {
 public:
  YobjBlockletWriter();
  // Creates a new file, owner-only (0600); refuses an existing file or a
  // symbolic link in its place.
  int32_t open(const YdoStringPtr& path);
  // Moves the running size; touches no file.
  void seek(int64_t position);
  // At the running size, which then grows by length. -1 when not open or
  // not every byte was written.
  int32_t write(const char* data, uint64_t length);
  // At offset; the running size becomes offset + length.
  int32_t write(const char* data, int64_t offset, uint64_t length);
  int32_t write(const yrpc::IOBuf& buffer);
  int64_t getCurrentSize() const;
  // 0 only when exactly length bytes came back.
  int32_t read(char* dst, int64_t offset, int64_t length);
  int32_t flush();
  // Not open: 0 and nothing done.
  int32_t close();
  // Closes, then removes the file; not open: 0 and nothing removed.
  int32_t closeDelete();

  class Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

class YobjBlockletReader {
 public:
  YobjBlockletReader();
  int32_t open(const YdoStringPtr& path);
  // One read from the start of the file: the count, or -1.
  int64_t read(char* dst, uint64_t length);
  // One read at offset: the count, or -1.
  int64_t read(char* dst, int64_t offset, uint64_t length);
  // Reads until length bytes came or the file ended: the count, or -1.
  int64_t readFully(char* dst, int64_t offset, int64_t length);
  void close();

  class Impl;

 private:
  std::shared_ptr<Impl> impl_;
};
