#include "objstreams/blocklet_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "common/file_util.h"
#include "common/logging.h"

class YobjBlockletWriter::Impl {
 public:
  ~Impl() { close(); }

  int32_t open(const YdoStringPtr& path) {
    path_ = path;
    const std::string p = YdoStrUtil::toStrAllowingEmtpy(path);
    fd_ = p.empty() ? -1 : ::open(p.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) {
      PLOG(WARNING) << "Cannot open " << p;
      fd_ = -1;
      return -1;
    }
    closed_ = false;
    return 0;
  }

  void seek(int64_t position) { size_ = position; }

  int32_t writeAt(const char* data, int64_t offset, uint64_t length) {
    if (checkClosed()) return -1;
    const int64_t n = YcomFileUtil::writeFile(fd_, data, offset, static_cast<int64_t>(length));
    if (n != static_cast<int64_t>(length)) {
      const int err = n < 0 ? errno : 0;
      LOG(WARNING) << "Cannot write " << shownPath() << " at " << offset << ": "
                   << (err != 0 ? std::strerror(err) : "short write");
      return -1;
    }
    size_ = offset + static_cast<int64_t>(length);
    return 0;
  }

  int32_t write(const char* data, uint64_t length) { return writeAt(data, size_, length); }

  int32_t write(const yrpc::IOBuf& buffer) {
    const std::string bytes = buffer.to_string();
    return writeAt(bytes.data(), size_, bytes.size());
  }

  int64_t getCurrentSize() const { return size_; }

  int32_t read(char* dst, int64_t offset, int64_t length) {
    if (fd_ < 0 || YcomFileUtil::readFile(fd_, dst, offset, length) != length) {
      LOG(WARNING) << "Failed to read " << length << " from current stream";
      return -1;
    }
    return 0;
  }

  int32_t flush() {
    if (checkClosed()) return -1;
    return YcomFileUtil::syncFile(fd_) == 0 ? 0 : -1;
  }

  int32_t close() {
    if (isClosed()) return 0;
    if (YcomFileUtil::closeFile(fd_) != 0) {
      LOG(WARNING) << "Failed to close " << shownPath();
      return -1;
    }
    fd_ = -1;
    closed_ = true;
    return 0;
  }

  int32_t closeDelete() {
    if (isClosed()) return 0;
    if (close() != 0) return -1;
    if (YcomFileUtil::unlinkFile(shownPath().c_str()) != 0) {
      LOG(WARNING) << "Failed to unlink " << shownPath();
      return -1;
    }
    return 0;
  }

 private:
  bool isClosed() const { return fd_ < 0 || closed_; }
  bool checkClosed() const {
    if (!isClosed()) return false;
    VLOG(99) << "No opened stream for file " << shownPath();
    return true;
  }
  std::string shownPath() const { return YdoStrUtil::toStrAllowingEmtpy(path_); }

  int32_t fd_ = -1;
  YdoStringPtr path_;
  bool closed_ = false;
  int64_t size_ = 0;
};

YobjBlockletWriter::YobjBlockletWriter() : impl_(std::make_shared<Impl>()) {}
int32_t YobjBlockletWriter::open(const YdoStringPtr& path) { return impl_->open(path); }
void YobjBlockletWriter::seek(int64_t position) { impl_->seek(position); }
int32_t YobjBlockletWriter::write(const char* data, uint64_t length) { return impl_->write(data, length); }
int32_t YobjBlockletWriter::write(const char* data, int64_t offset, uint64_t length) {
  return impl_->writeAt(data, offset, length);
}
int32_t YobjBlockletWriter::write(const yrpc::IOBuf& buffer) { return impl_->write(buffer); }
int64_t YobjBlockletWriter::getCurrentSize() const { return impl_->getCurrentSize(); }
int32_t YobjBlockletWriter::read(char* dst, int64_t offset, int64_t length) {
  return impl_->read(dst, offset, length);
}
int32_t YobjBlockletWriter::flush() { return impl_->flush(); }
int32_t YobjBlockletWriter::close() { return impl_->close(); }
int32_t YobjBlockletWriter::closeDelete() { return impl_->closeDelete(); }

class YobjBlockletReader::Impl {
 public:
  ~Impl() { close(); }

  int32_t open(const YdoStringPtr& path) {
    if (!path) {
      LOG(WARNING) << "open" << " cannot find file on local disk";
      return -1;
    }
    // Staging files are never symbolic links.
    fd_ = ::open(path->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd_ < 0) {
      PLOG(WARNING) << "open" << " cannot open file " << *path;
      fd_ = -1;
      return -1;
    }
    path_ = path;
    return 0;
  }

  int64_t read(char* dst, int64_t offset, uint64_t length, bool fromStart) {
    const int64_t n = fd_ < 0 ? -1 : YcomFileUtil::readFile(fd_, dst, offset, static_cast<int64_t>(length));
    if (n < 0) {
      if (fromStart) {
        LOG(WARNING) << "Error read " << length << " bytes from file " << YdoStrUtil::toStrAllowingEmtpy(path_);
      } else {
        LOG(WARNING) << "Error read " << length << " bytes start at " << offset << " from file "
                     << YdoStrUtil::toStrAllowingEmtpy(path_);
      }
      return -1;
    }
    return n;
  }

  int64_t readFully(char* dst, int64_t offset, int64_t length) {
    int64_t done = 0;
    while (done < length) {
      const int64_t n = read(dst + done, offset + done, static_cast<uint64_t>(length - done), false);
      if (n < 0) return -1;
      if (n == 0) break;
      done += n;
    }
    return done;
  }

  void close() {
    if (fd_ < 0) return;
    if (YcomFileUtil::closeFile(fd_) != 0) LOG(WARNING) << "Failed to close fd " << fd_ << " for reader";
    fd_ = -1;
  }

 private:
  int32_t fd_ = -1;
  YdoStringPtr path_;
};

YobjBlockletReader::YobjBlockletReader() : impl_(std::make_shared<Impl>()) {}
int32_t YobjBlockletReader::open(const YdoStringPtr& path) { return impl_->open(path); }
int64_t YobjBlockletReader::read(char* dst, uint64_t length) { return impl_->read(dst, 0, length, true); }
int64_t YobjBlockletReader::read(char* dst, int64_t offset, uint64_t length) {
  return impl_->read(dst, offset, length, false);
}
int64_t YobjBlockletReader::readFully(char* dst, int64_t offset, int64_t length) {
  return impl_->readFully(dst, offset, length);
}
void YobjBlockletReader::close() { impl_->close(); }
