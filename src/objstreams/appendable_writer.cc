/*
 * Writes an object by successive appends, each sent at the position where the previous one ended.
 * init parses the path and, for a new object, sends an empty append at once; every later write
 * sends its bytes directly, without buffering. Position, running CRC64 and the new-object flag
 * move on only as appends are accepted, and a checksum mismatch shuts the writer for good. The
 * public class forwards to a shared implementation object.
 */
#include <string>

#include "common/crc64.h"
#include "common/logging.h"
#include "objcalls/write_calls.h"
#include "objectstore/object_url.h"
#include "objectstore/objectstore_error_codes.h"
#include "objstreams/writers.h"

class YobjAppendableWriter::Impl {
 public:
  Impl(YobjRequestOptionsPtr options, int64_t startPosition, uint64_t startCrc64) : options_(std::move(options)) {
    // A positive start resumes an existing object, so its CRC has to come with it. With a start of
    // 0 the given CRC is ignored and counting begins at zero.
    if (startPosition > 0) {
      position_ = startPosition;
      crc_ = startCrc64;
      newObject_ = false;
    }
  }

  YcomErrorStatus init(const YdoStringPtr& path, const YdoStringPtr& storageClass, const YdoStringPtr& checksum) {
    if (!path || path->empty()) {
      return YcomErrorStatus(YobjErrorCode::kInvalidArgument, "YobjAppendableWriter path is empty.");
    }
    path_ = path;
    YobjUrlParser parser(*path);
    if (!parser.url.isValid() || !parser.OK()) {
      return YcomErrorStatus(YobjErrorCode::kInvalidArgument, "YobjAppendableWriter path is not valid.");
    }
    storageClass_ = storageClass;
    checksum_ = checksum;
    // Kept non-null so that write can test it for emptiness without a null check.
    checksumHeader_ = checksum ? checksum : YdoStrUtil::toPtr();
    shownUrl_ = YobjUrl::forLog(parser.url.toString());
    bucket_ = parser.bucket;
    object_ = parser.objectKey;
    VLOG(99) << "Sdk appendable writer initialized successfully for " << shownUrl_ << ", storageClass "
             << YdoStrUtil::toStrAllowingEmtpy(storageClass_) << ", checksum "
             << YdoStrUtil::toStrAllowingEmtpy(checksum_);
    // The zero-length append creates the object even if no data ever follows, and brings a refused
    // storage class or an unreachable bucket to light in init. A resumed object already exists, so
    // nothing is sent for it.
    if (newObject_) return write(nullptr, 0);
    return YcomErrorStatus();
  }

  YcomErrorStatus write(const char* data, int64_t length) {
    if (failed_) return YcomErrorStatus(YobjErrorCode::kStagingFailed, "Writer has already failed");
    // object_ stays null until init has parsed a valid path, so it doubles as the initialized
    // flag.
    if (!object_) return YcomErrorStatus(YobjErrorCode::kInvalidArgument, "YobjAppendableWriter is not initialized.");
    YobjNimboAppendObjectCall call(options_);
    call.setBucket(bucket_);
    call.setObject(object_);
    call.setPosition(YdoStrUtil::toPtr(std::to_string(position_)));
    call.setBody(data == nullptr ? "" : data, static_cast<uint64_t>(length));
    // Storage class and checksum go only with the append that creates the object. If that append
    // fails, the flag stays set and the next write sends them again.
    if (newObject_) {
      if (storageClass_ && !storageClass_->empty()) call.setStorageClass(storageClass_);
      if (!checksumHeader_->empty()) call.setChecksum(checksumHeader_);
    }
    auto ctx = std::make_shared<YobjContext>();
    call.execute(ctx);
    if (!ctx->isOk()) {
      LOG(WARNING) << "Failed to append to " << *object_ << "," << YdoStrUtil::toStrAllowingEmtpy(ctx->errorMessage);
      // Position and CRC are unchanged here and failed_ is not set, so the caller may write the
      // same chunk again.
      return YcomErrorStatus(static_cast<int32_t>(ctx->errorCode), ctx->errorMessage);
    }
    if (options_->getEnableCrc64()) {
      // Combining the CRC so far with that of the chunk gives the CRC of the whole object without
      // rereading earlier bytes. That is what the store reports after an append, so the two can be
      // compared as decimal strings.
      crc_ = YcomCrc64::CombineCrc(crc_, YcomCrc64::CalcCrc(0, data == nullptr ? "" : data, static_cast<size_t>(length)),
                                   static_cast<size_t>(length));
      const std::string client = std::to_string(crc_);
      const std::string server = YdoStrUtil::toStrAllowingEmtpy(call.getResponse()->getChecksumCrc64());
      if (client != server) {
        // The store took the chunk, so neither the position nor a retry is
        // known to be right: the writer is done.
        failed_ = true;
        const std::string msg =
            "AppendObject crc64 mismatch, [ClientChecksum]: " + client + ", [ServerChecksum]: " + server;
        VLOG(2) << "[ RequestId : " << YdoStrUtil::toStrAllowingEmtpy(call.getResponse()->getRequestId()) << " ] "
                << "Failed to AppendObject " << *object_ << " to bucket " << *bucket_ << " with " << length
                << ", errorCode: " << YobjErrorCode::kCrc64Mismatch << ", errorMessage: " << msg;
        return YcomErrorStatus(YobjErrorCode::kCrc64Mismatch, msg);
      }
    }
    // Starting at 0, a chunk of 100 bytes moves the position to 100, and a further 50 bytes are
    // sent at 100 and move it to 150.
    position_ += length;
    newObject_ = false;
    VLOG(99) << "Sdk appendable writer append " << length << " bytes to " << *object_;
    return YcomErrorStatus();
  }

  int64_t position() const { return position_; }
  uint64_t crc() const { return crc_; }

 private:
  YobjRequestOptionsPtr options_;
  YdoStringPtr path_;
  std::string shownUrl_;
  YdoStringPtr bucket_;
  YdoStringPtr object_;
  YdoStringPtr storageClass_;
  YdoStringPtr checksum_;
  YdoStringPtr checksumHeader_;
  uint64_t crc_ = 0;
  int64_t position_ = 0;
  bool newObject_ = true;
  bool failed_ = false;
};

YobjAppendableWriter::YobjAppendableWriter(const YobjRequestOptionsPtr& options, int64_t startPosition,
                                           uint64_t startCrc64)
    : impl_(std::make_shared<Impl>(options, startPosition, startCrc64)) {}
// The unnamed last argument is ignored; no parent directory is created here.
YcomErrorStatus YobjAppendableWriter::init(const YdoStringPtr& path, const YdoStringPtr& storageClass,
                                           const YdoStringPtr& checksum, bool) {
  return impl_->init(path, storageClass, checksum);
}
YcomErrorStatus YobjAppendableWriter::write(const char* data, int64_t length) { return impl_->write(data, length); }
// Refused without touching the implementation, so position and CRC stay valid for further writes.
YcomErrorStatus YobjAppendableWriter::directUpload(const char*, int64_t) {
  return YcomErrorStatus(YobjErrorCode::kNotSupported, "Direct upload not supported by the appendable writer");
}
// Together with getCrc64 this gives the two start values a later writer needs to continue the
// object.
int64_t YobjAppendableWriter::getPosition() const { return impl_->position(); }
// Advances only while CRC64 checking is enabled in the options; otherwise it keeps its starting
// value.
uint64_t YobjAppendableWriter::getCrc64() const { return impl_->crc(); }
