#include "auth/jvm_auth_provider.h"
#include "auth/jvm_auth_factory.h"

#include "auth/auth_error_codes.h"
#include "auth/java_options.h"
#include "common/logging.h"
#include "common/process_util.h"
#include "common/safe_log.h"
#include "jvm/java_class.h"
#include "jvm/java_member_info.h"
#include "jvm/java_object.h"
#include "jvm/java_prim_array.h"
#include "jvm/java_string.h"
#include "jvm/java_value.h"
#include "jvm/jni_ref_policy.h"
#include "jvm/jni_state.h"

namespace {

// Local references one batch makes (array, reply string, exception dump).
constexpr jint kBatchFrameCapacity = 64;

// Logs at ERROR, sets error 3000 with message on ctx, returns false.
bool setupFailed(const YcomHandleCtxPtr& ctx, const std::string& line, const char* message) {
  SAFE_LOG(ERROR) << line;
  ctx->setErr(YauthErrorCode::kSetupFailed, message);
  return false;
}

YdoStringPtr trimLine(const std::string& piece) {
  size_t begin = 0;
  size_t end = piece.size();
  if (end > begin && piece[end - 1] == '\r') --end;
  while (begin < end && piece[begin] == ' ') ++begin;
  while (end > begin && piece[end - 1] == ' ') --end;
  if (end > begin && piece[end - 1] == '\r') --end;
  return YdoStrUtil::toPtr(piece.substr(begin, end - begin));
}

}  // namespace

YauthJvmAuthProvider::YauthJvmAuthProvider(YdoOptionsPtr authConf, YdoStringPtr nativeConf,
                                           YdoOptionsPtr schemeAuthMethods)
    : _authConf(std::move(authConf)),
      _nativeConf(std::move(nativeConf)),
      _schemeAuthMethods(std::move(schemeAuthMethods)) {}

YauthJvmAuthProvider::~YauthJvmAuthProvider() { stop(); }

bool YauthJvmAuthProvider::init(const YcomHandleCtxPtr& ctx) {
  SAFE_LOG(INFO) << "Initializing JvmAuthProvider...";
  _options = std::make_shared<YauthJavaOptions>();
  if (!_options->validateLaunchingJava()) {
    SAFE_LOG(INFO) << "Java _options validating failed";
    ctx->setErr(YauthErrorCode::kSetupFailed, "Java _options validating failed");
    return false;
  }
  SAFE_LOG(INFO) << "JvmAuthProvider init finish.";
  return true;
}

bool YauthJvmAuthProvider::start(const YcomHandleCtxPtr& ctx) {
  SAFE_LOG(INFO) << "Starting JvmAuthProvider...";
  SAFE_LOG(INFO) << "call setupJniState()";
  bool ok = false;
  if (!setupJniState(ctx)) {
    SAFE_LOG(ERROR) << "Setting up JniState failed.";
  } else {
    JNIEnv* env = checkAndGetJniEnv(nullptr);
    if (env == nullptr) {
      setupFailed(ctx, "Cannot get JNI env object", "Cannot get JNI env object");
    } else if (initAuthorizer(ctx, env)) {
      _byteArrayClass = JavaByteArrayClass::theClass(env);
      if (!_byteArrayClass) {
        setupFailed(ctx, "Importing byte[] class failed.", "Importing byte[] class failed.");
      } else if (!addScheme(ctx, env)) {
        SAFE_LOG(ERROR) << "Initializing scheme failed.";
      } else {
        ok = true;
      }
    }
  }
  if (!ok) {
    // Nothing will be checked.
    stop();
    return false;
  }
  {
    YcomMutexLock g(_mu);
    _open = true;
  }
  SAFE_LOG(INFO) << "JvmAuthProvider start finish.";
  return true;
}

