/*
 * Sends HTTP requests through RPC-layer channels shared by the whole process and turns failures
 * into the client's own error codes. sendRequest fills the controller with method, headers, path
 * and body, asks the global pool for the channel of the request's root URL, makes the call and
 * copies the outcome into the response. The pool wraps the channel cache, giving it the creation
 * settings and a factory that builds a selective channel over the key's endpoints. Transport
 * failures and unlisted statuses set renewChannel_, which makes the next lookup drop the cached
 * channel, and a successful call clears it.
 */
#include "http/brpc_http_client.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>

#include "common/logging.h"
#include "common/progress_note.h"
#include "http/http_error_codes.h"
#include "http/http_log_util.h"
#include "rpc/errno.h"
#include "rpc/https_channel.h"

BrpcHttpChannelPool gBrpcHttpChannelPool;

const char* const USER_AGENT_MODULE_KEY = "user-agent-module";
const char* const USER_AGENT_FEATURES_KEY = "user-agent-features";
const char* const USER_AGENT_EXTENDED_KEY = "user-agent-extended";

namespace {

// HTTP_GET and any value without a case of its own go out as GET.
yrpc::HttpMethod toRpcMethod(HTTP_METHOD method) {
  switch (method) {
    case HTTP_HEAD: return yrpc::HttpMethod::HEAD;
    case HTTP_PUT: return yrpc::HttpMethod::PUT;
    case HTTP_POST: return yrpc::HttpMethod::POST;
    case HTTP_DELETE: return yrpc::HttpMethod::DELETE;
    default: return yrpc::HttpMethod::GET;
  }
}

// rfind with start 0 can match at the very beginning alone, so this is a prefix test that does not
// scan the rest of the key.
bool isHttpsKey(const std::string& key) { return key.rfind("https", 0) == 0; }

}  // namespace

// Refuses whatever the controller reports, so the max_retry given to a sub channel leads to no
// repeat there.
bool BrpcHttpRetryPolicy::DoRetry(const yrpc::Controller*) const { return false; }

// An endpoint that cannot be set up is logged and skipped, so the result may cover fewer endpoints
// than the key names. Null is returned when the selective channel itself fails to initialize or
// when no endpoint is left.
std::shared_ptr<yrpc::SelectiveChannel> BrpcHttpChannelPool::createSelectChannel(
    const std::string& key, const BrpcHttpChannelOptions& options, std::vector<std::string>* added) {
  VLOG(99) << "Create channel for " << key;
  const bool https = isHttpsKey(key);
  // The selective channel keeps the framework's defaults apart from the
  // two time-outs: it repeats a call that could not reach an endpoint on
  // another one.
  yrpc::ChannelOptions selectOptions;
  selectOptions.connect_timeout_ms = options.connectTimeoutMs;
  selectOptions.timeout_ms = options.timeoutMs;
  auto select = std::make_shared<yrpc::SelectiveChannel>();
  const int initRet = select->Init("la", &selectOptions);
  if (initRet != 0) {
    VLOG(99) << "Failed to init channel for " << key << ", ret=" << initRet;
    return nullptr;
  }
  YdoStringListPtr parts = YdoStrUtil::splitString(key, ",");
  for (const YdoStringPtr& part : *parts) {
    std::string endpoint = *part;
    if (https) {
      if (endpoint.rfind("https", 0) != 0) endpoint = "https://" + endpoint;
    } else if (endpoint.rfind("http", 0) != 0) {
      endpoint = "http://" + endpoint;
    }
    yrpc::ChannelOptions copt;
    copt.connect_timeout_ms = options.connectTimeoutMs;
    copt.timeout_ms = options.timeoutMs;
    copt.max_retry = options.maxRetry;
    copt.protocol = "http";
    copt.connection_type = yrpc::CONNECTION_TYPE_POOLED;
    // getChannel fills in the policy beforehand; the fallback serves direct callers that leave it
    // null. The channel gets a plain pointer to a member of this pool, so the pool must outlive
    // its channels.
    copt.retry_policy = options.retryPolicy != nullptr ? options.retryPolicy : &retryPolicy_;
    copt.idle_timeout_sec = options.idleTimeoutSec;
    copt.max_connection_pool_size = options.maxPooledConnections;
    std::unique_ptr<yrpc::ChannelBase> sub;
    int ret = -1;
    if (options.enableHttps || endpoint.rfind("https://", 0) == 0) {
      std::string hostPart = endpoint;
      if (hostPart.rfind("http://", 0) == 0) hostPart = hostPart.substr(7);
      auto ch = std::make_unique<yrpc::HttpsChannel>();
      ret = ch->Init(hostPart.c_str(), &copt, nullptr);
      sub = std::move(ch);
    } else {
      auto ch = std::make_unique<yrpc::Channel>();
      ret = ch->Init(endpoint.c_str(), &copt);
      sub = std::move(ch);
    }
    if (ret != 0) {
      VLOG(99) << "Failed to init sub channel for " << endpoint << ", ret=" << ret;
      continue;
    }
    // release() gives the sub channel away before the result is known, so this function does not
    // free it on either outcome. After a failed Init above, sub still owns the channel and frees
    // it.
    ret = select->AddChannel(sub.release(), nullptr);
    if (ret != 0) {
      VLOG(99) << "Failed to add sub channel for " << endpoint << ", ret=" << ret;
      continue;
    }
    VLOG(99) << "Successfully add sub channel for " << endpoint;
    if (added != nullptr) added->push_back(endpoint);
  }
  if (select->sub_channel_count() == 0) {
    VLOG(99) << "No valid sub channel for " << key;
    return nullptr;
  }
  return select;
}

