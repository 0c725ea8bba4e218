/*
 * Gives the store operations a default answer and turns store settings into client-library
 * options. The operations that take a context share one helper, which points the caller's context
 * at a new failed one, so a store kind overrides what it can do and the rest refuse alike. These
 * defaults read none of their other arguments, so null paths and option records are accepted here.
 * Options are built afresh from the settings on each call; nothing is kept between calls.
 */
#include "filestore/file_store_base.h"

#include <string>

#include "filestore/file_store_conf.h"

// Assigns a newly built context, so the old object, which may be null or shared, is neither read
// nor changed. The caller has to look at its pointer again afterwards: mkdirs, for example, leaves
// it at code 14001 with "YfsxFileStore may not implement mkdirs".
void YfsxFileStoreBase::notImplemented(YcomHandleCtxPtr& ctx, const char* operation) {
  ctx = std::make_shared<YcomHandleCtx>(
      kNotImplemented,
      YdoStrUtil::toPtr(std::string("YfsxFileStore may not implement ") + operation));
}

void YfsxFileStoreBase::init(YcomHandleCtxPtr& ctx, std::shared_ptr<YfsxFileStoreConf>&) {
  notImplemented(ctx, "init");
}

void YfsxFileStoreBase::cleanup(YcomHandleCtxPtr& ctx) { notImplemented(ctx, "cleanup"); }

// The flag keeps whatever value the caller gave it, so it means nothing until ctx has been
// checked.
void YfsxFileStoreBase::isObject(YcomHandleCtxPtr& ctx, bool&) { notImplemented(ctx, "isObject"); }

void YfsxFileStoreBase::getSpace(YcomHandleCtxPtr& ctx, int32_t, int64_t&) {
  notImplemented(ctx, "getSpace");
}

void YfsxFileStoreBase::mkdirs(YcomHandleCtxPtr& ctx, const YfsxPathPtr&,
                               std::shared_ptr<MkdirOptions>) {
  notImplemented(ctx, "mkdirs");
}

// A refusal leaves the flag as it was; false does not mean that the path is absent unless ctx is
// ok.
void YfsxFileStoreBase::exists(YcomHandleCtxPtr& ctx, const YfsxPathPtr&, bool&,
                               std::shared_ptr<ExistOptions>) {
  notImplemented(ctx, "exists");
}

void YfsxFileStoreBase::remove(YcomHandleCtxPtr& ctx, const YfsxPathPtr&,
                               std::shared_ptr<RemoveFSOptions>) {
  notImplemented(ctx, "remove");
}

void YfsxFileStoreBase::rename(YcomHandleCtxPtr& ctx, const YfsxPathPtr&, const YfsxPathPtr&,
                               std::shared_ptr<RenameFSOptions>) {
  notImplemented(ctx, "rename");
}

void YfsxFileStoreBase::copy(YcomHandleCtxPtr& ctx, const YfsxPathPtr&, const YfsxPathPtr&,
                             std::shared_ptr<CopyObjectOptions>) {
  notImplemented(ctx, "copy");
}

void YfsxFileStoreBase::getStatus(YcomHandleCtxPtr& ctx, const YfsxPathPtr&,
                                  std::shared_ptr<GetStatusOptions>) {
  notImplemented(ctx, "getStatus");
}

void YfsxFileStoreBase::listDirectory(YcomHandleCtxPtr& ctx, const YfsxPathPtr&,
                                      std::shared_ptr<ListDirOptions>) {
  notImplemented(ctx, "listDirectory");
}

// The stream pointer is not reset, so a caller that reuses one still holds its earlier stream
// after the refusal.
void YfsxFileStoreBase::create(YcomHandleCtxPtr& ctx, const YfsxPathPtr&,
                               YfsxFileStoreOutputStreamPtr&, std::shared_ptr<CreateFSOptions>) {
  notImplemented(ctx, "create");
}

void YfsxFileStoreBase::put(YcomHandleCtxPtr& ctx, const YfsxPathPtr&,
                            std::shared_ptr<PutOptions>) {
  notImplemented(ctx, "put");
}

void YfsxFileStoreBase::initUpload(YcomHandleCtxPtr& ctx, const YfsxPathPtr&,
                                   std::shared_ptr<InitUploadOptions>) {
  notImplemented(ctx, "initUpload");
}

void YfsxFileStoreBase::uploadPart(YcomHandleCtxPtr& ctx, const YfsxPathPtr&,
                                   std::shared_ptr<UploadPartOptions>) {
  notImplemented(ctx, "uploadPart");
}

