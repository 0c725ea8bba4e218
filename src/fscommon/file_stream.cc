/*
 * Wraps C stdio files as an input stream and an output stream that report failure by return code
 * and log. The input stream owns its FILE and tracks its own position beside it. The output stream
 * keeps its state in a shared Impl, whose closed flag decides whether an operation may touch the
 * FILE. A successful open has to come first: reads, writes and seeks on a stream that is not open
 * return -1.
 */
#include "fscommon/file_stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <boost/filesystem/operations.hpp>

#include "common/file_util.h"
#include "common/logging.h"

YfsFileInputStream::~YfsFileInputStream() { close(); }

bool YfsFileInputStream::checkOpen() const {
  if (file_ != nullptr) return true;
  LOG(WARNING) << "Input stream has not been successfully opened";
  return false;
}

int32_t YfsFileInputStream::open(const YdoStringPtr& path) {
  // Closes an earlier file first, so that reopening does not leak it.
  close();
  path_ = path;
  file_ = path ? std::fopen(path->c_str(), "r") : nullptr;
  if (file_ == nullptr) {
    // errno means something only if fopen ran, so an absent path reports EINVAL. It is saved
    // before logging can change it.
    const int err = path ? errno : EINVAL;
    LOG(WARNING) << "open" << " cannot open file " << YdoStrUtil::toPrint(path) << ", error "
                 << err;
    return -1;
  }
  fd_ = ::fileno(file_);
  position_ = 0;
  return 0;
}

int32_t YfsFileInputStream::open(const std::shared_ptr<boost::filesystem::path>& path) {
  if (!path) {
    LOG(INFO) << "YfsFileInputStream constructor FilePath is nullptr";
    return -1;
  }
  // With an error code, exists() reports a failure as false instead of throwing.
  boost::system::error_code ec;
  if (!boost::filesystem::exists(*path, ec)) {
    LOG(INFO) << "YfsFileInputStream constructor FilePath is not existing";
    return -1;
  }
  return open(YdoStrUtil::toPtr(path->string()));
}

// A request that runs past the end returns -1 rather than a short count. With 10 bytes left, len
// 10 returns 10 and len 11 returns -1.
int64_t YfsFileInputStream::read(char* buf, uint64_t len) {
  if (!checkOpen()) return -1;
  const size_t n = std::fread(buf, 1, len, file_);
  if (std::ferror(file_)) {
    LOG(WARNING) << "Error read " << len << " bytes from file " << YdoStrUtil::toPrint(path_)
                 << ", error " << std::ferror(file_);
    return -1;
  }
  if (std::feof(file_)) {
    LOG(WARNING) << "EOF reached for path " << YdoStrUtil::toPrint(path_) << ", request length "
                 << len << ", result length " << n;
    return -1;
  }
  position_ += static_cast<int64_t>(n);
  return static_cast<int64_t>(n);
}

int32_t YfsFileInputStream::seekTo(int64_t offset) {
  if (!checkOpen()) return -1;
  if (offset == position_) return 0;
  if (fseeko(file_, static_cast<off_t>(offset), SEEK_SET) != 0) return -1;
  position_ = offset;
  return 0;
}

// Relative to the current place; a negative count moves back, and moving past the end is not an
// error for fseeko.
int32_t YfsFileInputStream::skip(int64_t count) {
  if (!checkOpen()) return -1;
  if (fseeko(file_, static_cast<off_t>(count), SEEK_CUR) != 0) return -1;
  position_ += count;
  return 0;
}

// Returns the length including the newline, so an empty line gives 1. At the end of the file it
// returns 0 with an absent line; a read error gives -1.
int64_t YfsFileInputStream::readline(YdoStringPtr& line) {
  if (!checkOpen()) return -1;
  if (std::feof(file_)) {
    LOG(INFO) << "EOF reached for path " << YdoStrUtil::toPrint(path_);
    line = nullptr;
    return 0;
  }
  // getline allocates the buffer because buf is null. It has to be freed on the failure path too.
  char* buf = nullptr;
  size_t cap = 0;
  const ssize_t n = ::getline(&buf, &cap, file_);
  if (n < 0) {
    std::free(buf);
    if (std::ferror(file_)) {
      LOG(WARNING) << "Error readline from file " << YdoStrUtil::toPrint(path_);
      return -1;
    }
    if (std::feof(file_)) {
      line = nullptr;
      return 0;
    }
    return -1;
  }
  line = YdoStrUtil::toPtr(buf, static_cast<int64_t>(n));
  std::free(buf);
  position_ += n;
  return n;
}

// True only once a read has run into the end, not merely after the last byte was read; also true
// without an open file.
bool YfsFileInputStream::eof() const { return file_ == nullptr || std::feof(file_) != 0; }

// Can be called repeatedly, as open() and the destructor rely on. fclose closes the descriptor as
// well, so fd_ is only forgotten.
void YfsFileInputStream::close() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  fd_ = -1;
}

// Starts out closed. The destructor closes a file still open when the last owner of the Impl goes
// away.
struct YfsFileOutputStream::Impl {
  ~Impl() {
    if (!closed && file != nullptr) std::fclose(file);
  }

  YdoStringPtr path;
  FILE* file = nullptr;
  bool closed = true;
};