bool YauthJvmAuthProvider::setupJniState(const YcomHandleCtxPtr& ctx) {
  SAFE_LOG(INFO) << "setupJniState() start";
  if (!_options) {
    return setupFailed(ctx, "JvmAuthProvider is not initialized.",
                       "JvmAuthProvider is not initialized.");
  }
  if (!_options->checkAndProcess()) {
    return setupFailed(ctx, "JavaOptions checkAndProcess error.",
                       "JavaOptions checkAndProcess error.");
  }
  SAFE_LOG(INFO) << "JniStateOwner::createWithNewJvm() start.";
  _jniStateOwner = JniStateOwner::createWithNewJvm(_options);
  if (!_jniStateOwner) {
    return setupFailed(ctx, "Creating jni state failed.", "Creating jni state failed.");
  }
  _jniState = _jniStateOwner->getJniState();
  setGlobalJniState(_jniState);
  SAFE_LOG(INFO) << "_jniState->prepareAfterInited() start.";
  if (!_jniState || !_jniState->prepareAfterInited(nullptr)) {
    return setupFailed(ctx, "Preparing jni state after initialization failed.",
                       "Preparing jni state after initialization failed.");
  }
  SAFE_LOG(INFO) << "setupJniState() finish.";
  return true;
}

bool YauthJvmAuthProvider::initAuthorizer(const YcomHandleCtxPtr& ctx, JNIEnv* env) {
  auto clazz = std::make_shared<JavaClass>(YdoStrUtil::toPtr(kAuthorizerClassName));
  clazz->setBuiltin(true);
  if (!clazz->init(env)) {
    return setupFailed(
        ctx, std::string("Importing authorization service class failed: ") + kAuthorizerClassName,
        "Importing authorization service class failed.");
  }
  _authorizer = std::make_shared<JavaObject>(clazz, JniRefPolicy::GLOBAL);
  if (!_authorizer->initWith(env)) {
    return setupFailed(ctx, "Initializing authorization class failed.",
                       "Initializing authorization class failed.");
  }
  auto nativeConfMethod = clazz->findMethod(YdoStrUtil::toPtr("setNativeConf"));
  if (!nativeConfMethod) {
    return setupFailed(ctx, "find setNativeConf method failed",
                       "find setNativeConf method failed.");
  }
  SAFE_LOG(ERROR) << "setNativeConf";
  if (!setNativeConf(ctx, env, nativeConfMethod)) return false;
  auto confMethod = clazz->findMethod(YdoStrUtil::toPtr("setConf"));
  if (!confMethod)
    return setupFailed(ctx, "Find setConf method failed.", "Find setConf method failed.");
  if (_authConf) {
    for (const auto& [key, value] : _authConf->getAll()) {
      if (key.empty() || value.empty()) continue;
      // The value is never logged.
      SAFE_LOG(ERROR) << "setConf " << key;
      if (!setConf(ctx, env, confMethod, key, value)) return false;
    }
  }
  auto initMethod = clazz->findMethod(YdoStrUtil::toPtr("init"));
  if (!initMethod || !_authorizer->invoke(env, initMethod)) {
    return setupFailed(ctx, "invoke init method failed.", "invoke init method failed.");
  }
  _addSchemeMethod = clazz->findMethod(YdoStrUtil::toPtr("addScheme"));
  if (!_addSchemeMethod) {
    return setupFailed(ctx, "Initializing addScheme method failed.",
                       "Initializing addScheme method failed.");
  }
  _checkPermissionMethod = clazz->findMethod(YdoStrUtil::toPtr("checkPermission"));
  if (!_checkPermissionMethod) {
    return setupFailed(ctx, "Initializing authorization method failed.",
                       "Initializing authorization method failed.");
  }
  // Resolved here, on the starting thread, so that checking threads only
  // read the types (first resolution imports classes into the registry).
  bool typesResolved = _checkPermissionMethod->getReturnType() != nullptr;
  if (const auto& params = _checkPermissionMethod->getParameters()) {
    for (const auto& param : *params) typesResolved = typesResolved && param && param->getType();
  }
  if (!typesResolved) {
    return setupFailed(ctx, "Initializing authorization method failed.",
                       "Initializing authorization method failed.");
  }
  return true;
}

