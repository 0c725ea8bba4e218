/*
 * Moves a file or directory by checking both ends, copying, and then deleting exactly the sources
 * that were copied. execute drives the steps in a fixed order: take the guard lock, probe the
 * source, probe the destination, copy or link, clean up. The context carries control between them:
 * a step that fails leaves its error there and returns false, and execute stops. Since all steps
 * share that one context, an expected "not found" has to be reset and a deletion error saved
 * before the next call uses it.
 */
#include "objfs/rename_call.h"

#include <string>

#include "common/logging.h"
#include "objcalls/copy_calls.h"
#include "objectstore/obj_constants.h"
#include "objectstore/obj_utils.h"
#include "objectstore/objectstore_error_codes.h"
#include "objfs/copy_dir_call.h"
#include "objfs/delete_calls.h"
#include "objfs/details/fs_steps.h"
#include "objfs/status_call.h"

using namespace yobjfs;

// The side options may come out null, in which case srcOptions() and dstOptions() fall back to
// options_. The factory's lambda decides which lock class is used and creates it when execute
// runs.
YobjRenamePathInnerCall::YobjRenamePathInnerCall(const YobjRequestOptionsPtr& options)
    : YobjCallBase(options),
      request_(std::make_shared<YobjRenamePathInnerRequest>()),
      lockFactory_([](const YdoStringPtr& path, bool atomic,
                      const std::shared_ptr<YobjAtomicRenameInfo>& info) {
        return std::make_shared<YobjClientGuardLock>(path, atomic, info);
      }) {
  request_->setEndpoint(YdoStrUtil::toPtr(options_->getEndpoint()));
  dstOptions_ = prefixLinkSideOptions(*options_, NIMBO_PREFIX_COMMON_PREFIX_KEY->c_str());
  srcOptions_ = prefixLinkSideOptions(*options_, NIMBO_PREFIX_COPY_SOURCE_PREFIX_KEY->c_str());
}

// On failure the probe's own error stays in the context as the result of the rename, and srcIsDir_
// keeps its earlier value, so it may be read only after a true return.
bool YobjRenamePathInnerCall::renameSrcPathChecker(const YobjContextPtr& ctx,
                                                   const YdoStringPtr& src) {
  YobjGetFileStatusInnerCall status(srcOptions());
  status.setBucket(request_->getSrcBucket());
  status.setPath(src);
  status.execute(ctx);
  if (!ctx->isOk()) return false;
  srcIsDir_ = status.getResponse()->getIsFolder();
  return true;
}

