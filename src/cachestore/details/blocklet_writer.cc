#include "cachestore/details/blocklet_writer.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "common/file_util.h"
#include "common/logging.h"
#include "iobuf/iobuf.h"

YfsxBlockletWriter::~YfsxBlockletWriter() {
  if (fd_ >= 0) (void)close();
}

int YfsxBlockletWriter::open(const YdoStringPtr& path) {
  path_ = path;
  // Mode 0644 less the umask, as for every container file; a link in its
  // place is refused.
  int fd = path && !path->empty() ? ::open(path->c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644) : -1;
  if (fd < 0) {
    LOG(WARNING) << "Cannot open " << (path ? *path : std::string());
    return -1;
  }
  fd_ = fd;
  closed_ = false;
  return 0;
}

int YfsxBlockletWriter::write(const char* data, int64_t offset, int64_t length) {
  if (fd_ < 0) {
    VLOG(99) << "No opened stream for file " << (path_ ? *path_ : std::string());
    return -1;
  }
  int64_t done = 0;
  while (done < length) {
    int64_t n = YcomFileUtil::writeFile(fd_, data + done, offset + done, length - done);
    if (n <= 0) {
      LOG(WARNING) << "Cannot write " << *path_;
      return -1;
    }
    done += n;
  }
  position_ = offset + length;
  return 0;
}

int YfsxBlockletWriter::write(const yrpc::IOBuf& data, int64_t offset) {
  if (fd_ < 0) {
    VLOG(99) << "No opened stream for file " << (path_ ? *path_ : std::string());
    return -1;
  }
  const size_t length = data.size();
  size_t done = 0;
  struct iovec pieces[IOV_MAX];
  while (done < length) {
    // After a short write the pieces restart at the first unwritten byte.
    const size_t count = data.to_iovecs(pieces, IOV_MAX, done);
    int64_t n = YcomFileUtil::writeFileV(fd_, pieces, static_cast<int>(count),
                                         offset + static_cast<int64_t>(done));
    if (n <= 0) {
      LOG(WARNING) << "Cannot write " << *path_;
      return -1;
    }
    done += static_cast<size_t>(n);
  }
  position_ = offset + static_cast<int64_t>(length);
  return 0;
}

int YfsxBlockletWriter::write(const yrpc::IOBuf* data) {
  if (data == nullptr) return -1;
  return write(*data, position_);
}

int YfsxBlockletWriter::flush() {
  if (fd_ < 0) {
    VLOG(99) << "No opened stream for file " << (path_ ? *path_ : std::string());
    return -1;
  }
  return YcomFileUtil::syncFile(fd_) == 0 ? 0 : -1;
}

int YfsxBlockletWriter::close() {
  if (fd_ < 0) return 0;
  int rc = YcomFileUtil::closeFile(fd_);
  fd_ = -1;
  closed_ = true;
  if (rc != 0) {
    LOG(WARNING) << "Failed to close " << *path_;
    return -1;
  }
  return 0;
}

int YfsxBlockletWriter::closeDelete() {
  if (fd_ < 0) return 0;
  if (close() != 0) return -1;
  if (::unlink(path_->c_str()) != 0) {
    LOG(WARNING) << "Failed to unlink " << *path_;
    return -1;
  }
  return 0;
}

int YfsxBlockletWriter::deallocate(int64_t offset, int32_t length) {
  if (fd_ < 0) {
    VLOG(99) << "No opened stream for file " << (path_ ? *path_ : std::string());
    return -1;
  }
#ifdef __APPLE__
  (void)offset;
  (void)length;
  LOG(WARNING) << "Falloc is not available in MacOS, will not deallocate the slot";
  return 0;
#else
  if (::fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, offset, length) != 0) {
    if (errno == EOPNOTSUPP) {
      // The file system keeps the range allocated until the file goes.
      return 0;
    }
    LOG(WARNING) << "Failed to deallocate " << *path_ << " range " << offset << "~" << length
                 << ", errno " << errno;
    return -1;
  }
  return 0;
#endif
}
