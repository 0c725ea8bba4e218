#include "namespace/call/call_base.h"

#include "common/logging.h"
#include "filestore/file_store_manager.h"
#include "inode/path.h"
#include "inode/path_form.h"
#include "namespace/call/admission.h"
#include "namespace/call/store_membership.h"
#include "namespace/found_inside.h"
#include "namespace/ns_error_codes.h"
#include "namespace/ns_options.h"
#include "namespace/offer_service.h"
#include "service/call_executor.h"
#include "rpc/vars/latency_recorder.h"

namespace {

struct CallLatencies {
  yrpc::vars::LatencyRecorder inQueue{"yfsx_ns_call_ioservice_in_queue"};
  yrpc::vars::LatencyRecorder wholeStage{"yfsx_ns_call_handle_whole_stage"};
  yrpc::vars::LatencyRecorder doHandle{"yfsx_ns_call_handle_do_handle"};
};

CallLatencies& latencies() {
  // Lives to the end of the process: executor threads may still record
  // while static destructors run.
  static CallLatencies* l = new CallLatencies();
  return *l;
}

}  // namespace

YfsxNsCallBase::YfsxNsCallBase(YfsxNsCallContextPtr context)
    : YfsxNsHelper(context ? context->offerService : nullptr), callContext_(std::move(context)) {}

YfsxNsCallBase::~YfsxNsCallBase() = default;

void YfsxNsCallBase::doHandle(const YfsxNsHandleCtxPtr&) {}

bool YfsxNsCallBase::beforeHandle() { return true; }

void YfsxNsCallBase::handle() {
  CallLatencies& lat = latencies();
  const int64_t waited = timer_.elapsedMicro();
  const bool resumed = resumed_.load();
  if (!resumed) lat.inQueue << waited;
  if (waited > slowCallMicros_ && !resumed) {
    LOG(WARNING) << YdoStrUtil::toPrint(requestName_) << " is in queue before handle() for "
                 << waited << " us";
  }
  auto ctx = std::make_shared<YfsxNsHandleCtx>();
  const auto& root = callContext_ ? callContext_->offerService : nullptr;
  if (root) {
    ctx->setAuthProvider(root->getAuthProvider());
    std::string refusal;
    const int32_t code = yfsxNsAdmitRequest(*root, 0, &refusal, YfsxNsAdmission::kHandle);
    if (code != 0) {
      ctx->setErr(code, refusal.c_str());
      finishWith(ctx);
      return;
    }
  }
  ctx->setUserName(getUserName());
  if (!beforeHandle()) return;
  doHandle(ctx);
  const int64_t total = timer_.elapsedMicro();
  lat.wholeStage << total;
  lat.doHandle << (total - waited);
  if (total - waited > slowCallMicros_) {
    LOG(WARNING) << "doHandle() for " << YdoStrUtil::toPrint(requestName_) << " is slow, costs "
                 << (total - waited) << " us";
  }
}

void YfsxNsCallBase::finishWith(const YfsxNsHandleCtxPtr& ctx) {
  if (ctx && ctx->getErrCode() != 0) {
    setErrCode(ctx->getErrCode());
    setErrMessage(ctx->getErrMsg());
  }
  finish();
}

YfsxNsRpcCallBase::YfsxNsRpcCallBase(YfsxNsRpcCallContextPtr context)
    : YfsxNsCallBase(context), rpcCallContext_(std::move(context)) {}

YfsxNsRpcCallBase::~YfsxNsRpcCallBase() = default;

void YfsxNsRpcCallBase::finish() {
  if (finished_.exchange(true)) {
    LOG(WARNING) << "Call " << YdoStrUtil::toPrint(getRequestName()) << " finished twice";
    return;
  }
  if (!rpcCallContext_ || rpcCallContext_->serverCall == nullptr) return;
  // The exchange deletes itself when completed: nobody may reach it later.
  YfsxNsReplyTarget* exchange = rpcCallContext_->serverCall;
  rpcCallContext_->serverCall = nullptr;
  if (getErrCode() != 0) {
    exchange->onResult(getErrCode(), getErrMessage());
  } else {
    exchange->onResult(0, getResponse());
  }
}