bool YauthJvmAuthProvider::setNativeConf(const YcomHandleCtxPtr& ctx, JNIEnv* env,
                                         const std::shared_ptr<JavaMethodInfo>& method) {
  if (YdoStrUtil::isEmpty(_nativeConf)) return true;
  jvalue arg{};
  arg.l = JavaString::toJava(_nativeConf, env);
  const bool ok = arg.l != nullptr && _authorizer->invoke(env, method, &arg) != nullptr;
  if (arg.l != nullptr) env->DeleteLocalRef(arg.l);
  if (!ok)
    return setupFailed(ctx, "invoke setNativeConf method failed.",
                       "invoke setNativeConf method failed.");
  return true;
}

bool YauthJvmAuthProvider::setConf(const YcomHandleCtxPtr& ctx, JNIEnv* env,
                                   const std::shared_ptr<JavaMethodInfo>& method,
                                   const std::string& key, const std::string& value) {
  jvalue args[2]{};
  args[0].l = JavaString::toJava(YdoStrUtil::toPtr(key), env);
  args[1].l = JavaString::toJava(YdoStrUtil::toPtr(value), env);
  const bool ok = args[0].l != nullptr && args[1].l != nullptr &&
                  _authorizer->invoke(env, method, args) != nullptr;
  for (auto& a : args) {
    if (a.l != nullptr) env->DeleteLocalRef(a.l);
  }
  if (!ok)
    return setupFailed(ctx, "invoke setConf method failed.", "invoke setConf method failed.");
  return true;
}

bool YauthJvmAuthProvider::addScheme(const YcomHandleCtxPtr& ctx, JNIEnv* env) {
  if (!_schemeAuthMethods) return true;
  for (const auto& [scheme, method] : _schemeAuthMethods->getAll()) {
    if (scheme.empty() || method.empty()) continue;
    LOG(INFO) << "addScheme(" << scheme << ")";
    YauthPermAddSchemeRequestProto record;
    record.setScheme(YdoStrUtil::toPtr(scheme));
    record.setAuthMethod(YdoStrUtil::toPtr(method));
    const YdoStringPtr& bytes = record.encode();
    bool ok = false;
    {
      std::shared_ptr<JavaObject> array =
          _byteArrayClass->wrap(std::vector<char>(bytes->begin(), bytes->end()), env);
      if (array && !array->isNull()) {
        jvalue arg{};
        arg.l = array->getJavaValue();
        JavaValuePtr result = _authorizer->invoke(env, _addSchemeMethod, &arg);
        ok = result && result->isVoid();
      }
    }
    if (!ok) {
      LOG(WARNING) << "addScheme failed.";
      ctx->setErr(YauthErrorCode::kSetupFailed, "addScheme failed.");
      return false;
    }
    LOG(INFO) << "addScheme finished";
  }
  return true;
}

void YauthJvmAuthProvider::stop() {
  bool wasOpen = false;
  int running = 0;
  {
    YcomMutexLock g(_mu);
    // From here on checks are refused; a batch under way ends, and the
    // checks queued behind it stay for this stop to answer.
    wasOpen = _open;
    _open = false;
    running = _running;
    _notFull.notify_all();
  }
  if (wasOpen) LOG(INFO) << "Stopping JvmAuthProvider, Java calls under way: " << running;
  std::deque<PermJniCall*> queued;
  {
    YcomMutexLock lk(_mu);
    while (_running > 0) _idle.wait(lk.native());
    queued.swap(_queue);
  }
  for (PermJniCall* call : queued) answer(call, YdoStrUtil::toPtr(kJniCallError));
}

void YauthJvmAuthProvider::destroy() {
  if (!_jniStateOwner) return;
  SAFE_LOG(INFO) << "call _jniStateOwner->destroy()";
  _jniStateOwner->destroy();
  _jniStateOwner.reset();
}

