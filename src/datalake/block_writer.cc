/*
 * Writes block data to cloud objects through file writers that are opened by the first write. The
 * composed writer stores a block as numbered slices, each with a second object of chunk checksums;
 * a flush ends the slice and the next write starts another. The delta writer stores its block as a
 * single object without checksums and refuses data once that object is closed. Both need init
 * before the first write, since it prepares the path or key. Errors travel in the context, and the
 * block's byte count is raised only after a successful write.
 */
#include "datalake/block_writer.h"

#include <algorithm>
#include <cstring>

#include "common/logging.h"
#include "fscommon/data_checksum.h"
#include "fscommon/fs_util.h"
#include "fscommon/yfs_constant.h"

namespace {

std::string textOf(const YdoStringPtr& s) { return YdoStrUtil::toStrAllowingEmtpy(s); }

// Number of data bytes covered by one checksum, and the size of the partial_ buffer.
constexpr int32_t kChunk = YfsConstant::BYTES_PER_CHECKSUM_DEFAULT;

// A block's objects live under the default location when it names none, as
// the cloud block reads them.
YdoStringPtr blockLocationOf(const YdoStringPtr& location) {
  return location && !location->empty() ? location : YdoStrUtil::toPtr(YfsConstant::NIMBO_DEFAULT_BACKEND_LOCATION);
}

}  // namespace

// ---- checksum writer ----

YlkvDataChecksumWriter::YlkvDataChecksumWriter(const std::shared_ptr<YlkvSessionConfig>& conf,
                                               const YfsCloudBackendServicePtr& backend, int64_t generationStamp,
                                               const YdoStringPtr& dataPath, const YfsRequestOptionsPtr& options)
    : conf_(conf),
      backend_(backend),
      generationStamp_(generationStamp),
      name_(YdoStrUtil::toPtr(textOf(dataPath) + "_" + std::to_string(generationStamp) + ".meta")),
      checksum_(YfsDataChecksum::newDataChecksum(YfsChecksumType_CRC32C, kChunk)),
      partial_(kChunk),
      options_(options),
      buffer_(kBufferCapacity) {}

// Creates the checksum object on first use and puts the header in front of any checksum. Later
// calls find the writer and return true without looking at ctx.
bool YlkvDataChecksumWriter::openObject(YlkvContext& ctx) {
  if (writer_) return true;
  writer_ = std::make_shared<YlkvFileWriter>(conf_, backend_, name_, options_);
  writer_->write(ctx, YfsConstant::CHECKSUM_HEADER_DEFAULT, YfsConstant::CHECKSUM_HEADER_SIZE);
  return ctx.isOk();
}

// Adds the checksum of one chunk to the buffer. The reset makes each chunk's value independent of
// the one before.
void YlkvDataChecksumWriter::writeCrcBuf(YlkvContext& ctx, const char* chunk, int32_t length) {
  checksum_->update(chunk, length);
  const uint32_t value = checksum_->getValue();
  checksum_->reset();
  char* out = buffer_.data() + bufferFill_;
  // Most significant byte first: 0x01020304 is stored as 01 02 03 04.
  out[0] = static_cast<char>(value >> 24);
  out[1] = static_cast<char>(value >> 16);
  out[2] = static_cast<char>(value >> 8);
  out[3] = static_cast<char>(value);
  bufferFill_ += 4;
  // Checksums are gathered and handed on together. The fill returns to zero even if that write
  // failed, so callers must look at ctx afterwards.
  if (bufferFill_ >= bufferCapacity_) {
    writer_->write(ctx, buffer_.data(), bufferFill_);
    bufferFill_ = 0;
    ++handOffs_;
  }
}

// Cuts writes of any size into fixed chunks, so the checksums do not depend on how the data was
// split. If a chunk were 512 bytes, writes of 300 and 900 would go like this: 300 wait in
// partial_, 212 complete that chunk, 512 are summed directly, and 176 wait for the next call.
void YlkvDataChecksumWriter::write(YlkvContext& ctx, const char* data, int32_t length) {
  // Stands before the length test, so even an empty write creates the object with its header.
  if (!openObject(ctx)) return;
  if (length <= 0) return;
  if (partialFill_ > 0) {
    const int32_t n = std::min(kChunk - partialFill_, length);
    std::memcpy(partial_.data() + partialFill_, data, static_cast<size_t>(n));
    partialFill_ += n;
    data += n;
    length -= n;
    if (partialFill_ == kChunk) {
      writeCrcBuf(ctx, partial_.data(), kChunk);
      if (!ctx.isOk()) return;
      partialFill_ = 0;
    }
  }
  // Whole chunks are summed in the caller's memory, without a copy.
  while (length >= kChunk) {
    writeCrcBuf(ctx, data, kChunk);
    if (!ctx.isOk()) return;
    data += kChunk;
    length -= kChunk;
  }
  // partial_ is empty whenever bytes are left here: had the new data not filled it, length would
  // now be zero.
  if (length > 0) {
    std::memcpy(partial_.data(), data, static_cast<size_t>(length));
    partialFill_ = length;
  }
}