// Takes options by non-const reference because it replaces their retry policy with the pool's. The
// pool-wide settings are read afresh on each call, so a change applies from the next lookup on.
std::shared_ptr<yrpc::SelectiveChannel> BrpcHttpChannelPool::getChannel(
    const std::string& key, BrpcHttpChannelOptions& options, bool renew) {
  options.retryPolicy = &retryPolicy_;
  YcomChannelCache::CreatePolicy policy;
  policy.idleLimitSec = idleLimitSec_.load();
  policy.attempts = std::min<int32_t>(options.maxRetry, static_cast<int32_t>(creationAttempts_.load()));
  const int64_t pause = creationPauseMs_.load();
  // The pause doubles with the 0-based attempt number: with a base of 30 ms, the waits after
  // attempts 0, 1 and 2 are 30, 60 and 120 ms.
  policy.pauseMs = [pause](int32_t i) { return (int64_t{1} << i) * pause; };
  {
    // The hook is copied under the lock and called later without it, so a long pause does not
    // block setPauseForTest.
    YcomMutexLock l(pauseMutex_);
    policy.pause = pause_;
  }
  // Every channel of this cache is a selective channel.
  return std::static_pointer_cast<yrpc::SelectiveChannel>(
      cache_.get(key, renew, policy, [&] { return createSelectChannel(key, options); }));
}

void BrpcHttpChannelPool::setPauseForTest(Pause pause) {
  YcomMutexLock l(pauseMutex_);
  pause_ = std::move(pause);
}

// The pool settings are global: the client constructed last decides them for the others too. The
// values in options_ stay with this client, but they shape a channel only when its lookup is the
// one that creates it. An idleTimeout of 30000 ms becomes 30 s in both places.
YcomBrpcHttpClient::YcomBrpcHttpClient(int32_t maxConnsPerHost, int32_t retryCount,
                                       int64_t retryInterval, int64_t timeout,
                                       int64_t connectionTimeout, int64_t idleTimeout,
                                       bool enableHttps) {
  options_.connectTimeoutMs = static_cast<int32_t>(connectionTimeout);
  options_.timeoutMs = static_cast<int32_t>(timeout);
  options_.maxRetry = retryCount;
  options_.enableHttps = enableHttps;
  gBrpcHttpChannelPool.setRetryCount(retryCount);
  gBrpcHttpChannelPool.setRetryIntervalMilliSecond(retryInterval);
  gBrpcHttpChannelPool.setIdleTimeoutSecond(idleTimeout / 1000);
  options_.idleTimeoutSec = static_cast<int32_t>(idleTimeout / 1000);
  options_.maxPooledConnections = maxConnsPerHost;
}

