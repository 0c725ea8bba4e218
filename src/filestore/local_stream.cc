#include "filestore/local_stream.h"

#include <sys/vfs.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <string>

#include <absl/base/thread_annotations.h>

#include "common/mutex.h"
#include "common/logging.h"
#include "common/progress_note.h"
#include "filestore/local_file_util.h"
#include "inode/path.h"
#include "iobuf/iobuf.h"

namespace {

void setOk(YcomHandleCtxPtr& ctx) { ctx = std::make_shared<YcomHandleCtx>(); }

std::string shortIoMessage(const char* what, int fd, int64_t position, int64_t length,
                           int64_t actual) {
  return std::string(what) + " Local Error with fd=" + std::to_string(fd) +
         " pos=" + std::to_string(position) + " size=" + std::to_string(length) +
         " actualSize=" + std::to_string(actual);
}

// A read notes its progress after each request to the file system
// (common/progress_note.h). On a FUSE, network or other userspace file
// system it asks for at most this much at a time, so that a slow mount
// (every request takes seconds) that serves each piece is never taken for
// a hung one: the smallest request a FUSE mount serves (128 KiB; up to
// 1 MiB where the kernel allows), so that each piece is one request,
// however the mount was made. Elsewhere (ext4, XFS, tmpfs, ...) one
// request reads it all.
constexpr int64_t kRemoteReadPiece = 128 * 1024;
constexpr int64_t kWholeRead = std::numeric_limits<int64_t>::max();

// Types (statfs f_type) of the file systems whose requests may each take
// long: served by a daemon (FUSE, also virtiofs and fuseblk) or over the
// network.
constexpr uint32_t kRemoteTypes[] = {
    0x65735546,  // FUSE
    0x00006969,  // NFS
    0x0000517B,  // SMB
    0xFF534D42,  // CIFS
    0xFE534D42,  // SMB2
    0x00C36400,  // Ceph
    0x01021997,  // 9p
    0x5346414F,  // AFS
    0x6B414653,  // kAFS
    0x73757245,  // Coda
    0x0000564C,  // NCP
    0x0BD00BD0,  // Lustre
    0x47504653,  // GPFS
    0x19830326,  // OrangeFS
    0x01161970,  // GFS2
    0x7461636F,  // OCFS2
};

// What one request of a read of `fd` asks at most: in pieces where the file
// lies on a file system of kRemoteTypes, or whose type is unknown.
int64_t readPieceOf(int fd) {
  struct statfs fs {};
  if (fd < 0) return kRemoteReadPiece;
  const int asked = ::fstatfs(fd, &fs);
  // A request of a FUSE file system too.
  YcomProgress::note();
  if (asked != 0) return kRemoteReadPiece;
  const auto type = static_cast<uint32_t>(fs.f_type);
  return std::find(std::begin(kRemoteTypes), std::end(kRemoteTypes), type) != std::end(kRemoteTypes)
             ? kRemoteReadPiece
             : kWholeRead;
}

// Up to `length` bytes at `position`, `piece` at most a request: fewer at
// the end of the file, -1 when the first request fails.
int64_t readPieces(int fd, int64_t piece, char* buffer, int64_t position, int64_t length) {
  int64_t got = 0;
  while (got < length) {
    const int64_t n = YfsxLocalFileUtil::readFile(fd, buffer + got, position + got,
                                                  std::min(piece, length - got));
    if (n <= 0) return got == 0 && n < 0 ? -1 : got;
    got += n;
    YcomProgress::note();
  }
  return got;
}

// Exactly `length` bytes; 40000 on a failed or short read (the bytes read
// stay in the buffer).
void shortRead(YcomHandleCtxPtr& ctx, int fd, int64_t position, int64_t length, int64_t got);

void positionedRead(YcomHandleCtxPtr& ctx, int fd, int64_t piece, int64_t position, char* buffer,
                    int64_t length) {
  int64_t n = -1;
  if (fd >= 0 && length >= 0 && position >= 0) {
    n = readPieces(fd, piece, buffer, position, length);
  }
  if (n != length) {
    shortRead(ctx, fd, position, length, n);
    return;
  }
  setOk(ctx);
}

int64_t positionedWrite(YcomHandleCtxPtr& ctx, int fd, int64_t position, const char* data,
                        int64_t length) {
  int64_t n = -1;
  if (fd >= 0 && length >= 0 && position >= 0) {
    n = YfsxLocalFileUtil::writeFile(fd, data, position, length);
  }
  if (n != length) {
    ctx = std::make_shared<YcomHandleCtx>(
        YfsxLocalInputStream::kShortIo,
        YdoStrUtil::moveToPtr(shortIoMessage("Write", fd, position, length, n)));
  } else {
    setOk(ctx);
  }
  return n;
}

void shortRead(YcomHandleCtxPtr& ctx, int fd, int64_t position, int64_t length, int64_t got) {
  ctx = std::make_shared<YcomHandleCtx>(
      YfsxLocalInputStream::kShortIo,
      YdoStrUtil::moveToPtr(shortIoMessage("Read", fd, position, length, got)));
  LOG(WARNING) << "Error read " << length << " bytes from file";
}

// Reads exactly `length` bytes at `position` into `chain` (empty on entry),
// straight into the buffer's own blocks, in pieces, no copy. On failure the
// chain holds garbage and must be dropped.
void chainRead(YcomHandleCtxPtr& ctx, int fd, int64_t piece, int64_t position, yrpc::IOBuf& chain,
               int64_t length) {
  if (fd < 0 || length < 0 || position < 0) {
    shortRead(ctx, fd, position, length, -1);
    return;
  }
  int64_t got = 0;
  while (got < length) {
    const yrpc::IOBuf::Room room = chain.reserve(static_cast<size_t>(length - got));
    const int64_t want = std::min<int64_t>(static_cast<int64_t>(room.size), length - got);
    const int64_t n = readPieces(fd, piece, room.data, position + got, want);
    if (n != want) {
      shortRead(ctx, fd, position, length, n < 0 && got == 0 ? -1 : got + std::max<int64_t>(n, 0));
      return;
    }
    chain.commit(static_cast<size_t>(n));
    got += n;
  }
  setOk(ctx);
}

// Hands a successfully read chain to the caller's buffer (created when
// null); a failed read leaves the caller's buffer as it was.
void deliver(const YcomHandleCtxPtr& ctx, yrpc::IOBuf& chain,
             std::shared_ptr<yrpc::IOBuf>& buffer) {
  if (!ctx->isOk()) {
    return;
  }
  if (buffer == nullptr) {
    buffer = std::make_shared<yrpc::IOBuf>();
  }
  buffer->append(std::move(chain));
}

}  // namespace

