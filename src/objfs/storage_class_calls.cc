/*
 * Moves objects between storage classes by copying them onto themselves, and requests restores of
 * archived ones. The single-object calls go through changeFileClass, which heads the object, lets
 * judge decide and then copies. The directory calls first walk the whole listing, sorting keys
 * into a result list and a skip list in the response, and start the per-key tasks only after the
 * listing has succeeded. Those tasks share one failure map, from which a failure is passed to the
 * caller's ctx once they have run.
 */
#include "objfs/storage_class_calls.h"

#include <string>
#include <vector>

#include "common/logging.h"
#include "objcalls/bucket_tag_restore_calls.h"
#include "objcalls/copy_calls.h"
#include "objcalls/read_calls.h"
#include "objectstore/obj_utils.h"
#include "objectstore/objectstore_error_codes.h"
#include "objfs/details/list_page.h"

using namespace yobjfs;

namespace {

constexpr int32_t kClassListPageKeys = 100;
// From this rank up judge demands a completed restore; objects of lower rank can be copied as they
// are.
constexpr int32_t kFirstArchiveRank = 2;

enum class Move { kArchive, kUnarchive };

// 0 when the object may move from current to target, else the skip code
// with its message (logged).
int32_t judge(Move move, const YdoStringPtr& key, const YdoStringPtr& current,
              const YdoStringPtr& target, int32_t restoreState, std::string& message) {
  // Classes are compared by rank, and the comparison is strict, so a move to the same rank is
  // skipped both ways. From rank 0 to rank 2, archiving passes (0 < 2) and unarchiving is refused
  // (2 < 0 is false).
  const int32_t rc = YobjUtils::getStorageClass(current);
  const int32_t rt = YobjUtils::getStorageClass(target);
  const bool direction = move == Move::kArchive ? rc < rt : rt < rc;
  if (!direction) {
    VLOG(99) << "Skip FilePath: " << p(key) << " not support in this policy: " << p(current)
             << " to policy: " << p(target);
    message = std::string("not support storage class from ") + p(current) + " to " + p(target);
    return YobjErrorCode::kNotSupported;
  }
  // This applies to both directions: archiving from rank 2 to 3 needs a completed restore just as
  // unarchiving from 3 to 1 does. Because direction is checked first, an unrestored object going
  // the wrong way is reported as not supported, not as not ready.
  if (rc >= kFirstArchiveRank && restoreState != YDO_RESTORE_STATUS_COMPLETED) {
    VLOG(99) << "Skip FilePath: " << p(key) << " not support in this policy: " << p(current)
             << " and status " << restoreState;
    message = std::string("not support storage class ") + p(current) + " with restore status " +
              *YobjNimboUtils::getRestoreStatusString(restoreState);
    return YobjErrorCode::kNotReady;
  }
  return 0;
}

// Gives callers a string they can dereference. A non-null argument comes back as the same pointer,
// not a copy, so changes made through the result reach the original string.
YdoStringPtr orEmpty(const YdoStringPtr& s) { return s != nullptr ? s : YdoStrUtil::toPtr(); }

// Shared body of the two single-object calls; setResult stores the path in the response field that
// belongs to the direction. The head comes first because judge needs the object's current class
// and restore state.
template <class Request, class Response, class SetResult>
void changeFileClass(const YobjCallBase& base, Move move, Request& request, Response& response,
                     const YobjContextPtr& ctx, SetResult setResult) {
  if (!yobjcall::hasClient(base, *ctx)) return;
  const YdoStringPtr path = orEmpty(request.getPath());
  const YdoStringPtr& bucket = request.getBucket();
  YobjHeadObjectCall head(base.getOptions());
  head.setBucket(bucket);
  head.setObject(path);
  head.execute(ctx);
  if (!ctx->isOk()) {
    VLOG(99) << (move == Move::kArchive ? "Failed to get object "
                                        : "Failed to YobjHeadObjectCall path ")
             << *path;
    return;
  }
  const auto& r = head.getResponse();
  const YdoStringPtr& target = request.getStorageClass();
  std::string message;
  const int32_t code =
      judge(move, path, r->getStorageClass(), target, r->getRestoreState(), message);
  if (code != 0) {
    // Unlike in a directory call, a skip here is also a failure of the call, so the same code and
    // message go into both the response and ctx.
    response.setSkipResult(
        std::make_shared<YdoOpErrorPath>(code, YdoStrUtil::toPtr(message), path));
    setFailure(*ctx, code, message);
    return;
  }
  // Set before the copy runs, so a filled result does not prove success; callers have to look at
  // ctx for that.
  setResult(path);
  YobjCopyObjectCall copy(base.getOptions());
  copy.setSrcBucket(bucket);
  copy.setDstBucket(bucket);
  copy.setSrcObject(path);
  copy.setDstObject(path);
  copy.setStorageClass(target);
  copy.execute(ctx);
}

// Lists every key under the directory (path normalised in place), asking
// select for each one that is not a marker; false when a page failed.
template <class Request, class Select>
bool listDir(const YobjCallBase& base, Request& request, const YobjContextPtr& ctx, Select select) {
  YdoStringPtr path = orEmpty(request.getPath());
  // The slash keeps siblings out: "a/b" becomes "a/b/", which does not match "a/bc". An empty path
  // stays empty, since "/" would be a different prefix from the whole bucket.
  if (!path->empty() && path->back() != '/') path->push_back('/');
  // Needed for a null path, where orEmpty made a new string that the request does not hold yet.
  request.setPath(path);
  const bool listed =
      walkPrefix(base.getOptions(), request.getBucket(), path, YdoStrUtil::toPtr(), false,
                 YdoStrUtil::toPtr(), kClassListPageKeys, ctx, [&](const YobjListPage& page) {
                   for (const auto& o : *page.objects) {
                     if (!o->isDir()) select(*o);
                   }
                   return true;
                 });
  if (!listed) VLOG(99) << "Failed to list path " << *path;
  return listed;
}

// Shared body of the two directory class changes. results points to the response's own list, so it
// fills during the listing, before a single copy is sent. If a later page fails, the lists keep
// the keys of earlier pages but nothing is copied; a key whose copy fails also stays in results.
template <class Call, class Response>
void changeDirClass(const YobjCallBase& base, Move move, Call& request, Response& response,
                    const YdoStringListPtr& results, const YobjContextPtr& ctx,
                    const char* failedLine) {
  if (!yobjcall::hasClient(base, *ctx)) return;
  const YdoStringPtr& target = request.getStorageClass();
  const bool listed = listDir(base, request, ctx, [&](const YdoObjectSummary& o) {
    std::string message;
    const int32_t code =
        judge(move, o.getKey(), o.getStorageClass(), target, o.getRestoreStatus(), message);
    if (code != 0) {
      response.getSkipResultList()->push_back(
          std::make_shared<YdoOpErrorPath>(code, YdoStrUtil::toPtr(message), o.getKey()));
    } else {
      results->push_back(o.getKey());
    }
  });
  if (!listed || results->empty()) return;
  // The tasks hold this map jointly and add their failures to it, so one failed copy does not stop
  // the others from being tried.
  auto failures = std::make_shared<YobjFailureMap>();
  std::vector<YobjArchiveFileTask> tasks;
  tasks.reserve(results->size());
  for (const auto& key : *results)
    tasks.emplace_back(base.getOptions(), request.getBucket(), key, target, failures);
  runAll(tasks);
  // Carries a recorded failure over to ctx, which until now holds only the outcome of the listing.
  // The log line shows the address of the map, not its contents.
  if (!takeFirstFailure(*failures, *ctx))
    VLOG(1) << failedLine << static_cast<const void*>(failures.get());
}

}  // namespace