void YcomBrpcHttpClient::reset() { controller_.Reset(); }

// Module "m", features "a b" and extended "x" give "m(a;b) x". Empty or null parts are left out
// together with their punctuation.
YdoStringPtr YcomBrpcHttpClient::getUserAgent(const YdoStringPtr& module, const YdoStringPtr& features,
                                              const YdoStringPtr& extended) {
  std::string agent = *YcomHttpRequest::getDefaultUserAgent();
  if (!YdoStrUtil::isEmpty(module)) agent = *module;
  if (!YdoStrUtil::isEmpty(features)) {
    YdoStringListPtr pieces = YdoStrUtil::splitString(*features, " ");
    if (!pieces->empty()) {
      agent += "(";
      for (size_t i = 0; i < pieces->size(); ++i) agent += (i ? ";" : "") + *(*pieces)[i];
      agent += ")";
    }
  }
  if (!YdoStrUtil::isEmpty(extended)) agent += " " + *extended;
  return YdoStrUtil::moveToPtr(std::move(agent));
}

// The 9 skips the eight characters of "HTTP/1.1" and one separator. "HTTP/1.1 404 Not Found"
// starts reading at index 9 and yields 404. At most three digits are read and the first other
// character ends the number; with no digit at that place the result is absent.
int32_t parseHttpStatusInText(const std::string& text, int32_t absent) {
  const size_t pos = text.find("HTTP/1.1");
  if (pos == std::string::npos) return absent;
  const size_t start = pos + 9;
  if (start >= text.size() || !isdigit(static_cast<unsigned char>(text[start]))) return absent;
  int32_t code = 0;
  for (size_t i = start; i < start + 3 && i < text.size() && isdigit(static_cast<unsigned char>(text[i])); ++i) {
    code = code * 10 + (text[i] - '0');
  }
  return code;
}

int32_t YcomBrpcHttpClient::parseHttpRetCode(const std::string& text) { return parseHttpStatusInText(text, YcomHttpErrorCode::kNoHttpStatus);
}

// Besides translating, an unlisted status marks the channel for renewal. With the bases given in
// the header, 404 becomes 6404 and leaves the flag alone, while 502 becomes 50502 and sets it.
int32_t YcomBrpcHttpClient::httpCodeToYdoErrorCode(int32_t status) {
  switch (status) {
    case 203: case 400: case 403: case 404: case 405: case 409:
    case 411: case 412: case 416: case 424: case 500: case 503:
      return YcomHttpErrorCode::kKnownHttpStatusBase + status;
    default:
      renewChannel_ = true;
      return YcomHttpErrorCode::kOtherHttpStatusBase + status;
  }
}