// Returns true only with a clean context and a dst that was found absent. With src "/a/f" and an
// existing directory "/b", dst becomes "/b/f", which must not exist. With the directory "/a" it
// becomes "/a/f", the source itself, and is refused. With an absent "/b/g", the parent "/b" must
// exist and be a folder.
bool YobjRenamePathInnerCall::renameDstPathChecker(const YobjContextPtr& ctx,
                                                   const YdoStringPtr& src, YdoStringPtr& dst) {
  const YdoStringPtr& bucket = request_->getDstBucket();
  // Each probe reports through the shared ctx, so its outcome must be read before the next probe
  // runs. The call object is returned to keep the response alive.
  auto probe = [&](const YdoStringPtr& path) {
    auto call = std::make_shared<YobjGetFileStatusInnerCall>(dstOptions());
    call->setBucket(bucket);
    call->setPath(path);
    call->execute(ctx);
    return call;
  };
  auto status = probe(dst);
  if (ctx->isOk()) {
    if (status->getResponse()->getIsFolder()) {
      if (*src == *dst) {
        VLOG(99) << "Src " << *src << " equals as directory " << *dst;
        setFailure(*ctx, YobjErrorCode::kDstEqualsSrcDir,
                   "File " + *dst + " and " + *src + " equals as directory");
        return false;
      }
      // Strips the trailing slashes of src itself too.
      const YdoStringPtr last = YobjUtils::getLastSection(src);
      // The pointer is replaced rather than the string edited, so the request and the lock keep
      // the destination as it was given.
      dst = YdoStrUtil::toPtr(*dst + "/" + *last);
      if (*src == *dst) {
        VLOG(99) << "Src " << *src << " equals " << *dst << " due to append " << *last;
        setFailure(*ctx, YobjErrorCode::kDstEqualsSrcDir,
                   "File " + *dst + "and " + *src + " equals as directory ");
        return false;
      }
      probe(dst);
      if (ctx->isOk()) {
        setFailure(*ctx, YobjErrorCode::kDstExists, "File/Dir " + *dst + " exist. ");
        return false;
      }
      // Only "not found" lets the rename go on.
      if (static_cast<int32_t>(ctx->errorCode) != YobjErrorCode::kFileNotFound) return false;
      // Not found is the wanted answer here, but it is still an error in the context and would
      // otherwise be carried into the copy.
      ctx->reset();
      return true;
    }
    // An existing file is refused in both cases; only the code tells a foreign file from a rename
    // onto itself.
    if (*src != *dst) {
      VLOG(1) << "File " << *dst << " already exist as file";
      setFailure(*ctx, YobjErrorCode::kDstIsFile, "File " + *dst + " exist as file");
    } else {
      VLOG(99) << "Src " << *src << " equals " << *dst;
      setFailure(*ctx, YobjErrorCode::kDstExists, "File " + *dst + " equals src file " + *src);
    }
    return false;
  }
  // A probe that failed otherwise says nothing about the destination.
  if (static_cast<int32_t>(ctx->errorCode) != YobjErrorCode::kFileNotFound) return false;
  ctx->reset();
  const YdoStringPtr parent = YobjUtils::getParent(dst);
  auto parentStatus = probe(parent);
  // Any failed probe of the parent ends here, and its code is replaced by kDstParentNotFound.
  if (!ctx->isOk()) {
    setFailure(*ctx, YobjErrorCode::kDstParentNotFound, "Dst parent " + *parent + " not found");
    return false;
  }
  if (!parentStatus->getResponse()->getIsFolder()) {
    setFailure(*ctx, YobjErrorCode::kDstParentIsFile, "Dst parent " + *parent + " exist as file");
    return false;
  }
  return true;
}

// Unlike the probes, the copy uses the unsplit options_, as one request names both source and
// destination.
bool YobjRenamePathInnerCall::copyFile(const YobjContextPtr& ctx, const YdoStringPtr& src,
                                       const YdoStringPtr& dst) {
  YobjCopyObjectCall copy(options_);
  copy.setSrcBucket(request_->getSrcBucket());
  copy.setDstBucket(request_->getDstBucket());
  copy.setSrcObject(src);
  copy.setDstObject(dst);
  // Execute sets this flag for atomic renames of the object-store kind. It covers the time between
  // the destination probe and the copy, in which another client could create the object.
  copy.setForbidOverwrite(request_->isForbidOverwrite());
  copy.execute(ctx);
  return ctx->isOk();
}

// The trailing slashes turn both paths into directory prefixes, so that "/a/b" does not also match
// "/a/bc". moved is replaced only on success; after a failure execute returns before cleanSrc and
// the sources stay.
bool YobjRenamePathInnerCall::copyDir(const YobjContextPtr& ctx, const YdoStringPtr& src,
                                      const YdoStringPtr& dst, YobjCopyMapPtr& moved) {
  YobjCopyDirInnerCall copy(options_);
  copy.setBucket(request_->getSrcBucket());
  copy.setBatchSize(request_->getBatchSize());
  copy.setSrcPath(YobjUtils::maybeAddTrailingSlash(src));
  copy.setDstPath(YobjUtils::maybeAddTrailingSlash(dst));
  copy.execute(ctx);
  if (!ctx->isOk()) return false;
  moved = copy.getResponse()->getCopyResultList();
  return true;
}

// The store does the whole move, so there is no list of copied objects and no cleanSrc afterwards.
// The caller finds the result in ctx.
void YobjRenamePathInnerCall::prefixMove(const YobjContextPtr& ctx, const YdoStringPtr& src,
                                         const YdoStringPtr& dst) {
  YobjNimboPrefixLinkCall link(options_);
  link.setSrcBucket(request_->getSrcBucket());
  link.setDstBucket(request_->getDstBucket());
  link.setSrcObject(YobjUtils::maybeAddTrailingSlash(src));
  link.setDstObject(YobjUtils::maybeAddTrailingSlash(dst));
  link.execute(ctx);
}