// Defines the constructor shared by the five calls. The base class is initialised first, so
// options_ can already be read in the body.
#define YOBJ_CLASS_CALL_CTOR(Call, Request, Response)                  \
  Call::Call(const YobjRequestOptionsPtr& options)                     \
      : YobjCallBase(options),                                         \
        request_(std::make_shared<Request>()),                         \
        response_(std::make_shared<Response>()) {                      \
    request_->setEndpoint(YdoStrUtil::toPtr(options_->getEndpoint())); \
  }
YOBJ_CLASS_CALL_CTOR(YobjArchiveFileInnerCall, YobjArchiveFileInnerRequest,
                     YobjArchiveFileInnerResponse)
YOBJ_CLASS_CALL_CTOR(YobjUnarchiveFileInnerCall, YobjUnarchiveFileInnerRequest,
                     YobjUnarchiveFileInnerResponse)
YOBJ_CLASS_CALL_CTOR(YobjArchiveDirInnerCall, YobjArchiveDirInnerRequest,
                     YobjArchiveDirInnerResponse)
YOBJ_CLASS_CALL_CTOR(YobjUnarchiveDirInnerCall, YobjUnarchiveDirInnerRequest,
                     YobjUnarchiveDirInnerResponse)
YOBJ_CLASS_CALL_CTOR(YobjRestoreDirInnerCall, YobjRestoreDirInnerRequest,
                     YobjRestoreDirInnerResponse)
#undef YOBJ_CLASS_CALL_CTOR

void YobjArchiveFileInnerCall::execute(const YobjContextPtr& ctx) {
  changeFileClass(*this, Move::kArchive, *request_, *response_, ctx,
                  [this](const YdoStringPtr& path) { response_->setArchiveResult(path); });
}