void YcomBrpcHttpClient::sendRequest(const YcomHttpRequestPtr& request,
                                     const YcomHttpResponsePtr& response) {
  response->reset();
  response->clearRespBody();
  const std::string url = YdoStrUtil::toStrAllowingEmtpy(request->getUrl());
  if (YcomHttpLogUtil::refuseUnsafeRequest(*request, *response)) return;
  // The controller still holds the previous call's request, reply and error, which must not leak
  // into this one.
  controller_.Reset();
  // The time-out bounds the reply's silence, not its length, and every
  // byte of it is progress for this thread's watcher, whichever thread
  // reads it (the call ends before this returns).
  controller_.set_timeout_counts_silence(true);
  controller_.set_reply_progress(YcomProgress::noter());
  yrpc::HttpHeader& head = controller_.http_request();
  head.set_method(toRpcMethod(request->getMethod()));
  YdoStringPtr module, features, extended;
  bool special = false;
  for (const auto& [name, value] : request->getHeaders()) {
    const std::string v = YdoStrUtil::toStrAllowingEmtpy(value);
    VLOG(99) << "Request header " << name << ", value " << YcomHttpLogUtil::headerValueForLog(name, v);
    // The comparison ignores case. Any of the three keys, even with an empty value, switches to
    // the composed agent, which falls back to the default when its parts are empty.
    if (strcasecmp(name.c_str(), USER_AGENT_MODULE_KEY) == 0) {
      module = value;
      special = true;
    } else if (strcasecmp(name.c_str(), USER_AGENT_FEATURES_KEY) == 0) {
      features = value;
      special = true;
    } else if (strcasecmp(name.c_str(), USER_AGENT_EXTENDED_KEY) == 0) {
      extended = value;
      special = true;
    } else {
      head.SetHeader(name, v);
    }
  }
  head.SetHeader("user-agent", special ? *getUserAgent(module, features, extended)
                                       : *YcomHttpRequest::getDefaultUserAgent());
  head.SetHeader("Host", YdoStrUtil::toStrAllowingEmtpy(request->getHost()));
  head.set_path(url);
  VLOG(99) << "Send request to " << YcomHttpLogUtil::urlForLog(url) << " method "
           << httpMethodToString(request->getMethod());
  if (request->isPortalBody()) {
    controller_.request_attachment().append(*request->getPortal());
  } else if (!YdoStrUtil::isEmpty(request->getBody())) {
    controller_.request_attachment().append(*request->getBody());
  }
  // The root URL is the cache key, so requests to different objects of one service share a
  // channel. A pending renewal from an earlier failure takes effect here.
  std::shared_ptr<yrpc::SelectiveChannel> channel = gBrpcHttpChannelPool.getChannel(
      YdoStrUtil::toStrAllowingEmtpy(request->getRootUrl()), options_, renewChannel_);
  if (channel == nullptr) {
    VLOG(99) << "Channel init failed " << YcomHttpLogUtil::urlForLog(url);
    response->setStatus(YcomHttpErrorCode::kHostDown, YdoStrUtil::toPtr("Failed to connect Http service: " + url));
    return;
  }
  // The null last argument, the completion callback, makes the call synchronous, so the controller
  // can be read right after it.
  channel->CallMethod(nullptr, &controller_, nullptr, nullptr, nullptr);
  if (controller_.Failed()) {
    const std::string text = controller_.ErrorText();
    VLOG(99) << "Failed to send request to " << YcomHttpLogUtil::urlForLog(url) << ", Error " << text;
    int32_t code;
    const int err = controller_.ErrorCode();
    // The RPC error code is judged first. The error text is searched for an HTTP status when the
    // code is neither host-down nor time-out, and without a status the failure counts as a
    // transport error.
    if (err == EHOSTDOWN) {
      code = YcomHttpErrorCode::kHostDown;
    } else if (err == yrpc::ERPCTIMEDOUT) {
      code = YcomHttpErrorCode::kTimedOut;
    } else {
      const int32_t status = parseHttpRetCode(text);
      code = status != YcomHttpErrorCode::kNoHttpStatus ? httpCodeToYdoErrorCode(status)
                                                        : YcomHttpErrorCode::kTransport;
    }
    // These codes suggest a dead connection or endpoint, so the next request starts from a new
    // channel. A listed status such as 404 shows that the service answered and leaves the flag as
    // it was.
    if (code == YcomHttpErrorCode::kTransport || code == YcomHttpErrorCode::kHostDown ||
        code == YcomHttpErrorCode::kTimedOut) {
      renewChannel_ = true;
    }
    response->setStatus(code, YdoStrUtil::toPtr(text + " [ErrorCode]: " + std::to_string(err)));
  } else {
    renewChannel_ = false;
    VLOG(99) << "Successful send request to " << YcomHttpLogUtil::urlForLog(url);
    response->setRespBody(controller_.response_attachment());
    if (VLOG_IS_ON(99)) {
      std::string shown;
      response->getRespBody()->copy_to(&shown, 1024);
      VLOG(99) << "Response " << shown;
    }
  }
  // Headers are copied after failures too, since an error reply can carry them.
  for (const auto& [name, value] : controller_.http_response().headers()) {
    response->setHeader(name, YdoStrUtil::toPtr(value));
    VLOG(99) << "Response header " << name << ", value " << YcomHttpLogUtil::headerValueForLog(name, value);
  }
}