// Gives the last, shorter chunk its own checksum. With 512-byte chunks, 1200 bytes make three
// checksums, 12 bytes after the header. If nothing was written, the object is still created and
// holds the header alone.
void YlkvDataChecksumWriter::close(YlkvContext& ctx) {
  if (!openObject(ctx)) return;
  if (partialFill_ > 0) {
    writeCrcBuf(ctx, partial_.data(), partialFill_);
    if (!ctx.isOk()) return;
    partialFill_ = 0;
  }
  // The gathered checksums must reach the writer before it is closed.
  if (bufferFill_ > 0) {
    writer_->write(ctx, buffer_.data(), bufferFill_);
    if (!ctx.isOk()) return;
    bufferFill_ = 0;
  }
  writer_->close(ctx);
}

// ---- composed block writer ----

class YlkvComposedBlockWriter::Impl {
 public:
  Impl(const std::shared_ptr<YlkvSessionConfig>& conf, const YfsCloudBackendServicePtr& backend,
       const YfsLocatedBlockPtr& block, const YfsRequestOptionsPtr& options)
      : block_(block), conf_(conf), backend_(backend), options_(options) {}

  int32_t init() {
    const auto& eb = block_->getBlock();
    const YdoStringPtr key =
        YfsUtil::concatPath(blockLocationOf(eb->getBackendLocation()), YdoStrUtil::toPtr(std::to_string(eb->getBlockId())));
    // The slash is needed because write appends the slice number directly to this path.
    basePath_ = YdoStrUtil::toPtr(textOf(backend_->getNimboFullPath(key->c_str(), false)) + "/");
    VLOG(99) << "YlkvComposedBlockWriter init " << textOf(basePath_);
    return 0;
  }

  void write(YlkvContext& ctx, const char* data, int64_t length) {
    // True for the first write and for the first one after a flush: write, flush, write produces
    // slices 0 and 1.
    if (!sliceWriter_) {
      const YdoStringPtr slicePath = YdoStrUtil::toPtr(textOf(basePath_) + std::to_string(sliceCount_));
      sliceWriter_ = std::make_shared<YlkvFileWriter>(conf_, backend_, slicePath, options_);
      // The checksum object is named after the slice: slice "b/0" with generation stamp 7 gets
      // "b/0_7.meta".
      checksumWriter_ = std::make_shared<YlkvDataChecksumWriter>(conf_, backend_, block_->getBlock()->getGenerationStamp(),
                                                                 slicePath, options_);
      // Counted on opening, so getSliceCount includes a slice that is still being written.
      ++sliceCount_;
    }
    sliceWriter_->write(ctx, data, length);
    if (!ctx.isOk()) return;
    // The checksum writer takes 32-bit counts.
    for (int64_t done = 0; done < length;) {
      // Each step takes at most 1073741823 bytes, so 3000000000 bytes go in three steps, the last
      // of 852516354. The cuts do not alter the checksums, as an incomplete chunk is carried over.
      const int32_t n = static_cast<int32_t>(std::min<int64_t>(length - done, INT32_MAX / 2));
      checksumWriter_->write(ctx, data + done, n);
      if (!ctx.isOk()) return;
      done += n;
    }
    // Reached only when both writers took all the data. The total runs across slices; flush does
    // not reset it.
    total_ += length;
    block_->getBlock()->setNumBytes(total_);
  }

  // Ends the current slice. The checksum object is closed only after the data object closed
  // without error, and both writers are dropped only when both succeeded.
  void flush(YlkvContext& ctx) {
    if (!sliceWriter_) return;
    sliceWriter_->close(ctx);
    if (!ctx.isOk()) return;
    checksumWriter_->close(ctx);
    if (!ctx.isOk()) return;
    sliceWriter_.reset();
    checksumWriter_.reset();
  }

  // Like flush, but reports the outcome. With no open slice, as after a flush or when nothing was
  // written, it returns true and creates no object.
  bool close(YlkvContext& ctx) {
    if (!sliceWriter_) return true;
    sliceWriter_->close(ctx);
    if (ctx.isOk()) checksumWriter_->close(ctx);
    if (!ctx.isOk()) return false;
    sliceWriter_.reset();
    checksumWriter_.reset();
    return true;
  }

