/*
 * Sends the table service's requests over libcurl and lends out the connection objects that do it.
 * A caller takes a connection from HttpClient, fills in URL, headers and body, calls SendRequest,
 * reads the reply from the same object and gives it back with AddConnection. libcurl delivers the
 * reply through HttpConnectionCallbacks, which write straight into the connection. The pool's list
 * and count are guarded by its mutex, but a lent connection has no lock and belongs to its
 * borrower.
 */
#include "tablestore/details/tvo_http_connection.h"

#include <curl/curl.h>

#include <cstdlib>

#include "common/logging.h"
#include "http/http_client.h"
#include "http/http_log_util.h"
#include "tablestore/tvo_constants.h"
#include "tablestore/tvo_exception.h"

namespace nubora::tavlo {

// The check comes before the store, so a refused value leaves the old setting in place.
void HttpConfig::SetMaxConnections(int32_t value) {
  if (value < 1) throw TVOClientException("MaxConnections should be larger than 0.");
  mMaxConnections = value;
}

// Zero is accepted and makes libcurl use its built-in connect time-out rather than none.
void HttpConfig::SetConnectTimeoutInMS(int32_t value) {
  if (value < 0) throw TVOClientException("ConnectTimeoutInMS cannot be less than 0.");
  mConnectTimeoutInMS = value;
}

// Zero is accepted and means no limit on the whole exchange, as libcurl reads it.
void HttpConfig::SetRequestTimeoutInMS(int32_t value) {
  if (value < 0) throw TVOClientException("RequestTimeoutInMS cannot be less than 0.");
  mRequestTimeoutInMS = value;
}

// libcurl is a C library and needs plain functions, hence static members that get the connection
// back through the user pointer. Each must return the full byte count: any other number makes
// libcurl abort the transfer.
struct HttpConnectionCallbacks {
  static size_t header(char* data, size_t size, size_t count, void* user) {
    auto* connection = static_cast<HttpConnection*>(user);
    const size_t n = size * count;
    // The data is not null-terminated, so the length has to be passed along.
    std::string line(data, n);
    if (line.rfind("HTTP/", 0) == 0) {
      // A new reply head (after an interim 1xx one): only the last counts.
      connection->mResponseHeaders.clear();
      HttpConnection::StringTrim(&line);
      connection->mStatusLine = line;
      return n;
    }
    const size_t colon = line.find(':');
    // The blank line that ends the head has no colon; it is skipped but still reported as
    // consumed.
    if (colon == std::string::npos) return n;
    std::string name = line.substr(0, colon);
    std::string value = line.substr(colon + 1);
    HttpConnection::StringTrim(&name);
    HttpConnection::StringTrim(&value);
    connection->mResponseHeaders.emplace(std::move(name), std::move(value));
    return n;
  }

