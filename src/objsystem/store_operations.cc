// The store system's data operations: writers, readers, file status,
// per-path capabilities and content summaries.
#include <charconv>
#include <memory>
#include <string>

#include "common/logging.h"
#include "objectstore/objectstore_error_codes.h"
#include "objfscalls/content_summary_call.h"
#include "objfscalls/status_list_calls.h"
#include "objsystem/details/store_system_impl.h"

namespace {

using Impl = YobjStoreSystem::YobjStoreSystemImpl;

constexpr int32_t kStorageStateStored = 2;
// The object type that makes open choose the appendable reader and lets hasCapOf grant append and
// flush for a path.
constexpr int32_t kAppendableObject = 1;

// Call options of create, with their defaults.
constexpr const char* kStorageClassOption = "YDO_CREATE_OPTS_STORAGE_CLASS";
constexpr const char* kChecksum2Option = "YDO_CREATE_OPTS_OBJECT_CHECKSUM2";
// This option takes effect only when the configuration enables flush as well, while the append
// option is enough by itself.
constexpr const char* kFlushOption = "YDO_CREATE_OPTS_IS_FLUSH_ENABLED";
constexpr const char* kAppendOption = "YDO_CREATE_OPTS_IS_APPEND_ENABLED";
constexpr const char* kCreateParentOption = "YDO_CREATE_OPTS_IS_CREATE_PARENT";
constexpr int32_t kDefaultStorageClass = 1;

std::string text(const YdoStringPtr& s) { return YdoStrUtil::toStrAllowingEmtpy(s); }
// Reads the errorCode field, which is separate from the getErrCode() value that getContentSummary
// looks at first.
int32_t code(const YobjContext& ctx) { return static_cast<int32_t>(ctx.errorCode); }

// A CRC-64 text as an unsigned decimal number; false for an absent, empty
// or otherwise unreadable text.
bool parseCrc64(const YdoStringPtr& s, uint64_t& out) {
  // The whole text must be digits: from_chars skips no blanks and takes no sign, and a value above
  // 18446744073709551615 gives an error. "123abc" stops at the 'a' and returns false, but out
  // already holds 123 by then, so callers must not use out after a failure.
  if (YdoStrUtil::isEmpty(s)) return false;
  const char* end = s->data() + s->size();
  const auto [at, ec] = std::from_chars(s->data(), end, out);
  return ec == std::errc() && at == end;
}

// A stream whose init failed: logged, then 1001 with what it reported.
void failInit(YobjContext& ctx, const char* logLead, const char* messageLead) {
  // Code and message are copied first because setContextError replaces them. An init that failed
  // in create with 3001 and "x" ends as code 1001 with "create path failed, code: 3001, msg: x".
  const int32_t reportedCode = code(ctx);
  const std::string reported = text(ctx.errorMessage);
  LOG(ERROR) << logLead << reportedCode << ", msg: " << reported;
  ctx.setContextError(YobjErrorCode::kInvalidArgument,
                      messageLead + std::to_string(reportedCode) + ", msg: " + reported);
}

}  // namespace

// On null the error is already in ctx, so callers just return. create and open use this only as a
// check and drop the parser, while getFileStatus and getContentSummary take the bucket and key
// from it.
std::unique_ptr<YobjUrlParser> Impl::parsePath(const YobjContextPtr& ctx, const YdoStringPtr& path,
                                                const char* emptyMessage) {
  if (YdoStrUtil::isEmpty(path)) {
    ctx->setContextError(YobjErrorCode::kInvalidArgument, emptyMessage);
    return nullptr;
  }
  auto parser = std::make_unique<YobjUrlParser>(*path);
  if (parser->OK()) return parser;
  ctx->setContextError(parser->status->getErrCode(), parser->status->getErrMsg());
  return nullptr;
}

YobjRequestOptionsPtr Impl::optionsWithHeaders(const YobjContextPtr& ctx) {
  YobjRequestOptionsPtr options = getObjectRequestOptions(ctx->getCredentialInfo());
  options->setRequestHeaders(getRequestHeadersFromOptions(ctx->options));
  return options;
}