YfsFileOutputStream::YfsFileOutputStream() : impl_(std::make_shared<Impl>()) {}

bool YfsFileOutputStream::isOpen() const { return !impl_->closed; }

YdoStringPtr YfsFileOutputStream::getPath() const { return impl_->path; }

int32_t YfsFileOutputStream::open(const YdoStringPtr& path) {
  // An already open stream keeps its current file, and path is ignored.
  if (!impl_->closed) return 0;
  if (YdoStrUtil::isEmpty(path)) {
    LOG(WARNING) << "File name is empty to open for write";
    return -1;
  }
  impl_->path = path;
  // "wb" creates the file or truncates an existing one.
  impl_->file = std::fopen(path->c_str(), "wb");
  if (impl_->file == nullptr) {
    LOG(WARNING) << "Cannot open file " << *path;
    return -1;
  }
  impl_->closed = false;
  return 0;
}

int32_t YfsFileOutputStream::openExclusive(const YdoStringPtr& path) {
  if (!impl_->closed) return 0;
  if (YdoStrUtil::isEmpty(path)) {
    LOG(WARNING) << "File name is empty to open for write";
    errno = EINVAL;
    return -1;
  }
  // O_EXCL makes this fail if the name already exists, so the file is one created by this call.
  // O_NOFOLLOW refuses a symbolic link as the last component, and 0600 limits access to the owner.
  const int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    // Callers can read errno after a failure, so it is saved around the logging and restored.
    const int err = errno;
    PLOG(WARNING) << "Cannot create file " << *path;
    errno = err;
    return -1;
  }
  FILE* file = ::fdopen(fd, "wb");
  // fdopen did not take over the descriptor, so it is closed here and the new file is removed.
  if (file == nullptr) {
    const int err = errno;
    ::close(fd);
    (void)YcomFileUtil::deleteFile(path->c_str());  // the open's error is the one reported
    LOG(WARNING) << "Cannot open file " << *path;
    errno = err;
    return -1;
  }
  // Assigned only after every step has succeeded, so a failed call leaves the previous path in
  // place.
  impl_->path = path;
  impl_->file = file;
  impl_->closed = false;
  return 0;
}

int32_t YfsFileOutputStream::seek(int64_t offset) {
  if (impl_->closed) return -1;
  if (fseeko(impl_->file, static_cast<off_t>(offset), SEEK_SET) != 0) {
    LOG(WARNING) << "Cannot seek file " << YdoStrUtil::toPrint(impl_->path) << "to " << offset
                 << ", error " << std::ferror(impl_->file);
    return -1;
  }
  return 0;
}

// Gives no result; use the other overload when the caller must see a failure.
void YfsFileOutputStream::write(char c) { write(&c, 1); }

int32_t YfsFileOutputStream::write(const char* data, uint64_t len) {
  if (impl_->closed) return -1;
  const size_t n = std::fwrite(data, 1, len, impl_->file);
  // Success means stdio accepted the bytes. They may still be buffered, so a disk error can first
  // show in flush() or close().
  if (n != len) {
    LOG(WARNING) << "Cannot write file " << YdoStrUtil::toPrint(impl_->path) << ", error "
                 << std::ferror(impl_->file);
    return -1;
  }
  return 0;
}

int32_t YfsFileOutputStream::flush() {
  if (impl_->closed) return -1;
  // Hands the buffer to the operating system; it does not force the data to disk.
  if (std::fflush(impl_->file) != 0) {
    LOG(WARNING) << "Cannot flush file " << YdoStrUtil::toPrint(impl_->path) << ", error "
                 << std::ferror(impl_->file);
    return -1;
  }
  return 0;
}

int32_t YfsFileOutputStream::close() {
  if (impl_->closed) return -1;
  const int rc = std::fclose(impl_->file);
  const int err = errno;
  // The FILE is unusable after fclose even when that fails, so the state is reset before rc is
  // examined. A second close returns -1.
  impl_->file = nullptr;
  impl_->closed = true;
  if (rc != 0) {
    LOG(WARNING) << "Failed to close stream " << YdoStrUtil::toPrint(impl_->path) << ", error "
                 << err;
    return -1;
  }
  return 0;
}

int32_t YfsFileOutputStream::closeDelete() {
  // If the stream is not open or closing fails, the file is left in place.
  if (close() != 0) return -1;
  (void)YcomFileUtil::deleteFile(impl_->path->c_str());  // already gone is fine
  return 0;
}

int32_t YfsFileOutputStream::writeBigEndian16(int16_t v) {
  // Unsigned, so that the shifts work on the plain bit pattern: 0x1234 is written as 12 34, and -2
  // as FF FE.
  const auto u = static_cast<uint16_t>(v);
  const char bytes[2] = {static_cast<char>(u >> 8), static_cast<char>(u)};
  return write(bytes, sizeof(bytes));
}

int32_t YfsFileOutputStream::writeBigEndian32(int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  // Most significant byte first: 1 is written as 00 00 00 01.
  const char bytes[4] = {static_cast<char>(u >> 24), static_cast<char>(u >> 16),
                         static_cast<char>(u >> 8), static_cast<char>(u)};
  return write(bytes, sizeof(bytes));
}