bool YfsxNsRpcCallBase::acceptPath(YdoStringPtr& path) {
  if (!path) {
    finishWith(YfsxNsErrorCode::kInvalidPath, "Not valid ");
    return false;
  }
  std::string form;
  std::string reason;
  bool local = false;
  // Only paths in the under-storage the settings open (local ones below the
  // roots by real path too: a link inside a root does not open what it
  // names), before any metadata is read or written.
  const auto& options = getCallContext() ? getCallContext()->options : nullptr;
  const bool accepted = options ? yfsxNsAcceptStorePathByText(*path, *options, form, reason, local)
                                : YfsxPathForm::normalise(*path, form, reason);
  if (!accepted) {
    LOG(WARNING) << YdoStrUtil::toPrint(getRequestName()) << " refused: " << reason;
    const std::string message = YfsxPathForm::refusalMessage(*path, reason);
    finishWith(YfsxNsErrorCode::kInvalidPath, message.c_str());
    return false;
  }
  if (local) {
    if (handling_) {
      if (!acceptRealPath(*path, form, /*mayGoOn=*/false)) return false;
    } else {
      realPathChecks_.emplace_back(*path, form);
    }
  }
  if (form != *path) path = std::make_shared<std::string>(std::move(form));
  return true;
}

bool YfsxNsRpcCallBase::beforeHandle() {
  handling_ = true;
  while (!realPathChecks_.empty()) {
    // Out first: a call that goes on elsewhere does not check it again.
    const auto [sent, form] = std::move(realPathChecks_.front());
    realPathChecks_.pop_front();
    if (!acceptRealPath(sent, form, /*mayGoOn=*/true)) return false;
  }
  return true;
}

namespace {

// How long a check of a path found inside when last checked waits on a
// place that shows no progress before the call goes on as then.
constexpr std::chrono::milliseconds kAdmittedWait{1000};

// Whether the real path of `local` was found inside the local roots when
// last checked: what a check answers from while the path's own place does
// not answer. Every such question of the calls is asked here.
bool foundInsideBefore(const YfsxNsCallContext& context, const std::string& local) {
  return context.offerService && yfsxNsFoundInsideBefore(*context.offerService, local);
}

// What a check that returned found, for the checks after it.
void keepFound(YfsxFileStoreManager& manager, const std::string& local, bool inside) {
  if (inside) {
    manager.admittedPaths().admit(local);
  } else {
    manager.admittedPaths().forget(local);
  }
}

}  // namespace

bool YfsxNsRpcCallBase::takeCheck(const YcomHandleCtx& how, const std::string& at, bool inside,
                                  const std::string& sent, const std::string& local,
                                  const std::string& own) {
  if (how.isOk()) {
    if (inside) return true;
    LOG(WARNING) << YdoStrUtil::toPrint(getRequestName())
                 << " refused: " << kYfsxNsOutsideLocalRoots;
    const std::string message = YfsxPathForm::refusalMessage(sent, kYfsxNsOutsideLocalRoots);
    finishWith(YfsxNsErrorCode::kInvalidPath, message.c_str());
    return false;
  }
  // Only the path's own place not answering leaves it as it was: another
  // place on its way (a link's) may lead it elsewhere now, and a stop
  // says nothing of it.
  if (!at.empty() && at == own && foundInsideBefore(*getCallContext(), local)) {
    VLOG(1) << YdoStrUtil::toPrint(getRequestName()) << " of local://" << local << ": "
            << YdoStrUtil::toPrint(how.getErrMsg()) << "; inside as last checked";
    return true;
  }
  LOG(WARNING) << YdoStrUtil::toPrint(getRequestName()) << " of local://" << local
               << " not checked: " << YdoStrUtil::toPrint(how.getErrMsg());
  finishWith(how.getErrCode(), how.getErrMsg());
  return false;
}

