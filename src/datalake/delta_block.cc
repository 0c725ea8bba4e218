/*
 * Gives reads and copies of the data behind one delta slice, whether it is an object in the
 * backend or a hole of zeros. ylkvMakeDeltaBlock picks the class from the slice; init then finds
 * the object and records its path and size, and read checks each range against that size. The
 * object-backed classes share this flow and differ in how they build the key and full path. init
 * has to succeed before an object-backed block can be read, while a hole works from its slice
 * alone.
 */
#include "datalake/delta_block.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <sstream>

#include "common/logging.h"
#include "fscommon/yfs_constant.h"

namespace {

YdoStringPtr str(std::string s) { return YdoStrUtil::moveToPtr(std::move(s)); }

// location + "/" + key, with no second "/" when location ends with one.
std::string joined(const YdoStringPtr& location, const YdoStringPtr& key) {
  // Location "a/b" and key "7-0" give "a/b/7-0", and so does "a/b/". An empty location gives the
  // key alone, with no leading "/".
  std::string out = YdoStrUtil::toStrAllowingEmtpy(location);
  if (!out.empty() && out.back() != '/') out += '/';
  return out + YdoStrUtil::toStrAllowingEmtpy(key);
}

// A name from a reply that becomes part of an object key: no control
// characters, no leading "/" and no "://" (which could switch the store or
// bucket once the path is parsed).
bool safeName(const YdoStringPtr& name) {
  // Null passes, as does an empty name; a caller that needs a name has to test for that itself.
  if (name == nullptr) return true;
  for (char c : *name) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and UTF-8 names
    // would be refused as control characters.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  }
  return name->empty() || ((*name)[0] != '/' && name->find("://") == std::string::npos);
}

// offset + length within size; false for negative values and overflow.
bool inRange(int64_t offset, int64_t length, int64_t size) {
  int64_t end = 0;
  // With size 100, offset 90 and length 10 end at 100 and pass, while length 11 ends at 101 and
  // fails. Offset 100 with length 0 passes. The overflow check comes before the comparison, since
  // a wrapped sum could look small enough.
  return offset >= 0 && length >= 0 && !__builtin_add_overflow(offset, length, &end) && end <= size;
}

std::string rangeText(int64_t size, int64_t offset, int64_t length) {
  return ", total size " + std::to_string(size) + ", offset " + std::to_string(offset) + ", length " +
         std::to_string(length);
}

std::string backendMessage(const YobjStatusPtr& st) {
  const auto& m = st->getErrMsg();
  return m ? *m : std::string();
}

}  // namespace

YlkvDeltaObjectBlock::YlkvDeltaObjectBlock(const YfsCloudBackendServicePtr& service, const YfsReadSlice& slice,
                                           const YfsRequestOptionsPtr& options)
    : service_(service),
      backend_(service->getBlockBackend()),
      options_(options),
      backendLocation_(slice.backendLocation),
      sliceIndex_(slice.sliceIndex) {}

// Null means accepted here, not an OK status, so callers test the pointer. Subclasses with more
// name parts add their checks and then call this one.
YfsStatusPtr YlkvDeltaObjectBlock::checkNames() const {
  if (!safeName(backendLocation_)) return YfsStatus::Corruption("Invalid backend location");
  return nullptr;
}

YfsStatusPtr YlkvDeltaObjectBlock::init() {
  // Cleared first, so that after a failed init read refuses instead of using the size from an
  // earlier one.
  blockSlice_.reset();
  // Runs before the path is built, because these names come from a reply and become part of the
  // object key.
  if (YfsStatusPtr refused = checkNames(); refused != nullptr) {
    LOG(WARNING) << "Refused delta block location " << YdoStrUtil::toStrAllowingEmtpy(backendLocation_);
    return refused;
  }
  // objectPath is virtual, so this belongs in init: a base constructor could not reach the
  // subclass's version.
  path_ = objectPath();
  YfsNimboFileStatus status;
  auto request = std::make_shared<YfsBeGetStatusRequest>(path_, status);
  request->options = options_;
  auto st = backend_->getStatus(request);
  // Each lookup failure becomes an IOError, a missing object included; the backend's message is
  // kept as the detail.
  if (!st->isOk()) return YfsStatus::IOError("Failed to get nimbo path for block", backendMessage(st));
  if (!status.isFile()) {
    LOG(WARNING) << "Path " << *path_ << " should be file";
    return YfsStatus::Corruption("path " + *path_ + " should be file");
  }
  VLOG(99) << "delta block " << *path_ << ", size " << status.getSize();
  auto slice = std::make_shared<YfsDeltaBlockSlice>();
  // Holds the slice index for most kinds, and 0 for an object import, which overrides typeCode.
  slice->index = typeCode();
  slice->path = path_;
  slice->size = status.getSize();
  blockSlice_ = slice;
  return YfsStatus::OK();
}

