/*
 * Imitates a storage volume without touching a disk: a shared table maps each path to a size, and
 * a special size marks directories. The volume's own calls edit that table, and the readers and
 * writers it hands out work on the same one, so a change made through one is seen by the others.
 * File content is not kept; a write only updates the size and a read only checks its range against
 * it. Paths handed to the volume lose one trailing slash first, so "a/b" and "a/b/" name the same
 * entry.
 */
#include "cachestore/details/simulated_volume.h"

#include "cachestore/cachestore_errors.h"
#include "common/logging.h"
#include "iobuf/iobuf.h"

namespace {

// Path preparation: false with the error set when the path is unusable;
// otherwise one trailing slash is dropped into `out`.
bool preparePath(YcomHandleCtxPtr& ctx, const YdoStringPtr& path, std::string& out) {
  if (!path || path->empty()) {
    ctx->setErr(ycs::kErrEmptyPath, "path is empty.");
    return false;
  }
  // "a/b/" becomes "a/b". A lone "/" is refused, as dropping its slash would leave an empty key.
  if (path->back() == '/') {
    if (path->size() == 1) {
      ctx->setErr(ycs::kErrIo, "Root path '/' not allowed.");
      return false;
    }
    out.assign(*path, 0, path->size() - 1);
    return true;
  }
  out = *path;
  return true;
}

// Turns a missing entry into SIMULATED_VOLUME_INVALID_SIZE, so callers can tell missing, directory
// and file apart from one number and one lookup.
int64_t sizeOf(const YfsxSimulatedFileTable& files, const std::string& path) {
  auto v = files.get(path);
  return v ? *v : SIMULATED_VOLUME_INVALID_SIZE;
}

const char* kNotExists = "File not exists in simulated volume.";
const char* kIsDir = "File exists as a dir in simulated volume.";

}  // namespace

YfsxSimulatedStorageVolume::YfsxSimulatedStorageVolume(YdoStringPtr dataDir)
    : YfsxStorageVolume(std::move(dataDir)), files_(std::make_shared<YfsxSimulatedFileTable>()) {}

void YfsxSimulatedStorageVolume::init(YcomHandleCtxPtr& ctx) {
  ctx->clear();
  LOG(INFO) << "Successfully initialized a SimulatedStorageVolume for "
            << (getDataDir() ? *getDataDir() : std::string());
}

void YfsxSimulatedStorageVolume::create(YcomHandleCtxPtr& ctx, YdoStringPtr path,
                                        std::shared_ptr<YfsxVolumeWriter>& writer) {
  std::string p;
  if (!preparePath(ctx, path, p)) return;
  // Only the writer object is made here; the table gets its entry when the writer is opened, and a
  // write before that fails as not found unless the path already exists.
  writer = std::make_shared<YfsxMockVolumeWriter>(YdoStrUtil::toPtr(p), files_);
  ctx->clear();
}

void YfsxSimulatedStorageVolume::open(YcomHandleCtxPtr& ctx, YdoStringPtr path,
                                      std::shared_ptr<YfsxVolumeReader>& reader) {
  std::string p;
  if (!preparePath(ctx, path, p)) return;
  // Existence is the only test, so a directory also yields a reader; its read calls then fail with
  // kErrIsDirectory.
  if (!files_->contains(p)) {
    ctx->setErr(ycs::kErrNotFound, kNotExists);
    return;
  }
  reader = std::make_shared<YfsxMockVolumeReader>(YdoStrUtil::toPtr(p), files_);
  ctx->clear();
}

void YfsxSimulatedStorageVolume::rename(YcomHandleCtxPtr& ctx, YdoStringPtr from, YdoStringPtr to) {
  std::string src;
  std::string dst;
  if (!preparePath(ctx, from, src) || !preparePath(ctx, to, dst)) return;
  if (files_->contains(dst)) {
    ctx->setErr(ycs::kErrExists, "Dst file already exists in simulated volume.");
    return;
  }
  int64_t size = sizeOf(*files_, src);
  // A missing source shows up as a negative size, since sizeOf returns the invalid marker for it.
  if (size < 0) {
    ctx->setErr(ycs::kErrNotFound, "Src file not exists in simulated volume.");
    return;
  }
  // Catches a destination that appeared after the check above. The source is removed only once
  // this has succeeded, so a failed rename leaves it in place.
  if (!files_->insertIfNotExist(dst, size)) {
    ctx->setErr(ycs::kErrIo, "Rename to dst failed in simulated volume. Maybe conflict invoke.");
    return;
  }
  files_->remove(src);
  ctx->clear();
}

