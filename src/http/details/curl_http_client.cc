/*
 * Performs HTTP exchanges with libcurl on easy handles borrowed from a process-wide pool.
 * sendRequest builds the header list, acquires a handle, points its callbacks at a TransferState
 * on the stack and runs the transfer. During it the callbacks stream the body out, store headers
 * and body in the response, and stamp the time of the last traffic, which the progress callback
 * checks to end a silent exchange. Flags left in the state then explain why a transfer was
 * stopped. Release resets the handle before it returns to the pool, so the state and header list
 * must live until then.
 */
#include "http/details/curl_http_client.h"

#include <signal.h>
#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/file_util.h"
#include "common/logging.h"
#include "common/progress_note.h"
#include "http/http_client.h"
#include "http/http_error_codes.h"
#include "http/http_log_util.h"
#include "rpc/flags.h"

namespace {

// Signals noted by the handler, logged later outside it (the handler takes
// no lock).
std::atomic<int64_t> gSigpipeCount{0};
std::atomic<int64_t> gOtherSignalCount{0};
// Holds the latest signal number alone, so one log line may stand for several signals.
std::atomic<int> gOtherSignal{0};

// The plain load keeps the usual case cheap. The exchange then takes the count in one step, so of
// several threads releasing handles at once, one logs it.
void logNotedSignals() {
  if (!VLOG_IS_ON(1)) return;
  if (gSigpipeCount.load(std::memory_order_relaxed) > 0 && gSigpipeCount.exchange(0) > 0) {
    VLOG(1) << "Received a SIGPIPE error";
  }
  if (gOtherSignalCount.load(std::memory_order_relaxed) > 0 && gOtherSignalCount.exchange(0) > 0) {
    VLOG(1) << "Unhandled system SIGNAL error" << gOtherSignal.load();
  }
}

// Null tells sendRequest that the status has no code of its own and stays a transport error.
const char* statusText(long status) {
  switch (status) {
    case 203: return "203 Non-Authoritative Informational";
    case 400: return "400 Bad Request";
    case 403: return "403 Forbidden";
    case 404: return "404 Not Found";
    case 405: return "405 Method Not Allowed";
    case 409: return "409 Conflict";
    case 411: return "411 Length Required";
    case 412: return "412 Precondition Failed";
    case 416: return "416 Requested Range Not Satisfiable";
    case 424: return "424 ";
    case 500: return "500 Internal Server Error";
    case 503: return "503 Service Unavailable";
    default: return nullptr;
  }
}

}  // namespace

// May interrupt a thread at any point, even inside the logger, so it does nothing but update
// atomics.
void LogAndSwallowHandler(int signal) {
  if (signal == SIGPIPE) {
    gSigpipeCount.fetch_add(1, std::memory_order_relaxed);
  } else {
    gOtherSignal.store(signal, std::memory_order_relaxed);
    gOtherSignalCount.fetch_add(1, std::memory_order_relaxed);
  }
}

// The static's initializer runs once, and concurrent first callers wait for it. The handler
// matters because CURLOPT_NOSIGNAL keeps libcurl from ignoring SIGPIPE itself: writing to a
// connection closed by the peer would otherwise end the process. SA_RESTART lets interrupted
// system calls resume where the system supports that.
void YcomEnsureCurlGlobalInit() {
  [[maybe_unused]] static const bool done = [] {
    curl_global_init(CURL_GLOBAL_ALL);
    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = LogAndSwallowHandler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGPIPE, &sa, nullptr);
    return true;
  }();
}

CurlHttpPool gCurlHttpPool;

// libcurl's global setup has to come before the first curl_easy_init, which growPool calls.
CurlHttpPool::CurlHttpPool() { YcomEnsureCurlGlobalInit(); }

CurlHttpPool::~CurlHttpPool() {
  // Handles still out after the wait (a transfer that never ends) are left
  // to their transfer rather than blocking the exit.
  const size_t count = static_cast<size_t>(created_.load());
  std::vector<CURL*> all = handles_.ShutdownAndWait(count, std::chrono::seconds(5));
  for (CURL* h : all) curl_easy_cleanup(h);
  if (all.size() < count) return;  // no global cleanup under a live handle
  curl_global_cleanup();
}