class YfsxLocalInputStream::Impl {
 public:
  Impl(const YdoStringPtr& localPath, const YfsxFileStorePtr& store, int fd)
      : path_(YdoStrUtil::toStrAllowingEmtpy(localPath)),
        store_(store),
        fd_(fd),
        piece_(readPieceOf(fd)) {}

  void init(YcomHandleCtxPtr& ctx) {
    setOk(ctx);
    LOG(INFO) << "Success init YfsxLocalInputStream for " << path_;
  }

  void read(YcomHandleCtxPtr& ctx, int64_t position, char* buffer, int64_t length) {
    positionedRead(ctx, fd_.load(std::memory_order_acquire), piece_, position, buffer, length);
  }

  void readChain(YcomHandleCtxPtr& ctx, int64_t position, yrpc::IOBuf& chain, int64_t length) {
    chainRead(ctx, fd_.load(std::memory_order_acquire), piece_, position, chain, length);
  }

  // Reads at the stream position under the lock and advances it on success.
  template <typename ReadAt>
  void readSequential(YcomHandleCtxPtr& ctx, int64_t length, ReadAt&& readAt) {
    YcomMutexLock lock(mutex_);
    readAt(position_);
    if (ctx->isOk()) {
      position_ += length;
    }
    LOG(INFO) << "Read file from local with path " << path_ << " and size=" << length;
  }

  void seek(int64_t position) {
    YcomMutexLock lock(mutex_);
    position_ = position;
  }

  void close(YcomHandleCtxPtr& ctx) {
    {
      YcomMutexLock lock(mutex_);
      store_.reset();
      const int fd = fd_.exchange(-1, std::memory_order_acq_rel);
      if (fd >= 0) {
        YfsxLocalFileUtil::closeFile(fd);
      }
      position_ = 0;
    }
    setOk(ctx);
    LOG(INFO) << "Close YfsxLocalInputStream Successfully";
  }

 private:
  const std::string path_;
  YfsxFileStorePtr store_;
  std::atomic<int> fd_;
  // What one request of a read asks at most (readPieceOf).
  const int64_t piece_;
  YcomMutex mutex_;
  int64_t position_ ABSL_GUARDED_BY(mutex_) = 0;
};

