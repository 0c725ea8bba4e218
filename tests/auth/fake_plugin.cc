// A stand-in for the authentication plug-in that the binding tests drive:
// it counts its live objects and contexts, records what it was given, and
// answers by simple rules. With YAUTH_FAKE_NO_INIT it lacks yauth_init.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "common/store_system.h"

namespace {

// Moved by the FakeContext constructor and destructor, so it drops when the last shared_ptr to a
// context goes.
std::atomic<int> gLiveContexts{0};
std::atomic<int> gLiveObjects{0};
// Rises in newObject and isn't lowered by the free functions, unlike gLiveObjects, so it still
// counts objects that are gone.
std::atomic<int> gCreated{0};
std::atomic<int> gInits{0};
std::atomic<uint32_t> gLastCount{0};
std::string gProgram;

// Serves as client and as server. Dispose sets a flag here; the memory goes in the free functions.
struct FakeObject {
  std::string mechanism;
  bool complete = false;
  bool disposed = false;
  std::string user;
};

// Every context holds its outcome and the bytes it hands out.
struct FakeContext : YdoContext {
  // The object is borrowed: the destructor leaves it alone, so it must outlive the calls that read
  // it through this context.
  explicit FakeContext(FakeObject* o) : YdoContext(nullptr, nullptr, nullptr), object(o) {
    ++gLiveContexts;
  }
  ~FakeContext() override { --gLiveContexts; }
  FakeObject* object;
  std::string out;
};

// The handle is a heap-allocated shared_ptr that the caller owns and must delete. It has to be a
// shared_ptr to YdoContext, the exact type ctxOf casts back to.
void* newContext(FakeObject* o) {
  return new std::shared_ptr<YdoContext>(std::make_shared<FakeContext>(o));
}
FakeContext* ctxOf(void* ctx) {
  return static_cast<FakeContext*>(static_cast<std::shared_ptr<YdoContext>*>(ctx)->get());
}
// A null message clears an earlier one, so the code is then reported alone.
void fail(void* ctx, uint32_t code, const char* msg) {
  ctxOf(ctx)->errorCode = code;
  ctxOf(ctx)->errorMessage = msg ? std::make_shared<std::string>(msg) : nullptr;
}
void* newObject(const char* mechanism) {
  // Returns before the counters move, so a refused creation leaves both unchanged.
  if (std::strcmp(mechanism, "NONE") == 0) return nullptr;
  ++gLiveObjects;
  ++gCreated;
  auto* o = new FakeObject;
  o->mechanism = mechanism;
  return o;
}
void initObject(void* ctx) {
  // Creation succeeds for this mechanism and the later init call fails, which keeps the two
  // failures apart.
  if (ctxOf(ctx)->object->mechanism == "BADINIT") fail(ctx, 9, "init refused");
}
// "a\0b"-style bytes are echoed back with a prefix; "done:<user>" completes;
// "code7" reports 7 without a message.
void evaluate(void* ctx, const char* in, uint32_t n, const char** out, uint32_t* outCount) {
  // Recorded before the rules apply, so refused input is counted too.
  gLastCount = n;
  FakeContext* c = ctxOf(ctx);
  std::string bytes(in, n);
  if (bytes == "code7") {
    fail(ctx, 7, nullptr);
    // Leaves out and outCount as the caller set them.
    return;
  }
  // Matches at the start only: "done:bob" completes the exchange with user "bob" and is still
  // echoed.
  if (bytes.rfind("done:", 0) == 0) {
    c->object->complete = true;
    c->object->user = bytes.substr(5);
  }
  // The explicit length keeps the zero byte: input "ab" gives five bytes, c, h, 0, a, b. The
  // context owns them, so the pointer holds until its next evaluation or its end.
  c->out = std::string("ch\0", 3) + bytes;
  *out = c->out.data();
  *outCount = static_cast<uint32_t>(c->out.size());
}
// The copy comes from malloc, so the receiver releases it with free.
char* dup(const std::string& s) { return ::strdup(s.c_str()); }

}  // namespace