void YfsxSimulatedStorageVolume::remove(YcomHandleCtxPtr& ctx, YdoStringPtr path, bool recursive) {
  std::string p;
  if (!preparePath(ctx, path, p)) return;
  if (!files_->contains(p)) {
    ctx->setErr(ycs::kErrNotFound, kNotExists);
    return;
  }
  if (recursive) {
    // The slash limits the match to real children: removing "a/b" also takes "a/b/c" but leaves
    // "a/bc".
    const std::string below = p + "/";
    // Walks a copy of the table, so removing entries does not disturb the loop.
    for (const auto& entry : files_->cloneMap()) {
      const std::string& key = entry.first;
      if (key == p || key.compare(0, below.size(), below) == 0) files_->remove(key);
    }
  } else {
    files_->remove(p);
  }
  ctx->clear();
}

void YfsxSimulatedStorageVolume::mkdir(YcomHandleCtxPtr& ctx, YdoStringPtr path) {
  std::string p;
  if (!preparePath(ctx, path, p)) return;
  // Inserting only when absent protects a file of that name from being turned into a directory. A
  // directory that is already there is accepted; a file gives kErrExists. Parent directories are
  // not looked at.
  if (files_->insertIfNotExist(p, SIMULATED_VOLUME_DIRECTORY_SIZE)) return;
  if (sizeOf(*files_, p) != SIMULATED_VOLUME_DIRECTORY_SIZE) {
    ctx->setErr(ycs::kErrExists, "Path exists as a file.");
  }
}

void YfsxSimulatedStorageVolume::checkIsDir(YcomHandleCtxPtr& ctx, YdoStringPtr path, bool& isDir) {
  if (!path || path->empty()) {
    ctx->setErr(ycs::kErrEmptyPath, "path is empty.");
    return;
  }
  // Answered before preparePath, which refuses the root path.
  if (*path == "/") {
    isDir = true;
    return;
  }
  std::string p;
  if (!preparePath(ctx, path, p)) return;
  // A missing path gives false without an error.
  isDir = sizeOf(*files_, p) == SIMULATED_VOLUME_DIRECTORY_SIZE;
}

// Fails for any path: an empty one with kErrEmptyPath, others with kErrNotSupported. The output
// argument is not written.
void YfsxSimulatedStorageVolume::directorySize(YcomHandleCtxPtr& ctx, YdoStringPtr path, int64_t&) {
  if (!path || path->empty()) {
    ctx->setErr(ycs::kErrEmptyPath, "path is empty.");
    return;
  }
  ctx->setErr(ycs::kErrNotSupported, "Count dir size not supported for simulated volume.");
}

void YfsxSimulatedStorageVolume::directoryFileCount(YcomHandleCtxPtr& ctx, YdoStringPtr path, int64_t&) {
  if (!path || path->empty()) {
    ctx->setErr(ycs::kErrEmptyPath, "path is empty.");
    return;
  }
  ctx->setErr(ycs::kErrNotSupported, "Count dir size not supported for simulated volume.");
}

YdoStringPtr YfsxSimulatedStorageVolume::getType() { return YdoStrUtil::toPtr("simulated"); }

// ---- mock reader ----

void YfsxMockVolumeReader::open(YcomHandleCtxPtr& ctx, bool) {
  if (files_->contains(*getPath())) {
    ctx->clear();
  } else {
    ctx->setErr(ycs::kErrNotFound, kNotExists);
  }
}

void YfsxMockVolumeReader::read(YcomHandleCtxPtr& ctx, char* dst, int64_t offset, int64_t length) {
  if (offset < 0) {
    ctx->setErr(ycs::kErrBadRange, "Offset cannot be negative in simulated reader.");
    return;
  }
  if (length <= 0) {
    ctx->setErr(ycs::kErrBadRange, "Length must be positive in simulated reader.");
    return;
  }
  // Looked up on each read, so a file removed or resized after the reader was opened is judged by
  // its current state.
  int64_t size = sizeOf(*files_, *getPath());
  if (size == SIMULATED_VOLUME_INVALID_SIZE) {
    ctx->setErr(ycs::kErrNotFound, kNotExists);
    return;
  }
  if (size == SIMULATED_VOLUME_DIRECTORY_SIZE) {
    ctx->setErr(ycs::kErrIsDirectory, kIsDir);
    return;
  }
  // Reading up to the very end is allowed: in a file of 100 bytes, offset 60 with length 40 passes
  // and length 41 fails.
  if (offset + length > size) {
    ctx->setErr(ycs::kErrIo, "Read exceeds file size in simulated volume.");
    return;
  }
  // Only the first byte of dst is set, as no content is stored; the rest of the buffer keeps what
  // it held. The length check above ensures there is room for one byte.
  dst[0] = 'a';
  ctx->clear();
}