// Returns null with the reason in ctx. Callers depend on the exact code: newAppendableWriter and
// hasCapOf treat kFileNotFound differently from other failures, so it must not be rewritten here.
std::shared_ptr<YdoFileStatus> Impl::getFileStatus(const YobjContextPtr& ctx, const YdoStringPtr& path,
                                                   bool extended) {
  auto status = std::make_shared<YdoFileStatus>();
  const std::unique_ptr<YobjUrlParser> parsed = parsePath(ctx, path, "GetFileStatus path is empty.");
  if (parsed == nullptr) return nullptr;
  const YobjUrlParser& parser = *parsed;
  // The root is answered without a request and is always a directory. Its status keeps the path as
  // the caller gave it, whereas other statuses carry the object key.
  if (*parser.rawPath == "/") {
    status->type = YdoFileStatus::kTypeDirectory;
    status->path = path;
    status->storageState = kStorageStateStored;
    return status;
  }
  YobjGetFileStatusCall call(optionsWithHeaders(ctx));
  call.setBucket(parser.bucket);
  call.setPath(parser.objectKey);
  call.setLsExtended(extended);
  call.setVersions(false);
  call.execute(ctx);
  if (!ctx->isOk()) return nullptr;
  const YobjGetFileStatusResponse& r = *call.getResponse();
  status->path = parser.objectKey;
  status->type = r.getIsFolder() ? YdoFileStatus::kTypeDirectory : YdoFileStatus::kTypeFile;
  status->length = r.getSize();
  status->modificationTime = r.getModifyTime();
  status->etag = r.getEtag();
  status->restoreStatus = YobjStoreSystem::getRestoreStatus(r.getRestoreStatus());
  status->storageState = kStorageStateStored;
  status->objectType = r.getObjectType();
  const YdoStringPtr& storageClass = r.getStorageClass();
  // This and the following optional fields are copied only when the store sent them; otherwise the
  // status keeps its initial values.
  if (!YdoStrUtil::isEmpty(storageClass)) {
    // The scheme decides which mapping turns the class text into a number, matching the choice
    // that create makes in the other direction.
    status->storageClass = isNimbo() ? YobjStoreSystem::getStorageClass(storageClass)
                                     : YobjStoreSystem::getS3StorageClass(storageClass);
  }
  if (!YdoStrUtil::isEmpty(r.getVersionId())) status->versionId = r.getVersionId();
  if (!YdoStrUtil::isEmpty(r.getChecksumCrc64())) status->checksumCrc64 = r.getChecksumCrc64();
  if (const auto& meta = r.getMetaInfo(); meta != nullptr) {
    status->owner = meta->getOwner();
    status->group = meta->getGroup();
    status->aclSpec = meta->getAclSpec();
    status->xattrs = meta->getXAttrs();
  }
  return status;
}

// Looks the path up to find where appending starts. A missing object gives position 0 and CRC 0;
// an existing one of 4096 bytes with the CRC text "123" gives 4096 and 123, from which the writer
// carries on the checksum.
std::shared_ptr<YobjWriter> Impl::newAppendableWriter(const YobjContextPtr& ctx, const YdoStringPtr& path) {
  if (!isNimbo()) {
    ctx->setContextError(YobjErrorCode::kNotSupported, "create appendable object only support nimbo.");
    return nullptr;
  }
  int64_t position = 0;
  uint64_t crc64 = 0;
  const std::shared_ptr<YdoFileStatus> found = getFileStatus(ctx, path, true);
  if (found == nullptr) {
    // Only a missing object may go on as a new one. After another failure the object may well
    // exist, so the lookup's error stays in ctx and no writer is made.
    if (code(*ctx) != YobjErrorCode::kFileNotFound) return nullptr;
    // A new appendable object: the lookup's 3001 is no failure.
    ctx->setStatus(YobjStatus::newDefaultStatus());
  } else if (found->isDir()) {
    // An appendable object over a folder marker would shadow the directory.
    LOG(ERROR) << "create appendable object on a directory: " << YobjUrl::forLog(*path);
    ctx->setContextError(YobjErrorCode::kIsDirectory, "create appendable object failed, path is a directory.");
    return nullptr;
  } else {
    position = found->length;
    if (!parseCrc64(found->checksumCrc64, crc64)) {
      // Without the object's CRC-64 every later append check would fail
      // (or, unchecked, the chain would be wrong from the start).
      if (position > 0 && config_->getEnableCrc64()) {
        ctx->setContextError(YobjErrorCode::kInvalidArgument,
                             "create appendable object failed, missing or invalid crc64 of the object: \"" +
                                 text(found->checksumCrc64) + "\"");
        return nullptr;
      }
      // Clears what a partly read text may have left behind, such as the 123 of "123abc".
      crc64 = 0;
    }
  }
  return std::make_shared<YobjWriter>(getObjectRequestOptions(ctx->getCredentialInfo()), position, crc64,
                                      config_->getWriteBufferSize(), config_->getFlushInterval());
}