YfsStatusPtr YlkvDeltaObjectBlock::read(char* buffer, int64_t offset, int64_t length) {
  if (blockSlice_ == nullptr) return YfsStatus::IOError("Delta block is not initialized");
  if (!inRange(offset, length, blockSlice_->size)) {
    const std::string text = "Invalid range to read delta cloud block " + *path_ +
                             rangeText(blockSlice_->size, offset, length);
    LOG(WARNING) << text;
    return YfsStatus::InvalidArgument(text);
  }
  // An empty read ends here without opening the object, but only after its offset has passed the
  // range check.
  if (length == 0) return YfsStatus::OK();
  // Every call opens its own stream, so reads on several threads share no stream position.
  YfsBackendFileInputStreamPtr stream;
  YfsStatusPtr s = backend_->open(path_, options_, stream);
  if (!s->isOk()) return s;
  // Stream reads take at most an int32 count each.
  constexpr int64_t kPiece = std::numeric_limits<int32_t>::max();
  // A length of 2147483648 is read as 2147483647 bytes and then 1. If a later piece fails, the
  // earlier ones stay in the buffer, so its content counts only when the status is OK.
  for (int64_t done = 0; done < length;) {
    const int64_t piece = std::min(length - done, kPiece);
    s = stream->readFully(offset + done, buffer + done, static_cast<int32_t>(piece));
    if (!s->isOk()) return s;
    done += piece;
  }
  return YfsStatus::OK();
}

YfsStatusPtr YlkvDeltaObjectBlock::copyTo(const YdoStringPtr& newBlockName) {
  // path_ is set by init alone, so a copy before init ends here.
  if (path_ == nullptr) return YfsStatus::IOError("Delta block is not initialized");
  // The new name goes through the subclass's path rule, so the copy lands under the same backend
  // location as the source.
  const YdoStringPtr target = makeNimboPath(newBlockName);
  auto request = std::make_shared<YfsBeCopyRequest>(path_, target);
  request->options = options_;
  auto st = backend_->copyFile(request);
  if (!st->isOk()) {
    LOG(WARNING) << "Failed to copy block data, " << backendMessage(st);
    return YfsStatus::IOError("Failed to copy block data for normal block");
  }
  LOG(WARNING) << "Successfully copy delta block " << *path_ << " to " << *target << " with missing crc file";
  return YfsStatus::OK();
}

YfsStatusPtr YlkvDeltaObjectBlock::truncate(int64_t, int64_t) {
  return YfsStatus::NotSupported("Not support truncate delta block");
}

// The slice is dereferenced for the base class, so it must not be null; ylkvMakeDeltaBlock filters
// that case out.
YlkvDeltaNormalBlock::YlkvDeltaNormalBlock(const YfsCloudBackendServicePtr& service, int64_t fileId,
                                           const std::shared_ptr<YfsReadSlice>& slice,
                                           const YfsRequestOptionsPtr& options)
    : YlkvDeltaObjectBlock(service, *slice, options),
      generation_(str(std::to_string(slice->generation))),
      fileId_(fileId) {}

// File id 7, generation "3" and slice index 2 give "7.delta/3/2". This must match the layout the
// delta writer stores, or its objects are not found.
YdoStringPtr YlkvDeltaNormalBlock::makeDeltaKey(int64_t fileId, const YdoStringPtr& generation, int32_t sliceIndex) {
  return str(std::to_string(fileId) + YfsConstant::DELTA_SUFFIX + "/" + YdoStrUtil::toStrAllowingEmtpy(generation) +
             "/" + std::to_string(sliceIndex));
}

YdoStringPtr YlkvDeltaNormalBlock::makeKey() const { return makeDeltaKey(fileId_, generation_, sliceIndex_); }

YdoStringPtr YlkvDeltaNormalBlock::makeNimboPath(const YdoStringPtr& key) const {
  return service_->getNimboFullPath(joined(backendLocation_, key).c_str(), false);
}

YlkvDeltaMigrateImportBlock::YlkvDeltaMigrateImportBlock(const YfsCloudBackendServicePtr& service,
                                                         const YdoStringPtr& migrateFileId,
                                                         const std::shared_ptr<YfsReadSlice>& slice,
                                                         const YfsRequestOptionsPtr& options)
    : YlkvDeltaObjectBlock(service, *slice, options), migrateFileId_(migrateFileId) {}

YdoStringPtr YlkvDeltaMigrateImportBlock::makeMigrateImportBlockKey(const YdoStringPtr& migrateFileId,
                                                                    int32_t sliceIndex) {
  return str(YdoStrUtil::toStrAllowingEmtpy(migrateFileId) + "-" + std::to_string(sliceIndex));
}