  YfsLocatedBlockPtr block_;
  YdoStringPtr basePath_;
  int64_t total_ = 0;
  std::shared_ptr<YlkvSessionConfig> conf_;
  YfsCloudBackendServicePtr backend_;
  YlkvFileWriterPtr sliceWriter_;
  int32_t sliceCount_ = 0;
  YlkvDataChecksumWriterPtr checksumWriter_;
  YfsRequestOptionsPtr options_;
};

YlkvComposedBlockWriter::YlkvComposedBlockWriter(const std::shared_ptr<YlkvSessionConfig>& conf,
                                                 const YfsCloudBackendServicePtr& backend,
                                                 const YfsLocatedBlockPtr& block, const YfsRequestOptionsPtr& options)
    : impl_(std::make_shared<Impl>(conf, backend, block, options)) {}

int32_t YlkvComposedBlockWriter::init() { return impl_->init(); }
void YlkvComposedBlockWriter::write(YlkvContext& ctx, const char* data, int64_t length) {
  impl_->write(ctx, data, length);
}
void YlkvComposedBlockWriter::flush(YlkvContext& ctx) { impl_->flush(ctx); }
bool YlkvComposedBlockWriter::close(YlkvContext& ctx) { return impl_->close(ctx); }
const YdoStringPtr& YlkvComposedBlockWriter::getBasePath() const { return impl_->basePath_; }
int32_t YlkvComposedBlockWriter::getSliceCount() const { return impl_->sliceCount_; }

// ---- delta block writer ----

YlkvDeltaBlockWriter::YlkvDeltaBlockWriter(const std::shared_ptr<YlkvSessionConfig>& conf,
                                           const YfsCloudBackendServicePtr& backend,
                                           const std::shared_ptr<YdoFileStatus>& fileStatus, int32_t blockIndex,
                                           const YfsDeltaBlockInfoPtr& deltaBlock, const YfsRequestOptionsPtr& options)
    : fileStatus_(fileStatus),
      deltaBlock_(deltaBlock),
      conf_(conf),
      backend_(backend),
      blockIndex_(blockIndex),
      options_(options) {}

// File id "f1" and generation 3 give "f1", the delta suffix, then "/3/"; the closing slash lets
// write append the block index.
YdoStringPtr YlkvDeltaBlockWriter::makeDeltaNimboKey(const YdoStringPtr& fileId, int64_t deltaGeneration) {
  return YdoStrUtil::toPtr(textOf(fileId) + YfsConstant::DELTA_SUFFIX + "/" + std::to_string(deltaGeneration) + "/");
}

// The key is fixed here, so a later change of the file's delta generation does not move this
// writer's object.
int32_t YlkvDeltaBlockWriter::init() {
  path_ = fileStatus_->path;
  deltaKey_ = makeDeltaNimboKey(fileStatus_->fileId, fileStatus_->deltaGeneration);
  VLOG(99) << "YfsDeltaCloudBlockWriter init";
  return 0;
}

// Set when the first write opens the object, and kept after the close.
YdoStringPtr YlkvDeltaBlockWriter::getObjectPath() const { return objectPath_; }

void YlkvDeltaBlockWriter::write(YlkvContext& ctx, const char* data, int64_t length) {
  if (closed_) {
    // A second object under the same index would replace the first.
    ctx.setStatus(YfsStatus::IOError("Delta block writer is already closed"));
    return;
  }
  if (!writer_) {
    std::string key = textOf(fileStatus_->backendLocation);
    // Location "loc" becomes "loc/", while an empty location adds no leading slash. With block
    // index 2, the number 2 ends the key.
    if (!key.empty() && key.back() != '/') key += '/';
    key += textOf(deltaKey_) + std::to_string(blockIndex_);
    objectPath_ = backend_->getNimboFullPath(key.c_str(), false);
    writer_ = std::make_shared<YlkvFileWriter>(conf_, backend_, objectPath_, options_);
  }
  writer_->write(ctx, data, length);
  if (!ctx.isOk()) return;
  total_ += length;
  deltaBlock_->setNumBytes(total_);
}

// Closes the object for good, so a write after a successful flush fails with IOError. Before the
// first write it does nothing and the writer stays usable.
void YlkvDeltaBlockWriter::flush(YlkvContext& ctx) {
  if (!writer_) return;
  writer_->close(ctx);
  if (!ctx.isOk()) return;
  writer_.reset();
  closed_ = true;
}

// Returns true when no object is open, whether it was already flushed or never written. After a
// failed close the writer is kept and closed_ stays false.
bool YlkvDeltaBlockWriter::close(YlkvContext& ctx) {
  if (!writer_) return true;
  writer_->close(ctx);
  if (!ctx.isOk()) return false;
  writer_.reset();
  closed_ = true;
  return true;
}