bool YauthJvmAuthProvider::mapActionType(int32_t actionType, int16_t& parentAction,
                                         int16_t& accessAction) {
  switch (actionType) {
    case 1:
    case 2:
    case 4:
    case 5:
    case 6:
    case 10:
    case 14:
    case 16:
    case 18:
    case 19:
    case 20:
    case 21:
    case 28:
    case 30:
    case 32:
    case 34:
    case 35:
      parentAction = 3;
      accessAction = 0;
      return true;
    case 3:
    case 8:
    case 15:
    case 17:
      parentAction = 1;
      accessAction = 4;
      return true;
    case 7:
    case 12:
    case 13:
      parentAction = 1;
      accessAction = 5;
      return true;
    case 9:
    case 11:
    case 22:
    case 23:
      parentAction = 1;
      accessAction = 0;
      return true;
    case 24:
    case 25:
    case 26:
    case 29:
    case 31:
    case 33:
      parentAction = 1;
      accessAction = 3;
      return true;
    case 27:
      parentAction = 0;
      accessAction = 0;
      return true;
    default:
      if (actionType >= 100 && actionType <= 107) {
        parentAction = 0;
        accessAction = static_cast<int16_t>(actionType - 100);
        return true;
      }
      return false;
  }
}

void YauthJvmAuthProvider::checkAuth(const YcomHandleCtxPtr& ctx, const YauthRequestPtr& request,
                                     YauthResponsePtr& response) {
  int16_t parentAction = 0;
  int16_t accessAction = 0;
  if (!mapActionType(request->getActionType(), parentAction, accessAction)) {
    ctx->setErr(YauthErrorCode::kUnknownActionType, "unknown action type.");
    return;
  }
  auto record = std::make_shared<YauthCheckPermRequestProto>();
  record->setUsername(request->getUserName());
  record->setScheme(request->getScheme());
  record->setPath(request->getPath());
  record->setDoCheckOwner(false);
  record->setParentAccessAclAction(parentAction);
  record->setAccessAclAction(accessAction);
  record->setAuthMethod(request->getAuthMethod());

  PermJniCall call(record);
  bool leads = false;
  {
    YcomMutexLock lk(_mu);
    bool waitedForRoom = false;
    while (true) {
      if (!_open) {
        lk.unlock();
        ctx->setErr(YauthErrorCode::kSetupFailed, "authorization provider stopped");
        return;
      }
      // A slot is freed only when nothing is queued: a free slot means this
      // check goes first.
      if (_running < kCallThreads) {
        ++_running;
        leads = true;
        break;
      }
      if (_queue.size() < static_cast<size_t>(kQueueCapacity) || waitedForRoom) {
        _queue.push_back(&call);
        break;
      }
      // Full: one wait for a batch to take the queue, then queued anyway.
      _notFull.wait(lk.native());
      waitedForRoom = true;
    }
  }
  YdoStringPtr text;
  if (leads) {
    text = runBatch(&call);
  } else {
    // Answered by a batch or by stop, or handed a slot.
    text = call.waiter.waitResult();
    if (call.leads) text = runBatch(&call);
  }
  if (!response) response = std::make_shared<YauthResponse>();
  if (YdoStrUtil::equalsIgnoreCase(text, "allowed")) {
    response->setResult(YdoStrUtil::toPtr());
  } else {
    response->setResult(YdoStrUtil::isEmpty(text) ? YdoStrUtil::toPtr(kJniCallError)
                                                  : YdoStrUtil::toPtr(text));
  }
}

void YauthJvmAuthProvider::answer(PermJniCall* call, const YdoStringPtr& text) {
  // The call may be gone once notified.
  call->waiter.notifyWith(text);
}