extern "C" {

// ---- test controls ----
int fake_liveContexts() { return gLiveContexts; }
int fake_liveObjects() { return gLiveObjects; }
int fake_created() { return gCreated; }
int fake_inits() { return gInits; }
uint32_t fake_lastCount() { return gLastCount; }
// Points into gProgram, so the next yauth_init invalidates it.
const char* fake_program() { return gProgram.c_str(); }

// ---- entry points ----
#ifndef YAUTH_FAKE_NO_INIT
void yauth_init(void* options) {
  ++gInits;
  // The argument points to a shared_ptr, which may itself be empty; the program name is then left
  // empty.
  auto& opts = *static_cast<std::shared_ptr<YdoOptions>*>(options);
  gProgram.clear();
  if (opts) {
    const auto all = opts->getAll();
    auto it = all.find("logger.program");
    if (it != all.end()) gProgram = it->second;
  }
}
#endif
void* yauth_createSaslClient(const char* mechanism, const char*, const char*, const char*) {
  return newObject(mechanism);
}
void* yauth_createSaslServer(const char* mechanism, const char*, const char*) {
  return newObject(mechanism);
}
// Has no object, so this context must not reach calls that read one, such as init, evaluate or
// dispose.
void* yauth_createContext() { return newContext(nullptr); }
void* yauth_createClientContext(void* client) {
  return newContext(static_cast<FakeObject*>(client));
}
void* yauth_createServerContext(void* server) {
  return newContext(static_cast<FakeObject*>(server));
}
void yauth_initSaslClient(void* ctx) { initObject(ctx); }
void yauth_initSaslServer(void* ctx) { initObject(ctx); }
void yauth_evaluateChallenge(void* ctx, const char* in, uint32_t n, const char** out,
                             uint32_t* outCount) {
  evaluate(ctx, in, n, out, outCount);
}
void yauth_evaluateResponse(void* ctx, const char* in, uint32_t n, const char** out,
                            uint32_t* outCount) {
  evaluate(ctx, in, n, out, outCount);
}
bool yauth_isSaslClientComplete(void* ctx) { return ctxOf(ctx)->object->complete; }
bool yauth_isSaslServerComplete(void* ctx) { return ctxOf(ctx)->object->complete; }
void yauth_getAuthorizationId(void* ctx, const char** out) {
  FakeObject* o = ctxOf(ctx)->object;
  // Before completion the caller's pointer stays untouched.
  if (o->complete) *out = dup(o->user);
}
void yauth_saslClientDispose(void* ctx) { ctxOf(ctx)->object->disposed = true; }
void yauth_saslServerDispose(void* ctx) { ctxOf(ctx)->object->disposed = true; }
int32_t yauth_getCtxErrorCode(void* ctx) { return static_cast<int32_t>(ctxOf(ctx)->errorCode); }
const char* yauth_getCtxErrorMsg(void* ctx) {
  const auto& msg = ctxOf(ctx)->errorMessage;
  return msg ? msg->c_str() : nullptr;
}
void yauth_initKerberosForServer(void* ctx, const char* principal, const char* keytab) {
  if (principal == nullptr || keytab == nullptr || std::strlen(keytab) == 0)
    fail(ctx, 5, "no keytab");
}
void yauth_getLoggedInPrincipalFromKeytab(void*, char** out) { *out = dup("svc/host@R"); }
void yauth_krb5ParseName(void* ctx, const char* principal, char** service, char** host,
                         char** realm) {
  if (principal == nullptr) {
    fail(ctx, 6, "no principal");
    return;
  }
  std::string p = principal;
  const size_t at = p.find('@');
  // For "svc/host@R", at is 8: the realm is "R", and the name "svc/host" splits at 3 into "svc"
  // and "host". Without '@' or '/', realm or host stays unset.
  std::string name = p.substr(0, at);
  if (at != std::string::npos) *realm = dup(p.substr(at + 1));
  const size_t slash = name.find('/');
  *service = dup(name.substr(0, slash));
  if (slash != std::string::npos) *host = dup(name.substr(slash + 1));
}
void yauth_freeSaslClient(void* client) {
  // Drops for a null pointer too, so call it once per created object.
  --gLiveObjects;
  delete static_cast<FakeObject*>(client);
}
void yauth_freeSaslServer(void* server) {
  --gLiveObjects;
  delete static_cast<FakeObject*>(server);
}
}
