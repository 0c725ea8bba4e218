// Base classes of every namespace call.
//
// Life of a call: the dispatcher creates it and fills its call id, request
// bytes, decoded record, request name and user; `execute` (RPC thread)
// reads the record and either posts the call to the executor of the service
// that owns the operation or does the whole work at once; on the executor
// thread `handle` measures the wait, builds the handle context, checks the
// HA state again and runs `doHandle`, which finishes the call exactly once
// on every path. A call never touches its exchange after finishing.
//
// What a call class provides: a constructor taking the shared
// YfsxNsRpcCallContext; `execute`; for posted calls `doHandle`.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "namespace/call/call_context.h"
#include "namespace/call/ns_handle_ctx.h"
#include "namespace/ha_service.h"
#include "namespace/ns_error_codes.h"
#include "service/server_call.h"

class YfsxNsCallBase : public YcomServerCall,
                       public YfsxNsHelper,
                       public std::enable_shared_from_this<YfsxNsCallBase> {
 public:
  explicit YfsxNsCallBase(YfsxNsCallContextPtr context);
  ~YfsxNsCallBase() override;

  // On an executor thread: wait measurement, handle context, HA check,
  // beforeHandle, doHandle, timing.
  void handle() override;
  // On the executor thread before doHandle: false once it finished the call
  // (doHandle does not run then). The base does nothing.
  virtual bool beforeHandle();
  // The call's work; must finish the call exactly once. The base does
  // nothing.
  virtual void doHandle(const YfsxNsHandleCtxPtr& ctx);

  // Copies a failure of |ctx| into the call (a clean context leaves the
  // call's own error as it is), then finishes.
  void finishWith(const YfsxNsHandleCtxPtr& ctx);
  using YcomServerCall::finishWith;

  void setRequestName(const char* name) { requestName_ = name; }
  const char* getRequestName() const { return requestName_; }
  const YfsxNsCallContextPtr& getCallContext() const { return callContext_; }

  // Microseconds since the call was made.
  int64_t elapsedMicros() const { return timer_.elapsedMicro(); }

 protected:
  // Set before the call is posted again to go on where a thread held
  // elsewhere left it (its wait so far is not a queue's).
  std::atomic<bool> resumed_{false};

 public:

  // A wait in the queue or a doHandle longer than this is logged.
  static constexpr int64_t kDefaultSlowCallMicros = 2000000;
  void setSlowCallMicros(int64_t micros) { slowCallMicros_ = micros; }

 private:
  int64_t slowCallMicros_ = kDefaultSlowCallMicros;
  YfsxNsCallContextPtr callContext_;
  const char* requestName_ = nullptr;
};

class YfsxNsRpcCallBase : public YfsxNsCallBase {
 public:
  explicit YfsxNsRpcCallBase(YfsxNsRpcCallContextPtr context);
  ~YfsxNsRpcCallBase() override;

  // Completes the exchange: the error code and message when the call
  // failed, else code 0 and the reply bytes (possibly absent). A call
  // without an exchange sends nothing. Runs at most once.
  void finish() override;

  const YfsxNsRpcCallContextPtr& getRpcCallContext() const { return rpcCallContext_; }

  // Brings a request's under-storage path to its one form in place
  // (YfsxPathForm). A refused path (an absent one too) finishes the call
  // with 14112 "Not valid " and the reason, and gives false: the caller
  // returns at once. On the RPC thread (in execute) only the text is
  // checked; a local path's real path (links followed: one that leads out
  // of the local roots is refused the same way) is checked through the
  // store gate before doHandle, where a place that does not answer ends
  // the call with 13018 naming it. Such a check runs on the executor
  // thread only where that costs nothing (its place runs it at once and
  // answers, and the thread may be let go); otherwise it runs on a gate
  // thread while the call holds no executor thread, and the call goes on
  // on the executor once it ends. Called from doHandle, both checks are
  // made at once, on the calling thread, within the gate's bound. While
  // the path's own place does not answer, a path found inside when last
  // checked is taken as it was (a loaded file is still served).
  [[nodiscard]] bool acceptPath(YdoStringPtr& path);
  // The real-path checks acceptPath left to the executor thread.
  bool beforeHandle() override;

 protected:
  // Optional work timer of a call class.
  std::shared_ptr<CommonTimer> workTimer_;

 private:
  // The real path of local path `form` (sent as `sent`) is below the local
  // roots; false once the call was finished with the refusal, or (with
  // `mayGoOn`, before doHandle) goes on on another thread.
  bool acceptRealPath(const std::string& sent, const std::string& form, bool mayGoOn);
  // What the check of `local` (sent as `sent`) tells the call: `how` clean
  // when it returned (`inside` its answer), else why not and `at` the key
  // of the place that did not answer (`own` the path's own). True when the
  // call goes on (inside now, or as last checked while its own place does
  // not answer); false once it finished the call with the refusal.
  bool takeCheck(const YcomHandleCtx& how, const std::string& at, bool inside,
                 const std::string& sent, const std::string& local, const std::string& own);

  YfsxNsRpcCallContextPtr rpcCallContext_;
  std::atomic<bool> finished_{false};
  // Local paths whose real paths are still to be checked (sent, one form),
  // in order; each leaves before it is checked.
  std::deque<std::pair<std::string, std::string>> realPathChecks_;
  // Set once the call runs on its executor thread.
  bool handling_ = false;
};

// A call whose request is one record of class RecordProto. The call class
// names its record once (Record); the dispatch table builds it from that
// (YfsxNsCallTable::add<Call>), decodes the request bytes into that class
// and hands the call the typed record.
template <typename RecordProto>
class YfsxNsRecordCall : public YfsxNsRpcCallBase {
 public:
  using Record = RecordProto;

  explicit YfsxNsRecordCall(YfsxNsRpcCallContextPtr context) : YfsxNsRpcCallBase(std::move(context)) {}

  void setRequestRecord(std::shared_ptr<Record> record) { record_ = std::move(record); }
  // The decoded request; null only in a call the dispatcher refused.
  const std::shared_ptr<Record>& requestRecord() const { return record_; }

 private:
  std::shared_ptr<Record> record_;
};

using YfsxNsCallBasePtr = std::shared_ptr<YfsxNsCallBase>;
using YfsxNsRpcCallBasePtr = std::shared_ptr<YfsxNsRpcCallBase>;

// Error of a call that reaches a stopped executor or service.
inline constexpr int32_t kYfsxNsServiceStoppedCode = YfsxNsErrorCode::kFailed;
inline constexpr const char* kYfsxNsServiceStoppedMsg = "service is stopped";