// Stores the settings without touching existing handles; those pick up new time-outs when Release
// applies the defaults again. Lowering the limit stops growth but removes no handle.
void CurlHttpPool::Init(int32_t handleLimit, int32_t timeout, int32_t connectionTimeout,
                        int32_t idleTimeout) {
  handleLimit_.store(handleLimit);
  timeout_.store(timeout);
  connectionTimeout_.store(connectionTimeout);
  idleTimeout_.store(idleTimeout);
}

// Needed for new handles and again after curl_easy_reset, which returns the options to libcurl's
// defaults.
void CurlHttpPool::setDefaultOptions(CURL* handle) {
  // Keeps libcurl from using signals for its time-outs, which would not work in a process with
  // several threads.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_TCP_NODELAY, 1L);
  curl_easy_setopt(handle, CURLOPT_NETRC, 0L);
  // No bound on a whole exchange: sendRequest bounds its silence.
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, 0L);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connectionTimeout_.load()));
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
  // Together with the limit of 1 byte per second this aborts a stalled transfer: 30000 ms gives 30
  // s. A value below 1000 ms divides to 0, which turns this check off.
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(idleTimeout_.load() / 1000));
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  // 2 demands that the certificate's name matches the host, on top of the chain check above.
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
}

// Adds twice the current number of handles, at least 2, up to the limit. With a limit of 64 the
// pool grows 0, 2, 6, 18, 54 and then 64, the last step being cut to 10. The lock makes
// simultaneous growers take turns, so they cannot pass the limit together.
bool CurlHttpPool::growPool() {
  YcomMutexLock l(growMutex_);
  const int32_t limit = handleLimit_.load();
  const int32_t created = created_.load();
  if (created >= limit) return false;
  const int32_t n = std::min(2 * std::max(created, 1), limit - created);
  int32_t made = 0;
  for (; made < n; ++made) {
    CURL* h = curl_easy_init();
    if (h == nullptr) break;
    setDefaultOptions(h);
    handles_.Release(h);
  }
  // Counts the handles really made, as the loop may end early. The destructor waits for this many
  // to come back.
  created_.fetch_add(made);
  return made > 0;
}

// Another thread may take a handle between the check and the wait, so growing does not promise one
// to this caller. Null after the time-out is what sendRequest reports as no connection.
CURL* CurlHttpPool::Acquire() {
  // A pool that cannot grow makes Acquire wait for a handle to come back.
  if (!handles_.HasResourcesAvailable()) (void)growPool();
  const int32_t timeout = timeout_.load();
  return handles_.Acquire(std::chrono::milliseconds(timeout > 0 ? timeout : kDefaultTime));
}

void CurlHttpPool::Release(CURL* handle, bool failed) {
  if (handle == nullptr) return;
  // Drops the pointers to the finished call's state, headers and error buffer. Open connections
  // survive a reset, so the next user can reuse them.
  curl_easy_reset(handle);
  // After a failed transfer the handle is replaced to discard its connections as well. If no new
  // one can be made the old one goes back, so the number of handles stays equal to created_.
  if (failed) {
    CURL* fresh = curl_easy_init();
    if (fresh != nullptr) {
      curl_easy_cleanup(handle);
      handle = fresh;
    }
  }
  setDefaultOptions(handle);
  handles_.Release(handle);
  logNotedSignals();
}

namespace {

// Bytes went one way or the other: the exchange is not silent.
void noteHeard(TransferState* state) { state->heard = std::chrono::steady_clock::now(); }

}  // namespace

// libcurl calls this regularly during a transfer, and a nonzero result aborts it. With silenceMs
// 30000 a call 29.9 s after the last bytes returns 0, and one at 30 s returns 1. The silent flag
// lets sendRequest tell this abort from other errors.
int watchSilence(TransferState* state, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  if (state == nullptr || state->silenceMs <= 0) return 0;
  if (std::chrono::steady_clock::now() - state->heard < std::chrono::milliseconds(state->silenceMs))
    return 0;
  state->silent = true;
  return 1;
}

