// The authentication plug-in over Cyrus SASL. Entry points follow the
// binding's call contract: objects from the create calls, freed only by
// the free calls; a context per operation, a heap-held shared handle to a
// YdoContext that records the outcome; out strings allocated with malloc.
//
// Client objects take, after the mechanism, the service name, the server
// name and "user:password" for mechanisms that send a password.
// yauth_init reads "sasl.sasldb.path" (the user database of PLAIN) from
// its options.
#include <krb5.h>
#include <sasl/sasl.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "authplugin/authplugin_error_codes.h"
#include "common/store_system.h"

namespace {

constexpr const char* kDefaultService = "yelvodata";
constexpr const char* kDefaultServer = "localhost";

// getopt locks this whenever Cyrus asks for the database path, and std::mutex is not recursive, so
// it must never be held across a SASL call that may look up an option.
std::mutex gConfMu;
// Every user database path set so far, the current one last. getopt hands
// Cyrus pointers into them, which must stay valid after a later yauth_init.
std::list<std::string> gSasldbPaths;  // guarded by gConfMu
std::string gPrincipal;   // guarded by gConfMu

// State of one exchange, server or client side. The create entry points fill in only the strings,
// the init entry points open conn, and the steps set the two flags. It owns secret and conn, and
// on the client side Cyrus holds raw pointers into it, so it must neither move nor be copied.
struct Session {
  std::string mechanism;
  std::string service;
  std::string server;
  std::string user;
  std::string password;
  sasl_secret_t* secret = nullptr;
  // Filled on the client side only: three callbacks and the terminator. Cyrus keeps the pointer to
  // this array instead of copying it, which is why it lives in the session.
  sasl_callback_t callbacks[4]{};
  sasl_conn_t* conn = nullptr;
  bool started = false;
  bool complete = false;
};

// session is borrowed, so releasing a context leaves it alone. It is null in contexts from
// yauth_createContext, which therefore suit only operations that use no session.
struct PluginContext : YdoContext {
  explicit PluginContext(Session* s) : YdoContext(nullptr, nullptr, nullptr), session(s) {}
  Session* session;
  std::string out;
};

void* newContext(Session* s) {
  return new std::shared_ptr<YdoContext>(std::make_shared<PluginContext>(s));
}
// The cast down is unchecked. It holds because newContext is the one place that makes contexts
// here, and it makes a PluginContext each time.
PluginContext* ctxOf(void* ctx) {
  return static_cast<PluginContext*>(static_cast<std::shared_ptr<YdoContext>*>(ctx)->get());
}
// |saslResult|: the SASL library's result the failure stands for.
void fail(void* ctx, int saslResult, const std::string& msg) {
  ctxOf(ctx)->errorCode = static_cast<uint32_t>(yauthPluginCode(saslResult));
  ctxOf(ctx)->errorMessage = std::make_shared<std::string>(msg);
}
// A Cyrus result as the context's outcome (SASL_OK and SASL_CONTINUE are
// successes).
void record(void* ctx, int rc, sasl_conn_t* conn) {
  // Returning early leaves the context's error fields untouched, so a step that merely needs
  // another round does not look like a failure.
  if (rc == SASL_OK || rc == SASL_CONTINUE) return;
  // A connection carries the detailed text of its last error. Failures to initialise the library
  // or to open a connection pass null and get the generic text for rc.
  const char* detail = conn ? sasl_errdetail(conn) : sasl_errstring(rc, nullptr, nullptr);
  fail(ctx, rc, detail ? detail : "sasl failure");
}
// The copy comes from malloc, so whoever receives it must release it with free.
char* dup(const std::string& s) { return ::strdup(s.c_str()); }

// Cyrus keeps every callback as int (*)(); each is called with its own type.
template <typename F>
int (*callback(F f))() {
  return reinterpret_cast<int (*)()>(reinterpret_cast<void (*)()>(f));
}

// The plug-in keeps no thread-local state: the dynamic TLS block of a
// loaded module is what GCC 12's sanitizer runtime can mistake for a glibc
// 2.19 block header and send the leak checker off scanning a bogus range.
int getopt(void*, const char*, const char* option, const char** result, unsigned* len) {
  const char* value = nullptr;
  if (std::strcmp(option, "sasldb_path") == 0) {
    std::lock_guard<std::mutex> g(gConfMu);
    if (gSasldbPaths.empty() || gSasldbPaths.back().empty()) return SASL_FAIL;
    // The pointer is used by Cyrus after the lock is released. That works because list nodes stay
    // put when others are appended, and entries are neither changed nor erased.
    value = gSasldbPaths.back().c_str();
  } else if (std::strcmp(option, "pwcheck_method") == 0) {
    value = "auxprop";
  } else if (std::strcmp(option, "auxprop_plugin") == 0) {
    value = "sasldb";
  } else {
    return SASL_FAIL;
  }
  *result = value;
  if (len) *len = static_cast<unsigned>(std::strlen(value));
  return SASL_OK;
}

const sasl_callback_t kGlobalCallbacks[] = {
    {SASL_CB_GETOPT, callback(&getopt), nullptr},
    {SASL_CB_LIST_END, nullptr, nullptr},
};

// Set inside call_once and kept for the life of the process: a failed initialisation is not
// retried, and later sessions report the same result.
int gServerInit = SASL_FAIL;
int gClientInit = SASL_FAIL;
std::once_flag gServerOnce;
std::once_flag gClientOnce;

// The result points into the session's own string, so the session has to outlive the connection
// that asked.
int clientSimple(void* context, int id, const char** result, unsigned* len) {
  auto* s = static_cast<Session*>(context);
  if (id != SASL_CB_AUTHNAME && id != SASL_CB_USER) return SASL_BADPARAM;
  *result = id == SASL_CB_AUTHNAME ? s->user.c_str() : "";
  if (len) *len = static_cast<unsigned>(std::strlen(*result));
  return SASL_OK;
}

int clientSecret(sasl_conn_t*, void* context, int id, sasl_secret_t** psecret) {
  auto* s = static_cast<Session*>(context);
  if (id != SASL_CB_PASS) return SASL_BADPARAM;
  *psecret = s->secret;
  return SASL_OK;
}

// A null service or server falls back to its default, but mechanism has no fallback and must not
// be null.
Session* newSession(const char* mechanism, const char* service, const char* server) {
  auto* s = new Session;
  s->mechanism = mechanism;
  s->service = service ? service : kDefaultService;
  s->server = server ? server : kDefaultServer;
  return s;
}

void freeSession(Session* s) {
  if (s == nullptr) return;
  // The connection goes first because it still refers to the callbacks and the secret released
  // below. After an earlier dispose conn is already null and this is skipped.
  if (s->conn) sasl_dispose(&s->conn);
  std::free(s->secret);
  delete s;
}

// One step's bytes, kept by the context until it is released.
void giveOut(void* ctx, const char* data, unsigned len, const char** out, uint32_t* outCount) {
  // Cyrus owns the bytes of a step and may reuse them on the next one, so they are copied. The
  // caller's pointer is good until the context is released or used for another step.
  PluginContext* c = ctxOf(ctx);
  c->out.assign(data ? data : "", data ? len : 0);
  *out = c->out.data();
  *outCount = static_cast<uint32_t>(c->out.size());
}

// Why the keytab holds no key of the principal; empty when it holds one.
std::string keytabLacks(const char* principal, const char* keytab) {
  krb5_context k = nullptr;
  if (krb5_init_context(&k) != 0) return "cannot initialise Kerberos";
  std::string why;
  krb5_principal name = nullptr;
  krb5_keytab table = nullptr;
  // Each call runs only if the one before succeeded, so rc keeps the first error and all paths
  // share the clean-up below, which frees just what was obtained.
  krb5_error_code rc = krb5_parse_name(k, principal, &name);
  if (rc == 0) rc = krb5_kt_resolve(k, (std::string("FILE:") + keytab).c_str(), &table);
  krb5_keytab_entry entry{};
  // The two zeros are wildcards: a key of whatever version and encryption type will do.
  if (rc == 0) rc = krb5_kt_get_entry(k, table, name, 0, 0, &entry);
  if (rc == 0) {
    krb5_free_keytab_entry_contents(k, &entry);
  } else {
    // The text has to be fetched and copied while the Kerberos context still exists.
    const char* text = krb5_get_error_message(k, rc);
    why = std::string("no key for ") + principal + " in the keytab: " + (text ? text : "");
    krb5_free_error_message(k, text);
  }
  if (table) krb5_kt_close(k, table);
  if (name) krb5_free_principal(k, name);
  krb5_free_context(k);
  return why;
}

}  // namespace