void YfsxFileStoreBase::copyPart(YcomHandleCtxPtr& ctx, const YfsxPathPtr&, const YfsxPathPtr&,
                                 std::shared_ptr<CopyPartOptions>) {
  notImplemented(ctx, "copyPart");
}

void YfsxFileStoreBase::completeUpload(YcomHandleCtxPtr& ctx, const YfsxPathPtr&,
                                       std::shared_ptr<CompleteUploadOptions>) {
  notImplemented(ctx, "completeUpload");
}

void YfsxFileStoreBase::abortUpload(YcomHandleCtxPtr& ctx, const YfsxPathPtr&,
                                    std::shared_ptr<AbortUploadOptions>) {
  notImplemented(ctx, "abortUpload");
}

void YfsxFileStoreBase::read(YcomHandleCtxPtr& ctx, const YfsxPathPtr&,
                             std::shared_ptr<ReadOptions>) {
  notImplemented(ctx, "read");
}

void YfsxFileStoreBase::open(YcomHandleCtxPtr& ctx, const YfsxPathPtr&,
                             YfsxFileStoreInputStreamPtr&, std::shared_ptr<OpenOptions>) {
  notImplemented(ctx, "open");
}

void YfsxFileStoreBase::truncate(YcomHandleCtxPtr& ctx, const YfsxPathPtr&, int64_t, bool&) {
  notImplemented(ctx, "truncate");
}

void YfsxFileStoreBase::getFileBlockLocations(YcomHandleCtxPtr& ctx, const YfsxPathPtr&, int64_t,
                                              int64_t, int64_t,
                                              std::shared_ptr<YfsxBlockletGroupListProto>&) {
  notImplemented(ctx, "getFileBlockLocations");
}

void YfsxFileStoreBase::getContentSummary(YcomHandleCtxPtr& ctx, const YfsxPathPtr&,
                                          std::shared_ptr<GetContentSummaryOptions>) {
  notImplemented(ctx, "getContentSummary");
}

void YfsxFileStoreBase::getFileChecksum(YcomHandleCtxPtr& ctx, const YfsxPathPtr&,
                                        std::shared_ptr<ChecksumOptions>) {
  notImplemented(ctx, "getFileChecksum");
}

void YfsxFileStoreBase::checkPermission(YcomHandleCtxPtr& ctx, const YfsxPathPtr&, int16_t, bool,
                                        int16_t, const YdoStringPtr&) {
  notImplemented(ctx, "checkPermission");
}

void YfsxFileStoreBase::setPermission(YcomHandleCtxPtr& ctx, const YfsxPathPtr&, int16_t) {
  notImplemented(ctx, "setPermission");
}

void YfsxFileStoreBase::setOwner(YcomHandleCtxPtr& ctx, const YfsxPathPtr&, const YdoStringPtr&,
                                 const YdoStringPtr&) {
  notImplemented(ctx, "setOwner");
}

// There is no context parameter, so an override cannot report a failure through one.
void YfsxFileStoreBase::forceSync(const YfsxPathPtr&) {}

// Tests the pointer alone and does not look into the record. A store whose records can come back
// with gaps must override this, or callers take any present record as complete.
bool YfsxFileStoreBase::isIncomplete(const std::shared_ptr<YfsxInodeInfo>& inode) {
  return inode == nullptr;
}

// Scans all entries instead of looking up known names, so settings this code has never heard of
// reach the client library too.
std::shared_ptr<YdoOptions> YfsxFileStoreBase::getYdoOptionsFromFileStoreConf(
    const std::shared_ptr<YfsxFileStoreConf>& conf, const YdoStringPtr& scheme) const {
  auto options = std::make_shared<YdoOptions>();
  // Without settings the caller still gets an empty option set, never null.
  if (conf == nullptr) {
    return options;
  }
  // sizeof counts the closing zero byte, so this is 9 - 1 = 8, the length of the word without its
  // dot.
  static constexpr size_t kWordLength = sizeof("yelvofsx") - 1;
  // An empty scheme acts like an absent one: both leave "yelvofsx." and so select the keys of
  // every scheme.
  const std::string prefix = std::string("yelvofsx.") + (scheme ? *scheme : std::string());
  for (const auto& [key, value] : conf->getKv()) {
    // compare stops at the end of a shorter key, which then differs from the prefix, so no length
    // test is needed.
    if (key.compare(0, prefix.size(), prefix) == 0) {
      // A match has at least the 9 characters of "yelvofsx.", so cutting at 8 stays in range and
      // keeps the dot: yelvofsx.nimbo.endpoint becomes "fs" + ".nimbo.endpoint".
      options->setString("fs" + key.substr(kWordLength), value);
    }
  }
  return options;
}