// Called once per header line. It returns n on every path, since another count would make libcurl
// abort; lines without a colon, such as "HTTP/1.1 200 OK", are skipped.
size_t recvHeaders(char* data, size_t size, size_t count, TransferState* state) {
  const size_t n = size * count;
  if (state == nullptr || state->response == nullptr) return n;
  noteHeard(state);
  // The store answers: the call makes progress.
  YcomProgress::note();
  const std::string line(data, n);
  const size_t colon = line.find(':');
  if (colon == std::string::npos) return n;
  const std::string name = line.substr(0, colon);
  std::string value;
  // Steps over the colon and the space after it. For "ETag: abc" followed by CR LF, the colon is
  // at 4, the value starts at 6 and the CR at 9 ends it, giving "abc".
  const size_t start = colon + 2;
  if (start < line.size()) {
    const size_t cr = line.rfind('\r');
    const size_t end = cr == std::string::npos || cr < start ? line.size() : cr;
    value = line.substr(start, end - start);
  }
  VLOG(99) << "Response header " << name << ", value " << YcomHttpLogUtil::headerValueForLog(name, value);
  state->response->setHeader(name, YdoStrUtil::moveToPtr(std::move(value)));
  return n;
}

// A return value other than n makes libcurl end the transfer with a write error: n + 1 when there
// is no response or buffer to fill, 0 when the size bound would be passed.
size_t recvBody(char* data, size_t size, size_t count, TransferState* state) {
  const size_t n = size * count;
  if (state == nullptr || state->response == nullptr || n == 0) return n + 1;
  if (state->firstChunk) {
    state->response->clearRespBody();
    state->firstChunk = false;
  }
  const std::shared_ptr<yrpc::IOBuf>& body = state->response->getRespBody();
  if (body == nullptr) return n + 1;
  // The same bound as the RPC layer's HTTP channels: a store cannot make
  // this process hold a reply of any size.
  if (static_cast<uint64_t>(state->received) + n > FLAGS_max_body_size) {
    // Checked before the append, so the stored body stays within the bound. The flag lets
    // sendRequest name the limit in its error text.
    state->tooLarge = true;
    return 0;
  }
  body->append(data, n);
  noteHeard(state);
  // Bytes received: the call makes progress.
  YcomProgress::note();
  state->received += static_cast<int64_t>(n);
  state->transferred += static_cast<int64_t>(n);
  return n;
}

// Fills libcurl's buffer from the request body, with transferred as the read offset; 0 means the
// end of the body. With 100000 bytes expected and a 65536-byte buffer, the calls deliver 65536,
// then 34464, and a further one 0.
size_t sendBody(char* buffer, size_t size, size_t count, TransferState* state) {
  if (state == nullptr || state->request == nullptr) return 0;
  int64_t want = static_cast<int64_t>(size * count);
  if (want == 0) return 0;
  if (state->expectedLength > 0) want = std::min(want, state->expectedLength - state->transferred);
  if (want <= 0) return 0;
  const YcomHttpRequestPtr& request = state->request;
  int64_t copied = 0;
  if (request->isPortalBody()) {
    // Copies from an offset without consuming the buffer, so the request keeps its body.
    copied = static_cast<int64_t>(request->getPortal()->copy_to(buffer, static_cast<size_t>(want),
                                                                static_cast<size_t>(state->transferred)));
  } else if (request->isBodyWithLocalFile()) {
    const std::string& path = *request->getBodyWithLocalFile();
    // The file is opened at the first read and its descriptor kept in the state for the later
    // ones. sendRequest closes it after the transfer.
    if (state->fd < 0) {
      state->fd = YcomFileUtil::openFile(path.c_str(), false);
      if (state->fd < 0) {
        LOG(WARNING) << "sendBody" << " cannot find file on local disk";
        // Aborts the transfer; returning 0 would look like the regular end of the body.
        return CURL_READFUNC_ABORT;
      }
    }
    copied = YcomFileUtil::readFile(state->fd, buffer, state->transferred, want);
    if (copied < 0) {
      LOG(WARNING) << "Error read " << want << " bytes start at " << state->transferred
                   << " from file " << path;
      return CURL_READFUNC_ABORT;
    }
  } else {
    const YdoStringPtr& body = request->getBody();
    if (body != nullptr && static_cast<int64_t>(body->size()) >= state->transferred + want) {
      memcpy(buffer, body->data() + state->transferred, static_cast<size_t>(want));
      copied = want;
    }
  }
  if (copied > 0) noteHeard(state);
  state->transferred += copied;
  return static_cast<size_t>(copied);
}