bool YfsxNsRpcCallBase::acceptRealPath(const std::string& sent, const std::string& form,
                                       bool mayGoOn) {
  const auto& context = getCallContext();
  const auto& root = context ? context->offerService : nullptr;
  const auto& manager = root ? root->getFileStoreManager() : nullptr;
  if (!manager || !context->options) {
    finishWith(kYfsxNsServiceStoppedCode, kYfsxNsServiceStoppedMsg);
    return false;
  }
  // What the check and its answers share (one allocation a check).
  struct Check {
    std::shared_ptr<YfsxNsRpcCallBase> self;
    std::shared_ptr<YcomCallExecutor::Lease> lease;
    std::shared_ptr<YfsxFileStoreManager> manager;
    std::string sent;
    std::string local;
    std::string own;
    std::shared_ptr<bool> inside = std::make_shared<bool>(false);
  };
  auto check = std::make_shared<Check>();
  check->manager = manager;
  check->sent = sent;
  check->local = YfsxPath(std::make_shared<std::string>(form)).getPath();
  auto call = yfsxNsLocalRealPathCall(manager, *context->options, check->local, check->inside);
  check->own = call.place.key;
  // With that to fall back on, a place that may not answer is not called,
  // and the call waits on it only briefly.
  if (foundInsideBefore(*context, check->local)) {
    call.refuseWhileQuiet = true;
    if (mayGoOn) call.giveUpAfter = kAdmittedWait;
  }
  // A check that returns after its caller went on is kept all the same, so
  // that a path whose checks are slow is judged again.
  call.late = [check] { keepFound(*check->manager, check->local, *check->inside); };
  check->lease = YcomCallExecutor::currentLease();
  // (A call built on another's stack is not shared: it never goes on
  // elsewhere.)
  check->self = std::static_pointer_cast<YfsxNsRpcCallBase>(weak_from_this().lock());
  const auto& lease = check->lease;
  // Before doHandle on an executor's thread, the check holds the thread
  // only with a let-go held for it; in doHandle it waits within the bound.
  const bool mayLeave = mayGoOn && lease && check->self;
  const bool held = mayLeave && lease->reserveLetGo();
  // letGo() is false when the pool may let no more threads go: the thread
  // then keeps waiting, still bounded by the gate's give-up.
  if (lease && (held || !mayLeave)) call.letGo = [lease] { (void)lease->letGo(); };
  // Where the call goes on once it held no thread, or its check was given
  // up while it did.
  const auto goOn = [check](const YfsxStoreGate::Outcome& how) {
    if (how.ctx.isOk()) keepFound(*check->manager, check->local, *check->inside);
    YfsxNsRpcCallBase& self = *check->self;
    if (!self.takeCheck(how.ctx, how.place, *check->inside, check->sent, check->local, check->own))
      return;
    self.resumed_ = true;
    if (!check->lease->post(check->self))
      self.finishWith(kYfsxNsServiceStoppedCode, kYfsxNsServiceStoppedMsg);
  };
  // Answers the call (or lets it go on) while this thread waits on a place
  // that does not answer; this thread then leaves the call alone.
  auto onGiveUp = [self = this, mayLeave, goOn](const YfsxStoreGate::Outcome& why) {
    if (mayLeave) return goOn(why);
    self->finishWith(why.ctx.getErrCode(), why.ctx.getErrMsg());
  };
  YfsxStoreGate::Outcome out;
  const auto how = manager->gate()->runHere(out, std::move(call), std::move(onGiveUp),
                                            mayLeave ? YfsxStoreGate::Answer(goOn) : nullptr);
  if (held) lease->releaseLetGo();
  switch (how) {
    case YfsxStoreGate::Here::kAway:
    case YfsxStoreGate::Here::kGivenUp:
      return false;
    case YfsxStoreGate::Here::kRefused:
      return takeCheck(out.ctx, out.place, false, sent, check->local, check->own);
    case YfsxStoreGate::Here::kDone:
      break;
  }
  keepFound(*manager, check->local, *check->inside);
  return takeCheck(out.ctx, out.place, *check->inside, sent, check->local, check->own);
}
