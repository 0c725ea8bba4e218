#include "cachestore/details/blocklet_writer.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "common/file_util.h"
#include "common/logging.h"
#include "iobuf/iobuf.h"

namespace {

// Bytes handed to one write call. The page cache allocates folios as large
// as the write asks for (up to 2 MiB where the file system takes large
// folios). With free memory fragmented, allocating those runs direct
// compaction in the writing thread, which cost more than copying the bytes
// (8 MiB writes: half of the writer's time in one profile). Up to 32 KiB
// (order 3) the allocator serves folios from its per-CPU lists. Writes end
// on multiples of this size in the file: 256 calls per 8 MiB blocklet.
constexpr int64_t kMaxWriteBytes = 32 * 1024;
// Pieces handed to one write; a write over smaller blocks is shorter.
constexpr int kMaxPieces = 64;

// Bytes of the write that starts at file offset |at| with |left| to go.
int64_t writeSize(int64_t at, int64_t left) {
  return std::min(left, kMaxWriteBytes - at % kMaxWriteBytes);
}

}  // namespace

YfsxBlockletWriter::~YfsxBlockletWriter() {
  // Only a writer nobody closed gets here: nothing is left to tell.
  if (fd_ >= 0) (void)close();
}

int YfsxBlockletWriter::open(const YdoStringPtr& path) {
  path_ = path;
  // Mode 0644 less the umask, as for every container file; a link in its
  // place is refused.
  int fd = path && !path->empty()
               ? ::open(path->c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644)
               : -1;
  if (fd < 0) {
    LOG(WARNING) << "Cannot open " << (path ? *path : std::string());
    return -1;
  }
  fd_ = fd;
  closed_ = false;
  return 0;
}

int YfsxBlockletWriter::failedWrite(int64_t at, int64_t n) {
  // A write of nothing has no errno of its own.
  lastErrno_ = n < 0 ? errno : EIO;
  LOG(WARNING) << "Cannot write " << (path_ ? *path_ : std::string()) << " at " << at << ": "
               << std::strerror(lastErrno_) << " (errno " << lastErrno_ << ")";
  return -1;
}

int YfsxBlockletWriter::write(const char* data, int64_t offset, int64_t length) {
  if (fd_ < 0) {
    VLOG(99) << "No opened stream for file " << (path_ ? *path_ : std::string());
    return -1;
  }
  int64_t done = 0;
  while (done < length) {
    const int64_t at = offset + done;
    int64_t n = YcomFileUtil::writeFile(fd_, data + done, at, writeSize(at, length - done));
    if (n <= 0) return failedWrite(at, n);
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
  const size_t blocks = data.backing_block_num();
  // The first unwritten byte: block |block|, |inBlock| bytes into it. Each
  // write takes pieces from there, so no write walks the blocks before it.
  size_t block = 0;
  size_t inBlock = 0;
  size_t done = 0;
  struct iovec pieces[kMaxPieces];
  while (done < length) {
    const int64_t at = offset + static_cast<int64_t>(done);
    size_t want = static_cast<size_t>(writeSize(at, static_cast<int64_t>(length - done)));
    int count = 0;
    for (size_t b = block, skip = inBlock; want > 0 && b < blocks && count < kMaxPieces;
         ++b, skip = 0) {
      const std::string_view piece = data.backing_block(b);
      const size_t take = std::min(piece.size() - skip, want);
      if (take == 0) continue;
      pieces[count].iov_base = const_cast<char*>(piece.data() + skip);
      pieces[count].iov_len = take;
      ++count;
      want -= take;
    }
    int64_t n = YcomFileUtil::writeFileV(fd_, pieces, count, at);
    if (n <= 0) return failedWrite(at, n);
    done += static_cast<size_t>(n);
    // Move the cursor past what was written (also after a short write).
    for (size_t left = static_cast<size_t>(n); left > 0 && block < blocks;) {
      const size_t rest = data.backing_block(block).size() - inBlock;
      if (left < rest) {
        inBlock += left;
        break;
      }
      left -= rest;
      ++block;
      inBlock = 0;
    }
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