// The settings go to the pool shared by the process, so the client constructed last decides them
// for the others too.
YcomCurlHttpClient::YcomCurlHttpClient(int32_t maxConnsPerHost, int64_t timeout,
                                       int64_t connectionTimeout, int64_t idleTimeout) {
  gCurlHttpPool.Init(maxConnsPerHost, static_cast<int32_t>(timeout),
                     static_cast<int32_t>(connectionTimeout), static_cast<int32_t>(idleTimeout));
}

void YcomCurlHttpClient::sendRequest(const YcomHttpRequestPtr& request,
                                     const YcomHttpResponsePtr& response) {
  response->reset();
  // Nothing of an earlier exchange may pass for this one's answer.
  response->clearRespBody();
  const std::string url = YdoStrUtil::toStrAllowingEmtpy(request->getUrl());
  if (YcomHttpLogUtil::refuseUnsafeRequest(*request, *response)) return;
  // Set before the loop below so that it joins the list with the other headers.
  request->setHeader("Host", request->getHost());
  // Exactly the request's headers go out (a signature covers them): an
  // empty value is sent empty ("Name;"), and libcurl's own Content-Type of
  // a POST is turned off when the request has none.
  struct curl_slist* headers = nullptr;
  bool contentType = false;
  for (const auto& [name, value] : request->getHeaders()) {
    const std::string v = YdoStrUtil::toStrAllowingEmtpy(value);
    contentType = contentType || strcasecmp(name.c_str(), "Content-Type") == 0;
    headers = curl_slist_append(headers, (v.empty() ? name + ";" : name + ": " + v).c_str());
    VLOG(99) << "Request header " << name << ", value " << YcomHttpLogUtil::headerValueForLog(name, v);
  }
  if (!contentType) headers = curl_slist_append(headers, "Content-Type:");
  // A name with nothing after the colon removes a header libcurl would add itself. Without
  // "Expect: 100-continue" an upload does not wait for an interim reply.
  headers = curl_slist_append(headers, "Expect:");
  CURL* handle = gCurlHttpPool.Acquire();
  if (handle == nullptr) {
    curl_slist_free_all(headers);
    response->setStatus(YcomHttpErrorCode::kNoConnection, YdoStrUtil::toPtr("Failed to connect Http service: " + url));
    return;
  }
  // The handle keeps raw pointers to this local. That works because the transfer ends inside this
  // function and Release clears the options.
  TransferState state;
  state.client = this;
  state.handle = handle;
  state.request = request;
  state.response = response;
  if (!YdoStrUtil::isEmpty(request->getBody())) {
    state.expectedLength = static_cast<int64_t>(request->getBody()->size());
  } else if (request->isBodyWithLocalFile()) {
    state.expectedLength = request->getBodySizeWithLocalFile();
  }
  state.silenceMs = gCurlHttpPool.timeout();
  // The clock starts before any byte has moved, so a connection that never gets an answer counts
  // as silence too.
  state.heard = std::chrono::steady_clock::now();
  // libcurl does not call the progress function while NOPROGRESS has its default of 1.
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, watchSilence);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &state);
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  // The path goes out as given: an object key with "." or ".." segments
  // must not be folded into another key.
  curl_easy_setopt(handle, CURLOPT_PATH_AS_IS, 1L);
  // Without a body the length is 0: libcurl would otherwise frame an
  // upload of unknown length as chunked, which S3 refuses.
  const int64_t bodySize = state.expectedLength >= 0 ? state.expectedLength
                           : request->isPortalBody() ? static_cast<int64_t>(request->getPortal()->size())
                                                     : 0;
  switch (request->getMethod()) {
    // Without NOBODY libcurl would wait for the body that a HEAD reply announces but does not
    // carry.
    case HTTP_HEAD: curl_easy_setopt(handle, CURLOPT_NOBODY, 1L); break;
    // A known body length goes to libcurl: without it libcurl frames the
    // upload as chunked even when the caller wrote a Content-Length header.
    case HTTP_PUT:
      curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(handle, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(bodySize));
      break;
    case HTTP_POST:
      // No POSTFIELDS are set, so libcurl fetches the body through sendBody.
      curl_easy_setopt(handle, CURLOPT_POST, 1L);
      curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bodySize));
      break;
    // Changes the verb alone; the exchange otherwise runs like a GET, without a request body.
    case HTTP_DELETE: curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, "DELETE"); break;
    default: break;
  }
  const YdoStringPtr agent = YcomHttpRequest::getDefaultUserAgent();
  curl_easy_setopt(handle, CURLOPT_USERAGENT, agent->c_str());
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, recvHeaders);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &state);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, recvBody);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &state);
  curl_easy_setopt(handle, CURLOPT_READFUNCTION, sendBody);
  curl_easy_setopt(handle, CURLOPT_READDATA, &state);
  // The system's trusted authorities, as OpenSSL locates them.
  if (const char* caFile = getenv("SSL_CERT_FILE"); caFile != nullptr && *caFile != '\0') {
    curl_easy_setopt(handle, CURLOPT_CAINFO, caFile);
  }
  if (const char* caDir = getenv("SSL_CERT_DIR"); caDir != nullptr && *caDir != '\0') {
    curl_easy_setopt(handle, CURLOPT_CAPATH, caDir);
  }
  char errorBuffer[CURL_ERROR_SIZE];
  // libcurl may leave the buffer untouched, and the error text below reads it as a string.
  errorBuffer[0] = '\0';
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorBuffer);
  VLOG(99) << "Send request to " << YcomHttpLogUtil::urlForLog(url) << " method "
           << httpMethodToString(request->getMethod());

  // Blocks until the exchange ends and runs the callbacks on this thread, so their progress notes
  // count for the caller.
  const CURLcode res = curl_easy_perform(handle);
  // Stays 0 when no status line arrived, which leads to the branches for local failures below.
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  if (state.fd >= 0) YcomFileUtil::closeFile(state.fd);

  // Both conditions are needed: a 200 whose body breaks off has a good status but a failed
  // transfer.
  if (res == CURLE_OK && status / 100 == 2) {
    VLOG(99) << "Successful send request to " << YcomHttpLogUtil::urlForLog(url);
  } else {
    int32_t code = YcomHttpErrorCode::kTransport;
    std::string text;
    if (status == 203 || (status >= 300 && status <= 599)) {
      // A listed status such as 404 gets its own code, while 502 keeps kTransport. In both cases a
      // nonempty reply body replaces the text, as it usually says more.
      if (const char* t = statusText(status)) {
        code = static_cast<int32_t>(YcomHttpErrorCode::kKnownHttpStatusBase + status);
        text = t;
      }
      const std::shared_ptr<yrpc::IOBuf>& body = response->getRespBody();
      if (body != nullptr && !body->empty()) text = body->to_string();
    } else if (state.tooLarge) {
      // The flags come before libcurl's own message, which would speak of a failed write or an
      // aborting callback and not of the cause.
      text = "Response larger than max_body_size " + std::to_string(FLAGS_max_body_size);
    } else if (state.silent) {
      text = std::string(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT)) +
             ": nothing sent or received for " + std::to_string(state.silenceMs) + " ms";
    } else {
      text = curl_easy_strerror(res);
      if (res != CURLE_OK) text += std::string(".") + errorBuffer;
    }
    text += " ERROR_CODE : " + std::to_string(status);
    VLOG(99) << "Failed to send request to " << YcomHttpLogUtil::urlForLog(url) << ", Error " << text;
    response->setStatus(code, YdoStrUtil::moveToPtr(std::move(text)));
  }
  // The error buffer lives on this stack: detach it before the handle goes back.
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);
  // An HTTP error status is still a complete exchange, so the handle keeps its connections unless
  // libcurl itself reported a failure.
  gCurlHttpPool.Release(handle, res != CURLE_OK);
  // libcurl uses the list without copying it, so it is freed after Release has reset the handle.
  curl_slist_free_all(headers);
}
