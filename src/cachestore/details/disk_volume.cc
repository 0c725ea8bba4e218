/*
 * Implements a storage volume on the local file system, with a reader and a writer for single
 * files. The volume's create and open only build these objects; the caller must then call open on
 * the object itself before reading or writing. The reader owns a file descriptor and does
 * positional reads, while the writer passes its work to a YfsxBlockletWriter that it holds from
 * open to close. Failures are reported through the ctx argument, and output arguments keep their
 * former value when a call fails, so callers have to look at ctx first.
 */
#include "cachestore/details/disk_volume.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "cachestore/cachestore_errors.h"
#include "cachestore/details/blocklet_writer.h"
#include "common/file_util.h"
#include "common/logging.h"

namespace {

// Returns true when the path is unusable and the error is already set, the opposite sense of
// hasWriter, so callers return at once on true.
bool emptyPath(YcomHandleCtxPtr& ctx, const YdoStringPtr& path) {
  if (!path || path->empty()) {
    ctx->setErr(ycs::kErrEmptyPath, "path is empty.");
    return true;
  }
  return false;
}

void setFailed(YcomHandleCtxPtr& ctx, const char* what, int64_t rc) {
  ctx->setErr(ycs::kErrIo, std::string(what) + " with code: " + std::to_string(rc));
}

// A failed write, with the file and the system's reason ("No space left on
// device" for a full disk).
void setWriteFailed(YcomHandleCtxPtr& ctx, const YfsxBlockletWriter& writer) {
  // An errno of 0 means that no system call reported a reason, and the message then says "not
  // open" in place of strerror's text.
  const int err = writer.lastErrno();
  ctx->setErr(ycs::kErrIo, "Failed to write " + (writer.getPath() ? *writer.getPath() : std::string()) + ": " +
                               (err != 0 ? std::strerror(err) : "not open"));
}

// rename(2) that refuses an existing destination. File systems without
// RENAME_NOREPLACE get link + unlink, which refuses it as well.
int renameNoReplace(const char* from, const char* to) {
  // The flag makes the kernel do the check and the rename in one step, so no other process can
  // create the destination in between. EINVAL or ENOSYS means the flag or the call is not
  // supported and leads to the fallback; another errno, such as EEXIST for a taken destination, is
  // final.
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) {
    LOG(WARNING) << "Failed to rename " << from << " to " << to << ", errno " << errno;
    return -1;
  }
  // link(2) fails with EEXIST if the destination exists, which keeps the no-replace rule. Until
  // the unlink below, the file has both names.
  if (::link(from, to) != 0) {
    LOG(WARNING) << "Failed to rename " << from << " to " << to << ", errno " << errno;
    return -1;
  }
  if (::unlink(from) != 0) {
    // Saved first, because the unlink that takes the new name back can change errno before it is
    // logged.
    int err = errno;
    ::unlink(to);
    LOG(WARNING) << "Failed to rename " << from << " to " << to << ", errno " << err;
    return -1;
  }
  return 0;
}

}  // namespace

void YfsxDiskStorageVolume::init(YcomHandleCtxPtr&) {}

void YfsxDiskStorageVolume::create(YcomHandleCtxPtr& ctx, YdoStringPtr path,
                                   std::shared_ptr<YfsxVolumeWriter>& writer) {
  if (emptyPath(ctx, path)) return;
  writer = std::make_shared<YfsxDiskVolumeWriter>(std::move(path));
}

void YfsxDiskStorageVolume::open(YcomHandleCtxPtr& ctx, YdoStringPtr path,
                                 std::shared_ptr<YfsxVolumeReader>& reader) {
  if (emptyPath(ctx, path)) return;
  reader = std::make_shared<YfsxDiskVolumeReader>(std::move(path));
}

void YfsxDiskStorageVolume::rename(YcomHandleCtxPtr& ctx, YdoStringPtr from, YdoStringPtr to) {
  if (emptyPath(ctx, from) || emptyPath(ctx, to)) return;
  int rc = renameNoReplace(from->c_str(), to->c_str());
  if (rc == -1) setFailed(ctx, "YcomFileUtil rename failed", rc);
}