// moved maps each source to its destination, and only its keys are deleted. An object that
// appeared under the source directory without being copied is therefore not removed.
void YobjRenamePathInnerCall::cleanSrc(const YobjContextPtr& ctx, const YobjCopyMapPtr& moved,
                                       const YdoStringPtr& src, bool quiet) {
  auto objects = std::make_shared<YobjSummaryList>();
  objects->reserve(moved->size());
  for (const auto& entry : *moved) {
    objects->push_back(std::make_shared<YdoObjectSummary>());
    objects->back()->setKey(entry.first);
  }
  YobjDeleteFilesInnerCall del(srcOptions());
  del.setBucket(request_->getSrcBucket());
  del.setObjects(objects);
  del.setQuiet(quiet);
  del.execute(ctx);
  // The marker is written whatever the deletion gave; the deletion's
  // failure is still what the caller learns.
  const int32_t deleteCode = static_cast<int32_t>(ctx->errorCode);
  const std::string deleteMessage = ctxMessage(*ctx);
  const YdoStringPtr parent = YobjUtils::getParent(src);
  const YdoStringPtr parentKey =
      YobjUtils::maybeAddTrailingSlash(YobjUtils::pathToNimboPath(parent));
  // An empty key is the bucket root, which needs no marker. The deletion's result is still in ctx
  // at this point.
  if (parentKey->empty()) return;
  // An object store has no real directories: without a marker, a parent that lost its last object
  // would no longer be found.
  keepParentMarker(options_, request_->getSrcBucket(), parentKey, ctx);
  if (!ctx->isOk()) VLOG(1) << "Failed to create parent " << *parent << " of " << *src;
  // If the deletion succeeded and the marker failed, the marker's error stays and the rename
  // counts as failed.
  if (deleteCode != 0) setFailure(*ctx, deleteCode, deleteMessage);
}

void YobjRenamePathInnerCall::execute(const YobjContextPtr& ctx) {
  if (!yobjcall::hasClient(*this, *ctx)) return;
  YdoStringPtr src = request_->getSrcPath();
  YdoStringPtr dst = request_->getDstPath();
  const bool quiet = request_->isQuiet();
  // Held until execute returns; it keeps the destination as given now.
  const auto lock =
      lockFactory_.newInstance(dst, request_->isAtomic(), request_->getAtomicRenameInfo());
  if (!renameSrcPathChecker(ctx, src)) return;
  if (!renameDstPathChecker(ctx, src, dst)) return;
  YobjCopyMapPtr moved = std::make_shared<YobjCopyMap>();
  if (srcIsDir_) {
    // This test must precede the prefix move, or an atomic request for a directory would be
    // carried out without the guarantee.
    if (request_->isAtomic()) {
      const std::string message =
          "The source path : " + *src + " is a folder, only atomic file rename is supported.";
      VLOG(2) << message;
      setFailure(*ctx, YobjErrorCode::kNotSupported, message);
      return;
    }
    if (request_->isPrefixMove()) {
      prefixMove(ctx, src, dst);
      return;
    }
    if (!copyDir(ctx, src, dst, moved)) return;
  } else {
    if (request_->isAtomic()) {
      // A refused lock is reported only here, after the path checks, so a missing source or an
      // existing destination takes precedence.
      if (!lock->locked()) {
        VLOG(2) << "Rename lock " << *dst << " error " << lock->getErrCode();
        // A refused lock is a failure, whatever code it reports.
        const int32_t code =
            lock->getErrCode() != 0 ? lock->getErrCode() : YobjErrorCode::kNotReady;
        setFailure(*ctx, code, YdoStrUtil::toStrAllowingEmtpy(lock->getErrMsg()) + " " + *dst);
        return;
      }
      // This kind writes no lock row; exclusion rests on the store refusing to overwrite.
      if (lock->getAtomicRenameType() == YobjAtomicRenameInfo::kObjectStore)
        request_->setForbidOverwrite(true);
    }
    if (!copyFile(ctx, src, dst)) return;
    // A single file is entered like a directory's copies, so cleanSrc handles both alike.
    moved->emplace(src, dst);
  }
  cleanSrc(ctx, moved, src, quiet);
}
