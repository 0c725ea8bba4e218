// The authorization provider that asks a Java authorizer running in a JVM
// inside the service. At most three Java calls run at once; checks arriving
// while all three are busy are queued and answered in batches, one Java call
// per batch.
#pragma once

#include <jni.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "auth/auth_provider.h"
#include "auth/perm_request_proto.h"
#include "common/mutex.h"
#include "common/option_map.h"
#include "common/safe_queue.h"

class JavaByteArrayClass;
class JavaMethodInfo;
class JavaObject;
class JniState;
class JniStateOwner;
class YauthJavaOptions;

// One queued check. It lives in the frame of the checkAuth call that made
// it, which waits (without time-out) until a batch answers it or hands it a
// call slot; a time-out would need the call to be shared-owned, or the queue
// would keep a dangling pointer.
struct PermJniCall {
  explicit PermJniCall(const YauthCheckPermRequestProtoPtr& r) : request(r) {}
  const YauthCheckPermRequestProtoPtr& request;
  // Set before the waiter is notified: the call now holds a slot and runs
  // the next batch itself, with the checks queued behind it (handed over
  // with the slot); the notified text is then unused.
  bool leads = false;
  std::vector<PermJniCall*> behind;
  YcomSyncWaiter<YdoStringPtr> waiter;
};

class YauthJvmAuthProvider final : public YauthProvider {
 public:
  static constexpr int32_t kQueueCapacity = 10000;
  // Java calls at once: a check runs on its caller's thread (attached to
  // the JVM once, as a daemon) when one of these slots is free.
  static constexpr int kCallThreads = 3;
  static constexpr const char* kJniCallError = "jni call error";
  static constexpr const char* kAuthorizerClassName =
      "com.nubora.yelvodata.authorization.YelvoAuthorizer";

  YauthJvmAuthProvider(YdoOptionsPtr authConf, YdoStringPtr nativeConf,
                       YdoOptionsPtr schemeAuthMethods);
  // Stops (idempotently) when the owner did not.
  ~YauthJvmAuthProvider();
  YauthJvmAuthProvider(const YauthJvmAuthProvider&) = delete;
  YauthJvmAuthProvider& operator=(const YauthJvmAuthProvider&) = delete;

  bool init(const YcomHandleCtxPtr& ctx) override;
  // A failed start stops the provider.
  bool start(const YcomHandleCtxPtr& ctx) override;
  // Refuses new checks, waits for the Java calls under way and answers every
  // check still queued with "jni call error". Any number of calls.
  void stop() override;
  void destroy() override;
  // Blocks until answered: by a Java call on this thread when a slot is
  // free, else by the batch of a caller holding one. Before a successful
  // start and after stop: error 3000 at once.
  void checkAuth(const YcomHandleCtxPtr& ctx, const YauthRequestPtr& request,
                 YauthResponsePtr& response) override;

  // Checks waiting for a slot (for tests and diagnostics).
  size_t queuedCount() const {
    YcomMutexLock g(_mu);
    return _queue.size();
  }

  // The ACL actions (parent, path) of an action type; false outside the table.
  static bool mapActionType(int32_t actionType, int16_t& parentAction, int16_t& accessAction);
  // The answers of a batch of `count` checks from the authorizer's reply:
  // line i answers check i. Lines are cut at "\n" keeping their positions
  // (one trailing empty piece after a final "\n" is ignored) and trimmed of
  // spaces and a trailing "\r". A reply whose line count differs from
  // count, or a missing reply, answers every check "jni call error"; so
  // does an empty line, which would otherwise read as allowed.
  static std::vector<YdoStringPtr> matchReplyLines(const YdoStringPtr& reply, size_t count);

 private:
  bool setupJniState(const YcomHandleCtxPtr& ctx);
  bool initAuthorizer(const YcomHandleCtxPtr& ctx, JNIEnv* env);
  bool setNativeConf(const YcomHandleCtxPtr& ctx, JNIEnv* env,
                     const std::shared_ptr<JavaMethodInfo>& method);
  bool setConf(const YcomHandleCtxPtr& ctx, JNIEnv* env,
               const std::shared_ptr<JavaMethodInfo>& method, const std::string& key,
               const std::string& value);
  bool addScheme(const YcomHandleCtxPtr& ctx, JNIEnv* env);

  // Runs one batch while holding a slot: own, the checks handed over with
  // it and every check queued, in queue order; then passes the slot and the
  // checks queued meanwhile to the oldest of them (or frees the slot).
  // Returns own's answer.
  YdoStringPtr runBatch(PermJniCall* own);
  // The reply text of one checkPermission call, or null when it failed.
  YdoStringPtr checkPermissionJni(const YdoStringPtr& bytes);
  static void answer(PermJniCall* call, const YdoStringPtr& text);

  YdoOptionsPtr _authConf;
  YdoStringPtr _nativeConf;
  YdoOptionsPtr _schemeAuthMethods;
  std::shared_ptr<JniStateOwner> _jniStateOwner;
  std::shared_ptr<JniState> _jniState;
  std::shared_ptr<YauthJavaOptions> _options;
  std::shared_ptr<JavaByteArrayClass> _byteArrayClass;
  std::shared_ptr<JavaObject> _authorizer;
  std::shared_ptr<JavaMethodInfo> _addSchemeMethod;
  std::shared_ptr<JavaMethodInfo> _checkPermissionMethod;
  mutable YcomMutex _mu;
  std::deque<PermJniCall*> _queue ABSL_GUARDED_BY(_mu);
  int _running ABSL_GUARDED_BY(_mu) = 0;    // slots held
  bool _open ABSL_GUARDED_BY(_mu) = false;  // from a successful start until stop
  std::condition_variable _idle;            // _running dropped to 0
  std::condition_variable _notFull;         // the queue was taken
};
