/*
 * Formats each database log line in memory and moves the collected lines to a file when flushed.
 * Logging takes only the buffer mutex, and a flush holds that mutex just to swap text out or put
 * it back, so a slow disk does not block threads that log. Flushes run one at a time under a
 * second mutex, which is taken first. Text the file does not accept returns to the front of the
 * buffer, and lines lost to the size bound are counted and reported by a later flush.
 */
#include "metastore/rocks_db_logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>

#include "common/log_backend.h"

namespace {

// The log directory of the service's file logging, or null while logging is
// not ready or does not write files.
std::shared_ptr<std::string> serviceLogDir() {
  if (!YcomLogging::isLoggingReady()) {
    return nullptr;
  }
  auto fileLogging = std::dynamic_pointer_cast<YcomFileLogging>(YcomLogging::getInstance());
  return fileLogging ? fileLogging->getLogDir() : nullptr;
}

// Levels without a case of their own, such as HEADER_LEVEL, are named INFO.
const char* levelName(rocksdb::InfoLogLevel level) {
  switch (level) {
    case rocksdb::InfoLogLevel::DEBUG_LEVEL:
      return "DEBUG";
    case rocksdb::InfoLogLevel::INFO_LEVEL:
      return "INFO";
    case rocksdb::InfoLogLevel::WARN_LEVEL:
      return "WARN";
    case rocksdb::InfoLogLevel::ERROR_LEVEL:
      return "ERROR";
    case rocksdb::InfoLogLevel::FATAL_LEVEL:
      return "FATAL";
    default:
      return "INFO";
  }
}

// The bytes written before the first failure (all of them on success).
size_t writeAll(int fd, const char* data, size_t size) {
  size_t written = 0;
  while (written < size) {
    ssize_t n = ::write(fd, data + written, size - written);
    // An interrupted write is retried and a short one continues from where it stopped; a result of
    // zero ends the loop, which could otherwise spin forever.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  return written;
}

}  // namespace

// Passes the lookup function rather than its present answer, because file logging may become ready
// only after this logger is created.
YdoxRocksDbLogger::YdoxRocksDbLogger(std::shared_ptr<std::string> name)
    : YdoxRocksDbLogger(std::move(name), &serviceLogDir) {}

// A null name becomes an empty string, so the later dereferences of name_ need no check.
YdoxRocksDbLogger::YdoxRocksDbLogger(std::shared_ptr<std::string> name, LogDirSource logDir)
    : rocksdb::Logger(rocksdb::InfoLogLevel::INFO_LEVEL),
      name_(name ? std::move(name) : std::make_shared<std::string>()),
      logDir_(std::move(logDir)) {}

// Last chance to write the buffer; text that still cannot be written is lost with the object.
YdoxRocksDbLogger::~YdoxRocksDbLogger() { Flush(); }

void YdoxRocksDbLogger::Logv(const char* format, va_list ap) {
  Logv(rocksdb::InfoLogLevel::INFO_LEVEL, format, ap);
}

void YdoxRocksDbLogger::Logv(const rocksdb::InfoLogLevel level, const char* format, va_list ap) {
  // HEADER_LEVEL ranks above the other levels in RocksDB's enum, so header lines pass this filter
  // even when the threshold is high.
  if (level < GetInfoLogLevel()) {
    return;
  }
  if (level == rocksdb::InfoLogLevel::HEADER_LEVEL || level == rocksdb::InfoLogLevel::INFO_LEVEL) {
    append(rocksdb::InfoLogLevel::INFO_LEVEL, nullptr, format, ap);
  } else {
    append(level, levelName(level), format, ap);
  }
}

void YdoxRocksDbLogger::append(rocksdb::InfoLogLevel level, const char* levelTag, const char* format,
                               va_list ap) {
  auto now = std::chrono::system_clock::now();
  int64_t micros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
  time_t seconds = static_cast<time_t>(micros / 1000000);
  struct tm tmv;
  localtime_r(&seconds, &tmv);

  // The message is formatted on its own first, so a level tag never touches
  // the caller's format string.
  char stackBuf[1024];
  std::string heapBuf;
  const char* message = stackBuf;
  // Formatting consumes an argument list, and a long message is formatted twice, so each pass
  // works on its own copy.
  va_list copy;
  va_copy(copy, ap);
  int n = vsnprintf(stackBuf, sizeof(stackBuf), format, copy);
  va_end(copy);
  size_t length = 0;
  if (n > 0) {
    length = static_cast<size_t>(n);
    // vsnprintf returns the length without the terminator, so 1023 characters still fit the stack
    // buffer and 1024 do not. A message of 70000 is formatted into 70001 bytes and then cut to
    // 65535. A formatting error leaves the length at 0, and a line with an empty message is still
    // logged.
    if (length >= sizeof(stackBuf)) {
      size_t keep = std::min(length, kMaxMessage);
      heapBuf.resize(length + 1);
      va_copy(copy, ap);
      vsnprintf(heapBuf.data(), heapBuf.size(), format, copy);
      va_end(copy);
      heapBuf.resize(keep);
      message = heapBuf.data();
      length = keep;
    }
  }

  char prefix[64];
  // One level letter, then month (tm_mon counts from zero), day, time and microseconds make 22
  // characters, well within the 64 bytes.
  int prefixLen =
      snprintf(prefix, sizeof(prefix), "%c%02d%02d %02d:%02d:%02d.%06d ", levelName(level)[0], tmv.tm_mon + 1,
               tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec, static_cast<int>(micros % 1000000));

  std::lock_guard<std::mutex> guard(mu_);
  // Checked before appending, so the buffer may pass the bound by the latest line or by text a
  // flush put back.
  if (buffer_.size() > kMaxBuffered) {
    // The file has been unwritable for long: keep the newest half.
    size_t cut = buffer_.find('\n', buffer_.size() / 2);
    // Cutting just after a newline keeps the remaining lines whole; if the newer half has no
    // newline, everything goes.
    cut = cut == std::string::npos ? buffer_.size() : cut + 1;
    for (size_t i = 0; i < cut; ++i) {
      if (buffer_[i] == '\n') ++dropped_;
    }
    buffer_.erase(0, cut);
  }
  buffer_.append(prefix, static_cast<size_t>(prefixLen));
  buffer_.append("[ ");
  buffer_.append(*name_);
  buffer_.append(" ] ");
  if (levelTag != nullptr) {
    buffer_.push_back('[');
    buffer_.append(levelTag);
    buffer_.append("] ");
  }
  buffer_.append(message, length);
  buffer_.push_back('\n');
}

void YdoxRocksDbLogger::Flush() {
  std::shared_ptr<std::string> dir = logDir_ ? logDir_() : nullptr;
  if (!dir) {
    return;
  }
  std::lock_guard<std::mutex> flushGuard(flushMu_);
  std::string path = *dir + "/" + *name_ + "-rocksdb.log";
  struct stat st;
  // Runs even when nothing is buffered. The rename replaces an earlier ".1" file, so one old file
  // is kept; if it fails, lines continue to go to the current file.
  if (::stat(path.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_size) > kRotateBytes) {
    std::string rotated = path + ".1";
    ::rename(path.c_str(), rotated.c_str());
  }

  std::string text;
  uint64_t dropped = 0;
  {
    std::lock_guard<std::mutex> guard(mu_);
    // Swapping leaves an empty buffer for lines logged while the file is being written.
    text.swap(buffer_);
    dropped = dropped_;
    dropped_ = 0;
  }
  if (text.empty() && dropped == 0) {
    return;
  }
  std::string note;
  if (dropped > 0) {
    note = "[ " + *name_ + " ] " + std::to_string(dropped) +
           " lines dropped while the log directory was unavailable\n";
  }
  size_t written = 0;
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd >= 0) {
    written = writeAll(fd, note.data(), note.size());
    // The text follows only a complete note, so `written` is a position in note and text taken as
    // one sequence.
    if (written == note.size()) written += writeAll(fd, text.data(), text.size());
    ::close(fd);
  }
  if (written == note.size() + text.size()) return;
  // What the file refused (a full disk, an open that failed) waits for the
  // next flush ahead of the lines logged since; the buffer's bound counts
  // what it has to drop.
  std::lock_guard<std::mutex> guard(mu_);
  // With an incomplete note, the count and the whole text go back, and the note is made anew next
  // time. Otherwise only the unwritten rest returns: a note of 80 bytes, a text of 1000 and 300
  // written leave 780 bytes, starting at offset 220. That can begin in the middle of a line, which
  // the next append to the file completes.
  if (written < note.size()) {
    dropped_ += dropped;
    buffer_.insert(0, text);
  } else {
    buffer_.insert(0, text, written - note.size(), std::string::npos);
  }
}

size_t YdoxRocksDbLogger::bufferedBytes() const {
  std::lock_guard<std::mutex> guard(mu_);
  return buffer_.size();
}
