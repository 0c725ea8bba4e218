// Local block file streams: thin wrappers over buffered stdio files that
// log every failure and return -1 instead of throwing. One thread at a time.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include <boost/filesystem/path.hpp>

#include "common/str_util.h"

class YfsFileInputStream {
 public:
  YfsFileInputStream() = default;
  ~YfsFileInputStream();
  YfsFileInputStream(const YfsFileInputStream&) = delete;
  YfsFileInputStream& operator=(const YfsFileInputStream&) = delete;

  // 0, or -1 with a warning naming the system error.
  int32_t open(const YdoStringPtr& path);
  // -1 for an absent or missing path.
  int32_t open(const std::shared_ptr<boost::filesystem::path>& path);

  // Up to len bytes. A read that meets the end of the file gives -1 (also
  // when some bytes were delivered) and does not advance the position.
  int64_t read(char* buf, uint64_t len);
  // Absolute seek; seeking to the current position touches nothing.
  int32_t seekTo(int64_t offset);
  int32_t skip(int64_t count);
  // One line with its terminator; 0 with an absent line at the end.
  int64_t readline(YdoStringPtr& line);
  bool eof() const;
  void close();

  int64_t getPosition() const { return position_; }
  const YdoStringPtr& getPath() const { return path_; }

 private:
  bool checkOpen() const;

  FILE* file_ = nullptr;
  int32_t fd_ = -1;
  YdoStringPtr path_;
  int64_t position_ = 0;
};

using YfsFileInputStreamPtr = std::shared_ptr<YfsFileInputStream>;

// Copies share one open file.
class YfsFileOutputStream {
 public:
  YfsFileOutputStream();

  // Creates or truncates; 0 and no change when already open.
  int32_t open(const YdoStringPtr& path);
  // Creates a new file readable by its owner only (0600); an existing file
  // or a symbolic link in its place is refused with -1 and errno EEXIST
  // (or ELOOP). 0 and no change when already open.
  int32_t openExclusive(const YdoStringPtr& path);
  int32_t seek(int64_t offset);
  void write(char c);
  // 0 when every byte was written; -1 when not open (no log) or short.
  int32_t write(const char* data, uint64_t len);
  int32_t flush();
  // -1 when not open; a failed close still marks the stream closed.
  int32_t close();
  // close() and then removes the file.
  int32_t closeDelete();
  int32_t writeBigEndian16(int16_t v);
  int32_t writeBigEndian32(int32_t v);

  bool isOpen() const;
  YdoStringPtr getPath() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

using YfsFileOutputStreamPtr = std::shared_ptr<YfsFileOutputStream>;