// Picks the writer in a fixed order: flush, then append, then plain. Flush wins when both are
// asked for and the configuration allows it; a flush request with that setting off falls through
// to the other two.
std::shared_ptr<YobjWriter> Impl::newWriter(const YobjContextPtr& ctx, const YdoStringPtr& path) {
  const bool flush = ctx->options != nullptr && ctx->options->getBool(kFlushOption, false);
  const bool append = ctx->options != nullptr && ctx->options->getBool(kAppendOption, false);
  YobjRequestOptionsPtr options = optionsWithHeaders(ctx);
  if (config_->getFlushEnable() && flush) {
    return std::make_shared<YobjWriter>(options, config_->getBlockletSize(), config_->getWriteBufferSize(),
                                        config_->getMaxPendingUploadCount(), config_->getTmpDataDirs(),
                                        config_->getFlushStagingPath(), config_->getFlushInterval());
  }
  // Either the configuration or the call's option is enough. This branch may send a lookup and may
  // return null with ctx set, unlike the other two.
  if (config_->getAppendEnable() || append) return newAppendableWriter(ctx, path);
  return std::make_shared<YobjWriter>(options, config_->getBlockletSize(), config_->getWriteBufferSize(),
                                      config_->getMaxPendingUploadCount(), config_->getTmpDataDirs(),
                                      config_->getFlushInterval());
}

std::shared_ptr<YobjWriter> Impl::create(const YobjContextPtr& ctx, const YdoStringPtr& path) {
  // A bad path is turned away before newWriter, which may already ask the store about it.
  if (parsePath(ctx, path, "open path is empty.") == nullptr) return nullptr;
  YdoStringPtr storageClass = YdoStrUtil::toPtr();
  YdoStringPtr checksum2 = YdoStrUtil::toPtr();
  // Stays false when the call has no options at all; with options present but this one missing,
  // the default below is true.
  bool createParent = false;
  if (ctx->options != nullptr) {
    // Only the low 8 bits name the class.
    const auto cls = static_cast<int8_t>(
        static_cast<uint8_t>(ctx->options->getInt32(kStorageClassOption, kDefaultStorageClass) & 0xFF));
    // The class is read as a signed byte: 257 is cut to 1, the same as the default, and 255
    // becomes -1.
    storageClass = isNimbo() ? YobjStoreSystem::fromStorageClass(cls) : YobjStoreSystem::fromS3StorageClass(cls);
    checksum2 = YdoStrUtil::toPtr(ctx->options->getString(kChecksum2Option, ""));
    createParent = ctx->options->getBool(kCreateParentOption, true);
  }
  std::shared_ptr<YobjWriter> writer = newWriter(ctx, path);
  // Errors from newWriter pass through with their own code, such as kIsDirectory; only a failed
  // init is turned into 1001 below.
  if (writer == nullptr) return nullptr;
  writer->init(ctx, path, storageClass, checksum2, createParent);
  // init reports through ctx alone, so ctx has to be clean beforehand. This is why
  // newAppendableWriter resets the status after a lookup that found nothing; the leftover 3001
  // could otherwise pass for a failed init.
  if (!ctx->isOk()) {
    failInit(*ctx, "open file failed, code: ", "create path failed, code: ");
    return nullptr;
  }
  return writer;
}