extern "C" {

void yauth_init(void* options) {
  const auto& opts = *static_cast<std::shared_ptr<YdoOptions>*>(options);
  if (!opts) return;
  const auto all = opts->getAll();
  auto it = all.find("sasl.sasldb.path");
  std::lock_guard<std::mutex> g(gConfMu);
  // Appends only when the path differs from the current one, so repeating a path adds nothing,
  // while setting A, B, then A again leaves three entries.
  if (it != all.end() && (gSasldbPaths.empty() || gSasldbPaths.back() != it->second)) {
    gSasldbPaths.push_back(it->second);
  }
}

void* yauth_createSaslServer(const char* mechanism, const char* protocol, const char* serverName) {
  return newSession(mechanism, protocol, serverName);
}

void* yauth_createSaslClient(const char* mechanism, const char* service, const char* serverName,
                             const char* credentials) {
  Session* s = newSession(mechanism, service, serverName);
  if (credentials) {
    std::string c = credentials;
    // Splits at the first colon, so a password may contain colons: "ann:x:y" gives user "ann" and
    // password "x:y". Without a colon the whole text is the user and the password stays empty.
    const size_t colon = c.find(':');
    s->user = c.substr(0, colon);
    if (colon != std::string::npos) s->password = c.substr(colon + 1);
  }
  return s;
}

void* yauth_createContext() { return newContext(nullptr); }
void* yauth_createClientContext(void* client) { return newContext(static_cast<Session*>(client)); }
void* yauth_createServerContext(void* server) { return newContext(static_cast<Session*>(server)); }

// Must run before the first yauth_evaluateResponse, which refuses a session without a connection.
// The create call makes no SASL call itself, so library errors first surface here.
void yauth_initSaslServer(void* ctx) {
  std::call_once(gServerOnce,
                 [] { gServerInit = sasl_server_init(kGlobalCallbacks, "yelvo-auth"); });
  if (gServerInit != SASL_OK) return record(ctx, gServerInit, nullptr);
  Session* s = ctxOf(ctx)->session;
  record(ctx,
         sasl_server_new(s->service.c_str(), s->server.c_str(), nullptr, nullptr, nullptr, nullptr,
                         0, &s->conn),
         nullptr);
}

void yauth_initSaslClient(void* ctx) {
  std::call_once(gClientOnce, [] { gClientInit = sasl_client_init(nullptr); });
  if (gClientInit != SASL_OK) return record(ctx, gClientInit, nullptr);
  Session* s = ctxOf(ctx)->session;
  // sasl_secret_t ends in an array that the password overruns on purpose, hence the extra room.
  // For "abc", len is 3 and four bytes are added, the last staying zero from calloc.
  s->secret =
      static_cast<sasl_secret_t*>(std::calloc(1, sizeof(sasl_secret_t) + s->password.size() + 1));
  s->secret->len = s->password.size();
  std::memcpy(s->secret->data, s->password.data(), s->password.size());
  s->callbacks[0] = {SASL_CB_AUTHNAME, callback(&clientSimple), s};
  s->callbacks[1] = {SASL_CB_USER, callback(&clientSimple), s};
  s->callbacks[2] = {SASL_CB_PASS, callback(&clientSecret), s};
  s->callbacks[3] = {SASL_CB_LIST_END, nullptr, nullptr};
  record(ctx,
         sasl_client_new(s->service.c_str(), s->server.c_str(), nullptr, nullptr, s->callbacks, 0,
                         &s->conn),
         nullptr);
}

void yauth_evaluateResponse(void* ctx, const char* in, uint32_t n, const char** out,
                            uint32_t* outCount) {
  Session* s = ctxOf(ctx)->session;
  if (s->conn == nullptr) return fail(ctx, SASL_NOTINIT, "sasl server is not initialised");
  const char* serverOut = nullptr;
  unsigned serverOutLen = 0;
  int rc;
  if (!s->started) {
    // Set before the call, so even a failed start is not repeated; the next response goes to
    // sasl_server_step.
    s->started = true;
    rc = sasl_server_start(s->conn, s->mechanism.c_str(), in, n, &serverOut, &serverOutLen);
  } else {
    rc = sasl_server_step(s->conn, in, n, &serverOut, &serverOutLen);
  }
  if (rc == SASL_OK) s->complete = true;
  // Done on failure too, so the caller gets a valid pointer and count whenever the library was
  // called. The early return above leaves both untouched.
  giveOut(ctx, serverOut, serverOutLen, out, outCount);
  record(ctx, rc, s->conn);
}

void yauth_evaluateChallenge(void* ctx, const char* in, uint32_t n, const char** out,
                             uint32_t* outCount) {
  Session* s = ctxOf(ctx)->session;
  if (s->conn == nullptr) return fail(ctx, SASL_NOTINIT, "sasl client is not initialised");
  const char* clientOut = nullptr;
  unsigned clientOutLen = 0;
  int rc;
  if (!s->started) {
    s->started = true;
    const char* chosen = nullptr;
    // The first call opens the exchange and ignores the incoming bytes. User and password come
    // through the session's callbacks, not through prompts.
    rc = sasl_client_start(s->conn, s->mechanism.c_str(), nullptr, &clientOut, &clientOutLen,
                           &chosen);
  } else {
    rc = sasl_client_step(s->conn, in, n, nullptr, &clientOut, &clientOutLen);
  }
  if (rc == SASL_OK) s->complete = true;
  giveOut(ctx, clientOut, clientOutLen, out, outCount);
  record(ctx, rc, s->conn);
}

bool yauth_isSaslServerComplete(void* ctx) { return ctxOf(ctx)->session->complete; }
bool yauth_isSaslClientComplete(void* ctx) { return ctxOf(ctx)->session->complete; }

void yauth_getAuthorizationId(void* ctx, const char** out) {
  Session* s = ctxOf(ctx)->session;
  // Before completion this is no error: out is left as it was, so the caller should preset it.
  if (!s->complete || s->conn == nullptr) return;
  const void* user = nullptr;
  const int rc = sasl_getprop(s->conn, SASL_USERNAME, &user);
  if (rc != SASL_OK) return record(ctx, rc, s->conn);
  if (user) *out = dup(static_cast<const char*>(user));
}

// Drops the connection but keeps the session, which the free call releases later. Further steps
// then fail with kNotInitialised (4135).
void yauth_saslServerDispose(void* ctx) {
  Session* s = ctxOf(ctx)->session;
  if (s->conn) sasl_dispose(&s->conn);
  s->complete = false;
}
void yauth_saslClientDispose(void* ctx) { yauth_saslServerDispose(ctx); }

int32_t yauth_getCtxErrorCode(void* ctx) { return static_cast<int32_t>(ctxOf(ctx)->errorCode); }
// Points into the context's message, so it must be copied before the context is released. Null
// means no message was recorded.
const char* yauth_getCtxErrorMsg(void* ctx) {
  const auto& msg = ctxOf(ctx)->errorMessage;
  return msg ? msg->c_str() : nullptr;
}

// The GSSAPI mechanism accepts with the keytab named here.
void yauth_initKerberosForServer(void* ctx, const char* principal, const char* keytab) {
  struct stat st {};
  if (principal == nullptr || *principal == '\0')
    return fail(ctx, SASL_BADPARAM, "principal is empty");
  if (keytab == nullptr || ::stat(keytab, &st) != 0 || !S_ISREG(st.st_mode)) {
    return fail(ctx, SASL_FAIL, std::string("keytab not found: ") + (keytab ? keytab : ""));
  }
  // Checked before anything is changed, so a failed call keeps the earlier keytab and principal. A
  // missing file gives 4130, a missing key 4138.
  const std::string missing = keytabLacks(principal, keytab);
  if (!missing.empty()) return fail(ctx, SASL_NOUSER, missing);
  ::setenv("KRB5_KTNAME", keytab, 1);
  std::lock_guard<std::mutex> g(gConfMu);
  gPrincipal = principal;
}

void yauth_getLoggedInPrincipalFromKeytab(void* ctx, char** out) {
  std::lock_guard<std::mutex> g(gConfMu);
  if (gPrincipal.empty()) return fail(ctx, SASL_NOTINIT, "not logged in");
  *out = dup(gPrincipal);
}

// service[/host][@realm]
void yauth_krb5ParseName(void* ctx, const char* principal, char** service, char** host,
                         char** realm) {
  if (principal == nullptr || *principal == '\0')
    return fail(ctx, SASL_BADPARAM, "principal is empty");
  const std::string p = principal;
  // For "hive/node1@EXAMPLE" the last '@' is at 10 and the slash at 4, giving "hive", "node1" and
  // "EXAMPLE". For plain "hive" only service is set, and host and realm keep their old values.
  const size_t at = p.rfind('@');
  const std::string name = p.substr(0, at);
  if (at != std::string::npos) *realm = dup(p.substr(at + 1));
  const size_t slash = name.find('/');
  *service = dup(name.substr(0, slash));
  if (slash != std::string::npos) *host = dup(name.substr(slash + 1));
}

void yauth_freeSaslServer(void* server) { freeSession(static_cast<Session*>(server)); }
void yauth_freeSaslClient(void* client) { freeSession(static_cast<Session*>(client)); }
}
