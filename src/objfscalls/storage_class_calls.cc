#include "objfscalls/storage_class_calls.h"

#include <string>

#include "common/logging.h"
#include "common/timer.h"
#include "objcalls/details/call_steps.h"
#include "objfs/storage_class_calls.h"

using yobjcall::errorTail;
using yobjcall::hasClient;
using yobjcall::p;

namespace {

// Runs inner (its own extra parameter already set) with the request's
// bucket and path, hands its results over with take (also after a failure)
// and logs; done() is the summary of the success line.
template <class Inner, class Request, class Take, class Done>
void runShell(const Request& request, const char* op,
              const std::string& what, Inner& inner, const YobjContextPtr& ctx, Take&& take,
              Done&& done) {
  const std::string where = p(request.getPath()) + " from bucket " + p(request.getBucket());
  VLOG(3) << op << where << what;
  CommonTimer timer;
  inner.setBucket(request.getBucket());
  inner.setPath(request.getPath());
  inner.execute(ctx);
  take(*inner.getResponse());
  if (ctx->isOk()) {
    VLOG(3) << "Successfully " << op << where << what << done() << " dur " << timer.elapsed2();
  } else {
    VLOG(2) << "Failed to " << op << where << errorTail(*ctx);
  }
}

std::string listCounts(size_t results, size_t skips) {
  return " result " + std::to_string(results) + " skip " + std::to_string(skips);
}

}  // namespace

#define YOBJ_DIR_SHELL_EXECUTE(Name, Inner, op, getter, setter)                                \
  void Name::execute(const YobjContextPtr& ctx) {                                              \
    if (!hasClient(*this, *ctx)) return;                                                       \
    Inner inner(options_);                                                                     \
    inner.setStorageClass(request_->getStorageClass());                                        \
    runShell(                                                                                  \
        *request_, op, " storageClass " + p(request_->getStorageClass()), inner, ctx, \
        [this](const auto& r) {                                                                \
          response_->setter(r.getter());                                                       \
          response_->setSkipResultList(r.getSkipResultList());                                 \
        },                                                                                     \
        [this] {                                                                               \
          return listCounts(response_->getter()->size(), response_->getSkipResultList()->size()); \
        });                                                                                    \
  }
#define YOBJ_FILE_SHELL_EXECUTE(Name, Inner, op, getter, setter)                               \
  void Name::execute(const YobjContextPtr& ctx) {                                              \
    if (!hasClient(*this, *ctx)) return;                                                       \
    Inner inner(options_);                                                                     \
    inner.setStorageClass(request_->getStorageClass());                                        \
    runShell(                                                                                  \
        *request_, op, " storageClass " + p(request_->getStorageClass()), inner, ctx, \
        [this](const auto& r) {                                                                \
          response_->setter(r.getter());                                                       \
          response_->setSkipResult(r.getSkipResult());                                         \
        },                                                                                     \
        [this] {                                                                               \
          return " result " + p(response_->getter()) + " skip " +                              \
                 p(response_->getSkipResult()->getPath());                                     \
        });                                                                                    \
  }

YOBJ_DIR_SHELL_EXECUTE(YobjArchiveDirCall, YobjArchiveDirInnerCall, "Archive dir ",
                       getArchiveResultList, setArchiveResultList)
YOBJ_DIR_SHELL_EXECUTE(YobjUnarchiveDirCall, YobjUnarchiveDirInnerCall, "Unarchive dir ",
                       getUnarchiveResultList, setUnarchiveResultList)
YOBJ_FILE_SHELL_EXECUTE(YobjArchiveFileCall, YobjArchiveFileInnerCall, "Archive file ",
                        getArchiveResult, setArchiveResult)
YOBJ_FILE_SHELL_EXECUTE(YobjUnarchiveFileCall, YobjUnarchiveFileInnerCall, "Unarchive file ",
                        getUnarchiveResult, setUnarchiveResult)

void YobjRestoreDirCall::execute(const YobjContextPtr& ctx) {
  if (!hasClient(*this, *ctx)) return;
  YobjRestoreDirInnerCall inner(options_);
  inner.setDays(request_->getDays());
  runShell(
      *request_, "Restore dir ",
      " with " + std::to_string(request_->getDays()) + " days.", inner, ctx,
      [this](const YobjRestoreDirInnerResponse& r) {
        response_->setRestoreResultList(r.getRestoreResultList());
        response_->setSkipResultList(r.getSkipResultList());
      },
      [this] {
        return listCounts(response_->getRestoreResultList()->size(),
                          response_->getSkipResultList()->size());
      });
}
