// RocksDB info-log sink that writes the database's informational log, in the
// service's line layout, into "<log dir>/<name>-rocksdb.log".
#pragma once

#include <rocksdb/env.h>

#include <cstdarg>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class YdoxRocksDbLogger : public rocksdb::Logger {
 public:
  // Where the log file goes: a directory, or null while none is known.
  using LogDirSource = std::function<std::shared_ptr<std::string>()>;

  // The file goes to the log directory of the service's file logging.
  explicit YdoxRocksDbLogger(std::shared_ptr<std::string> name);
  // The file goes to whatever `logDir` answers at each flush.
  YdoxRocksDbLogger(std::shared_ptr<std::string> name, LogDirSource logDir);
  ~YdoxRocksDbLogger() override;

  using rocksdb::Logger::Logv;
  void Logv(const char* format, va_list ap) override;
  void Logv(const rocksdb::InfoLogLevel level, const char* format, va_list ap) override;
  // Moves the buffered lines to the file; keeps them while no log directory
  // is available and what the file refuses (a full disk).
  void Flush() override;

  // A file larger than this is rotated to "<file>.1" before a flush.
  static constexpr uint64_t kRotateBytes = 64ull << 20;
  // Longest message kept per line.
  static constexpr size_t kMaxMessage = 65535;
  // Most text kept in memory while the file cannot be written; older lines
  // beyond it are dropped so memory stays bounded.
  static constexpr size_t kMaxBuffered = 16u << 20;

  // Bytes waiting for the next flush (tests, status).
  size_t bufferedBytes() const;

 private:
  void append(rocksdb::InfoLogLevel level, const char* levelTag, const char* format, va_list ap);

  std::shared_ptr<std::string> name_;
  LogDirSource logDir_;
  mutable std::mutex mu_;  // guards buffer_ and dropped_
  std::mutex flushMu_;     // one flush at a time touches the files
  std::string buffer_;
  uint64_t dropped_ = 0;
};