YdoStringPtr YlkvDeltaMigrateImportBlock::makeKey() const {
  return makeMigrateImportBlockKey(migrateFileId_, sliceIndex_);
}

YdoStringPtr YlkvDeltaMigrateImportBlock::makeNimboPath(const YdoStringPtr& key) const {
  // Location and key together are passed as a full key here, unlike the other kinds, which use
  // getNimboFullPath.
  return service_->getNimboFullPathWithFullKey(joined(backendLocation_, key).c_str());
}

YfsStatusPtr YlkvDeltaMigrateImportBlock::checkNames() const {
  // safeName lets a null or empty id through, so emptiness is tested too: with no id, slice 4
  // would get the key "-4", which names no file.
  if (!safeName(migrateFileId_) || YdoStrUtil::isEmpty(migrateFileId_)) {
    return YfsStatus::Corruption("Invalid backend location");
  }
  return YlkvDeltaObjectBlock::checkNames();
}

YlkvDeltaObjImportBlock::YlkvDeltaObjImportBlock(const YfsCloudBackendServicePtr& service,
                                                 const std::shared_ptr<YfsReadSlice>& slice,
                                                 const YfsRequestOptionsPtr& options)
    : YlkvDeltaObjectBlock(service, *slice, options) {}

// The location is already the object's whole key. The inherited version would join it to itself,
// turning "d/f" into "d/f/d/f".
YdoStringPtr YlkvDeltaObjImportBlock::objectPath() const {
  return service_->getNimboFullPath(YdoStrUtil::toStrAllowingEmtpy(backendLocation_).c_str(), false);
}

YdoStringPtr YlkvDeltaObjImportBlock::makeNimboPath(const YdoStringPtr& key) const {
  if (YdoStrUtil::isEmpty(backendLocation_)) {
    return service_->getNimboFullPath(YdoStrUtil::toStrAllowingEmtpy(key).c_str(), false);
  }
  return service_->getNimboFullPath(joined(backendLocation_, key).c_str(), false);
}

YlkvDeltaHoleBlock::YlkvDeltaHoleBlock(const YfsCloudBackendServicePtr& service, int64_t fileId,
                                       const std::shared_ptr<YfsReadSlice>& slice, const YfsRequestOptionsPtr& options)
    : service_(service), options_(options), slice_(slice), fileId_(fileId) {}

// There is no object to look up, so this just logs the slice and makes no backend request.
YfsStatusPtr YlkvDeltaHoleBlock::init() {
  std::ostringstream os;
  os << *slice_;
  LOG(INFO) << "Init delta hole block " << os.str();
  return YfsStatus::OK();
}

YfsStatusPtr YlkvDeltaHoleBlock::read(char* buffer, int64_t offset, int64_t length) {
  if (!inRange(offset, length, slice_->size)) {
    const std::string text =
        "Invalid range to read delta hole block " + std::to_string(fileId_) + rangeText(slice_->size, offset, length);
    LOG(WARNING) << text;
    return YfsStatus::InvalidArgument(text);
  }
  // The range check has ruled out a negative length, which the cast would turn into a huge count.
  std::memset(buffer, 0, static_cast<size_t>(length));
  return YfsStatus::OK();
}

YfsStatusPtr YlkvDeltaHoleBlock::copyTo(const YdoStringPtr&) {
  return YfsStatus::NotSupported("Not support truncate delta hole block");
}

YfsStatusPtr YlkvDeltaHoleBlock::truncate(int64_t, int64_t) {
  return YfsStatus::NotSupported("Not support truncate delta hole block");
}

std::shared_ptr<YfsCloudBlockInter> ylkvMakeDeltaBlock(const YfsCloudBackendServicePtr& service, int64_t fileId,
                                                       const std::shared_ptr<YfsReadSlice>& slice,
                                                       const YfsRequestOptionsPtr& options) {
  if (slice == nullptr) return nullptr;
  // The import kinds are tested before the data type, so an import slice marked as zero data still
  // gets an object-backed block.
  if (slice->sliceType == YfsReadSlice::MigrateImport) {
    return std::make_shared<YlkvDeltaMigrateImportBlock>(service, slice->migrateFileId, slice, options);
  }
  if (slice->sliceType == YfsReadSlice::ObjDataImport) {
    return std::make_shared<YlkvDeltaObjImportBlock>(service, slice, options);
  }
  if (slice->dataType == YfsDataType_ZERO) return std::make_shared<YlkvDeltaHoleBlock>(service, fileId, slice, options);
  // The returned block has not been initialized; the caller runs init before reading.
  return std::make_shared<YlkvDeltaNormalBlock>(service, fileId, slice, options);
}
