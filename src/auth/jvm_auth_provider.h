// The authorization provider that asks a Java authorizer running in a JVM
// inside the service. Checks arriving concurrently are queued and answered
// in batches, one Java call per batch, by three JNI call threads.
#pragma once

#include <jni.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "auth/auth_provider.h"
#include "auth/perm_request_proto.h"
#include "common/option_map.h"
#include "common/safe_queue.h"

class JavaByteArrayClass;
class JavaMethodInfo;
class JavaObject;
class JniState;
class JniStateOwner;
class YauthJavaOptions;

// One queued check. It lives in the frame of the checkAuth call that made
// it, which waits (without time-out) until a call thread answers; a
// time-out would need the call to be shared-owned, or the queue would keep
// a dangling pointer.
struct PermJniCall {
  explicit PermJniCall(const YauthCheckPermRequestProtoPtr& r) : request(r) {}
  const YauthCheckPermRequestProtoPtr& request;
  YcomSyncWaiter<YdoStringPtr> waiter;
};

class YauthJvmAuthProvider final : public YauthProvider {
 public:
  static constexpr int32_t kQueueCapacity = 10000;
  static constexpr int kCallThreads = 3;
  static constexpr const char* kJniCallError = "jni call error";
  static constexpr const char* kAuthorizerClassName =
      "com.nubora.yelvodata.authorization.YelvoAuthorizer";

  YauthJvmAuthProvider(YdoOptionsPtr authConf, YdoStringPtr nativeConf,
                       YdoOptionsPtr schemeAuthMethods);
  // Stops (idempotently) when the owner did not: running threads are joined.
  ~YauthJvmAuthProvider();
  YauthJvmAuthProvider(const YauthJvmAuthProvider&) = delete;
  YauthJvmAuthProvider& operator=(const YauthJvmAuthProvider&) = delete;

  bool init(const YcomHandleCtxPtr& ctx) override;
  // A failed start stops the call threads.
  bool start(const YcomHandleCtxPtr& ctx) override;
  // Shuts the queue down, joins the call threads and answers every check
  // still queued with "jni call error". Any number of calls.
  void stop() override;
  void destroy() override;
  // Blocks until a call thread answers. After stop: error 3000 at once.
  void checkAuth(const YcomHandleCtxPtr& ctx, const YauthRequestPtr& request,
                 YauthResponsePtr& response) override;

  // Checks waiting for a call thread (for tests and diagnostics).
  size_t queuedCount() const { return _callQueue ? _callQueue->size() : 0; }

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

  void jniCallProcessThread();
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
  std::shared_ptr<YcomConcurQueue<PermJniCall*>> _callQueue;
  std::vector<std::shared_ptr<std::thread>> _callThreads;
  std::atomic<bool> _stopped{false};
};