std::shared_ptr<YobjReader> Impl::open(const YobjContextPtr& ctx, const YdoStringPtr& path) {
  // Only adds a log line; the error itself is set by parsePath just below.
  if (YdoStrUtil::isEmpty(path)) LOG(ERROR) << "open path is empty." << (path == nullptr ? "<null>" : "");
  if (parsePath(ctx, path, "open path is empty.") == nullptr) return nullptr;
  // The lookup has to come first, since the object's type selects the reader and its length is
  // handed to the reader's init.
  const std::shared_ptr<YdoFileStatus> status = getFileStatus(ctx, path, true);
  if (status == nullptr) {
    const std::string reported = text(ctx->errorMessage);
    LOG(ERROR) << "open path getFileStatus failed, code: " << code(*ctx) << ", msg: " << reported;
    // Keeps the lookup's code and only extends the message, so a missing object still reaches the
    // caller as 3001 and not as 1001.
    ctx->setContextError(code(*ctx), "open path FileStatus failed, msg: " + reported);
    return nullptr;
  }
  // This also catches the root, which getFileStatus reports as a directory without asking the
  // store.
  if (status->isDir()) {
    LOG(ERROR) << "open path fileType failed";
    ctx->setContextError(YobjErrorCode::kIsDirectory, "open path fileType failed");
    return nullptr;
  }
  YobjRequestOptionsPtr options = optionsWithHeaders(ctx);
  // The appendable form is given no read-ahead settings; other objects get the read-ahead count
  // and the sequence range as well.
  auto reader = status->objectType == kAppendableObject
                    ? std::make_shared<YobjReader>(options, config_->getReadBufferSize())
                    : std::make_shared<YobjReader>(options, config_->getReadBufferSize(),
                                                   config_->getMaxPreReadCount(), config_->getSequenceReadRange());
  reader->init(ctx, path, status->length);
  if (!ctx->isOk()) {
    failInit(*ctx, "open path init failed, code: ", "open path init failed, code: ");
    return nullptr;
  }
  return reader;
}

bool Impl::hasCapOf(const YobjContextPtr& ctx, int32_t cap, const YdoStringPtr& path) {
  // For other schemes the path plays no part: the generic set alone answers and no request is
  // sent.
  if (!isNimbo()) return genericCaps_->hasCapOf(cap);
  bool perPath = false;
  if (cap == kAppendObject || cap == kFlush) {
    // Looked up even when the set already holds the capability; the
    // lookup's outcome stays in ctx.
    const std::shared_ptr<YdoFileStatus> status = getFileStatus(ctx, path, true);
    if (status == nullptr) {
      // A missing path can still be created as an appendable object, so append is granted; flush
      // is not, as it needs an existing appendable object.
      perPath = cap == kAppendObject && code(*ctx) == YobjErrorCode::kFileNotFound;
    } else {
      perPath = !status->isDir() && status->objectType == kAppendableObject;
    }
  }
  // The lookup can only add a capability. When it says no, or fails, the answer is whatever the
  // store-wide set holds.
  return perPath || objectCaps_->hasCapOf(cap);
}

std::shared_ptr<YdoContentSummary> Impl::getContentSummary(const YobjContextPtr& ctx, const YdoStringPtr& path) {
  const std::unique_ptr<YobjUrlParser> parser = parsePath(ctx, path, "getContentSummary path is empty.");
  if (parser == nullptr) return nullptr;
  YobjGetContentSummaryCall call(optionsWithHeaders(ctx));
  call.setBucket(parser->bucket);
  call.setObject(parser->objectKey);
  // The call runs on a context of its own, so the caller's ctx is written only on failure, and
  // with a single code and message.
  auto own = std::make_shared<YobjContext>();
  call.execute(own);
  if (own->isOk()) {
    const YobjGetContentSummaryResponse& r = *call.getResponse();
    return std::make_shared<YdoContentSummary>(r.getFileSize(), r.getFileCount(), r.getDirectoryCount());
  }
  // The walk's status carries the failure; a context failed without it
  // still reports its own code rather than success.
  const int32_t failed = own->getErrCode() != 0 ? own->getErrCode() : code(*own);
  // Both conditions are the same, so code and message come from one source: a getErrCode() of 3001
  // is passed on with getErrMsg(), while 0 falls back to errorCode with errorMessage.
  ctx->setContextError(failed, own->getErrCode() != 0 ? own->getErrMsg() : own->errorMessage);
  return nullptr;
}