void YfsxDiskStorageVolume::remove(YcomHandleCtxPtr& ctx, YdoStringPtr path, bool recursive) {
  if (emptyPath(ctx, path)) return;
  struct stat st;
  // lstat does not follow links, so a link to a directory counts as a non-directory and goes to
  // deleteFile, not to removeDir. A path that cannot be examined, for example a missing one, takes
  // the same way.
  bool isDir = ::lstat(path->c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  if (!isDir) {
    if (!YcomFileUtil::deleteFile(path->c_str())) {
      ctx->setErr(ycs::kErrIo, "YcomFileUtil deleteFile failed");
    }
    return;
  }
  if (recursive) {
    int rc = YcomFileUtil::removeDir(path->c_str());
    if (rc != 0) setFailed(ctx, "YcomFileUtil removeDir failed", rc);
    return;
  }
  // Without the recursive flag only an empty directory goes; rmdir fails on one that still has
  // entries.
  int rc = ::rmdir(path->c_str());
  if (rc == -1) setFailed(ctx, "rmdir failed", rc);
}

void YfsxDiskStorageVolume::mkdir(YcomHandleCtxPtr& ctx, YdoStringPtr path) {
  if (emptyPath(ctx, path)) return;
  if (!YcomFileUtil::mkdirIfNotExists(path->c_str(), 0755)) {
    ctx->setErr(ycs::kErrIo, "YcomFileUtil mkdirIfNotExists failed");
  }
  // Tested whatever the call above returned, since only a real directory at the path is of use to
  // the caller.
  if (!YcomFileUtil::checkDir(path->c_str())) {
    ctx->setErr(ycs::kErrIo, "Not a dir after YcomFileUtil mkdirIfNotExists");
  }
}

void YfsxDiskStorageVolume::checkIsDir(YcomHandleCtxPtr& ctx, YdoStringPtr path, bool& isDir) {
  if (emptyPath(ctx, path)) return;
  isDir = YcomFileUtil::checkDir(path->c_str());
}

// Milliseconds since the epoch, or -1 for a null path or a failed stat. The nanoseconds are cut,
// not rounded: 12 s and 345678901 ns give 12 * 1000 + 345 = 12345.
int64_t YfsxDiskStorageVolume::modifiedMillis(const YdoStringPtr& path) {
  struct stat st;
  if (!path || ::stat(path->c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

void YfsxDiskStorageVolume::directorySize(YcomHandleCtxPtr& ctx, YdoStringPtr path, int64_t& size) {
  if (emptyPath(ctx, path)) return;
  uint64_t total = 0;
  int32_t count = 0;
  if (!YcomFileUtil::directorySize(path->c_str(), total, count)) {
    ctx->setErr(ycs::kErrIo, "YcomFileUtil directorySize failed");
    return;
  }
  size = static_cast<int64_t>(total);
}

void YfsxDiskStorageVolume::directoryFileCount(YcomHandleCtxPtr& ctx, YdoStringPtr path, int64_t& count) {
  if (emptyPath(ctx, path)) return;
  uint64_t total = 0;
  int32_t files = 0;
  // The same helper as in directorySize gives bytes and file count together; here the bytes are
  // dropped.
  if (!YcomFileUtil::directorySize(path->c_str(), total, files)) {
    ctx->setErr(ycs::kErrIo, "YcomFileUtil directorySize failed");
    return;
  }
  count = files;
}

YdoStringPtr YfsxDiskStorageVolume::getType() { return YdoStrUtil::toPtr("disk"); }

// ---- reader ----

YfsxDiskVolumeReader::~YfsxDiskVolumeReader() {
  // A destructor has no caller to report to, so close gets a context of its own and a failure
  // shows up only in the log. After an explicit close this does nothing.
  auto ctx = std::make_shared<YcomHandleCtx>();
  close(ctx);
}

void YfsxDiskVolumeReader::open(YcomHandleCtxPtr& ctx, bool writable) {
  // Opening an open reader succeeds without touching the descriptor. The mode of the first open
  // stays in force, so a reader opened read-only must be closed before it can be opened as
  // writable.
  if (!closed_) {
    ctx->clear();
    return;
  }
  writable_ = writable;
  // O_NOFOLLOW: a link in place of a container never leads outside the
  // cache. Files this service creates are 0644 (less the umask).
  int fd = writable ? ::open(filePath_->c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644)
                    : ::open(filePath_->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  // closed_ is still true here, so after a failed open the read methods refuse to run and open can
  // be tried again.
  if (fd < 0) {
    LOG(ERROR) << "Cannot open volume file " << *filePath_ << ", perhaps it is mis-deleted";
    ctx->setErr(ycs::kErrIo, "Failed to open volume file.");
    return;
  }
  fd_ = fd;
  closed_ = false;
}

void YfsxDiskVolumeReader::read(YcomHandleCtxPtr& ctx, char* dst, int64_t offset, int64_t length) {
  if (closed_) {
    LOG(WARNING) << "Volume reader has been closed.";
    ctx->setErr(ycs::kErrIo, "Volume reader has been closed.");
    return;
  }
  // A short read counts as a failure: asking for 4096 bytes where the file has 1000 left sets an
  // error, though dst may already hold some of the data.
  int64_t n = YcomFileUtil::readFile(fd_, dst, offset, length);
  if (n != length) {
    LOG(WARNING) << "Cannot read container file " << *filePath_ << ", range " << offset << "~" << length;
    ctx->setErr(ycs::kErrIo, "Failed to read volume file.");
  }
}

void YfsxDiskVolumeReader::read(YcomHandleCtxPtr& ctx, std::shared_ptr<YcomBlockletBuffer> buffer,
                                int64_t offset, int64_t length) {
  if (closed_) {
    LOG(WARNING) << "Volume reader has been closed.";
    ctx->setErr(ycs::kErrIo, "Volume reader has been closed.");
    return;
  }
  // The capacity is checked before reading, because the raw overload called below writes length
  // bytes to the buffer's address and knows nothing of its size.
  if (!buffer || buffer->getBufferSize() < length) {
    ctx->setErr(ycs::kErrBadRange, "Buffer is invalid or not enough room.");
    return;
  }
  read(ctx, buffer->getAddress(), offset, length);
  if (ctx->hasErr()) {
    LOG(WARNING) << "Failed to read volume file " << (ctx->getErrMsg() ? *ctx->getErrMsg() : "");
    return;
  }
  // Set only after a complete read, so a failed one leaves the buffer's recorded length as it was,
  // even if its bytes have changed.
  buffer->setLength(length);
}

// Compares the bytes stored at offset with the expected thumbnail. Exactly as many bytes are read
// as the thumbnail has, so a file that ends earlier fails in read, before the comparison.
void YfsxDiskVolumeReader::checkThumbnail(YcomHandleCtxPtr& ctx, YdoStringPtr thumbnail, int64_t offset) {
  if (!thumbnail || thumbnail->empty()) {
    LOG(WARNING) << "thumbnail is empty.";
    ctx->setErr(ycs::kErrIo, "Thumbnail is empty.");
    return;
  }
  VLOG(99) << "Check thumbnail for container path " << *filePath_ << ", slot offset " << offset
           << ", thumbnail size " << thumbnail->size();
  std::string current(thumbnail->size(), '\0');
  read(ctx, current.data(), offset, static_cast<int64_t>(current.size()));
  if (ctx->hasErr()) {
    LOG(WARNING) << "Failed to read file " << (ctx->getErrMsg() ? *ctx->getErrMsg() : "");
    return;
  }
  if (current != *thumbnail) {
    LOG(WARNING) << "thumbnail does not equals to currentThumbnail.";
    ctx->setErr(ycs::kErrIo, "thumbnail does not equals to currentThumbnail.");
  }
}

void YfsxDiskVolumeReader::close(YcomHandleCtxPtr& ctx) {
  if (closed_) return;
  if (fd_ >= 0) {
    if (YcomFileUtil::closeFile(fd_) != 0) {
      LOG(WARNING) << "Failed to close stream for blocklet container " << *filePath_;
      ctx->setErr(ycs::kErrIo, "Failed to close stream for volume reader.");
    }
    // Cleared even when closing failed: the number may soon belong to another file, and a second
    // close would hit that one.
    fd_ = -1;
  }
  closed_ = true;
}

// ---- writer ----

YfsxDiskVolumeWriter::~YfsxDiskVolumeWriter() { writer_.reset(); }

// Tests only that a blocklet writer is held, not that its open succeeded, because open keeps the
// object in both cases.
bool YfsxDiskVolumeWriter::hasWriter(YcomHandleCtxPtr& ctx) {
  if (!writer_) {
    ctx->setErr(ycs::kErrIo, "writer is NULL implying not opened.");
    return false;
  }
  return true;
}

void YfsxDiskVolumeWriter::open(YcomHandleCtxPtr& ctx) {
  writer_ = std::make_shared<YfsxBlockletWriter>();
  int rc = writer_->open(getPath());
  if (rc != 0) setFailed(ctx, "YfsxBlockletWriter open failed", rc);
}

void YfsxDiskVolumeWriter::write(YcomHandleCtxPtr& ctx, const char* data, int64_t offset, int64_t length) {
  if (!hasWriter(ctx)) return;
  if (data == nullptr) {
    ctx->setErr(ycs::kErrIo, "buffer is NULL.");
    return;
  }
  if (writer_->write(data, offset, length) != 0) setWriteFailed(ctx, *writer_);
}

void YfsxDiskVolumeWriter::write(YcomHandleCtxPtr& ctx, const yrpc::IOBuf& data, int64_t offset) {
  if (!hasWriter(ctx)) return;
  if (writer_->write(data, offset) != 0) setWriteFailed(ctx, *writer_);
}

// Takes no offset, unlike the other two overloads, so the place of the data is left to the
// blocklet writer.
void YfsxDiskVolumeWriter::write(YcomHandleCtxPtr& ctx, const yrpc::IOBuf* data) {
  if (!hasWriter(ctx)) return;
  if (data == nullptr) {
    ctx->setErr(ycs::kErrIo, "ioBuf is NULL.");
    return;
  }
  if (writer_->write(data) != 0) setWriteFailed(ctx, *writer_);
}

// -1 tells "no writer held" from a size of 0.
int64_t YfsxDiskVolumeWriter::getCurrentSize() { return writer_ ? writer_->getCurrentSize() : -1; }

void YfsxDiskVolumeWriter::flush(YcomHandleCtxPtr& ctx) {
  if (!hasWriter(ctx)) return;
  int rc = writer_->flush();
  if (rc != 0) setFailed(ctx, "YfsxBlockletWriter flush failed", rc);
}

void YfsxDiskVolumeWriter::close(YcomHandleCtxPtr& ctx) {
  // Closing without a writer is no error here, while the other operations report it. The writer is
  // dropped before the result is looked at, so a second close does nothing even if the first one
  // failed.
  if (!writer_) return;
  int rc = writer_->close();
  writer_.reset();
  if (rc != 0) setFailed(ctx, "YfsxBlockletWriter close failed", rc);
}

void YfsxDiskVolumeWriter::closeDelete(YcomHandleCtxPtr& ctx) {
  if (!hasWriter(ctx)) return;
  // Unlike close, this keeps writer_, so the object stays held until close, a new open or
  // destruction.
  int rc = writer_->closeDelete();
  if (rc != 0) setFailed(ctx, "YfsxBlockletWriter closeDelete failed", rc);
}

void YfsxDiskVolumeWriter::deallocate(YcomHandleCtxPtr& ctx, int64_t offset, int32_t length) {
  if (!hasWriter(ctx)) return;
  int rc = writer_->deallocate(offset, length);
  if (rc != 0) setFailed(ctx, "YfsxBlockletWriter deallocate failed", rc);
}