std::vector<YdoStringPtr> YauthJvmAuthProvider::matchReplyLines(const YdoStringPtr& reply,
                                                                size_t count) {
  std::vector<YdoStringPtr> lines;
  if (reply) {
    size_t begin = 0;
    while (true) {
      const size_t nl = reply->find('\n', begin);
      if (nl == std::string::npos) {
        // One trailing empty piece after a final "\n" is not a line; an
        // empty reply is one empty line.
        if (begin < reply->size() || reply->empty()) {
          lines.push_back(trimLine(reply->substr(begin)));
        }
        break;
      }
      lines.push_back(trimLine(reply->substr(begin, nl - begin)));
      begin = nl + 1;
    }
  }
  std::vector<YdoStringPtr> answers(count);
  const bool matched = reply && lines.size() == count;
  for (size_t i = 0; i < count; ++i) {
    answers[i] = matched && !lines[i]->empty() ? lines[i] : YdoStrUtil::toPtr(kJniCallError);
  }
  return answers;
}

YdoStringPtr YauthJvmAuthProvider::runBatch(PermJniCall* own) {
  std::vector<PermJniCall*> calls{own};
  calls.insert(calls.end(), own->behind.begin(), own->behind.end());
  {
    YcomMutexLock g(_mu);
    calls.insert(calls.end(), _queue.begin(), _queue.end());
    _queue.clear();
    _notFull.notify_all();
  }
  YauthCheckPermRequestListProto list;
  for (PermJniCall* call : calls) list.addPermRequest(call->request);
  const YdoStringPtr reply = checkPermissionJni(list.encode());
  const std::vector<YdoStringPtr> answers = matchReplyLines(reply, calls.size());
  for (size_t i = 1; i < calls.size(); ++i) answer(calls[i], answers[i]);
  PermJniCall* next = nullptr;
  {
    YcomMutexLock g(_mu);
    if (_open && !_queue.empty()) {
      // The slot goes with the wake-up that check waits for anyway; the
      // whole queue goes with it, so that it stays one batch.
      next = _queue.front();
      next->behind.assign(_queue.begin() + 1, _queue.end());
      _queue.clear();
      _notFull.notify_all();
    } else {
      // Under the lock: stop may return, and the provider go, right after.
      if (--_running == 0) _idle.notify_all();
    }
  }
  if (next != nullptr) {
    next->leads = true;
    answer(next, nullptr);
  }
  return answers[0];
}

YdoStringPtr YauthJvmAuthProvider::checkPermissionJni(const YdoStringPtr& bytes) {
  JNIEnv* env = checkAndGetJniEnv(nullptr);
  if (env == nullptr) {
    LOG(WARNING) << "Cannot get JNI env object";
    return nullptr;
  }
  if (!_byteArrayClass || !_authorizer || !_checkPermissionMethod) {
    LOG(WARNING) << "checkPermission call failed.";
    return nullptr;
  }
  // Checking threads stay attached and never return to Java: every local
  // reference of the batch goes with its frame.
  if (env->PushLocalFrame(kBatchFrameCapacity) != 0) {
    env->ExceptionClear();
    LOG(WARNING) << "Cannot reserve local references for a permission batch";
    return nullptr;
  }
  YdoStringPtr text;
  {
    std::shared_ptr<JavaObject> array =
        bytes ? _byteArrayClass->wrap(*bytes, env) : nullptr;
    if (!array || array->isNull()) {
      LOG(WARNING) << "Converting permission authz request failed.";
    } else {
      jvalue arg{};
      arg.l = array->getJavaValue();
      JavaValuePtr result = _authorizer->invoke(env, _checkPermissionMethod, &arg);
      std::shared_ptr<JavaObject> object = result ? result->getJavaObject() : nullptr;
      if (!result) {
        LOG(WARNING) << "checkPermission call failed.";
      } else {
        text = object ? JavaString::fromJava(static_cast<jstring>(object->getJavaValue()), env)
                      : nullptr;
        if (!text) LOG(WARNING) << "checkPermission failed, retString == nullptr";
      }
    }
  }
  env->PopLocalFrame(nullptr);
  return text;
}

YauthProviderPtr yauthMakeJvmAuthProvider(YdoOptionsPtr authConf, YdoStringPtr nativeConf,
                                          YdoOptionsPtr schemeAuthMethods) {
  return std::make_shared<YauthJvmAuthProvider>(std::move(authConf), std::move(nativeConf),
                                                std::move(schemeAuthMethods));
}