void YobjUnarchiveFileInnerCall::execute(const YobjContextPtr& ctx) {
  changeFileClass(*this, Move::kUnarchive, *request_, *response_, ctx,
                  [this](const YdoStringPtr& path) { response_->setUnarchiveResult(path); });
}

void YobjArchiveDirInnerCall::execute(const YobjContextPtr& ctx) {
  changeDirClass(*this, Move::kArchive, *request_, *response_, response_->getArchiveResultList(),
                 ctx, "Failed to archive files ");
}

void YobjUnarchiveDirInnerCall::execute(const YobjContextPtr& ctx) {
  changeDirClass(*this, Move::kUnarchive, *request_, *response_,
                 response_->getUnarchiveResultList(), ctx, "Failed to unarchive files ");
}

// Follows the same list-then-run order as changeDirClass but does not use judge: there is no
// target class, so the class name and restore status alone decide. A "ColdArchive" object with no
// restore started is queued, while a "Standard" one gets a skip record.
void YobjRestoreDirInnerCall::execute(const YobjContextPtr& ctx) {
  if (!yobjcall::hasClient(*this, *ctx)) return;
  const auto& results = response_->getRestoreResultList();
  const bool listed = listDir(*this, *request_, ctx, [&](const YdoObjectSummary& o) {
    const YdoStringPtr& c = o.getStorageClass();
    if (!YdoStrUtil::equals(c, "Archive") && !YdoStrUtil::equals(c, "ColdArchive")) {
      VLOG(99) << "Skip FilePath: " << p(o.getKey())
               << " is not support in this storageClass: " << p(c);
      response_->getSkipResultList()->push_back(std::make_shared<YdoOpErrorPath>(
          YobjErrorCode::kNotSupported,
          YdoStrUtil::toPtr(std::string("not support with storageClass ") + p(c)), o.getKey()));
      return;
    }
    // Keeps a second restore request from being sent for an object that already has one; the skip
    // does not fail the call.
    if (o.isRestoreStarted()) {
      VLOG(99) << "Skip FilePath: " << p(o.getKey())
               << " is not support in this restoreStatus: " << o.getRestoreStatus();
      response_->getSkipResultList()->push_back(std::make_shared<YdoOpErrorPath>(
          YobjErrorCode::kNotReady,
          YdoStrUtil::toPtr("not support with restoreStatus " +
                            *YobjNimboUtils::getRestoreStatusString(o.getRestoreStatus())),
          o.getKey()));
      return;
    }
    results->push_back(o.getKey());
  });
  if (!listed || results->empty()) return;
  auto failures = std::make_shared<YobjFailureMap>();
  std::vector<YobjRestoreFileTask> tasks;
  tasks.reserve(results->size());
  for (const auto& key : *results) {
    tasks.emplace_back(options_, request_->getBucket(), key, request_->getDays(), failures);
  }
  runAll(tasks);
  if (!takeFirstFailure(*failures, *ctx)) {
    VLOG(1) << "Failed to restore files " << static_cast<const void*>(failures.get());
  }
}

YobjArchiveFileTask::YobjArchiveFileTask(const YobjRequestOptionsPtr& options,
                                         const YdoStringPtr& bucket, const YdoStringPtr& key,
                                         const YdoStringPtr& storageClass,
                                         const YobjFailureMapPtr& failures)
    : options_(options),
      bucket_(bucket),
      key_(key),
      storageClass_(storageClass),
      failures_(failures) {}

// Copies without checking class or restore state, so the key must have passed judge beforehand. It
// serves both directions, as the target class alone makes the difference.
void YobjArchiveFileTask::execute() {
  YobjCopyObjectCall copy(options_);
  copy.setSrcBucket(bucket_);
  copy.setDstBucket(bucket_);
  copy.setSrcObject(key_);
  copy.setDstObject(key_);
  copy.setStorageClass(storageClass_);
  // A context of its own keeps this copy's outcome apart from the other tasks and the caller; only
  // a failure leaves the task, through the shared map.
  auto ctx = std::make_shared<YobjContext>();
  copy.execute(ctx);
  if (!ctx->isOk()) recordFailure(*failures_, *ctx);
}

YobjRestoreFileTask::YobjRestoreFileTask(const YobjRequestOptionsPtr& options,
                                         const YdoStringPtr& bucket, const YdoStringPtr& key,
                                         int32_t days, const YobjFailureMapPtr& failures)
    : options_(options), bucket_(bucket), key_(key), days_(days), failures_(failures) {}

// Expects a key already picked by the directory call, and reports failure the same way as the copy
// task.
void YobjRestoreFileTask::execute() {
  YobjRestoreObjectCall restore(options_);
  restore.setBucket(bucket_);
  restore.setObject(key_);
  restore.setDays(days_);
  auto ctx = std::make_shared<YobjContext>();
  restore.execute(ctx);
  if (!ctx->isOk()) recordFailure(*failures_, *ctx);
}