  // Runs once per chunk, so it appends; the explicit length keeps zero bytes in the body.
  static size_t body(char* data, size_t size, size_t count, void* user) {
    auto* connection = static_cast<HttpConnection*>(user);
    connection->mResponseBody.append(data, size * count);
    return size * count;
  }
};

HttpConnection::HttpConnection(int32_t connectTimeoutInMS, int32_t requestTimeoutInMS, bool https)
    : mConnectTimeoutInMS(connectTimeoutInMS), mRequestTimeoutInMS(requestTimeoutInMS), mHttps(https) {}

HttpConnection::~HttpConnection() {
  if (mHandle != nullptr) curl_easy_cleanup(static_cast<CURL*>(mHandle));
}

void HttpConnection::SetRequestHeaders(const std::map<std::string, std::string>& headers) {
  for (const auto& [name, value] : headers) mRequestHeaders.emplace(name, value);
}

// Tabs are not cut. For " ab\r\n" begin is 1 and end is 2, so two characters stay. Once begin is
// found, end cannot be npos.
void HttpConnection::StringTrim(std::string* text) {
  if (text == nullptr) return;
  const char* blanks = " \r\n";
  const size_t begin = text->find_first_not_of(blanks);
  if (begin == std::string::npos) {
    text->clear();
    return;
  }
  const size_t end = text->find_last_not_of(blanks);
  *text = text->substr(begin, end - begin + 1);
}

// Runs before the first exchange and again after each Reset. Only a missing handle or a refused
// URL or scheme counts as failure; the results of the other options are not looked at.
bool HttpConnection::initChannel() {
  if (mHandle == nullptr) mHandle = curl_easy_init();
  if (mHandle == nullptr) return false;
  CURL* handle = static_cast<CURL*>(mHandle);
  // Keeps the handle's open connections and caches; clears every option.
  curl_easy_reset(handle);
  const std::string scheme = mHttps ? "https" : "http";
  // libcurl copies the string, so a URL set after this point takes effect only once Reset has
  // forced a new set-up.
  bool ok = curl_easy_setopt(handle, CURLOPT_URL, mURL.c_str()) == CURLE_OK;
  // Allows just the configured scheme, so an http URL on an HTTPS connection fails instead of
  // going out unencrypted.
  ok = ok && curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, scheme.c_str()) == CURLE_OK;
  // Without this libcurl may use signals for time-outs, which does not work in a multi-threaded
  // process.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_TCP_NODELAY, 1L);
  curl_easy_setopt(handle, CURLOPT_NETRC, 0L);
  // A 3xx reply is not followed; it reaches the caller through fail with its own status.
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(mConnectTimeoutInMS));
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(mRequestTimeoutInMS));
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  // An empty variable counts as unset and leaves libcurl's default authorities in force.
  if (const char* caFile = getenv("SSL_CERT_FILE"); caFile != nullptr && *caFile != '\0') {
    curl_easy_setopt(handle, CURLOPT_CAINFO, caFile);
  }
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &HttpConnectionCallbacks::header);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &HttpConnectionCallbacks::body);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, this);
  return ok;
}

// Records the failure and returns the status so callers can return it directly. Reply headers and
// body are left alone, which keeps an error reply readable.
int32_t HttpConnection::fail(int32_t status, const std::string& text) {
  mResponseStatus = status;
  mErrorText = text;
  LOG(WARNING) << " Failed to send request to " << YcomHttpLogUtil::urlForLog(mURL) << " Error "
               << text << " code " << status;
  return status;
}

int32_t HttpConnection::SendRequest() {
  mResponseHeaders.clear();
  mResponseBody.clear();
  mErrorText.clear();
  mStatusLine.clear();
  for (const auto& [name, value] : mRequestHeaders) {
    // A line break in a header would split the request.
    if (YcomHttpLogUtil::hasControlChars(name) || YcomHttpLogUtil::hasControlChars(value)) {
      return fail(-1, "Request header " + name + " holds a control character");
    }
  }
  if (!mChannelInitialized) {
    if (!initChannel()) {
      mErrorText = "Channel init failed " + mURL;
      LOG(WARNING) << "Channel init failed " << YcomHttpLogUtil::urlForLog(mURL);
      return -1;
    }
    mChannelInitialized = true;
  }
  CURL* handle = static_cast<CURL*>(mHandle);
  struct curl_slist* headers = nullptr;
  // libcurl copies each string into the list but not the list itself, so the list must live until
  // the transfer is over.
  for (const auto& [name, value] : mRequestHeaders) {
    headers = curl_slist_append(headers, (name + ": " + value).c_str());
  }
  headers = curl_slist_append(headers, ("user-agent: " + kSDKUserAgent).c_str());
  // No 100-continue round trip and no form content type of libcurl's own.
  headers = curl_slist_append(headers, "Expect:");
  headers = curl_slist_append(headers, "Content-Type:");
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(handle, CURLOPT_POST, 1L);
  // libcurl keeps this pointer without copying, so the body must not change before
  // curl_easy_perform returns. The size is given separately, so zero bytes and an empty body work.
  curl_easy_setopt(handle, CURLOPT_POSTFIELDS, mRequestBody.data());
  curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(mRequestBody.size()));
  char errorBuffer[CURL_ERROR_SIZE];
  errorBuffer[0] = '\0';
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorBuffer);

  const CURLcode res = curl_easy_perform(handle);
  long code = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
  // The handle outlives this call, while the buffer is on the stack and the list is freed next;
  // both pointers must be detached first.
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(headers);

  if (res != CURLE_OK) {
    std::string text = curl_easy_strerror(res);
    if (errorBuffer[0] != '\0') text += std::string(": ") + errorBuffer;
    // libcurl's code is negated to keep it apart from HTTP statuses: a time-out, code 28, becomes
    // -28.
    return fail(-static_cast<int32_t>(res), text);
  }
  if (code >= 200 && code <= 299) {
    mResponseStatus = 200;
    return mResponseStatus;
  }
  if (code <= 0) return fail(-1, "No HTTP status in the reply");
  // Any HTTP version: the reply's own status, with its body kept.
  return fail(static_cast<int32_t>(code), mStatusLine);
}