void YfsxMockVolumeReader::read(YcomHandleCtxPtr& ctx, std::shared_ptr<YcomBlockletBuffer> buffer,
                                int64_t offset, int64_t length) {
  // A zero or negative length can pass this test and is then refused by the overload called below.
  if (!buffer || buffer->getBufferSize() < length) {
    ctx->setErr(ycs::kErrBadRange, "Buffer is invalid or not enough room.");
    return;
  }
  read(ctx, buffer->getAddress(), offset, length);
}

// Repeats the existence check of open and compares nothing else.
void YfsxMockVolumeReader::checkThumbnail(YcomHandleCtxPtr& ctx, YdoStringPtr, int64_t) { open(ctx, false); }

// Reports kErrNotFound if the file was removed while the reader was in use.
void YfsxMockVolumeReader::close(YcomHandleCtxPtr& ctx) { open(ctx, false); }

// ---- mock writer ----

void YfsxMockVolumeWriter::open(YcomHandleCtxPtr&) { files_->insert(*getPath(), 0); }

// Asks the table again before each write, so a writer whose file has been removed, or whose path
// is now a directory, gets an error instead of bringing the entry back.
bool YfsxMockVolumeWriter::writable(YcomHandleCtxPtr& ctx) {
  int64_t size = sizeOf(*files_, *getPath());
  if (size == SIMULATED_VOLUME_INVALID_SIZE) {
    ctx->setErr(ycs::kErrNotFound, kNotExists);
    return false;
  }
  if (size == SIMULATED_VOLUME_DIRECTORY_SIZE) {
    ctx->setErr(ycs::kErrIsDirectory, kIsDir);
    return false;
  }
  return true;
}

void YfsxMockVolumeWriter::write(YcomHandleCtxPtr& ctx, const char*, int64_t offset, int64_t length) {
  if (offset < 0) {
    ctx->setErr(ycs::kErrBadRange, "Offset cannot be negative in simulated writer.");
    return;
  }
  if (length <= 0) {
    ctx->setErr(ycs::kErrBadRange, "Length must be positive in simulated writer.");
    return;
  }
  if (!writable(ctx)) return;
  // The recorded size is where this write ends: offset 100 with length 50 records 150.
  files_->insert(*getPath(), offset + length);
  ctx->clear();
}

void YfsxMockVolumeWriter::write(YcomHandleCtxPtr& ctx, const yrpc::IOBuf& data, int64_t offset) {
  // The bytes are ignored, so an empty string stands in for them and only the size matters. Empty
  // data arrives as length 0 and is refused.
  write(ctx, "", offset, static_cast<int64_t>(data.size()));
}

void YfsxMockVolumeWriter::write(YcomHandleCtxPtr& ctx, const yrpc::IOBuf* data) {
  if (data == nullptr) {
    ctx->setErr(ycs::kErrBadRange, "IO Buf is nullptr.");
    return;
  }
  if (data->size() == 0) {
    ctx->setErr(ycs::kErrBadRange, "Length must be positive in simulated writer.");
    return;
  }
  if (!writable(ctx)) return;
  // Appends: 50 bytes on a file of 100 record 150.
  files_->insert(*getPath(), sizeOf(*files_, *getPath()) + static_cast<int64_t>(data->size()));
  ctx->clear();
}

int64_t YfsxMockVolumeWriter::getCurrentSize() {
  int64_t size = sizeOf(*files_, *getPath());
  // Any negative marker is reported as -1, so callers never see the table's special sizes.
  return size < 0 ? -1 : size;
}

void YfsxMockVolumeWriter::flush(YcomHandleCtxPtr& ctx) { ctx->clear(); }
void YfsxMockVolumeWriter::close(YcomHandleCtxPtr& ctx) { ctx->clear(); }
void YfsxMockVolumeWriter::closeDelete(YcomHandleCtxPtr& ctx) {
  // Unlike close, this drops the file's entry, so later writes through this writer fail as not
  // found.
  files_->remove(*getPath());
  ctx->clear();
}
// Reports success without changing the recorded size.
void YfsxMockVolumeWriter::deallocate(YcomHandleCtxPtr& ctx, int64_t, int32_t) { ctx->clear(); }