YfsxLocalInputStream::YfsxLocalInputStream(const YdoStringPtr& localPath,
                                           const YfsxFileStorePtr& store, int fd)
    : impl_(std::make_shared<Impl>(localPath, store, fd)) {}

YfsxLocalInputStream::~YfsxLocalInputStream() = default;

void YfsxLocalInputStream::init(YcomHandleCtxPtr& ctx) { impl_->init(ctx); }

void YfsxLocalInputStream::readFully(YcomHandleCtxPtr& ctx, char* buffer, int64_t length) {
  impl_->readSequential(ctx, length,
                        [&](int64_t position) { impl_->read(ctx, position, buffer, length); });
}

void YfsxLocalInputStream::readFully(YcomHandleCtxPtr& ctx, std::shared_ptr<yrpc::IOBuf>& buffer,
                                     int64_t length) {
  yrpc::IOBuf chain;
  impl_->readSequential(ctx, length,
                        [&](int64_t position) { impl_->readChain(ctx, position, chain, length); });
  deliver(ctx, chain, buffer);
}

void YfsxLocalInputStream::seek(YcomHandleCtxPtr&, int64_t position) { impl_->seek(position); }

void YfsxLocalInputStream::readFully(YcomHandleCtxPtr& ctx, int64_t position, char* buffer,
                                     int64_t length) {
  impl_->read(ctx, position, buffer, length);
}

void YfsxLocalInputStream::readFully(YcomHandleCtxPtr& ctx, int64_t position,
                                     std::shared_ptr<yrpc::IOBuf>& buffer, int64_t length) {
  yrpc::IOBuf chain;
  impl_->readChain(ctx, position, chain, length);
  deliver(ctx, chain, buffer);
}

void YfsxLocalInputStream::close(YcomHandleCtxPtr& ctx) { impl_->close(ctx); }

class YfsxLocalOutputStream::Impl {
 public:
  Impl(const YfsxPathPtr& path, int fd, int64_t position)
      : path_(path), fd_(fd), position_(position) {}

  std::string uri() const { return path_ ? path_->toString() : std::string(); }

  void init(YcomHandleCtxPtr& ctx) {
    setOk(ctx);
    LOG(INFO) << "Success init YfsxLocalOutputStream for " << uri();
  }

  void writeSequential(YcomHandleCtxPtr& ctx, const char* data, int64_t length) {
    if (positionedWrite(ctx, fd_, position_, data, length) == length) {
      position_ += length;
    }
    LOG(INFO) << "write local path " << uri() << " with _fd=" << fd_ << ", _pos=" << position_
              << ", length=" << length;
  }

  void write(YcomHandleCtxPtr& ctx, int64_t position, const char* data, int64_t length) {
    positionedWrite(ctx, fd_, position, data, length);
  }

  void close(YcomHandleCtxPtr& ctx) {
    if (fd_ >= 0) {
      YfsxLocalFileUtil::closeFile(fd_);
      fd_ = -1;
    }
    setOk(ctx);
    LOG(INFO) << "close YfsxLocalOutputStream successfully";
  }

 private:
  YfsxPathPtr path_;
  int fd_;
  int64_t position_;
};

YfsxLocalOutputStream::YfsxLocalOutputStream(const YfsxPathPtr& path, int fd, int64_t position)
    : impl_(std::make_shared<Impl>(path, fd, position)) {}

YfsxLocalOutputStream::~YfsxLocalOutputStream() = default;

void YfsxLocalOutputStream::init(YcomHandleCtxPtr& ctx) { impl_->init(ctx); }

void YfsxLocalOutputStream::flush(YcomHandleCtxPtr& ctx) { setOk(ctx); }

void YfsxLocalOutputStream::write(YcomHandleCtxPtr& ctx, const char* data, int64_t length) {
  impl_->writeSequential(ctx, data, length);
}

void YfsxLocalOutputStream::seek(YcomHandleCtxPtr& ctx, int64_t) { setOk(ctx); }

void YfsxLocalOutputStream::write(YcomHandleCtxPtr& ctx, int64_t position, const char* data,
                                  int64_t length) {
  impl_->write(ctx, position, data, length);
}

void YfsxLocalOutputStream::close(YcomHandleCtxPtr& ctx) { impl_->close(ctx); }