void HttpConnection::Reset() {
  mResponseStatus = 0;
  mRequestHeaders.clear();
  mResponseHeaders.clear();
  mURL.clear();
  mRequestBody.clear();
  mResponseBody.clear();
  mErrorText.clear();
  mStatusLine.clear();
  // Makes the next SendRequest run initChannel again, which picks up the new URL on the same
  // handle.
  mChannelInitialized = false;
}

HttpClient::HttpClient(const HttpConfig& config) : mConfig(config) {
  // The shared curl pool's construction did the process-wide libcurl set-up
  // (global init, the SIGPIPE handler that keeps TLS writes from killing us).
  YcomEnsureCurlGlobalInit();
}

HttpClient::~HttpClient() {
  YcomMutexLock lock(mMutex);
  for (HttpConnection* connection : mIdle) delete connection;
  mIdle.clear();
}

HttpConnection* HttpClient::GetConnection() {
  YcomMutexLock lock(mMutex);
  if (mConfig.GetEnableKeepAlive() && !mIdle.empty()) {
    // The front is the connection returned last, the one most likely to be still open on the
    // server's side.
    HttpConnection* connection = mIdle.front();
    mIdle.pop_front();
    connection->Reset();
    return connection;
  }
  return NewConnection();
}

// Trims when more than half of the live connections are idle, dropping a quarter from the least
// recently used end. With 8 live, the fifth idle one exceeds 4, so 2 are freed, leaving 6 live and
// 3 idle. With fewer than 4 live, half / 2 is 0 and nothing is freed.
void HttpClient::AddConnection(HttpConnection* connection) {
  YcomMutexLock lock(mMutex);
  if (!mConfig.GetEnableKeepAlive()) {
    FreeConnection(connection);
    return;
  }
  mIdle.push_front(connection);
  const int32_t half = mLiveCount / 2;
  if (static_cast<int32_t>(mIdle.size()) > half) {
    for (int32_t i = 0; i < half / 2 && !mIdle.empty(); ++i) {
      HttpConnection* oldest = mIdle.back();
      mIdle.pop_back();
      FreeConnection(oldest);
    }
  }
}

int32_t HttpClient::GetLiveConnectionCount() {
  YcomMutexLock lock(mMutex);
  return mLiveCount;
}

int32_t HttpClient::GetIdleConnectionCount() {
  YcomMutexLock lock(mMutex);
  return static_cast<int32_t>(mIdle.size());
}

// The count covers lent and idle connections alike. It goes up only after construction, so an
// exception from new leaves it right.
HttpConnection* HttpClient::NewConnection() {
  if (mLiveCount >= mConfig.GetMaxConnections()) return nullptr;
  auto* connection = new HttpConnection(mConfig.GetConnectTimeoutInMS(),
                                        mConfig.GetRequestTimeoutInMS(), mConfig.getEnableHttps());
  ++mLiveCount;
  return connection;
}

void HttpClient::FreeConnection(HttpConnection* connection) {
  delete connection;
  --mLiveCount;
}

}  // namespace nubora::tavlo
