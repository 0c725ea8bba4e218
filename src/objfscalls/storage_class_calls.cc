/*
 * Runs storage-class changes and directory restores as thin shells around inner calls. Each
 * execute checks for a client, sets the one parameter special to its operation, and leaves bucket,
 * path, execution, result transfer and logging to a shared template. Results are transferred after
 * a failure too, so the response can hold what the inner call had recorded by then, and ctx alone
 * tells whether the operation succeeded.
 */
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
  // Built once for all three log lines. The op text ends with a space because the path follows it
  // directly.
  const std::string where = p(request.getPath()) + " from bucket " + p(request.getBucket());
  VLOG(3) << op << where << what;
  CommonTimer timer;
  inner.setBucket(request.getBucket());
  inner.setPath(request.getPath());
  inner.execute(ctx);
  // Must come before done(), which reads the outer response that take has just filled.
  take(*inner.getResponse());
  if (ctx->isOk()) {
    VLOG(3) << "Successfully " << op << where << what << done() << " dur " << timer.elapsed2();
  } else {
    VLOG(2) << "Failed to " << op << where << errorTail(*ctx);
  }
}

// The success line's summary of a directory call and of a file call.
std::string summary(const YdoStringListPtr& results, const YobjOpErrorPathListPtr& skips) {
  // Three results and one skip record give " result 3 skip 1". Both lists are dereferenced, so a
  // successful inner call has to supply them even when they are empty.
  return " result " + std::to_string(results->size()) + " skip " + std::to_string(skips->size());
}
// Chosen by overload when the getters return a single result instead of lists. The skip record is
// dereferenced here and must be non-null after a success, even if nothing was skipped.
std::string summary(const YdoStringPtr& result, const std::shared_ptr<YdoOpErrorPath>& skip) {
  return " result " + p(result) + " skip " + p(skip->getPath());
}

}  // namespace

// Generates one execute. The same getter names are applied to the inner response and to the outer
// one, so both types must offer them, and the types they return select the matching summary
// overload.
#define YOBJ_SHELL_EXECUTE(Name, Inner, op, getter, setter, skipGetter, skipSetter)            \
  void Name::execute(const YobjContextPtr& ctx) {                                              \
    if (!hasClient(*this, *ctx)) return;                                                       \
    Inner inner(options_);                                                                     \
    inner.setStorageClass(request_->getStorageClass());                                        \
    runShell(                                                                                  \
        *request_, op, " storageClass " + p(request_->getStorageClass()), inner, ctx,          \
        [this](const auto& r) {                                                                \
          response_->setter(r.getter());                                                       \
          response_->skipSetter(r.skipGetter());                                               \
        },                                                                                     \
        [this] { return summary(response_->getter(), response_->skipGetter()); });             \
  }

// The directory calls name list getters and the file calls single-result getters; a mismatched
// pair would find no summary overload and fail to compile.
YOBJ_SHELL_EXECUTE(YobjArchiveDirCall, YobjArchiveDirInnerCall, "Archive dir ",
                   getArchiveResultList, setArchiveResultList, getSkipResultList,
                   setSkipResultList)
YOBJ_SHELL_EXECUTE(YobjUnarchiveDirCall, YobjUnarchiveDirInnerCall, "Unarchive dir ",
                   getUnarchiveResultList, setUnarchiveResultList, getSkipResultList,
                   setSkipResultList)
YOBJ_SHELL_EXECUTE(YobjArchiveFileCall, YobjArchiveFileInnerCall, "Archive file ",
                   getArchiveResult, setArchiveResult, getSkipResult, setSkipResult)
YOBJ_SHELL_EXECUTE(YobjUnarchiveFileCall, YobjUnarchiveFileInnerCall, "Unarchive file ",
                   getUnarchiveResult, setUnarchiveResult, getSkipResult, setSkipResult)
#undef YOBJ_SHELL_EXECUTE

void YobjRestoreDirCall::execute(const YobjContextPtr& ctx) {
  if (!hasClient(*this, *ctx)) return;
  YobjRestoreDirInnerCall inner(options_);
  // Restore takes a number of days where the generated calls take a storage class, which is why it
  // is written out by hand.
  inner.setDays(request_->getDays());
  runShell(
      *request_, "Restore dir ",
      " with " + std::to_string(request_->getDays()) + " days.", inner, ctx,
      [this](const YobjRestoreDirInnerResponse& r) {
        // Restored and skipped objects are handed over separately, and also when ctx holds an
        // error.
        response_->setRestoreResultList(r.getRestoreResultList());
        response_->setSkipResultList(r.getSkipResultList());
      },
      [this] { return summary(response_->getRestoreResultList(), response_->getSkipResultList()); });
}
